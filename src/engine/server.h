#ifndef ENGINE_SERVER_H
#define ENGINE_SERVER_H

#include "kernel.h"

#include <base/hash.h>
#include <base/net.h>
#include <engine/shared/protocol_ex.h>

#include <cstdint>

// The server as the game sees it: clients, message sending, snapshot items,
// kicking, rcon identity and demo control. Client ids are 0 to 63.
class IServer : public IInterface
{
public:
	enum
	{
		MAX_CLIENTS = 64,
		MAX_NAME_LENGTH = 16,
		MAX_CLAN_LENGTH = 12,
		TICK_SPEED = 50,

		// Flags of SendMsg.
		MSGFLAG_VITAL = 1,
		MSGFLAG_FLUSH = 2,
		MSGFLAG_NORECORD = 4,
		MSGFLAG_RECORD = 8,
		MSGFLAG_NOSEND = 16,

		AUTHED_NO = 0,
		AUTHED_MOD,
		AUTHED_ADMIN,

		// The issuer of a command that comes from no client.
		RCON_CID_SERV = -1,
		RCON_CID_VOTE = -2,
	};

	class CClientInfo
	{
	public:
		const char *m_pName;
		int m_Latency; // milliseconds
	};

	// The tick of the loaded map, 0 right after a map load.
	int m_CurrentGameTick = 0;
	int m_TickSpeed = TICK_SPEED;

	int Tick() const { return m_CurrentGameTick; }
	int TickSpeed() const { return m_TickSpeed; }
	// The loop's clock, which tests replace, in time_ticks_per_second() units.
	virtual int64_t Time() const = 0;

	virtual int MaxClients() const = 0;
	// "(invalid)" for no client, "(connecting)" before it is in the game.
	virtual const char *ClientName(int ClientID) const = 0;
	// "" before the client is in the game.
	virtual const char *ClientClan(int ClientID) const = 0;
	// -1 before the client is in the game.
	virtual int ClientCountry(int ClientID) const = 0;
	virtual bool ClientIngame(int ClientID) const = 0;
	virtual bool GetClientInfo(int ClientID, CClientInfo *pInfo) const = 0;
	// The address without port, of a client in the game only.
	virtual void GetClientAddrString(int ClientID, char *pAddrStr, int Size) const = 0;
	virtual int GetClientVersion(int ClientID) const = 0;
	// Console output reaches only this client, or every authed one with -1.
	virtual void RestrictRconOutput(int ClientID) = 0;
	virtual void GetClientAddr(int ClientID, NETADDR *pAddr) const = 0;

	// To one client or, with -1, to every client in the game. -1 when nothing
	// could be sent: no message, or no such client.
	virtual int SendMsg(CMsgPacker *pMsg, int Flags, int ClientID) = 0;

	// Packs a generated game message: its id, then its fields.
	template<class TMSG>
	int SendPackMsg(const TMSG *pMsg, int Flags, int ClientID)
	{
		CMsgPacker Packer(pMsg->MsgID(), false);
		if(!pMsg->Pack(&Packer))
			return -1;
		return SendMsg(&Packer, Flags, ClientID);
	}

	// The base name of sv_map, and the size and digests of the loaded map.
	virtual void GetMapInfo(char *pMapName, int MapNameSize, int *pMapSize, SHA256_SUM *pSha256, unsigned *pMapCrc) const = 0;

	// Only for clients that are ready or in the game.
	virtual void SetClientName(int ClientID, const char *pName) = 0;
	virtual void SetClientClan(int ClientID, const char *pClan) = 0;
	virtual void SetClientCountry(int ClientID, int Country) = 0;
	virtual void SetClientScore(int ClientID, int Score) = 0;

	// -1 when every id is in use or waiting.
	virtual int SnapNewID() = 0;
	virtual void SnapFreeID(int ID) = 0;
	// The zero-filled data of a new item; null for id -1 or a full snapshot.
	virtual void *SnapNewItem(int Type, int ID, int Size) = 0;
	virtual void SnapSetStaticsize(int ItemType, int Size) = 0;

	virtual void SetRconCID(int ClientID) = 0;
	virtual int GetAuthedState(int ClientID) const = 0;
	// "default_mod", "default_admin", or null.
	virtual const char *GetAuthName(int ClientID) const = 0;
	virtual bool IsClientBanned(int ClientID) = 0;
	virtual void Kick(int ClientID, const char *pReason) = 0;

	virtual void HandleAutoDemoRecord() = 0;
	virtual bool IsDemoRecording() const = 0;
};

// The game as the server loop drives it. The server calls it only with valid
// client ids, from the main thread.
class IGameServer : public IInterface
{
public:
	enum
	{
		// The server's buffer for a map's path, which ImportMapSettings may rewrite.
		MAP_PATH_SIZE = 512,
	};

	// Map start: the map is loaded and the tick counter is 0.
	virtual void Init() = 0;
	// May replace the map's path by that of a copy carrying the map's settings.
	virtual void ImportMapSettings(char *pMapFile, int MapFileSize) = 0;
	virtual void ConsoleInit() = 0;
	// At a map change the new map is already loaded: the old map's data is gone.
	virtual void Shutdown(bool FullShutdown) = 0;

	virtual void Tick() = 0;
	virtual void PreSnap() = 0;
	// For one client, or -1 for the demo.
	virtual void Snap(int ClientID) = 0;
	virtual void PostSnap() = 0;

	virtual void HandleMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) = 0;
	virtual void ClientConnected(int ClientID, bool AsSpectator) = 0;
	virtual void ClientEntered(int ClientID) = 0;
	virtual void ClientDropped(int ClientID, const char *pReason) = 0;
	virtual void AuthChanged(int ClientID, int Level) = 0;
	// The 128 words of a client's input.
	virtual void ClientDirectInput(int ClientID, const int *pInput) = 0;
	virtual void ClientPredictedInput(int ClientID, const int *pInput) = 0;

	virtual bool IsClientReady(int ClientID) const = 0;
	virtual bool IsClientPlayer(int ClientID) const = 0;
	virtual bool IsClientSpectator(int ClientID) const = 0;

	virtual CUuid GameUuid() const = 0;
	virtual const char *GameTypeName() const = 0;
	virtual const char *VersionString() const = 0;
	virtual const char *NetVersionString() const = 0;

	virtual void NetClientJoined(int ClientID) = 0;
	virtual void NetClientLeft(int ClientID, const char *pReason) = 0;

	virtual bool PlayerCollisionOn() const = 0;
	virtual bool PlayerHookingOn() const = 0;
	virtual float PlayerJetpackValue() const = 0;
};

// Made by the game layer, which the program links in.
IGameServer *CreateGameServer();

#endif
