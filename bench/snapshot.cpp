// Delta creation and unpacking for snapshots of 64 characters' worth of items,
// against the 20 ms budget of one server tick.

#include <engine/shared/snapshot.h>
#include <engine/shared/uuid_names.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

enum
{
	NUM_CHARACTERS = 64,
	TYPE_PLAYER_INFO = 11,
	TYPE_CHARACTER = 9,
	TYPE_PROJECTILE = 2,
	TYPE_PICKUP = 6,
	TYPE_GAME_INFO = 13,
	PLAYER_INFO_INTS = 5,
	CHARACTER_INTS = 22,
	PROJECTILE_INTS = 6,
	PICKUP_INTS = 4,
	GAME_INFO_INTS = 8,
	EX_CHARACTER_INTS = 12,
	TICK_BUDGET_US = 20000,
	CLIENTS_PER_SNAPSHOT = 64,
};

struct CSnapshots
{
	CSnapshotDelta m_Delta;
	std::vector<int> m_vFrom = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	std::vector<int> m_vTo = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	std::vector<int> m_vDelta = std::vector<int>(CSnapshotDelta::MAX_DELTA_SIZE / 4 + 1);
	int m_ToSize;
	int m_DeltaSize;

	static void AddItem(CSnapshotBuilder &Builder, int Type, int Id, int NumInts, int Seed)
	{
		int *pData = static_cast<int *>(Builder.NewItem(Type, Id, NumInts * 4));
		for(int i = 0; i < NumInts; i++)
			pData[i] = Seed * 31 + i * 7;
	}

	// A world two ticks on: every character moved, some projectiles gone and new.
	static int Build(CSnapshotBuilder &Builder, int Tick, void *pOut)
	{
		Builder.Init();
		AddItem(Builder, TYPE_GAME_INFO, 0, GAME_INFO_INTS, 0);
		for(int Id = 0; Id < NUM_CHARACTERS; Id++)
		{
			AddItem(Builder, TYPE_PLAYER_INFO, Id, PLAYER_INFO_INTS, Id);
			AddItem(Builder, TYPE_CHARACTER, Id, CHARACTER_INTS, Id + Tick);
			AddItem(Builder, NETOBJTYPE_EX_OBJECT, Id, EX_CHARACTER_INTS, Id + (Id % 4 == 0 ? Tick : 0));
		}
		for(int Id = Tick; Id < Tick + 40; Id++)
			AddItem(Builder, TYPE_PROJECTILE, Id, PROJECTILE_INTS, Id);
		for(int Id = 0; Id < 30; Id++)
			AddItem(Builder, TYPE_PICKUP, Id, PICKUP_INTS, Id);
		return Builder.Finish(pOut);
	}

	CSnapshots()
	{
		m_Delta.SetStaticsize(TYPE_PLAYER_INFO, PLAYER_INFO_INTS * 4);
		m_Delta.SetStaticsize(TYPE_CHARACTER, CHARACTER_INTS * 4);
		m_Delta.SetStaticsize(TYPE_PROJECTILE, PROJECTILE_INTS * 4);
		m_Delta.SetStaticsize(TYPE_PICKUP, PICKUP_INTS * 4);
		m_Delta.SetStaticsize(TYPE_GAME_INFO, GAME_INFO_INTS * 4);
		static CSnapshotBuilder s_Builder;
		Build(s_Builder, 100, m_vFrom.data());
		m_ToSize = Build(s_Builder, 102, m_vTo.data());
		m_DeltaSize = m_Delta.CreateDelta(From(), To(), m_vDelta.data());
	}

	const CSnapshot *From() const { return reinterpret_cast<const CSnapshot *>(m_vFrom.data()); }
	const CSnapshot *To() const { return reinterpret_cast<const CSnapshot *>(m_vTo.data()); }
};

CSnapshots &Snapshots()
{
	static CSnapshots *s_pSnapshots = new CSnapshots();
	return *s_pSnapshots;
}

void BM_CreateDelta(benchmark::State &State)
{
	CSnapshots &Data = Snapshots();
	std::vector<int> vOut(CSnapshotDelta::MAX_DELTA_SIZE / 4 + 1);
	for(auto _ : State)
	{
		const int Size = Data.m_Delta.CreateDelta(Data.From(), Data.To(), vOut.data());
		benchmark::DoNotOptimize(Size);
		benchmark::ClobberMemory();
	}
	State.counters["items"] = Data.To()->NumItems();
	State.counters["snap_bytes"] = Data.m_ToSize;
	State.counters["delta_bytes"] = Data.m_DeltaSize;
}
BENCHMARK(BM_CreateDelta)->Unit(benchmark::kMicrosecond);

void BM_UnpackDelta(benchmark::State &State)
{
	CSnapshots &Data = Snapshots();
	std::vector<int> vOut(CSnapshot::MAX_SIZE / 4 + 1);
	for(auto _ : State)
	{
		const int Size = Data.m_Delta.UnpackDelta(Data.From(), reinterpret_cast<CSnapshot *>(vOut.data()), Data.m_vDelta.data(), Data.m_DeltaSize);
		if(Size != Data.m_ToSize)
		{
			State.SkipWithError("round trip failed");
			break;
		}
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_UnpackDelta)->Unit(benchmark::kMicrosecond);

// Prints each benchmark's time per call as a share of one tick, once and for a
// delta per client of a full server.
class CTickReporter : public benchmark::ConsoleReporter
{
	std::map<std::string, double> m_Micros;

public:
	void ReportRuns(const std::vector<Run> &Reports) override
	{
		ConsoleReporter::ReportRuns(Reports);
		for(const Run &Report : Reports)
			if(!Report.error_occurred && Report.time_unit == benchmark::kMicrosecond)
				m_Micros[Report.benchmark_name()] = Report.GetAdjustedRealTime();
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		for(const auto &Entry : m_Micros)
			printf("%-18s %9.2f us  %.5f of a 20 ms tick, %.4f for %d clients\n", Entry.first.c_str(), Entry.second,
				Entry.second / TICK_BUDGET_US, Entry.second * CLIENTS_PER_SNAPSHOT / TICK_BUDGET_US, CLIENTS_PER_SNAPSHOT);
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
