#ifndef GAME_SERVER_GAMECONTEXT_H
#define GAME_SERVER_GAMECONTEXT_H

#include <engine/server.h>

// The game side of the server, without a game yet: clients are ready from the
// moment the server reports them connected, nobody plays or spectates, nothing
// is snapped and every message is ignored.
class CGameContext : public IGameServer
{
	bool m_aReady[IServer::MAX_CLIENTS] = {};

public:
	void Init() override {}
	void ImportMapSettings(char *, int) override {}
	void ConsoleInit() override {}
	void Shutdown(bool) override {}

	void Tick() override {}
	void PreSnap() override {}
	void Snap(int) override {}
	void PostSnap() override {}

	void HandleMessage(int, CUnpacker *, int) override {}
	void ClientConnected(int ClientID, bool) override { m_aReady[ClientID] = true; }
	void ClientEntered(int) override {}
	void ClientDropped(int, const char *) override {}
	void AuthChanged(int, int) override {}
	void ClientDirectInput(int, const int *) override {}
	void ClientPredictedInput(int, const int *) override {}

	bool IsClientReady(int ClientID) const override { return m_aReady[ClientID]; }
	bool IsClientPlayer(int) const override { return false; }
	bool IsClientSpectator(int) const override { return false; }

	CUuid GameUuid() const override { return CUuid(); }
	const char *GameTypeName() const override { return ""; }
	const char *VersionString() const override { return "0.7.3, 0.9"; }
	const char *NetVersionString() const override { return "0.7 802f1be60a05665f"; }

	void NetClientJoined(int) override {}
	void NetClientLeft(int ClientID, const char *) override { m_aReady[ClientID] = false; }

	bool PlayerCollisionOn() const override { return true; }
	bool PlayerHookingOn() const override { return true; }
	float PlayerJetpackValue() const override { return 0.0f; }
};

#endif
