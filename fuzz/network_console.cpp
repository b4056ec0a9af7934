// Bytes from an external-console peer: each input reaches a fresh connection
// through a local stream socket pair, and every line the connection hands out
// is checked and sent back with the line ending it learnt.

#include <engine/shared/network_console.h>

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

static void CheckLine(const char *pLine, int MaxLength)
{
	const int Length = str_length(pLine);
	if(Length == 0 || Length >= MaxLength)
		__builtin_trap();
	for(int i = 0; i < Length; i++)
		if((unsigned char)pLine[i] < 32)
			__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	int aFds[2];
	if(socketpair(AF_UNIX, SOCK_STREAM, 0, aFds) != 0)
		__builtin_trap();
	if(write(aFds[1], pData, Size) != (ssize_t)Size)
		__builtin_trap();

	static CNetConsoleConnection s_Connection;
	NETADDR Peer = {};
	s_Connection.Init(NETSOCK{NETTYPE_IPV4, aFds[0], -1}, &Peer);
	// A short reader buffer as well, for the lines that never fit it.
	const int MaxLength = Size % 2 ? NET_CONSOLE_BUFFER_SIZE - 1 : 16;
	char aLine[NET_CONSOLE_BUFFER_SIZE];
	for(int Round = 0; Round < 4 && s_Connection.State() == CNetConsoleConnection::STATE_ONLINE; Round++)
	{
		s_Connection.Update();
		while(s_Connection.Recv(aLine, MaxLength))
		{
			CheckLine(aLine, MaxLength);
			s_Connection.Send(aLine);
		}
	}
	s_Connection.Disconnect("");
	close(aFds[1]);
	return 0;
}
