#ifndef GAME_SERVER_SCORE_H
#define GAME_SERVER_SCORE_H

#include <memory>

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

	// The best time of the client's name into its entry.
	virtual void LoadScore(int ClientID) = 0;
	// A back end that finds a map fills the result and keeps its own reference;
	// one that cannot drops the given one.
	virtual void RandomMap(std::shared_ptr<CRandomMapResult> *ppResult, int ClientID, int Stars) = 0;
	virtual void RandomUnfinishedMap(std::shared_ptr<CRandomMapResult> *ppResult, int ClientID, int Stars) = 0;
	// The server stops; pending writes may finish.
	virtual void OnShutdown() = 0;
};

#endif
