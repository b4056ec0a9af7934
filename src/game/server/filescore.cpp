/*
 * Ranks the race times of one map in a vector sorted by time, where a record's rank is its index
 * plus one. The constructor fills the vector from a text file, and the chat commands are answered
 * from memory. After a change, Save hands a copy of the whole vector to a background thread, which
 * rewrites the file. The two threads share the pending copy under a lock, a semaphore that wakes
 * the writer and the draining flag; the vector itself stays out of the writer's hands. Destruction
 * waits until the newest copy has been dealt with.
 */
#include "filescore.h"

#include "gamecontext.h"
#include "player.h"
#include "score_text.h"

#include <base/str.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <engine/shared/linereader.h>
#include <engine/shared/storage.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

// A score file holds the records in rank order, each as two lines, or three while
// sv_checkpoint_save is on; numbers are written by "%g", lines end with LF:
//   <name>
//   <time in seconds>
//   <25 checkpoint times in seconds, each followed by one space>
// Nothing marks the third line: the reader knows it by its content.

static const char *const FILESCORE_SYSTEM = "filescore";
static const char *const NOT_SUPPORTED_TEAM_RANKS = "Team ranks not supported in file based servers";
static const char *const NOT_SUPPORTED_SAVE = "Save-function not supported in file based servers";

enum
{
	MAX_NAME_LENGTH = CScoreRecord::NAME_SIZE - 1,
	NUM_CHECKPOINTS = CPlayerScoreData::NUM_CHECKPOINTS,
	NUM_TOP_RANKS = 5,
	// The writer pauses after every so many records.
	RECORDS_PER_PAUSE = 50,
	// A file of 500 records takes ten pauses, about ten seconds in all. A pause that has begun is
	// not cut short, so a drain may have to wait for one.
	PAUSE_MS = 1000,
};

CScoreRecord::CScoreRecord(const char *pName, float Time, const float *pCheckpointTimes) :
	m_Time(Time)
{
	// ReadRecords cuts names by the same rule, so a long name gives the same record name from the
	// file and from the server. The checkpoint array is copied whole, so the caller must pass a
	// full set.
	str_copy_truncated(m_aName, sizeof(m_aName), pName, utf8_fit(pName, MAX_NAME_LENGTH));
	mem_copy(m_aCheckpointTimes, pCheckpointTimes, sizeof(m_aCheckpointTimes));
}

static bool RecordTimeLess(const CScoreRecord &A, const CScoreRecord &B)
{
	// Names take no part, so records of equal time are equivalent and their order comes from how
	// they were inserted or sorted. A NaN would break the order that the binary search and the
	// sort rely on; both ways into the vector keep it out.
	return A.m_Time < B.m_Time;
}

// A checkpoint line ends with a space and holds one number before each space. No
// name is longer than 15 bytes, so a longer line is always one; a shorter one is
// taken only while the file is expected to carry them. Fills pTimes only for one.
static bool ReadCheckpointLine(const char *pLine, bool Expected, float *pTimes)
{
	const int Length = str_length(pLine);
	// The empty line is ruled out first, as it has no last character to look at. "12.5 30 " has 8
	// bytes and could be a name, so it needs Expected; 25 times of "0 " make 50 bytes and are
	// recognised even while the option is off.
	if(Length == 0 || pLine[Length - 1] != ' ' || (Length <= MAX_NAME_LENGTH && !Expected))
		return false;
	float aTimes[NUM_CHECKPOINTS] = {};
	int NumTimes = 0;
	for(const char *pPiece = pLine; *pPiece;)
	{
		// strtod would skip a space and read the next piece as this one.
		if(isspace((unsigned char)*pPiece))
			return false;
		char *pEnd;
		// In "12.5 30 " the first number stops at the space, the next piece starts behind it, and
		// the last step lands on the terminator, which ends the loop.
		const float Time = (float)strtod(pPiece, &pEnd);
		if(pEnd == pPiece || *pEnd != ' ')
			return false;
		// Times beyond the array are still checked but dropped, and missing ones stay 0. strtod
		// also accepts words such as "inf" and "nan", which become 0 here.
		if(NumTimes < NUM_CHECKPOINTS)
			aTimes[NumTimes++] = std::isfinite(Time) ? Time : 0.0f;
		pPiece = pEnd + 1;
	}
	// Copied only after the whole line has passed, so a line that turns out to be a name leaves
	// the caller's zeros alone.
	mem_copy(pTimes, aTimes, sizeof(aTimes));
	return true;
}

static bool WriteRecord(CSafeFile *pFile, const CScoreRecord &Record, bool WithCheckpoints)
{
	// A "%g" number takes at most 12 characters, as in "-1.23457e-38", so 25 of them with their
	// spaces need 325 bytes. The format keeps six significant digits: 1234.567 seconds come back
	// from the file as 1234.57.
	char aLine[512];
	str_format(aLine, sizeof(aLine), "%s\n%g\n", Record.m_aName, Record.m_Time);
	if(!pFile->Write(aLine, str_length(aLine)))
		return false;
	if(!WithCheckpoints)
		return true;
	aLine[0] = 0;
	for(const float Time : Record.m_aCheckpointTimes)
	{
		char aNumber[32];
		str_format(aNumber, sizeof(aNumber), "%g ", Time);
		str_concat(aLine, aNumber, sizeof(aLine));
	}
	str_concat(aLine, "\n", sizeof(aLine));
	return pFile->Write(aLine, str_length(aLine));
}

CFileScore::CFileScore(CGameContext *pGameContext, FSleep pfnSleep) :
	m_pGameContext(pGameContext),
	m_pServer(pGameContext->Server()),
	m_pfnSleep(pfnSleep),
	m_SaveWanted(sema_init()),
	m_PendingLock(lock_create())
{
	// The path is built once, before Load needs it, and stays fixed afterwards, which lets the
	// save thread read it without the lock. Later changes of the map or folder setting do not
	// reach it.
	BuildPath();
	Load();
	// The front record is the fastest. An empty vector has no front, and the controller then keeps
	// its value.
	if(!m_vRecords.empty())
		m_pGameContext->m_pController->m_CurrentRecord = m_vRecords.front().m_Time;
}

CFileScore::~CFileScore()
{
	// The save thread uses the lock and the semaphore, so it must have ended before they are
	// destroyed.
	Drain();
	lock_destroy(m_PendingLock);
	sema_destroy(m_SaveWanted);
}

void CFileScore::BuildPath()
{
	if(!g_Config.m_SvScoreFolder[0])
	{
		str_format(m_aPath, sizeof(m_aPath), "%s_record.dtb", g_Config.m_SvMap);
		return;
	}
	// Maps in sub-folders share the one score folder.
	char aMap[256];
	str_copy(aMap, g_Config.m_SvMap, sizeof(aMap));
	// With the folder "records", the map "a/b" is kept in "records/a-b_record.dtb"; without a
	// folder it is "a/b_record.dtb".
	for(char *pChar = aMap; *pChar; pChar++)
		if(*pChar == '/')
			*pChar = '-';
	str_format(m_aPath, sizeof(m_aPath), "%s/%s_record.dtb", g_Config.m_SvScoreFolder, aMap);
}

bool CFileScore::PathAllowed() const
{
	// Asked before reading and before writing, so a refused path leaves the records in memory
	// only.
	return str_path_has_dotdot(m_aPath) == 0;
}

void CFileScore::Load()
{
	IOFILE File = nullptr;
	if(PathAllowed())
	{
		// Made before the read, because WriteJob creates no folder itself.
		if(g_Config.m_SvScoreFolder[0])
			fs_make_dir(g_Config.m_SvScoreFolder);
		File = io_open(m_aPath, IOFLAG_READ);
	}
	if(!File)
	{
		// A map without a score file ends up here too: the vector stays empty and the server runs
		// on.
		log_message(FILESCORE_SYSTEM, "opening '%s' for reading failed", m_aPath);
		return;
	}
	ReadRecords(File);
	io_close(File);
}

void CFileScore::ReadRecords(IOFILE File)
{
	const bool CheckpointsExpected = g_Config.m_SvCheckpointSave != 0;
	CLineReader Reader;
	Reader.Init(File);
	const char *pLine = Reader.NextLine();
	// pLine is always one line ahead: the line after a time is either its checkpoint line or the
	// next name, and in the second case it is carried into the next turn.
	while(pLine)
	{
		if(!pLine[0])
		{
			pLine = Reader.NextLine();
			continue;
		}
		char aName[CScoreRecord::NAME_SIZE];
		str_copy_truncated(aName, sizeof(aName), pLine, utf8_fit(pLine, MAX_NAME_LENGTH));
		const char *pTimeLine = Reader.NextLine();
		if(!pTimeLine)
		{
			log_message(FILESCORE_SYSTEM, "skipped '%s': no time follows the name", aName);
			return;
		}
		const float Time = str_to_float(pTimeLine);
		const bool Finite = std::isfinite(Time);
		// Only the record is dropped. Its checkpoint line is still consumed below, so that the
		// next name is found in its place.
		if(!Finite)
			log_message(FILESCORE_SYSTEM, "skipped '%s': the time '%s' is no finite number", aName, pTimeLine);
		float aCheckpointTimes[NUM_CHECKPOINTS] = {};
		pLine = Reader.NextLine();
		if(pLine && ReadCheckpointLine(pLine, CheckpointsExpected, aCheckpointTimes))
			pLine = Reader.NextLine();
		if(Finite)
			InsertRecord(CScoreRecord(aName, Time, aCheckpointTimes));
	}
}

// A new record goes ahead of the records of the same time.
void CFileScore::InsertRecord(const CScoreRecord &Record)
{
	// With times 10, 20 and 30, a new 20 gets index 1 and so rank 2; the older 20 moves to rank 3.
	m_vRecords.insert(std::lower_bound(m_vRecords.begin(), m_vRecords.end(), Record, RecordTimeLess), Record);
}

void CFileScore::UpdatePlayerRecord(int ClientID, float Time, const float *pCheckpointTimes)
{
	const CScoreRecord Record(m_pServer->ClientName(ClientID), Time, pCheckpointTimes);
	const int Rank = FindRecord(Record.m_aName);
	if(Rank == 0)
	{
		InsertRecord(Record);
		return;
	}
	// The old time is replaced without a comparison, whether the new one is faster or slower. The
	// stable sort then moves the record to its place, and unlike an inserted one it stays behind
	// records ahead of it with the same time.
	m_vRecords[Rank - 1] = Record;
	std::stable_sort(m_vRecords.begin(), m_vRecords.end(), RecordTimeLess);
}

int CFileScore::FindRecord(const char *pName) const
{
	// The exact match respects case. If the file holds a name twice, the faster record is met
	// first.
	for(size_t i = 0; i < m_vRecords.size(); i++)
		if(str_compare(m_vRecords[i].m_aName, pName) == 0)
			return (int)i + 1;
	return 0;
}

int CFileScore::FindRecordPartial(const char *pText) const
{
	int Found = 0;
	for(size_t i = 0; i < m_vRecords.size(); i++)
	{
		const char *pName = m_vRecords[i].m_aName;
		if(str_compare(pName, pText) == 0)
			return (int)i + 1;
		// The first partial match stores its rank, and a second one turns the result into -1 for
		// good. The loop still goes on, because an exact match further down wins: "bob" finds rank
		// 2 among "bobby" and "bob", but is ambiguous among "bobby" and "bobcat".
		if(str_search_nocase(pName, pText))
			Found = Found == 0 ? (int)i + 1 : -1;
	}
	return Found;
}

void CFileScore::LoadScore(int ClientID)
{
	const int Rank = FindRecord(m_pServer->ClientName(ClientID));
	// A client without a record keeps its score data and its m_ScoreSet as they were.
	if(Rank == 0)
		return;
	Save();
	const CScoreRecord &Record = m_vRecords[Rank - 1];
	CPlayerScoreData *pScore = &m_aClientScores[ClientID];
	pScore->m_BestRaceTime = Record.m_Time;
	mem_copy(pScore->m_aBestCheckpointTimes, Record.m_aCheckpointTimes, sizeof(pScore->m_aBestCheckpointTimes));
	if(CPlayer *pPlayer = m_pGameContext->m_apPlayers[ClientID])
		pPlayer->m_ScoreSet = true;
}

void CFileScore::SaveScore(int ClientID, float Time, const char *, const float *pCheckpointTimes, bool)
{
	if(m_pGameContext->Console()->Cheated() && !g_Config.m_SvRankCheats)
		return;
	// The rank order needs times that compare.
	if(!std::isfinite(Time))
		return;
	// Memory is changed at once and the file later by the save thread, so the game does not wait
	// for the disk.
	UpdatePlayerRecord(ClientID, Time, pCheckpointTimes);
	Save();
}

void CFileScore::SaveTeamScore(const int *, int, float, const char *)
{
	log_message(FILESCORE_SYSTEM, "saveteamscore not implemented for filescore");
}

void CFileScore::SendTop5Line(const CGameContext *pGameContext, int ClientID, int Rank) const
{
	// Rank must lie between 1 and the number of records; ShowTop5 keeps it there.
	const CScoreRecord &Record = m_vRecords[Rank - 1];
	char aBuf[MESSAGE_SIZE];
	str_format(aBuf, sizeof(aBuf), "%d. %s Time: %d minute(s) %5.2f second(s)", Rank, Record.m_aName,
		TimeMinutes(Record.m_Time), TimeSecondsLeft(Record.m_Time));
	pGameContext->SendChatToClient(ClientID, aBuf);
}

void CFileScore::ShowTop5(IConsole::IResult *, int ClientID, const CGameContext *pGameContext, int FirstRank)
{
	// Wide enough for any rank a chat command can ask for.
	const int64_t NumRecords = (int64_t)m_vRecords.size();
	// A negative rank counts from the end: with 20 records, -1 gives 20 - 1 - 3 = 16 and so the
	// ranks 16 to 20. Zero and results below 1 become 1; a start beyond the last record prints
	// only the frame.
	const int64_t First = std::max<int64_t>(FirstRank < 0 ? NumRecords + FirstRank - 3 : FirstRank, 1);
	pGameContext->SendChatToClient(ClientID, "----------- Top 5 -----------");
	for(int64_t Rank = First; Rank <= NumRecords && Rank < First + NUM_TOP_RANKS; Rank++)
		SendTop5Line(pGameContext, ClientID, (int)Rank);
	pGameContext->SendChatToClient(ClientID, "------------------------------");
}

void CFileScore::ShowRank(int ClientID, const char *pName, bool Search)
{
	const char *pAsker = m_pServer->ClientName(ClientID);
	// Without Search the given name is ignored and the asker's own record is looked up. Only the
	// partial search can return -1.
	const int Rank = Search ? FindRecordPartial(pName) : FindRecord(pAsker);
	char aBuf[MESSAGE_SIZE];
	if(Rank == -1)
	{
		m_pGameContext->SendChatToClient(ClientID, "Several players were found.");
		return;
	}
	if(Rank == 0)
	{
		str_format(aBuf, sizeof(aBuf), "%s is not ranked", Search ? pName : pAsker);
		m_pGameContext->SendChatToClient(ClientID, aBuf);
		return;
	}
	const CScoreRecord &Record = m_vRecords[Rank - 1];
	const int Minutes = TimeMinutes(Record.m_Time);
	const float Seconds = TimeSecondsLeft(Record.m_Time);
	// While m_SvHideScore is set, the reply goes to the asker alone and carries neither rank nor
	// name.
	if(g_Config.m_SvHideScore)
	{
		str_format(aBuf, sizeof(aBuf), "Your time: %d minute(s) %5.2f second(s)", Minutes, Seconds);
		m_pGameContext->SendChatToClient(ClientID, aBuf);
		return;
	}
	str_format(aBuf, sizeof(aBuf), "%d. %s Time: %02d:%05.2f, requested by %s", Rank, Record.m_aName, Minutes, Seconds, pAsker);
	// The own rank is news for everybody, a searched one only for the asker.
	m_pGameContext->SendChatToClient(Search ? ClientID : -1, aBuf);
}

void CFileScore::ShowTeamTop5(IConsole::IResult *, int ClientID, const CGameContext *, int)
{
	m_pGameContext->SendChatToClient(ClientID, NOT_SUPPORTED_TEAM_RANKS);
}

void CFileScore::ShowTeamRank(int ClientID, const char *, bool)
{
	m_pGameContext->SendChatToClient(ClientID, NOT_SUPPORTED_TEAM_RANKS);
}

void CFileScore::ShowTop5Points(IConsole::IResult *, int ClientID, const CGameContext *, int)
{
	m_pGameContext->SendChatToClient(ClientID, NOT_SUPPORTED_TEAM_RANKS);
}

void CFileScore::ShowPoints(int ClientID, const char *, bool)
{
	m_pGameContext->SendChatToClient(ClientID, "Points not supported in file based servers");
}

void CFileScore::RandomMap(std::shared_ptr<CRandomMapResult> *, int ClientID, int)
{
	m_pGameContext->SendChatToClient(ClientID, "Random map not supported in file based servers");
}

void CFileScore::RandomUnfinishedMap(std::shared_ptr<CRandomMapResult> *, int ClientID, int)
{
	m_pGameContext->SendChatToClient(ClientID, "Random unfinished map not supported in file based servers");
}

void CFileScore::SaveTeam(int, const char *, int ClientID, const char *)
{
	m_pGameContext->SendChatToClient(ClientID, NOT_SUPPORTED_SAVE);
}

void CFileScore::LoadTeam(const char *, int ClientID)
{
	m_pGameContext->SendChatToClient(ClientID, NOT_SUPPORTED_SAVE);
}

// Saving

// Hands the writer a copy, replacing one it has not begun: only the newest counts.
void CFileScore::Save()
{
	// The checkpoint setting is read here together with the records, so the writer needs neither
	// the configuration nor the vector.
	std::unique_ptr<CSaveJob> pJob(new CSaveJob{m_vRecords, g_Config.m_SvCheckpointSave != 0});
	lock_acquire(m_PendingLock);
	// The swap keeps the lock short: a replaced copy is freed when pJob goes out of scope, after
	// the release.
	m_pPendingJob.swap(pJob);
	lock_release(m_PendingLock);
	// Started by the first save and kept for later ones. After a failed start the next save tries
	// again.
	if(!m_SaveThread)
		m_SaveThread = thread_start(SaveThread, this, "FileScore save");
	if(m_SaveThread)
		sema_post(m_SaveWanted);
	else
		log_message(FILESCORE_SYSTEM, "starting the save thread failed, '%s' is written when the map ends", m_aPath);
}

void CFileScore::Drain()
{
	// Set before the post. If the thread could wake, write and test the flag before it was set, it
	// would wait again and thread_wait would never return.
	m_Draining.store(true);
	if(m_SaveThread)
	{
		sema_post(m_SaveWanted);
		thread_wait(m_SaveThread);
		m_SaveThread = nullptr;
	}
	// A copy is left here only when no writer could start.
	WritePendingJobs();
	// Cleared only after the last write, so that one also runs without pauses. With m_SaveThread
	// null, a later Save could start a new thread.
	m_Draining.store(false);
}

std::unique_ptr<CFileScore::CSaveJob> CFileScore::TakePendingJob()
{
	lock_acquire(m_PendingLock);
	// Moving the copy out leaves null behind, so it is written once, and the write itself happens
	// outside the lock.
	std::unique_ptr<CSaveJob> pJob = std::move(m_pPendingJob);
	lock_release(m_PendingLock);
	return pJob;
}

void CFileScore::WritePendingJobs()
{
	// Copies handed over during a write are taken in the same round. Their posts then wake the
	// thread to find nothing, which does no harm.
	while(const std::unique_ptr<CSaveJob> pJob = TakePendingJob())
		WriteJob(*pJob);
}

void CFileScore::SaveThread(void *pUser)
{
	CFileScore *pThis = static_cast<CFileScore *>(pUser);
	// The flag is tested after writing, so a drain does not end the thread before it has looked
	// for a copy. One that arrives between that look and the test is left for Drain, which looks
	// again after the thread has ended.
	do
	{
		sema_wait(pThis->m_SaveWanted);
		pThis->WritePendingJobs();
	} while(!pThis->m_Draining.load());
}

// The safe writer replaces the file only once every byte is on the disk.
void CFileScore::WriteJob(const CSaveJob &Job) const
{
	CSafeFile File;
	if(!PathAllowed() || !File.Open(m_aPath))
	{
		// This copy is lost, but the vector still holds everything and the next save tries the
		// whole file again.
		log_message(FILESCORE_SYSTEM, "opening '%s' for writing failed", m_aPath);
		return;
	}
	for(size_t i = 0; i < Job.m_vRecords.size(); i++)
	{
		if(!WriteRecord(&File, Job.m_vRecords[i], Job.m_WithCheckpoints))
			break;
		// Spreads a long write over time; a waiting drain gets no pause.
		if((i + 1) % RECORDS_PER_PAUSE == 0 && !m_Draining.load())
			m_pfnSleep(PAUSE_MS);
	}
	// Reached after a failed write as well; the result of Commit alone decides whether the failure
	// is logged.
	if(!File.Commit())
		log_message(FILESCORE_SYSTEM, "writing '%s' failed", m_aPath);
}
