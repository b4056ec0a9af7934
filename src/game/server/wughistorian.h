#ifndef GAME_SERVER_WUGHISTORIAN_H
#define GAME_SERVER_WUGHISTORIAN_H

#include <base/hash.h>
#include <engine/shared/uuid_manager.h>

#include <cstdint>

struct CConfigVariables;
class CTuneParams;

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

private:
	FWriteCallback m_pfnWrite;
	void *m_pWriteUser;
	int m_RecState;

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
