// Races on a started server with three test clients, "alpha", "bravo" and
// "charlie", and checks what the game tells them and what it stores.
//
//   race_clients -p PORT -m DESCRIPTION -r RECORDS race
//   race_clients -p PORT ranks
//
// race: bravo and charlie watch; alpha runs the course of the map description
// (right from the spawn, over each freeze strip on its way from a
// standstill) and watches again; bravo runs it slower, then alpha once more,
// slower than its best. Every finish line reaches all three; the score file
// RECORDS holds alpha's best, then bravo's.
// ranks, on a server restarted on the same records: "/top5" and "/rank".
// Exits 0 when everything holds, 1 otherwise, 2 for a wrong command line.

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/shared/network.h>
#include <engine/shared/testclient.h>
#include <game/collision.h>
#include <game/enterhooks.h>
#include <game/gamecore.h>
#include <game/generated/protocol.h>
#include <game/layers.h>
#include <game/mapitems_game.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

const int TEAM_GAME = 0;
const int TEAM_SPECTATORS = -1;
const int TILE_SIZE = 32;
const int TILE_FREEZE = 9;
const int TILE_START = 33;
const int TILE_FINISH = 34;
const int ENTITY_SPAWN = 1;
const int NUM_CHECKPOINTS = 25;
const int RUN_SECONDS = 60;
const int ANSWER_SECONDS = 10;
// A slower run stands this long before each jump.
const int DAWDLE_SECONDS = 1;
// A standing jump to the right clears a strip when it starts this far before
// it: higher than the wug by the strip, and down before the next one.
const int JUMP_BEFORE_STRIP = 80;
// How far a running wug goes on once it is told to stop: the time its input
// takes to reach the server, then its braking.
const int STOPPING_DISTANCE = 20;

// The way from the spawn to the right, with a start and a finish line: where
// its freeze strips lie, and the map's collision to follow the wugs with.
class CCourse
{
	CMap m_Map;
	CMapLayers m_Layers;

public:
	CMapCollision m_Collision;
	std::vector<int> m_vStripX; // the left edge of each strip, left to right

	bool Load(const char *pDescription)
	{
		std::ifstream File(pDescription, std::ios::binary);
		const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
		char aError[256];
		const CMapBuilder Builder = CMapBuilder::Parse(Text.c_str(), aError, sizeof(aError));
		if(!Builder.IsValid())
		{
			fprintf(stderr, "race_clients: %s: %s\n", pDescription, aError);
			return false;
		}
		// The map file lives only until it is read.
		char aFolder[] = "/tmp/qmrace-XXXXXX";
		if(!mkdtemp(aFolder))
			return false;
		const std::string Path = std::string(aFolder) + "/course.map";
		const bool Loaded = Builder.SaveToPath(Path.c_str()) && m_Map.LoadPath(Path.c_str());
		std::error_code Error;
		std::filesystem::remove_all(aFolder, Error);
		if(!Loaded)
			return false;
		m_Layers.Init(nullptr, &m_Map);
		return m_Collision.Init(&m_Layers) && ReadSpawnRow();
	}

private:
	// Along the row the wugs run on: the first from the spawn down that stands
	// on solid ground.
	bool ReadSpawnRow()
	{
		const int Width = m_Collision.GetWidth();
		const int Height = m_Collision.GetHeight();
		int Spawn = -1;
		for(int i = 0; i < Width * Height && Spawn < 0; i++)
			if(m_Collision.GameTileAt(i) == ENTITY_OFFSET + ENTITY_SPAWN)
				Spawn = i;
		if(Spawn < 0)
			return false;
		int Row = Spawn / Width;
		while(Row + 1 < Height && m_Collision.GameTileAt((Row + 1) * Width + Spawn % Width) != TILE_SOLID)
			Row++;
		int StartX = -1;
		int FinishX = -1;
		for(int x = 0; x < Width; x++)
		{
			const int Tile = m_Collision.GameTileAt(Row * Width + x);
			if(Tile == TILE_START && StartX < 0)
				StartX = x;
			else if(Tile == TILE_FINISH && FinishX < 0)
				FinishX = x;
			else if(Tile == TILE_FREEZE && (x == 0 || m_Collision.GameTileAt(Row * Width + x - 1) != TILE_FREEZE))
				m_vStripX.push_back(x * TILE_SIZE);
		}
		return StartX >= 0 && FinishX > StartX;
	}
};

// Enters and keeps every chat line it gets.
class CRaceHooks : public CEnterGameHooks
{
public:
	std::vector<std::string> m_vChat;

	using CEnterGameHooks::CEnterGameHooks;
	void OnMessage(CTestClient *pClient, int MsgID, bool System, CUnpacker *pUnpacker) override
	{
		if(!System && MsgID == NETMSGTYPE_SV_CHAT)
		{
			CUnpacker Fields = *pUnpacker;
			CNetMsg_Sv_Chat Msg;
			Msg.Unpack(&Fields);
			if(!Fields.Error())
				m_vChat.emplace_back(Msg.m_pMessage);
		}
		CEnterGameHooks::OnMessage(pClient, MsgID, System, pUnpacker);
	}

	// The first line heard that holds the text, or "".
	std::string LineWith(const std::string &Text) const
	{
		for(const std::string &Line : m_vChat)
			if(Line.find(Text) != std::string::npos)
				return Line;
		return "";
	}
};

struct CRacer
{
	std::string m_Name;
	CRaceHooks m_Hooks;
	CTestClient m_Client;

	explicit CRacer(const char *pName) :
		m_Name(pName), m_Hooks(pName) {}
};

// Name, "%g" time, 25 checkpoint times each followed by a blank.
std::string RecordLines(const std::string &Name, float Time)
{
	char aTime[32];
	str_format(aTime, sizeof(aTime), "%g", Time);
	std::string Lines = Name + "\n" + aTime + "\n";
	for(int i = 0; i < NUM_CHECKPOINTS; i++)
		Lines += "0 ";
	return Lines + "\n";
}

// The race time of a finish line, as the game printed it.
float FinishSeconds(const std::string &Line)
{
	int Minutes = 0;
	float Seconds = 0.0f;
	const size_t In = Line.find(" finished in: ");
	if(In == std::string::npos || sscanf(Line.c_str() + In, " finished in: %d minute(s) %f", &Minutes, &Seconds) != 2)
		return -1.0f;
	return Minutes * 60.0f + Seconds;
}

std::string WholeFile(const char *pPath)
{
	std::ifstream File(pPath, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

bool Check(bool Holds, const char *pWhat)
{
	if(!Holds)
		fprintf(stderr, "race_clients: %s\n", pWhat);
	return Holds;
}

class CRace
{
	NETADDR m_ServerAddr = {};
	CCourse m_Course;
	std::vector<std::unique_ptr<CRacer>> m_vpRacers;

	void Pump()
	{
		for(auto &pRacer : m_vpRacers)
			pRacer->m_Client.Update();
		thread_sleep_ms(1);
	}

	template<typename F>
	bool PumpUntil(F Done, int Seconds)
	{
		const int64_t End = time_ticks() + Seconds * time_ticks_per_second();
		while(!Done())
		{
			if(time_ticks() > End)
				return false;
			Pump();
		}
		return true;
	}

	void PumpFor(int Seconds)
	{
		PumpUntil([]() { return false; }, Seconds);
	}

	static void SetTeam(CRacer *pRacer, int Team)
	{
		CNetMsg_Cl_SetTeam Msg;
		Msg.m_Team = Team;
		CMsgPacker Packer(Msg.MsgID(), false);
		Msg.Pack(&Packer);
		pRacer->m_Client.SendMsg(&Packer, NETSENDFLAG_VITAL);
	}

	static void SetInput(CRacer *pRacer, int Direction, bool Jump)
	{
		CNetObj_PlayerInput Input = {};
		Input.m_Direction = Direction;
		Input.m_TargetX = 100;
		Input.m_Jump = Jump;
		pRacer->m_Client.SetInput(reinterpret_cast<const int *>(&Input), sizeof(Input) / sizeof(int));
	}

	// The item of the type and id in the racer's newest snapshot, or null.
	static const int *Item(const CRacer *pRacer, int Type, int ID)
	{
		const CSnapshot *pSnapshot = pRacer->m_Client.Snapshot();
		if(!pSnapshot || ID < 0)
			return nullptr;
		const int Index = pSnapshot->GetItemIndex(Type, ID);
		return Index < 0 ? nullptr : pSnapshot->GetItem(Index)->Data();
	}

	// The racer's wug at its newest snapshot's tick. Its item holds the core
	// of the last correction; the server corrects it only once its own dead
	// reckoning, which this repeats, goes astray.
	bool Wug(const CRacer *pRacer, CCharacterCore *pCore)
	{
		const int *pItem = Item(pRacer, NETOBJTYPE_CHARACTER, pRacer->m_Hooks.m_LocalID);
		if(!pItem)
			return false;
		CNetObj_Character Character;
		Character.Read(reinterpret_cast<const unsigned char *>(pItem));
		CWorldCore World;
		pCore->Init(&World, &m_Course.m_Collision, nullptr, nullptr, nullptr);
		pCore->Read(&Character);
		for(int Tick = Character.m_Tick; Tick < pRacer->m_Client.SnapshotTick(); Tick++)
		{
			pCore->Tick(false);
			pCore->Move();
			pCore->Quantize();
		}
		pCore->m_pWorld = nullptr;
		return true;
	}

	bool AllHeard(const std::string &Text) const
	{
		for(const auto &pRacer : m_vpRacers)
			if(pRacer->m_Hooks.LineWith(Text).empty())
				return false;
		return true;
	}

	void ForgetChat()
	{
		for(auto &pRacer : m_vpRacers)
			pRacer->m_Hooks.m_vChat.clear();
	}

	// Runs the course and watches again once the finish line reached everyone.
	// A slower run stands a while before each jump.
	bool Run(CRacer *pRacer, bool Slower);

public:
	explicit CRace(int Port)
	{
		net_addr_parse(&m_ServerAddr, "127.0.0.1");
		m_ServerAddr.port = (uint16_t)Port;
	}

	bool LoadCourse(const char *pDescription) { return m_Course.Load(pDescription); }
	bool Join(const char *const *ppNames, int Num);
	bool Race(const char *pRecords);
	bool Ranks();
	void Leave();
};

bool CRace::Run(CRacer *pRacer, bool Slower)
{
	enum
	{
		WALK,
		STOP,
		STAND,
		JUMP,
		FLY,
	};
	const std::string Finished = pRacer->m_Name + " finished in: ";
	int64_t NextJoin = 0;
	size_t Strip = 0;
	int Phase = WALK;
	int LastTick = -1;
	int64_t StandEnd = 0;
	vec2 LastPos(0, 0), StandPos(0, 0);
	const int64_t End = time_ticks() + RUN_SECONDS * time_ticks_per_second();
	while(!AllHeard(Finished))
	{
		if(time_ticks() > End)
		{
			fprintf(stderr, "race_clients: %s not done in %d s, last at (%.0f, %.0f)\n", pRacer->m_Name.c_str(), RUN_SECONDS, LastPos.x, LastPos.y);
			return false;
		}
		Pump();
		CCharacterCore Core;
		if(!Wug(pRacer, &Core))
		{
			// A team change can come too soon after the last one: ask again.
			if(time_ticks() >= NextJoin)
			{
				SetTeam(pRacer, TEAM_GAME);
				NextJoin = time_ticks() + time_ticks_per_second();
			}
			continue;
		}
		if(pRacer->m_Client.SnapshotTick() == LastTick)
			continue;
		LastTick = pRacer->m_Client.SnapshotTick();
		// Braking leaves the smallest speed the wire holds.
		const bool Still = Core.m_Pos == LastPos && length(Core.m_Vel) < 0.1f;
		LastPos = Core.m_Pos;
		// Strips behind the wug are done.
		while(Strip < m_Course.m_vStripX.size() && Core.m_Pos.x > m_Course.m_vStripX[Strip])
			Strip++;
		const bool StripAhead = Strip < m_Course.m_vStripX.size();
		const float JumpX = StripAhead ? m_Course.m_vStripX[Strip] - JUMP_BEFORE_STRIP : 0.0f;
		if(Phase == WALK && StripAhead && Core.m_Pos.x >= JumpX - STOPPING_DISTANCE)
			Phase = STOP;
		else if(Phase == STOP && Still)
		{
			Phase = STAND;
			StandPos = Core.m_Pos;
			StandEnd = time_ticks() + (Slower ? DAWDLE_SECONDS * time_ticks_per_second() : 0);
		}
		else if(Phase == STAND && time_ticks() >= StandEnd)
			Phase = JUMP;
		else if(Phase == JUMP && Core.m_Pos.y < StandPos.y - TILE_SIZE / 2)
			Phase = FLY;
		else if(Phase == FLY && Core.m_Pos.y >= StandPos.y)
			Phase = WALK;
		const bool Moving = Phase == WALK || Phase == JUMP || Phase == FLY;
		SetInput(pRacer, Moving ? 1 : 0, Phase == JUMP || Phase == FLY);
	}
	SetInput(pRacer, 0, false);
	SetTeam(pRacer, TEAM_SPECTATORS);
	return true;
}

bool CRace::Join(const char *const *ppNames, int Num)
{
	for(int i = 0; i < Num; i++)
	{
		m_vpRacers.push_back(std::make_unique<CRacer>(ppNames[i]));
		CRacer *pRacer = m_vpRacers.back().get();
		pRacer->m_Hooks.Attach(&pRacer->m_Client);
		SetInput(pRacer, 0, false);
		NETADDR Addr;
		net_addr_parse(&Addr, "127.0.0.1");
		const NETBINDADDR Bind = net_bind_addr(&Addr);
		if(!pRacer->m_Client.Open(&Bind) || !pRacer->m_Client.Connect(&m_ServerAddr))
			return false;
	}
	return PumpUntil([&]() {
		for(const auto &pRacer : m_vpRacers)
			if(pRacer->m_Client.State() != CTestClient::STATE_INGAME || pRacer->m_Hooks.m_LocalID < 0)
				return false;
		return true;
	},
		ANSWER_SECONDS);
}

// alpha, then bravo slower, then alpha slower than its best.
bool CRace::Race(const char *pRecords)
{
	CRacer *pAlpha = m_vpRacers[0].get();
	CRacer *pBravo = m_vpRacers[1].get();
	SetTeam(pBravo, TEAM_SPECTATORS);
	SetTeam(m_vpRacers[2].get(), TEAM_SPECTATORS);
	const auto NoComparison = [](const CRacer *pRacer) {
		const CRaceHooks &Hooks = pRacer->m_Hooks;
		return Hooks.LineWith(" better.").empty() && Hooks.LineWith(" worse, ").empty() && Hooks.LineWith("your best time").empty();
	};

	ForgetChat();
	if(!Run(pAlpha, false))
		return false;
	const std::string AlphaLine = pAlpha->m_Hooks.LineWith("alpha finished in: ");
	printf("%s\n", AlphaLine.c_str());
	bool Holds = Check(NoComparison(pAlpha), "alpha's first finish came with a comparison");
	const int AlphaScore = -(int)FinishSeconds(AlphaLine);
	Holds = Check(PumpUntil([&]() {
		const int *pInfo = Item(pBravo, NETOBJTYPE_PLAYERINFO, pAlpha->m_Hooks.m_LocalID);
		return pInfo && pInfo[1] == AlphaScore;
	},
			      ANSWER_SECONDS),
		       "alpha's score is not minus its whole seconds") &&
		Holds;

	ForgetChat();
	if(!Run(pBravo, true))
		return false;
	const std::string BravoLine = pBravo->m_Hooks.LineWith("bravo finished in: ");
	printf("%s\n", BravoLine.c_str());
	Holds = Check(NoComparison(pBravo), "bravo's first finish came with a comparison") && Holds;
	const std::string Expected = RecordLines("alpha", FinishSeconds(AlphaLine)) + RecordLines("bravo", FinishSeconds(BravoLine));
	Holds = Check(PumpUntil([&]() { return WholeFile(pRecords) == Expected; }, ANSWER_SECONDS), "the records are not alpha's, then bravo's") && Holds;

	ForgetChat();
	if(!Run(pAlpha, true))
		return false;
	printf("%s\n", pAlpha->m_Hooks.LineWith("alpha finished in: ").c_str());
	const std::string Worse = pAlpha->m_Hooks.LineWith(" second(s) worse, better luck next time.");
	printf("%s\n", Worse.c_str());
	Holds = Check(!Worse.empty(), "alpha's slower run is not called worse") && Holds;
	PumpFor(1);
	return Check(WholeFile(pRecords) == Expected, "a slower run changed the records") && Holds;
}

// What "/top5" tells alpha and what "/rank" tells everyone.
bool CRace::Ranks()
{
	CRacer *pAlpha = m_vpRacers[0].get();
	std::vector<std::string> &vChat = pAlpha->m_Hooks.m_vChat;
	const std::string Closing(30, '-');
	ForgetChat();
	CEnterGameHooks::Say(&pAlpha->m_Client, "/top5");
	bool Holds = Check(PumpUntil([&]() { return !vChat.empty() && vChat.back() == Closing; }, ANSWER_SECONDS), "no answer to /top5");
	for(const std::string &Line : vChat)
		printf("%s\n", Line.c_str());
	Holds = Check(vChat.size() == 4 && vChat[0] == "----------- Top 5 -----------" && vChat[1].rfind("1. alpha Time: ", 0) == 0 &&
			      vChat[2].rfind("2. bravo Time: ", 0) == 0,
		       "/top5 is not alpha, then bravo") &&
		Holds;
	ForgetChat();
	CEnterGameHooks::Say(&pAlpha->m_Client, "/rank");
	const std::string Rank = ", requested by alpha";
	Holds = Check(PumpUntil([&]() { return AllHeard(Rank); }, ANSWER_SECONDS), "/rank does not reach everyone") && Holds;
	const std::string RankLine = m_vpRacers[2]->m_Hooks.LineWith(Rank);
	printf("%s\n", RankLine.c_str());
	return Check(RankLine.rfind("1. alpha Time: ", 0) == 0, "alpha is not first by /rank") && Holds;
}

void CRace::Leave()
{
	for(auto &pRacer : m_vpRacers)
		pRacer->m_Client.Disconnect("race over");
	PumpFor(1);
}

void PrintUsage(const char *pProgram)
{
	fprintf(stderr, "usage: %s -p PORT -m DESCRIPTION -r RECORDS race\n       %s -p PORT ranks\n", pProgram, pProgram);
}

} // namespace

int main(int argc, const char **argv)
{
	int Port = 0;
	const char *pDescription = nullptr;
	const char *pRecords = nullptr;
	int i = 1;
	for(; i + 1 < argc && argv[i][0] == '-'; i += 2)
	{
		const std::string Option = argv[i];
		if(Option == "-p")
			Port = atoi(argv[i + 1]);
		else if(Option == "-m")
			pDescription = argv[i + 1];
		else if(Option == "-r")
			pRecords = argv[i + 1];
	}
	const std::string Mode = i + 1 == argc ? argv[i] : "";
	const bool Race = Mode == "race" && pDescription && pRecords;
	if(Port <= 0 || Port > 65535 || (!Race && Mode != "ranks"))
	{
		PrintUsage(argv[0]);
		return 2;
	}
	setvbuf(stdout, nullptr, _IOLBF, 0);
	if(secure_random_init() != 0)
		return 1;
	CNetBase::Init();
	CRace Game(Port);
	if(Race && !Game.LoadCourse(pDescription))
	{
		fprintf(stderr, "race_clients: no course in '%s'\n", pDescription);
		return 2;
	}
	const char *const apNames[] = {"alpha", "bravo", "charlie"};
	if(!Game.Join(apNames, 3))
	{
		fprintf(stderr, "race_clients: the clients did not get in\n");
		return 1;
	}
	const bool Holds = Race ? Game.Race(pRecords) : Game.Ranks();
	Game.Leave();
	return Holds ? 0 : 1;
}
