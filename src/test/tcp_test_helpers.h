#ifndef TEST_TCP_TEST_HELPERS_H
#define TEST_TCP_TEST_HELPERS_H

// Plain TCP peers on loopback, reading what a line tool would show.

#include "net_test_helpers.h"

#include <functional>
#include <regex>
#include <string>

// A TCP port that was free a moment ago: a probe bound to port 0, read, closed.
inline int FreeTcpPort()
{
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
	const NETSOCK Probe = net_tcp_create(&Bind);
	const int Port = SocketAddr(Probe).port;
	net_tcp_close(Probe);
	return Port;
}

// The same for UDP.
inline int FreeUdpPort()
{
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
	const NETSOCK Probe = net_udp_create(&Bind, 0);
	const int Port = SocketAddr(Probe).port;
	net_udp_close(Probe);
	return Port;
}

// Console lines with their time replaced by "T", so transcripts compare whole.
inline std::string WithoutTimes(const std::string &Text)
{
	return std::regex_replace(Text, std::regex(R"(\[\d\d:\d\d:\d\d\]\[)"), "[T][");
}

// A TCP connection from a chosen loopback address to 127.0.0.1. While it
// waits it runs the pump, which drives a listener in the test's own process.
class CTcpPeer
{
	NETSOCK m_Sock;
	bool m_Connected = false;
	bool m_Closed = false;
	std::string m_Received;
	std::function<void()> m_Pump;

	void Read(int WaitMs)
	{
		net_wait_readable(m_Sock, WaitMs);
		char aBuf[4096];
		while(!m_Closed)
		{
			const int Bytes = net_tcp_recv(m_Sock, aBuf, sizeof(aBuf));
			if(Bytes > 0)
				m_Received.append(aBuf, Bytes);
			else if(Bytes == 0 || !net_would_block())
				m_Closed = true;
			else
				break;
		}
	}

	bool WaitUntil(const std::function<bool()> &Done, int TimeoutMs)
	{
		const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
		while(!Done())
		{
			if(m_Closed || time_ticks() > End)
				return Done();
			if(m_Pump)
				m_Pump();
			Read(m_Pump ? 1 : 20);
		}
		return true;
	}

public:
	CTcpPeer(const char *pSourceIp, int Port, std::function<void()> Pump = nullptr) :
		m_Pump(std::move(Pump))
	{
		const NETBINDADDR Bind = TestBindAddr(pSourceIp);
		m_Sock = net_tcp_create(&Bind);
		NETADDR Server = TestAddr("127.0.0.1");
		Server.port = (uint16_t)Port;
		m_Connected = m_Sock.type != NETTYPE_INVALID && net_tcp_connect(m_Sock, &Server) == 0;
		net_set_non_blocking(m_Sock);
	}
	~CTcpPeer() { net_tcp_close(m_Sock); }
	CTcpPeer(const CTcpPeer &) = delete;
	CTcpPeer &operator=(const CTcpPeer &) = delete;

	bool IsConnected() const { return m_Connected; }
	NETSOCK Socket() const { return m_Sock; }
	void Send(const std::string &Text) const { net_tcp_send(m_Sock, Text.data(), (int)Text.size()); }
	// Reads until the text has come; false when the time is up or the connection closed first.
	bool WaitFor(const std::string &Text, int TimeoutMs = 5000)
	{
		return WaitUntil([&] { return m_Received.find(Text) != std::string::npos; }, TimeoutMs);
	}
	// Reads until the other end closes; false when the time is up.
	bool WaitClosed(int TimeoutMs = 5000)
	{
		return WaitUntil([&] { return m_Closed; }, TimeoutMs);
	}
	bool IsClosed() const { return m_Closed; }
	const std::string &Received() const { return m_Received; }
	// What came since the last call.
	std::string Take()
	{
		std::string Text;
		Text.swap(m_Received);
		return Text;
	}
};

#endif
