#ifndef GAME_SERVER_FILESCORE_H
#define GAME_SERVER_FILESCORE_H

#include "score.h"

#include <base/system.h>

#include <atomic>
#include <memory>
#include <vector>

class IServer;

// The stored best race of one player name.
struct CScoreRecord
{
	enum
	{
		NAME_SIZE = 16,
	};

	char m_aName[NAME_SIZE];
	float m_Time; // seconds
	float m_aCheckpointTimes[CPlayerScoreData::NUM_CHECKPOINTS];

	// The name is cut to 15 bytes, never inside a character.
	CScoreRecord(const char *pName, float Time, const float *pCheckpointTimes);
};

// The score store of the running map: the best race of every player name in rank
// order, kept in one text file per map. After every change a thread of the store's
// own rewrites the file from a copy, so the game never waits for the disk.
class CFileScore : public IScore
{
public:
	typedef void (*FSleep)(int Milliseconds);

	// Reads the file of the map in sv_map; pfnSleep makes the writer's pauses.
	explicit CFileScore(CGameContext *pGameContext, FSleep pfnSleep = thread_sleep_ms);
	// Waits for the pending write, so the next store reads the newest file.
	~CFileScore() override;
	CFileScore(const CFileScore &) = delete;
	CFileScore &operator=(const CFileScore &) = delete;

	void MapInfo(int, const char *) override {}
	void MapVote(std::shared_ptr<CMapVoteResult> *, int, const char *) override {}
	void ReservedClientOp(int) override {}
	void LoadScore(int ClientID) override;
	void SaveScore(int ClientID, float Time, const char *pTimestamp, const float *pCheckpointTimes, bool SaveFlag) override;
	void SaveTeamScore(const int *pClientIDs, int Size, float Time, const char *pTimestamp) override;

	void ShowTop5(IConsole::IResult *pResult, int ClientID, const CGameContext *pGameContext, int FirstRank) override;
	void ShowRank(int ClientID, const char *pName, bool Search) override;
	void ShowTeamTop5(IConsole::IResult *pResult, int ClientID, const CGameContext *pGameContext, int FirstRank) override;
	void ShowTeamRank(int ClientID, const char *pName, bool Search) override;
	void ShowTop5Points(IConsole::IResult *pResult, int ClientID, const CGameContext *pGameContext, int FirstRank) override;
	void ShowPoints(int ClientID, const char *pName, bool Search) override;

	void RandomMap(std::shared_ptr<CRandomMapResult> *ppResult, int ClientID, int Stars) override;
	void RandomUnfinishedMap(std::shared_ptr<CRandomMapResult> *ppResult, int ClientID, int Stars) override;
	void SaveTeam(int Team, const char *pCode, int ClientID, const char *pServer) override;
	void LoadTeam(const char *pCode, int ClientID) override;

	void OnShutdown() override { Drain(); }

private:
	enum
	{
		PATH_SIZE = 512,
		MESSAGE_SIZE = 512,
	};

	// What one write needs, copied on the main thread.
	struct CSaveJob
	{
		std::vector<CScoreRecord> m_vRecords;
		bool m_WithCheckpoints;
	};

	CGameContext *m_pGameContext;
	IServer *m_pServer;
	const FSleep m_pfnSleep;
	// Fixed at construction: the records belong to the map loaded then.
	char m_aPath[PATH_SIZE];
	// Rank order; records of equal time stay in the order they became equal.
	std::vector<CScoreRecord> m_vRecords;

	// Only the main thread starts and joins the writer.
	THREADHANDLE m_SaveThread = nullptr;
	SEMAHANDLE m_SaveWanted;
	// Guards m_pPendingJob alone and is never held during a write.
	LOCKHANDLE m_PendingLock;
	std::unique_ptr<CSaveJob> m_pPendingJob;
	std::atomic<bool> m_Draining{false};

	void BuildPath();
	bool PathAllowed() const;
	void Load();
	void ReadRecords(IOFILE File);
	void InsertRecord(const CScoreRecord &Record);
	void UpdatePlayerRecord(int ClientID, float Time, const float *pCheckpointTimes);
	// The rank of the record of exactly this name, 0 for none.
	int FindRecord(const char *pName) const;
	// The rank of the one record whose name holds the text (ASCII letters in any
	// case) or equals it, 0 for none, -1 when several hold it.
	int FindRecordPartial(const char *pText) const;
	void SendTop5Line(const CGameContext *pGameContext, int ClientID, int Rank) const;

	void Save();
	void Drain();
	std::unique_ptr<CSaveJob> TakePendingJob();
	void WritePendingJobs();
	void WriteJob(const CSaveJob &Job) const;
	static void SaveThread(void *pUser);
};

#endif
