#ifndef GAME_SERVER_WUGHISTORIAN_H
#define GAME_SERVER_WUGHISTORIAN_H

#include <base/hash.h>
#include <engine/console.h>
#include <engine/shared/uuid_manager.h>

#include <cstdint>

class CPacker;
struct CConfigVariables;
class CTuneParams;
struct CNetObj_CharacterCore;
struct CNetObj_PlayerInput;

// Writes the game history as a byte stream through a callback; it never opens files.
class CWughistorian
{
public:
	typedef void (*FWriteCallback)(const void *pData, int DataSize, void *pUser);

	// What the game knows at a map start; the recorder only reads it.
	struct CGameInfo
	{
		CUuid m_GameId;
		const char *m_pVersionText;
		int64_t m_StartedAt; // seconds since 1970
		const char *m_pServerTitle;
		int m_Port;
		const char *m_pGameTypeName;
		const char *m_pMapTitle;
		int m_MapBytes;
		SHA256_SUM m_aMapDigest;
		unsigned m_MapChecksum;
		const CConfigVariables *m_pSettings;
		const CTuneParams *m_pTunings;
		const CUuidManager *m_pUuidRegistry;
	};

	enum
	{
		MAX_CLIENTS = 64,
		NUM_INPUT_INTS = 10,

		// First integer of a record when negative; 0 to 63 is a position difference.
		WUGHISTORIAN_FINISH = -1,
		WUGHISTORIAN_TICK_SKIP = -2,
		WUGHISTORIAN_PLAYER_NEW = -3,
		WUGHISTORIAN_PLAYER_OLD = -4,
		WUGHISTORIAN_INPUT_DIFF = -5,
		WUGHISTORIAN_INPUT_NEW = -6,
		WUGHISTORIAN_MESSAGE = -7,
		WUGHISTORIAN_JOIN = -8,
		WUGHISTORIAN_DROP = -9,
		WUGHISTORIAN_CONSOLE_COMMAND = -10,
		WUGHISTORIAN_EX = -11,
	};

	enum
	{
		REC_START = 0,
		REC_BEFORE_TICK,
		REC_TICK_BEGUN,
		REC_PLAYERS,
		REC_PLAYERS_DONE,
		REC_INPUTS,
		REC_INPUTS_DONE,
	};

	CWughistorian();

	// Starts a recording and writes the file header.
	void Reset(const CGameInfo *pGameInfo, FWriteCallback pfnWrite, void *pUser);
	int State() const { return m_RecState; }
	// Between Reset and Finish; outside that every call does nothing.
	bool IsRecording() const { return m_pfnWrite != nullptr; }

	// The phases of one tick, in this order.
	void BeginTick(int Tick);
	void BeginPlayers();
	void EndPlayers();
	void BeginInputs();
	void EndInputs();
	void EndTick();

	// Player phase: every client id from 0 to 63 in increasing order.
	void RecordPlayer(int ClientID, const CNetObj_CharacterCore *pChar);
	void RecordDeadPlayer(int ClientID);

	// Accepted in every state.
	void RecordPlayerInput(int ClientID, const CNetObj_PlayerInput *pInput);
	void RecordPlayerMessage(int ClientID, const void *pMsg, int MsgSize);
	void RecordPlayerJoin(int ClientID);
	void RecordPlayerDrop(int ClientID, const char *pReason);
	void RecordConsoleCommand(int ClientID, int FlagMask, const char *pCmd, const IConsole::IResult *pResult);
	void RecordTestExtra();
	void RecordAuthInitial(int ClientID, int Level, const char *pAuthName);
	void RecordAuthLogin(int ClientID, int Level, const char *pAuthName);
	void RecordAuthLogout(int ClientID);
	void WriteExtra(const CUuid &Uuid, const void *pData, int DataSize);

	// Closes an open tick, writes the last record and ends the recording.
	void Finish();

private:
	struct CPlayerRecord
	{
		bool m_IsAlive;
		int m_PosX;
		int m_PosY;
		int m_aLastInput[NUM_INPUT_INTS];
		bool m_HasInput;
	};

	FWriteCallback m_pfnWrite;
	void *m_pWriteUser;
	int m_RecState;

	int m_LastTickWritten;
	bool m_CurrentTickWritten;
	int m_CurrentTick;
	int m_PrevTickLastClient;
	int m_TickLastClient;
	CPlayerRecord m_aLastPlayerState[MAX_CLIENTS];

	void Write(const CPacker *pPacker);
	void WriteTick();
	void EnsureTickWritten();
	void EnsureTickWrittenPlayerData(int ClientID);
	void WriteAuth(int Id, int ClientID, int Level, const char *pAuthName);
	CPlayerRecord &Player(int ClientID);

	void WriteBytes(const void *pData, int DataSize);
	void WriteText(const char *pText);
	void WriteHeader(const CGameInfo *pGameInfo);
	void WriteHeaderOpening(const CGameInfo *pGameInfo);
	void WriteEntry(bool *pFirst, const char *pName, const char *pValue, bool EscapeValue);
	void WriteSettings(const CConfigVariables *pSettings);
	void WriteTunings(const CTuneParams *pTunings);
	void WriteUuidNames(const CUuidManager *pUuidRegistry);
};

// Writes the text as the content of a JSON string and returns the buffer. A cut
// never splits an escape or a UTF-8 character; malformed UTF-8 becomes U+FFFD.
const char *EscapeJsonString(char *pBuffer, int BufferSize, const char *pStr);
const char *EscapeJsonString1024(char (&aBuffer)[1024], const char *pStr);

#endif
