#ifndef GAME_SERVER_SCORE_H
#define GAME_SERVER_SCORE_H

#include <engine/console.h>

#include <memory>

class CGameContext;

// A client's best race as the score back end knows it; all zero until set.
struct CPlayerScoreData
{
	enum
	{
		NUM_CHECKPOINTS = 25,
	};

	float m_BestRaceTime; // seconds, 0 for none
	// The best time as it stood right after the client entered.
	float m_EnterBestRaceTime;
	float m_aBestCheckpointTimes[NUM_CHECKPOINTS];
};

// Filled by a back end that can pick a map; the game switches to it once done.
struct CRandomMapResult
{
	bool m_Done = false;
	char m_aMap[128] = "";
};

// Filled by a back end that can find a map by name; the game then starts a map vote.
struct CMapVoteResult
{
	bool m_Done = false;
	char m_aMap[64] = "";
	char m_aServer[64] = "";
	int m_ClientID = -1;
};

// The score back end of the running map: best times, top lists and ranks. It
// answers what it cannot serve with a chat line to the client who asked.
class IScore
{
public:
	CPlayerScoreData m_aClientScores[64] = {};

	virtual ~IScore() = default;

	virtual void MapInfo(int ClientID, const char *pMapName) = 0;
	// As RandomMap, for a map found by name.
	virtual void MapVote(std::shared_ptr<CMapVoteResult> *ppResult, int ClientID, const char *pMapName) = 0;
	// Nothing calls it yet.
	virtual void ReservedClientOp(int Value) = 0;
	// The best time of the client's name into its entry.
	virtual void LoadScore(int ClientID) = 0;
	// Stores the finish whatever its time: whether it is worth keeping is the caller's call.
	virtual void SaveScore(int ClientID, float Time, const char *pTimestamp,
		const float *pCheckpointTimes, bool SaveFlag) = 0;
	virtual void SaveTeamScore(const int *pClientIDs, int Size, float Time, const char *pTimestamp) = 0;

	// Ranks from FirstRank on; a negative one counts back from the end.
	virtual void ShowTop5(IConsole::IResult *pResult, int ClientID, const CGameContext *pGameContext, int FirstRank) = 0;
	// The client's own rank, or with Search that of the one name holding pName.
	virtual void ShowRank(int ClientID, const char *pName, bool Search) = 0;
	virtual void ShowTeamTop5(IConsole::IResult *pResult, int ClientID, const CGameContext *pGameContext, int FirstRank) = 0;
	virtual void ShowTeamRank(int ClientID, const char *pName, bool Search) = 0;
	virtual void ShowTop5Points(IConsole::IResult *pResult, int ClientID, const CGameContext *pGameContext, int FirstRank) = 0;
	virtual void ShowPoints(int ClientID, const char *pName, bool Search) = 0;

	// A back end that finds a map sets the result and keeps a reference of its
	// own; one that cannot leaves it alone.
	virtual void RandomMap(std::shared_ptr<CRandomMapResult> *ppResult, int ClientID, int Stars) = 0;
	virtual void RandomUnfinishedMap(std::shared_ptr<CRandomMapResult> *ppResult, int ClientID, int Stars) = 0;

	virtual void SaveTeam(int Team, const char *pCode, int ClientID, const char *pServer) = 0;
	virtual void LoadTeam(const char *pCode, int ClientID) = 0;

	// The server stops; pending writes finish first.
	virtual void OnShutdown() = 0;
};

#endif
