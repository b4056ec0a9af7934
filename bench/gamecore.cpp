// One world step of 64 wugs (every core's Tick, then every Move and the
// quantisation) on a built map, against the 20 ms budget of one server tick.

#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/collision.h>
#include <game/gamecore.h>
#include <game/layers.h>
#include <game/mapitems_game.h>
#include <game/teamscore.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Builds a walled map in a temporary folder, loads it back through the engine and times how long
// all cores take to advance one tick on it. The benchmark function makes one CBenchWorld outside
// the timed loop, checks m_Ready and then calls Step once per iteration, so the state carries over
// from step to step. The reporter catches the measured time in g_WorldStepMicros and prints it as
// a share of the tick budget once all runs are done.
enum
{
	MAP_WIDTH = 200,
	MAP_HEIGHT = 60,
	NUM_CORES = MAX_CORES,
	TICK_BUDGET_US = 20000,
};

// A walled room with a floor, ledges to land on and unhookable patches.
CMapBuilder BuildMap()
{
	CMapBuilder Builder(MAP_WIDTH, MAP_HEIGHT);
	for(int x = 0; x < MAP_WIDTH; x++)
	{
		Builder.SetTile(x, 0, TILE_SOLID);
		Builder.SetTile(x, MAP_HEIGHT - 1, TILE_SOLID);
	}
	for(int y = 0; y < MAP_HEIGHT; y++)
	{
		Builder.SetTile(0, y, TILE_SOLID);
		Builder.SetTile(MAP_WIDTH - 1, y, TILE_SOLID);
	}
	// The step of 9 is odd, so x flips parity each time: x = 5 gives a solid ledge, x = 14 an
	// unhookable one. The last start is 194, whose tiles end at 197, clear of the wall at 199.
	for(int x = 5; x < MAP_WIDTH - 5; x += 9)
		for(int i = 0; i < 4; i++)
			Builder.SetTile(x + i, 20 + (x % 3) * 10, x % 2 ? TILE_SOLID : TILE_SOLID_NOHOOK);
	return Builder;
}

class CBenchWorld
{
	std::string m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IEngineMap> m_pMap;
	CMapLayers m_Layers;
	CMapCollision m_Collision;
	CWorldCore m_World;
	CTeamsCore m_Teams;
	// The cores receive the addresses of m_World, m_Collision and m_Teams, and m_World points back
	// into this array, so the object must stay where it was built. The unique_ptr members and the
	// declared destructor rule out copies and moves.
	CCharacterCore m_aCores[NUM_CORES];
	int m_Tick = 0;

	bool LoadMap()
	{
		// mkdtemp writes the final name over the X's, so this has to be a writable array.
		char aDir[] = "/tmp/qm-bench-gamecore-XXXXXX";
		if(!mkdtemp(aDir))
			return false;
		// Set only once the folder exists. A failure further down still leaves the name for the
		// destructor to clean up.
		m_Dir = aDir;
		const std::string Config = "add_path " + m_Dir + "\n";
		FILE *pFile = fopen((m_Dir + "/storage.cfg").c_str(), "w");
		if(!pFile)
			return false;
		fputs(Config.c_str(), pFile);
		fclose(pFile);
		const std::string Program = m_Dir + "/bench";
		const char *apArguments[] = {Program.c_str()};
		m_pStorage.reset(CreateStorage("Quillmoor", IStorage::KIND_BASIC, 1, apArguments));
		m_pMap.reset(CreateEngineMap());
		if(!m_pStorage || !BuildMap().Save(m_pStorage.get(), "bench.map") || !m_pMap->Load("bench.map", m_pStorage.get()))
			return false;
		m_Layers.Init(nullptr, m_pMap.get());
		return m_Collision.Init(&m_Layers);
	}

	// Inputs change every few ticks, differently per wug, so the wugs walk,
	// jump, hook the ground and each other, and bump together.
	void SetInput(int Id)
	{
		CNetObj_PlayerInput &Input = m_aCores[Id].m_Input;
		// The factor 7 shifts the 90-tick cycle per wug. Id 3 at tick 40 has phase 61: it walks
		// left, hooks, and does not jump, since 61 % 25 is 11.
		const int Phase = (m_Tick + Id * 7) % 90;
		Input.m_Direction = Phase < 40 ? 1 : (Phase < 80 ? -1 : 0);
		Input.m_Jump = Phase % 25 < 3;
		Input.m_Hook = Phase > 30 && Phase < 70;
		Input.m_TargetX = (Id % 5) * 60 - 120;
		Input.m_TargetY = -100 + (Id % 3) * 40;
	}

public:
	// A constructor cannot return a failure, so callers must test this before Step.
	bool m_Ready = false;

	CBenchWorld()
	{
		if(!LoadMap())
			return;
		// Id / 4 is the group and Id % 4 the place in it: Id 5 starts at x = 200 + 350 + 20 = 570
		// and y = 400 + 150 = 550.
		for(int Id = 0; Id < NUM_CORES; Id++)
		{
			CCharacterCore &Core = m_aCores[Id];
			Core.Reset();
			Core.Init(&m_World, &m_Collision, &m_Teams, nullptr, nullptr);
			Core.m_Id = Id;
			// Clustered in fours, so pushes and wug hooks happen.
			Core.m_Pos = vec2(200.0f + (Id / 4) * 350.0f + (Id % 4) * 20.0f, 400.0f + (Id % 4) * 150.0f);
			m_World.m_apCharacters[Id] = &Core;
		}
		m_Ready = true;
	}

	~CBenchWorld()
	{
		if(!m_Dir.empty())
		{
			// The overload taking an error code reports failure through it, so a folder that
			// cannot be removed does not throw out of the destructor.
			std::error_code Error;
			std::filesystem::remove_all(m_Dir, Error);
		}
	}

	void Step()
	{
		// All cores tick before the first one moves, so no Tick sees a neighbour already moved in
		// the same step. Merging the two loops would make the result depend on Id order.
		for(int Id = 0; Id < NUM_CORES; Id++)
		{
			SetInput(Id);
			m_aCores[Id].Tick(true);
		}
		for(CCharacterCore &Core : m_aCores)
		{
			Core.Move();
			Core.Quantize();
		}
		m_Tick++;
	}

	// One NaN or infinite coordinate makes the whole sum non-finite, so a single test covers all
	// cores.
	float Checksum() const
	{
		float Sum = 0.0f;
		for(const CCharacterCore &Core : m_aCores)
			Sum += Core.m_Pos.x + Core.m_Pos.y;
		return Sum;
	}
};

double g_WorldStepMicros = 0.0;

void BM_WorldStep64(benchmark::State &State)
{
	CBenchWorld World;
	if(!World.m_Ready)
	{
		State.SkipWithError("could not build the map");
		return;
	}
	for(auto _ : State)
	{
		World.Step();
		benchmark::ClobberMemory();
	}
	const float Checksum = World.Checksum();
	if(!std::isfinite(Checksum))
		State.SkipWithError("the wugs left the map");
	State.counters["cores"] = NUM_CORES;
}
// The reporter takes the time in this unit and divides it by a budget in microseconds, so another
// unit here would falsify its printed share.
BENCHMARK(BM_WorldStep64)->Unit(benchmark::kMicrosecond);

class CTickReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns(const std::vector<Run> &Reports) override
	{
		ConsoleReporter::ReportRuns(Reports);
		// With repetitions the mean comes after the single runs; the other
		// aggregates are no times of a step.
		for(const Run &Report : Reports)
		{
			const bool Aggregate = Report.run_type == Run::RT_Aggregate;
			if(!Report.error_occurred && (!Aggregate || Report.aggregate_name == "mean"))
				g_WorldStepMicros = Report.GetAdjustedRealTime();
		}
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		// A step of 500 us prints as 0.02500 of a tick.
		printf("world step of %d cores: %.2f us, %.5f of a 20 ms tick\n", NUM_CORES, g_WorldStepMicros, g_WorldStepMicros / TICK_BUDGET_US);
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if(benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	CTickReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	benchmark::Shutdown();
	return 0;
}
