// Huffman compress and decompress of packet payloads shaped like snapshot
// deltas, against memcpy of the same bytes in the same run.

#include <engine/shared/huffman.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// Measures Huffman coding speed on generated payloads and relates it to a plain copy of the same
// bytes. The payloads and their coded forms are made once, on first use, and shared read-only by
// the three benchmarks, which cycle through them. Each benchmark reports its bytes processed, from
// which the library derives a rate; the reporter collects these rates and prints them relative to
// BM_Memcpy at the end.
enum
{
	PAYLOAD_SIZE = 1391,
	NUM_PAYLOADS = 32,
	CODED_CAPACITY = 2 * PAYLOAD_SIZE,
};

struct CPayloads
{
	CHuffman m_Huffman;
	unsigned char m_aaRaw[NUM_PAYLOADS][PAYLOAD_SIZE];
	unsigned char m_aaCoded[NUM_PAYLOADS][CODED_CAPACITY];
	// Decompress is given this exact length, not the capacity of the row.
	int m_aCodedSize[NUM_PAYLOADS];

	// Mostly zero bytes and small variable-length integers of both signs, a few arbitrary bytes.
	CPayloads()
	{
		m_Huffman.Init();
		// A fixed seed gives the same payloads in each run. It must not be 0, because the shifts
		// and xors below would then yield 0 forever.
		uint32_t State = 0x2545f491;
		for(auto &aRaw : m_aaRaw)
		{
			for(unsigned char &Byte : aRaw)
			{
				State ^= State << 13;
				State ^= State >> 17;
				State ^= State << 5;
				// The remainder picks the class of byte and the bits from 8 up its value: 55 to 84
				// gives 1 to 15, 85 to 94 gives 0x40 to 0x4f.
				const uint32_t Kind = State % 100;
				if(Kind < 55)
					Byte = 0;
				else if(Kind < 85)
					Byte = (unsigned char)(1 + (State >> 8) % 15);
				else if(Kind < 95)
					Byte = (unsigned char)(0x40 | (State >> 8) % 16);
				else
					Byte = (unsigned char)(State >> 8);
			}
		}
		for(int i = 0; i < NUM_PAYLOADS; i++)
			m_aCodedSize[i] = m_Huffman.Compress(m_aaRaw[i], PAYLOAD_SIZE, m_aaCoded[i], CODED_CAPACITY);
	}
};

const CPayloads &Payloads()
{
	// Built on the first call, which each benchmark makes before its loop, so generation and
	// coding stay out of the timings.
	static const CPayloads s_Payloads;
	return s_Payloads;
}

void BM_Memcpy(benchmark::State &State)
{
	const CPayloads &Data = Payloads();
	unsigned char aOut[PAYLOAD_SIZE];
	int i = 0;
	for(auto _ : State)
	{
		memcpy(aOut, Data.m_aaRaw[i], PAYLOAD_SIZE);
		benchmark::DoNotOptimize(aOut);
		benchmark::ClobberMemory();
		i = (i + 1) % NUM_PAYLOADS;
	}
	State.SetBytesProcessed(State.iterations() * PAYLOAD_SIZE);
}
BENCHMARK(BM_Memcpy);

void BM_HuffmanCompress(benchmark::State &State)
{
	const CPayloads &Data = Payloads();
	unsigned char aOut[PAYLOAD_SIZE];
	int i = 0;
	for(auto _ : State)
	{
		const int Size = Data.m_Huffman.Compress(Data.m_aaRaw[i], PAYLOAD_SIZE, aOut, sizeof(aOut));
		benchmark::DoNotOptimize(Size);
		benchmark::ClobberMemory();
		i = (i + 1) % NUM_PAYLOADS;
	}
	// Counts raw bytes, not coded ones, so that the rate compares directly with memcpy and
	// decompression.
	State.SetBytesProcessed(State.iterations() * PAYLOAD_SIZE);
	// Taken from the first payload alone; below 1 means it shrank.
	State.counters["coded_ratio"] = (double)Data.m_aCodedSize[0] / PAYLOAD_SIZE;
}
BENCHMARK(BM_HuffmanCompress);

void BM_HuffmanDecompress(benchmark::State &State)
{
	const CPayloads &Data = Payloads();
	unsigned char aOut[PAYLOAD_SIZE];
	int i = 0;
	for(auto _ : State)
	{
		const int Size = Data.m_Huffman.Decompress(Data.m_aaCoded[i], Data.m_aCodedSize[i], aOut, sizeof(aOut));
		if(Size != PAYLOAD_SIZE)
		{
			// SkipWithError does not leave the loop by itself, hence the break.
			State.SkipWithError("round trip failed");
			break;
		}
		benchmark::DoNotOptimize(aOut);
		benchmark::ClobberMemory();
		i = (i + 1) % NUM_PAYLOADS;
	}
	State.SetBytesProcessed(State.iterations() * PAYLOAD_SIZE);
}
BENCHMARK(BM_HuffmanDecompress);

// Prints each benchmark's rate and its ratio to the memcpy rate after the usual table.
class CRatioReporter : public benchmark::ConsoleReporter
{
	// Keyed by benchmark name, so a later run of the same name replaces the earlier rate, and the
	// printout is in name order.
	std::map<std::string, double> m_Rates;

public:
	void ReportRuns(const std::vector<Run> &Reports) override
	{
		ConsoleReporter::ReportRuns(Reports);
		for(const Run &Report : Reports)
		{
			const auto It = Report.counters.find("bytes_per_second");
			if(!Report.error_occurred && It != Report.counters.end())
				m_Rates[Report.benchmark_name()] = It->second.value;
		}
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		// Looked up by exact name. If a filter leaves memcpy out, no ratios are printed.
		const auto Base = m_Rates.find("BM_Memcpy");
		if(Base == m_Rates.end() || Base->second <= 0)
			return;
		for(const auto &Entry : m_Rates)
			printf("%-24s %9.1f MB/s  %.4f x memcpy\n", Entry.first.c_str(), Entry.second / 1e6,
				Entry.second / Base->second);
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if(benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	CRatioReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	benchmark::Shutdown();
	return 0;
}
