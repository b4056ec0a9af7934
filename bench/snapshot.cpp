// One client's snapshot on a full server, the whole way the server sends it
// each tick: the items of 64 players and of the world, the finished snapshot,
// the delta against the snapshot the client acknowledged, the var-int coding
// of the delta and the Huffman coding of each 900-byte part. Each stage alone
// and the whole path, against memcpy of the snapshot's bytes and against the
// 20 ms tick, once and for every client of a full server.

#include <engine/shared/compression.h>
#include <engine/shared/huffman.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot.h>
#include <game/generated/protocol.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum
{
	NUM_PLAYERS = 64,
	NUM_PROJECTILES = 48,
	NUM_LASERS = 8,
	NUM_PICKUPS = 30,
	// The tick of the snapshot built, and how far back the acknowledged one is.
	SNAP_TICK = 1000,
	ACK_AGE = 3,
	SNAP_PART_SIZE = 900,
	PACKED_CAPACITY = 65536,
	TICK_BUDGET_US = 20000,
};

template<typename TObject>
void AddObject(CSnapshotBuilder &Builder, int Type, int Id, const TObject &Object)
{
	void *pData = Builder.NewItem(Type, Id, sizeof(TObject));
	if(pData)
		Object.Write(static_cast<unsigned char *>(pData));
}

// The world at one tick: every wug walks and swings its hook a little each
// tick, projectiles fly and a few expire, lasers flash, pickups stay.
void AddWorld(CSnapshotBuilder &Builder, int Tick)
{
	CNetObj_GameData GameData = {};
	GameData.m_GameStartTick = 50;
	AddObject(Builder, NETOBJTYPE_GAMEDATA, 0, GameData);
	for(int Id = 0; Id < NUM_PLAYERS; Id++)
	{
		CNetObj_PlayerInfo Info = {};
		Info.m_Score = Id * 3;
		Info.m_Latency = 20 + Id % 50;
		AddObject(Builder, NETOBJTYPE_PLAYERINFO, Id, Info);

		const int Speed = Id % 7 - 3;
		CNetObj_Character Character = {};
		Character.m_Tick = Tick - Id % 4;
		Character.m_X = 800 + Id * 97 + Tick * Speed;
		Character.m_Y = 1200 + (Id % 8) * 64 + (Tick + Id) % 16;
		Character.m_VelX = Speed * 256;
		Character.m_VelY = ((Tick + Id) % 16 - 8) * 64;
		Character.m_Angle = (Tick * 11 + Id * 101) % 1608 - 804;
		Character.m_Direction = Speed > 0 ? 1 : (Speed < 0 ? -1 : 0);
		Character.m_HookedPlayer = -1;
		Character.m_HookState = Id % 3 == 0 ? 5 : 0;
		Character.m_HookX = Character.m_X + 120;
		Character.m_HookY = Character.m_Y - 200;
		Character.m_Health = 10;
		Character.m_Armor = Id % 11;
		Character.m_AmmoCount = 10 - Tick / 10 % 10;
		Character.m_Weapon = Id % 5;
		Character.m_AttackTick = Tick - Tick % 25;
		AddObject(Builder, NETOBJTYPE_CHARACTER, Id, Character);
	}
	for(int Id = Tick / 5; Id < Tick / 5 + NUM_PROJECTILES; Id++)
	{
		CNetObj_Projectile Projectile = {};
		Projectile.m_X = 900 + Id * 41 % 6000;
		Projectile.m_Y = 1100 + Id * 17 % 600;
		Projectile.m_VelX = (Id % 9 - 4) * 300;
		Projectile.m_VelY = -200;
		Projectile.m_Type = 1 + Id % 3;
		Projectile.m_StartTick = Id * 5;
		AddObject(Builder, NETOBJTYPE_PROJECTILE, Id, Projectile);
	}
	for(int Id = 0; Id < NUM_LASERS; Id++)
	{
		CNetObj_Laser Laser = {};
		Laser.m_X = 1000 + Id * 700 + Tick % 40;
		Laser.m_Y = 1300;
		Laser.m_FromX = 1000 + Id * 700;
		Laser.m_FromY = 1250;
		Laser.m_StartTick = Tick - Tick % 8;
		AddObject(Builder, NETOBJTYPE_LASER, Id, Laser);
	}
	for(int Id = 0; Id < NUM_PICKUPS; Id++)
	{
		CNetObj_Pickup Pickup = {};
		Pickup.m_X = 500 + Id * 220;
		Pickup.m_Y = 1400;
		Pickup.m_Type = Id % 4;
		AddObject(Builder, NETOBJTYPE_PICKUP, Id, Pickup);
	}
}

// The server's stages for one client, each writing the input of the next.
// Buffers of ints keep snapshots and deltas aligned.
class CClientPath
{
	CSnapshotBuilder m_Builder;
	CSnapshotDelta m_Delta;
	CHuffman m_Huffman;
	std::vector<int> m_vAcked = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	std::vector<int> m_vUnpacked = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	std::vector<unsigned char> m_vCheck = std::vector<unsigned char>(PACKED_CAPACITY);

	const CSnapshot *Acked() const { return reinterpret_cast<const CSnapshot *>(m_vAcked.data()); }
	const CSnapshot *Snap() const { return reinterpret_cast<const CSnapshot *>(m_vSnap.data()); }

public:
	std::vector<int> m_vSnap = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	std::vector<int> m_vDelta = std::vector<int>(CSnapshotDelta::MAX_DELTA_SIZE / 4 + 1);
	std::vector<unsigned char> m_vPacked = std::vector<unsigned char>(PACKED_CAPACITY);
	unsigned char m_aPacket[NET_MAX_PAYLOAD];
	int m_SnapSize = 0;
	int m_DeltaSize = 0;
	int m_PackedSize = 0;
	int m_SentSize = 0;

	CClientPath()
	{
		m_Huffman.Init();
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			if(const CNetObjInfo *pInfo = NetObjInfo(Type))
				m_Delta.SetStaticsize(Type, pInfo->m_Size);
		m_Builder.Init();
		AddWorld(m_Builder, SNAP_TICK - ACK_AGE);
		m_Builder.Finish(m_vAcked.data());
	}

	void Build()
	{
		m_Builder.Init();
		AddWorld(m_Builder, SNAP_TICK);
		m_SnapSize = m_Builder.Finish(m_vSnap.data());
	}

	void MakeDelta() { m_DeltaSize = m_Delta.CreateDelta(Acked(), Snap(), m_vDelta.data()); }

	void Pack() { m_PackedSize = CVariableInt::Compress(m_vDelta.data(), m_DeltaSize, m_vPacked.data(), PACKED_CAPACITY); }

	// Each part goes in its own packet, coded only when that makes it smaller.
	void Code()
	{
		m_SentSize = 0;
		for(int Offset = 0; Offset < m_PackedSize; Offset += SNAP_PART_SIZE)
		{
			const int PartSize = std::min((int)SNAP_PART_SIZE, m_PackedSize - Offset);
			const int Coded = m_Huffman.Compress(&m_vPacked[Offset], PartSize, m_aPacket, sizeof(m_aPacket));
			m_SentSize += Coded >= 0 && Coded < PartSize ? Coded : PartSize;
		}
	}

	void Run()
	{
		Build();
		MakeDelta();
		Pack();
		Code();
	}

	// Whether each stage's output decodes back to its input, so the bench
	// times real work.
	bool RoundTrips()
	{
		Run();
		if(m_DeltaSize <= 0 || m_PackedSize <= 0)
			return false;
		const int Unpacked = m_Delta.UnpackDelta(Acked(), reinterpret_cast<CSnapshot *>(m_vUnpacked.data()), m_vDelta.data(), m_DeltaSize);
		if(Unpacked != m_SnapSize || memcmp(m_vUnpacked.data(), m_vSnap.data(), m_SnapSize) != 0)
			return false;
		const int DeltaBytes = CVariableInt::Decompress(m_vPacked.data(), m_PackedSize, m_vCheck.data(), PACKED_CAPACITY);
		if(DeltaBytes != m_DeltaSize || memcmp(m_vCheck.data(), m_vDelta.data(), m_DeltaSize) != 0)
			return false;
		const int PartSize = std::min((int)SNAP_PART_SIZE, m_PackedSize);
		const int Coded = m_Huffman.Compress(m_vPacked.data(), PartSize, m_aPacket, sizeof(m_aPacket));
		return Coded > 0 && m_Huffman.Decompress(m_aPacket, Coded, m_vCheck.data(), PACKED_CAPACITY) == PartSize &&
		       memcmp(m_vCheck.data(), m_vPacked.data(), PartSize) == 0;
	}
};

// The one path of the run, or null when a stage does not decode back to its input.
CClientPath *ReadyPath(benchmark::State &State)
{
	static const std::unique_ptr<CClientPath> s_pPath = [] {
		auto pPath = std::make_unique<CClientPath>();
		if(!pPath->RoundTrips())
			pPath.reset();
		return pPath;
	}();
	if(!s_pPath)
		State.SkipWithError("a stage does not decode back to its input");
	return s_pPath.get();
}

void Sizes(benchmark::State &State, const CClientPath &Path)
{
	State.counters["snap_bytes"] = Path.m_SnapSize;
	State.counters["delta_bytes"] = Path.m_DeltaSize;
	State.counters["packed_bytes"] = Path.m_PackedSize;
	State.counters["sent_bytes"] = Path.m_SentSize;
}

void BM_Memcpy(benchmark::State &State)
{
	const CClientPath *pPath = ReadyPath(State);
	if(!pPath)
		return;
	std::vector<int> vCopy(pPath->m_vSnap.size());
	for(auto _ : State)
	{
		memcpy(vCopy.data(), pPath->m_vSnap.data(), pPath->m_SnapSize);
		benchmark::DoNotOptimize(vCopy.data());
		benchmark::ClobberMemory();
	}
	State.counters["bytes"] = pPath->m_SnapSize;
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

// One stage, timed on the input the stages before it left.
void BM_Stage(benchmark::State &State, void (CClientPath::*pfnStage)())
{
	CClientPath *pPath = ReadyPath(State);
	if(!pPath)
		return;
	for(auto _ : State)
	{
		(pPath->*pfnStage)();
		benchmark::ClobberMemory();
	}
	Sizes(State, *pPath);
}
BENCHMARK_CAPTURE(BM_Stage, Build, &CClientPath::Build)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Stage, Delta, &CClientPath::MakeDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Stage, VarInt, &CClientPath::Pack)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Stage, Huffman, &CClientPath::Code)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Stage, WholePath, &CClientPath::Run)->Unit(benchmark::kMicrosecond);

// After the usual table, each benchmark's time (the mean under repetitions)
// as a multiple of memcpy and as a share of one tick, for one client and for
// a full server.
class CTickReporter : public benchmark::ConsoleReporter
{
	std::vector<std::pair<std::string, double>> m_vMicros;

	void Record(const std::string &Name, double Micros)
	{
		for(auto &Entry : m_vMicros)
			if(Entry.first == Name)
			{
				Entry.second = Micros;
				return;
			}
		m_vMicros.emplace_back(Name, Micros);
	}

public:
	void ReportRuns(const std::vector<Run> &Reports) override
	{
		ConsoleReporter::ReportRuns(Reports);
		for(const Run &Report : Reports)
		{
			const bool Aggregate = Report.run_type == Run::RT_Aggregate;
			if(!Report.error_occurred && (!Aggregate || Report.aggregate_name == "mean"))
				Record(Report.run_name.str(), Report.GetAdjustedRealTime());
		}
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		if(m_vMicros.empty() || m_vMicros[0].first != "BM_Memcpy" || m_vMicros[0].second <= 0.0)
			return;
		const double MemcpyMicros = m_vMicros[0].second;
		printf("%-20s %10s %10s %12s %12s\n", "", "us", "x memcpy", "of a tick", "64 clients");
		for(const auto &Entry : m_vMicros)
			printf("%-20s %10.3f %10.1f %12.5f %12.4f\n", Entry.first.c_str(), Entry.second, Entry.second / MemcpyMicros,
				Entry.second / TICK_BUDGET_US, Entry.second * NUM_PLAYERS / TICK_BUDGET_US);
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
