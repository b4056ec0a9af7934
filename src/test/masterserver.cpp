/*
 * Checks the list of master servers: its defaults, the reading and writing of masters.cfg, and the
 * refresh that looks up addresses on the job pool. The fixture links the list to an engine and a
 * storage through a kernel, and LoadText and ExpectEntry put in a file and check an entry. A
 * refresh only queues the look-ups; Update has to be called until IsRefreshing turns false, and
 * then the results are in place and saved. CGate holds the worker back where a test needs to act
 * while the look-ups are still waiting.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/engine.h>
#include <engine/kernel.h>
#include <engine/masterserver.h>
#include <engine/shared/jobs.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {
void WriteText(const std::string &Path, const std::string &Text)
{
	// The temporary stream closes at the end of the statement, so the text is on disk before Load
	// reads it. Binary mode keeps the line ends as given.
	std::ofstream(Path, std::ios::binary) << Text;
}

std::string ReadText(const std::string &Path)
{
	std::ostringstream Text;
	Text << std::ifstream(Path, std::ios::binary).rdbuf();
	return Text.str();
}

std::string AddrText(const NETADDR &Addr)
{
	char aBuf[NETADDR_MAXSTRSIZE];
	// The last argument adds the port to the text.
	net_addr_to_text(&Addr, aBuf, sizeof(aBuf), 1);
	return aBuf;
}

// Holds the one job-pool worker until opened, so look-ups queued behind it stay pending.
struct CGate
{
	// Atomic, because the test thread sets it while the worker polls it.
	std::atomic<bool> m_Open{false};
	// The pool works on this object itself, so the gate must be opened and its job done before it
	// goes out of scope.
	CJob m_Job;

	static int Run(void *pData)
	{
		while(!static_cast<CGate *>(pData)->m_Open)
			thread_sleep_ms(1);
		return 0;
	}
};

// The list inside a kernel with a real engine and a storage on a temporary folder.
class CMasterServerTest : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IKernel> m_pKernel{CreateKernel()};
	std::unique_ptr<IEngineMasterServer> m_pMasters{CreateEngineMasterServer()};
	std::unique_ptr<IStorage> m_pStorage{CreateTestStorage(m_Dir)};
	// Declared last, so its worker stops before the look-up records go away.
	std::unique_ptr<IEngine> m_pEngine{CreateEngine("Quillmoor")};

	void SetUp() override
	{
		// The engine and the storage are registered before Init, as the list does its look-ups and
		// file access through them.
		ASSERT_TRUE(m_pStorage);
		ASSERT_TRUE(m_pKernel->RegisterInterface("engine", m_pEngine.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("enginemasterserver", m_pMasters.get()));
		m_pMasters->Init();
	}

	std::string MastersFile() const { return m_Dir.File("masters.cfg"); }

	void LoadText(const std::string &Text)
	{
		WriteText(MastersFile(), Text);
		// Skipped lines do not make Load fail; it returns 0 once the file was read.
		ASSERT_EQ(m_pMasters->Load(), 0);
	}

	void ExpectEntry(int Index, const char *pName, const char *pAddr, bool Valid)
	{
		SCOPED_TRACE(Index);
		EXPECT_STREQ(m_pMasters->GetName(Index), pName);
		const NETADDR Addr = m_pMasters->GetAddr(Index);
		// An entry without address is written as an empty string in the expectations.
		EXPECT_EQ(Addr.type == NETTYPE_INVALID ? "" : AddrText(Addr), pAddr);
		EXPECT_EQ(m_pMasters->IsValid(Index), Valid);
	}

	void UpdateUntilReady()
	{
		// Gives up after 5000 rounds of at least a millisecond, so a look-up that hangs fails the
		// test instead of blocking it.
		for(int i = 0; i < 5000 && m_pMasters->IsRefreshing(); i++)
		{
			m_pMasters->Update();
			thread_sleep_ms(1);
		}
		ASSERT_FALSE(m_pMasters->IsRefreshing());
	}
};
} // namespace

TEST_F(CMasterServerTest, StartsWithFourUnresolvedDefaults)
{
	CLogCapture Capture;
	// A list counts as refreshing from the start, before any refresh was asked for.
	EXPECT_TRUE(m_pMasters->IsRefreshing());
	// There is no masters.cfg yet. Load reports that by its result alone, without a log line.
	EXPECT_EQ(m_pMasters->Load(), -1);
	EXPECT_TRUE(Capture.Lines().empty());
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
	{
		const std::string Name = "master" + std::to_string(i + 1) + ".quillmoor.example";
		ExpectEntry(i, Name.c_str(), "", false);
	}

	std::unique_ptr<IEngineMasterServer> pUninitialised(CreateEngineMasterServer());
	// Without Init, reading, writing and refreshing all fail by returning -1.
	EXPECT_EQ(pUninitialised->Load(), -1);
	EXPECT_EQ(pUninitialised->Save(), -1);
	EXPECT_EQ(pUninitialised->RefreshAddresses(NETTYPE_IPV4), -1);
	EXPECT_TRUE(pUninitialised->IsRefreshing());
}

TEST_F(CMasterServerTest, LoadTakesGoodLinesAndSkipsBadOnes)
{
	CLogCapture Capture;
	const std::string LongName(128, 'h');
	// Lines may end in \n, \r\n or a lone \r, and blank ones still count, so the first bad line is
	// number 5. Port 70000 is above 65535, the highest there is.
	LoadText("master2.quillmoor.example 10.0.0.2:1234\r\n" // known name, its port replaced
		 "\n"
		 "   \t \n"
		 "lonely.host\n" // a name without address, as Save writes it
		 "bad.host not-an-address\n"
		 "bad.port 10.0.0.7:70000\n" +
		 LongName + " 10.0.0.8\n" +
		 "bad.addr 10.0.0.9:8283" + std::string(40, '0') + "\n" +
		 "new.host\t10.0.0.1 trailing words\n" // takes the first entry without address
		 "v6.host [::1]:99\r"
		 "master2.quillmoor.example 10.0.0.22"); // the same name again replaces the entry

	// A new name takes the first entry that has no address: new.host gets 0, and v6.host gets 2
	// because master2 already holds 1. Ports from the file give way to 8283, and no entry is valid
	// before a refresh.
	ExpectEntry(0, "new.host", "10.0.0.1:8283", false);
	ExpectEntry(1, "master2.quillmoor.example", "10.0.0.22:8283", false);
	ExpectEntry(2, "v6.host", "[0:0:0:0:0:0:0:1]:8283", false);
	ExpectEntry(3, "master4.quillmoor.example", "", false);
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "masters.cfg:5: skipped, address does not parse"));
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "masters.cfg:6: skipped, address does not parse"));
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "masters.cfg:7: skipped, host name or address too long"));
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "masters.cfg:8: skipped, host name or address too long"));
	// The lone host name and the blank lines are passed over without a message.
	EXPECT_EQ(Capture.Lines().size(), 4u);
}

TEST_F(CMasterServerTest, AFifthHostEndsTheReading)
{
	CLogCapture Capture;
	LoadText("a 10.0.0.1\nb 10.0.0.2\nc 10.0.0.3\nd 10.0.0.4\n"
		 "e 10.0.0.5\n"
		 "a 10.0.0.99\n");
	// The last line names a known host, yet its address is not taken, since reading stopped at the
	// fifth host one line earlier.
	ExpectEntry(0, "a", "10.0.0.1:8283", false);
	ExpectEntry(3, "d", "10.0.0.4:8283", false);
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "masters.cfg:5: all 4 entries hold addresses, ignoring the rest"));
}

TEST_F(CMasterServerTest, SaveWritesWhatLoadReads)
{
	LoadText("a 10.0.0.1:5\n[::2]:7 [::2]:7\n");
	ASSERT_EQ(m_pMasters->Save(), 0);
	// The port 5 is gone from the address, while the ":7" in the second host name stays, as it is
	// part of the name. An entry without address is written as its name and a space.
	EXPECT_EQ(ReadText(MastersFile()), "a 10.0.0.1:8283\r\n"
					   "[::2]:7 [0:0:0:0:0:0:0:2]:8283\r\n"
					   "master3.quillmoor.example \r\n"
					   "master4.quillmoor.example \r\n");

	std::unique_ptr<IEngineMasterServer> pOther(CreateEngineMasterServer());
	// Uses another name, since the fixture registered its own list as "enginemasterserver".
	ASSERT_TRUE(m_pKernel->RegisterInterface("masterserver", pOther.get()));
	pOther->Init();
	ASSERT_EQ(pOther->Load(), 0);
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
	{
		EXPECT_STREQ(pOther->GetName(i), m_pMasters->GetName(i));
		EXPECT_EQ(AddrText(pOther->GetAddr(i)), AddrText(m_pMasters->GetAddr(i)));
	}

	// A folder in the file's place cannot be opened for writing.
	ASSERT_EQ(system(("rm '" + MastersFile() + "' && mkdir '" + MastersFile() + "'").c_str()), 0);
	CLogCapture Capture;
	EXPECT_EQ(m_pMasters->Save(), -1);
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "couldn't open masters.cfg for writing"));
}

TEST_F(CMasterServerTest, RefreshResolvesCollectsAndSaves)
{
	// Only names that resolve without a name server; "[::1" fails before any look-up.
	LoadText("127.0.0.1 10.0.0.1\nlocalhost 10.0.0.2\n[::1 10.0.0.3\n127.0.0.2:8303 10.0.0.4\n");
	const std::string Loaded = ReadText(MastersFile());

	CGate Gate;
	// Must be queued before the refresh: with a single worker, the look-ups wait behind this job.
	m_pEngine->AddJob(&Gate.m_Job, CGate::Run, &Gate);
	CLogCapture Capture;
	ASSERT_EQ(m_pMasters->RefreshAddresses(NETTYPE_IPV4), 0);
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "refreshing master server addresses"));
	// A second refresh is turned down while the first is still running.
	EXPECT_EQ(m_pMasters->RefreshAddresses(NETTYPE_IPV4), -1);

	// With the look-ups still waiting, Update must neither end the refresh nor touch the file.
	m_pMasters->Update();
	EXPECT_TRUE(m_pMasters->IsRefreshing());
	EXPECT_EQ(ReadText(MastersFile()), Loaded);

	Gate.m_Open = true;
	UpdateUntilReady();
	ExpectEntry(0, "127.0.0.1", "127.0.0.1:8283", true);
	ExpectEntry(1, "localhost", "127.0.0.1:8283", true);
	// A failed look-up keeps the address from the file but leaves the entry not valid.
	ExpectEntry(2, "[::1", "10.0.0.3:8283", false);
	// The port in the host name is dropped as well, so the result carries 8283.
	ExpectEntry(3, "127.0.0.2:8303", "127.0.0.2:8283", true);
	EXPECT_TRUE(Capture.HasMessage("engine/mastersrv", "saving addresses"));
	EXPECT_EQ(ReadText(MastersFile()), "127.0.0.1 127.0.0.1:8283\r\n"
					   "localhost 127.0.0.1:8283\r\n"
					   "[::1 10.0.0.3:8283\r\n"
					   "127.0.0.2:8303 127.0.0.2:8283\r\n");

	// A later refresh runs again from the ready state.
	ASSERT_EQ(m_pMasters->RefreshAddresses(NETTYPE_IPV4), 0);
	EXPECT_TRUE(m_pMasters->IsRefreshing());
	// Starting a refresh takes back the validity of the earlier result until the new one is in.
	EXPECT_FALSE(m_pMasters->IsValid(0));
	UpdateUntilReady();
	EXPECT_TRUE(m_pMasters->IsValid(0));
}

TEST_F(CMasterServerTest, NamesChangedDuringARefreshKeepNoStaleResult)
{
	// Four names that resolve without a name server, so no look-up leaves the machine.
	LoadText("127.0.0.1 10.0.0.1\nlocalhost 10.0.0.2\n127.0.0.3 10.0.0.3\n127.0.0.4 10.0.0.4\n");
	CGate Gate;
	m_pEngine->AddJob(&Gate.m_Job, CGate::Run, &Gate);
	ASSERT_EQ(m_pMasters->RefreshAddresses(NETTYPE_IPV4), 0);
	// Replaces the names while the look-ups of the old ones are still held behind the gate.
	m_pMasters->SetDefault();
	Gate.m_Open = true;
	UpdateUntilReady();
	ExpectEntry(0, "master1.quillmoor.example", "", false);
}
