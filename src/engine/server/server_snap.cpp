#include "server.h"

// Snapshots, the server info and the map list. The server sends none of them
// yet: the game is asked for no snapshot, and info requests get no answer.

void CServer::DoSnapshot()
{
}

void CServer::BuildMapList()
{
}

void CServer::UpdateClientMapListEntries()
{
}

void CServer::ProcessServerInfoRequest(const CNetChunk *, int)
{
}

void CServer::ConchainServerInfoUpdate(IConsole::IResult *pResult, void *, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
}
