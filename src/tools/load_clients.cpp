// Starts the server on the crowd room with the given console words, connects
// test clients to it (four per address from 127.0.0.2 up), lets them play for
// a while with an input every tick and a chat line each every 10 s, lets them
// leave, and stops the server with SIGTERM. It prints one line per phase:
// - join, until every client has a live character: its time and the main
//   thread's CPU per tick;
// - play: per client snapshots/s, bytes/s and snapshot drops (minimum, mean);
//   the main thread's CPU time per tick and its share of the tick, the whole
//   server's share of one core, its peak and final resident memory;
// - leave: how soon the slots were free;
// - stop: the exit code after SIGTERM.
//
//   load_clients [-n CLIENTS] [-t SECONDS] [-p PORT] [-w SECONDS] [-s SERVER] [-l LOG] [WORD...]
//
//   -n  clients, 1 to 64 (64)             -t  seconds measured (20)
//   -p  the server's port (8303)          -w  seconds for the clients to enter and spawn (10)
//   -s  the server binary (quillmoor-server next to this tool)
//   -l  file for the server's output (/dev/null)
//
// The server's user folder is a temporary one that holds the map. Each WORD is
// one console line of the server, after "sv_port PORT", "sv_register 0" and
// "sv_map crowd". Exits 0 when every client stayed in the game with at least
// 20 snapshots a second, the slots were free after the clients left and the
// server exited with 0; 1 otherwise, 2 for a wrong command line.

#include <base/system.h>
#include <engine/shared/testclient.h>
#include <game/crowdroom.h>
#include <game/enterhooks.h>
#include <game/generated/protocol.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const int MAX_LOAD_CLIENTS = 64;
// Seconds a stopped server gets before it is killed.
const int STOP_SECONDS = 10;
const int MIN_SNAPSHOTS_PER_SECOND = 20;
const int CHAT_SECONDS = 10;
// Seconds the slots get to be free after the clients left.
const int LEAVE_SECONDS = 5;

struct CLoadOptions
{
	int m_NumClients = 64;
	int m_Seconds = 20;
	int m_Port = 8303;
	int m_WaitSeconds = 10;
	std::string m_Server;
	std::string m_Log = "/dev/null";
	std::vector<std::string> m_vWords;
};

void PrintUsage(const char *pProgram)
{
	fprintf(stderr, "usage: %s [-n CLIENTS] [-t SECONDS] [-p PORT] [-w SECONDS] [-s SERVER] [-l LOG] [WORD...]\n", pProgram);
}

// A number option within its range, or false.
bool ParseNumber(const char *pText, int Min, int Max, int *pValue)
{
	char *pEnd;
	const long Value = strtol(pText, &pEnd, 10);
	if(*pText == 0 || *pEnd != 0 || Value < Min || Value > Max)
		return false;
	*pValue = (int)Value;
	return true;
}

std::string DefaultServer(const char *pProgram)
{
	const std::string Program = pProgram;
	const size_t Slash = Program.rfind('/');
	return (Slash == std::string::npos ? std::string(".") : Program.substr(0, Slash)) + "/quillmoor-server";
}

bool ParseOptions(int argc, const char **argv, CLoadOptions *pOptions)
{
	pOptions->m_Server = DefaultServer(argv[0]);
	int i = 1;
	for(; i < argc && argv[i][0] == '-'; i++)
	{
		const std::string Option = argv[i];
		if(Option == "--")
		{
			i++;
			break;
		}
		if(i + 1 == argc)
			return false;
		const char *pValue = argv[++i];
		bool Valid = true;
		if(Option == "-n")
			Valid = ParseNumber(pValue, 1, MAX_LOAD_CLIENTS, &pOptions->m_NumClients);
		else if(Option == "-t")
			Valid = ParseNumber(pValue, 1, 24 * 60 * 60, &pOptions->m_Seconds);
		else if(Option == "-p")
			Valid = ParseNumber(pValue, 1, 65535, &pOptions->m_Port);
		else if(Option == "-w")
			Valid = ParseNumber(pValue, 1, 60 * 60, &pOptions->m_WaitSeconds);
		else if(Option == "-s")
			pOptions->m_Server = pValue;
		else if(Option == "-l")
			pOptions->m_Log = pValue;
		else
			Valid = false;
		if(!Valid)
			return false;
	}
	pOptions->m_vWords.assign(argv + i, argv + argc);
	return true;
}

// A temporary user folder for the server, with the crowd room in its maps.
class CUserFolder
{
	std::string m_Path;

public:
	~CUserFolder()
	{
		if(m_Path.empty())
			return;
		std::error_code Error;
		std::filesystem::remove_all(m_Path, Error);
	}

	bool Create()
	{
		char aTemplate[] = "/tmp/qmload-XXXXXX";
		if(!mkdtemp(aTemplate))
			return false;
		m_Path = aTemplate;
		const std::string Maps = m_Path + "/Quillmoor/maps";
		std::error_code Error;
		std::filesystem::create_directories(Maps, Error);
		return !Error && CrowdRoomMap().SaveToPath((Maps + "/" + CROWD_ROOM_MAP_NAME + ".map").c_str());
	}

	const std::string &Path() const { return m_Path; }
};

// The server as a child process, its output in a file.
class CServerProcess
{
	pid_t m_Pid = -1;
	int m_Status = 0;

public:
	~CServerProcess() { Stop(); }

	bool Start(const CLoadOptions &Options, const CUserFolder &UserFolder)
	{
		// A load run stays on this machine: no registration with master servers.
		std::vector<std::string> vArgs = {Options.m_Server, "sv_port " + std::to_string(Options.m_Port), "sv_register 0",
			std::string("sv_map ") + CROWD_ROOM_MAP_NAME};
		vArgs.insert(vArgs.end(), Options.m_vWords.begin(), Options.m_vWords.end());
		std::vector<char *> vArgv;
		for(std::string &Arg : vArgs)
			vArgv.push_back(Arg.data());
		vArgv.push_back(nullptr);

		m_Pid = fork();
		if(m_Pid < 0)
			return false;
		if(m_Pid == 0)
			RunChild(Options.m_Log.c_str(), UserFolder.Path().c_str(), vArgv.data());
		return true;
	}

	pid_t Pid() const { return m_Pid; }

	// True once the server has ended; *pStatus gets its exit code, or 128 + the signal.
	bool Exited(int *pStatus)
	{
		if(m_Pid < 0)
		{
			*pStatus = m_Status;
			return true;
		}
		int WaitStatus;
		if(waitpid(m_Pid, &WaitStatus, WNOHANG) != m_Pid)
			return false;
		m_Pid = -1;
		m_Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
		*pStatus = m_Status;
		return true;
	}

	// Asks the server to end, and kills it when it does not; its exit code, or
	// 128 + the signal that ended it.
	int Stop()
	{
		int Status;
		if(Exited(&Status))
			return Status;
		kill(m_Pid, SIGTERM);
		const int64_t End = time_ticks() + STOP_SECONDS * time_ticks_per_second();
		while(time_ticks() < End)
		{
			if(Exited(&Status))
				return Status;
			thread_sleep_ms(10);
		}
		kill(m_Pid, SIGKILL);
		while(!Exited(&Status))
			thread_sleep_ms(10);
		return Status;
	}

private:
	[[noreturn]] static void RunChild(const char *pLog, const char *pUserFolder, char **ppArgv)
	{
		const int Log = open(pLog, O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if(Log >= 0)
		{
			dup2(Log, STDOUT_FILENO);
			dup2(Log, STDERR_FILENO);
			close(Log);
		}
		setenv("XDG_DATA_HOME", pUserFolder, 1);
		execv(ppArgv[0], ppArgv);
		_exit(127);
	}
};

// The whole text of a small file, or empty.
std::string ReadSmallFile(const char *pPath)
{
	std::string Text;
	IOFILE File = io_open(pPath, IOFLAG_READ);
	if(!File)
		return Text;
	char aBuffer[4096];
	unsigned Got;
	while((Got = io_read(File, aBuffer, sizeof(aBuffer))) > 0)
		Text.append(aBuffer, Got);
	io_close(File);
	return Text;
}

// User and system CPU seconds from a stat file of /proc, or -1.
double ReadCpuSeconds(const std::string &StatPath)
{
	const std::string Stat = ReadSmallFile(StatPath.c_str());
	// The name in parentheses may hold blanks; the fields after it are counted from 3.
	const size_t NameEnd = Stat.rfind(')');
	unsigned long long User, System;
	if(NameEnd == std::string::npos ||
		sscanf(Stat.c_str() + NameEnd + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &User, &System) != 2)
		return -1;
	return (double)(User + System) / (double)sysconf(_SC_CLK_TCK);
}

// The CPU seconds of the whole process, and of its main thread alone.
double ProcessCpuSeconds(pid_t Pid)
{
	return ReadCpuSeconds("/proc/" + std::to_string(Pid) + "/stat");
}

double MainThreadCpuSeconds(pid_t Pid)
{
	return ReadCpuSeconds("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) + "/stat");
}

// A share of the 20 ms tick, from CPU seconds over a span of seconds; -1 when unknown.
double TickShare(double CpuSeconds, double Seconds)
{
	return CpuSeconds < 0 || Seconds <= 0 ? -1 : CpuSeconds / Seconds;
}

// A "Name:  1234 kB" line of /proc/<pid>/status, in kB, or -1.
long ReadStatusKb(pid_t Pid, const char *pName)
{
	const std::string Status = ReadSmallFile(("/proc/" + std::to_string(Pid) + "/status").c_str());
	const std::string Key = std::string("\n") + pName + ":";
	const size_t Pos = Status.find(Key);
	if(Pos == std::string::npos)
		return -1;
	return strtol(Status.c_str() + Pos + Key.size(), nullptr, 10);
}

class CLoad
{
	const CLoadOptions &m_Options;
	CServerProcess *m_pServer;
	NETADDR m_ServerAddr = {};
	std::vector<std::unique_ptr<CTestClient>> m_vpClients;
	// Each client sends its start info and enters when the game lets it.
	std::vector<std::unique_ptr<CEnterGameHooks>> m_vpHooks;
	std::string m_LastError;
	int64_t m_NextReconnect = 0;
	// While the clients play: when each says its next chat line, and whether it was dropped.
	std::vector<int64_t> m_vNextChat;
	std::vector<bool> m_vDropped;
	int m_NumChatLines = 0;

	// The game's player input, the walk turning every second so the world moves.
	void UpdateInput(int64_t Now)
	{
		CNetObj_PlayerInput Input = {};
		Input.m_Direction = (Now / time_ticks_per_second()) % 2 == 0 ? 1 : -1;
		Input.m_TargetX = 100 * Input.m_Direction;
		Input.m_TargetY = -10;
		const int aInput[] = {Input.m_Direction, Input.m_TargetX, Input.m_TargetY, Input.m_Jump, Input.m_Fire,
			Input.m_Hook, Input.m_PlayerFlags, Input.m_WantedWeapon, Input.m_NextWeapon, Input.m_PrevWeapon};
		static_assert(sizeof(aInput) == sizeof(CNetObj_PlayerInput), "every field of the input");
		for(auto &pClient : m_vpClients)
			pClient->SetInput(aInput, (int)(sizeof(aInput) / sizeof(int)));
	}

	// Offline clients connect again at most once a second, so a server that
	// refuses them is not flooded.
	void Pass(bool Reconnect)
	{
		const int64_t Now = time_ticks();
		UpdateInput(Now);
		const bool ReconnectNow = Reconnect && Now >= m_NextReconnect;
		if(ReconnectNow)
			m_NextReconnect = Now + time_ticks_per_second();
		for(auto &pClient : m_vpClients)
		{
			pClient->Update();
			if(pClient->State() != CTestClient::STATE_OFFLINE)
				continue;
			if(pClient->ErrorString()[0])
				m_LastError = pClient->ErrorString();
			if(ReconnectNow)
				pClient->Connect(&m_ServerAddr);
		}
		thread_sleep_ms(1);
	}

	// A client that leaves the game while the clients play is reported once.
	void NoteDrops()
	{
		for(size_t i = 0; i < m_vpClients.size(); i++)
		{
			if(m_vDropped[i] || m_vpClients[i]->State() == CTestClient::STATE_INGAME)
				continue;
			m_vDropped[i] = true;
			fprintf(stderr, "load_clients: client %d was dropped: %s\n", (int)i, m_vpClients[i]->ErrorString());
		}
	}

	void SayWhenDue(int64_t Now)
	{
		for(size_t i = 0; i < m_vpClients.size(); i++)
		{
			if(Now < m_vNextChat[i] || m_vpClients[i]->State() != CTestClient::STATE_INGAME)
				continue;
			m_vNextChat[i] += CHAT_SECONDS * time_ticks_per_second();
			char aLine[64];
			str_format(aLine, sizeof(aLine), "line %d of load client %d", ++m_NumChatLines, (int)i);
			CEnterGameHooks::Say(m_vpClients[i].get(), aLine);
		}
	}

	int NumInGame() const
	{
		return (int)std::count_if(m_vpClients.begin(), m_vpClients.end(), [](const auto &pClient) { return pClient->State() == CTestClient::STATE_INGAME; });
	}

	// Clients whose newest snapshot holds their own character.
	int NumLive() const
	{
		int Num = 0;
		for(size_t i = 0; i < m_vpClients.size(); i++)
		{
			const CSnapshot *pSnapshot = m_vpClients[i]->Snapshot();
			const int LocalID = m_vpHooks[i]->m_LocalID;
			Num += m_vpClients[i]->State() == CTestClient::STATE_INGAME && pSnapshot && LocalID >= 0 &&
			       pSnapshot->GetItemIndex(NETOBJTYPE_CHARACTER, LocalID) >= 0;
		}
		return Num;
	}

	// How far the furthest client got, for a server that lets none in.
	std::string FurthestStep() const
	{
		int Furthest = CTestClient::STATE_OFFLINE;
		for(const auto &pClient : m_vpClients)
			Furthest = std::max(Furthest, (int)pClient->State());
		switch(Furthest)
		{
		case CTestClient::STATE_CONNECTING: return "no connection";
		case CTestClient::STATE_LOADING: return "connected, no map";
		case CTestClient::STATE_LOADED: return "map loaded, the server is not ready";
		case CTestClient::STATE_ENTERING: return "ready, not let in";
		default: return m_LastError.empty() ? "no answer" : m_LastError;
		}
	}

	bool ServerGone(const char *pWhen)
	{
		int Status;
		if(!m_pServer->Exited(&Status))
			return false;
		fprintf(stderr, "load_clients: the server exited with status %d %s\n", Status, pWhen);
		return true;
	}

public:
	CLoad(const CLoadOptions &Options, CServerProcess *pServer) :
		m_Options(Options), m_pServer(pServer)
	{
		net_addr_parse(&m_ServerAddr, "127.0.0.1");
		m_ServerAddr.port = (uint16_t)Options.m_Port;
	}

	bool OpenClients()
	{
		for(int i = 0; i < m_Options.m_NumClients; i++)
		{
			const NETBINDADDR Bind = CrowdClientBindAddr(i);
			char aName[16];
			str_format(aName, sizeof(aName), "load %d", i);
			m_vpHooks.push_back(std::make_unique<CEnterGameHooks>(aName));
			auto pClient = std::make_unique<CTestClient>();
			m_vpHooks.back()->Attach(pClient.get());
			if(!pClient->Open(&Bind))
			{
				char aIp[NETADDR_MAXSTRSIZE];
				net_addr_to_text(&Bind.ipv4, aIp, sizeof(aIp), 0);
				fprintf(stderr, "load_clients: client %d cannot use %s\n", i, aIp);
				return false;
			}
			m_vpClients.push_back(std::move(pClient));
		}
		return true;
	}

	// Until every client is in the game with a live character, reconnecting
	// those that fail; false when none got in or the server ended. Prints the
	// join line.
	bool Enter()
	{
		const double CpuStart = MainThreadCpuSeconds(m_pServer->Pid());
		const int64_t Start = time_ticks();
		const int64_t End = Start + m_Options.m_WaitSeconds * time_ticks_per_second();
		m_NextReconnect = 0;
		while(NumLive() < m_Options.m_NumClients && time_ticks() < End)
		{
			if(ServerGone("before the clients were in the game"))
				return false;
			Pass(true);
		}
		if(NumInGame() == 0)
		{
			fprintf(stderr, "load_clients: no client entered the game within %d s at 127.0.0.1:%d (%s)\n",
				m_Options.m_WaitSeconds, m_Options.m_Port, FurthestStep().c_str());
			return false;
		}
		const double Seconds = (double)(time_ticks() - Start) / (double)time_ticks_per_second();
		const double CpuEnd = MainThreadCpuSeconds(m_pServer->Pid());
		const double Share = TickShare(CpuStart < 0 || CpuEnd < 0 ? -1 : CpuEnd - CpuStart, Seconds);
		printf("join: %d/%d clients in the game, %d with a character, after %.2f s; main thread %.3f ms/tick, %.1f%% of the tick\n",
			NumInGame(), m_Options.m_NumClients, NumLive(), Seconds, Share * TICK_MS, Share * 100);
		return true;
	}

	// Runs the measured seconds and prints the play line; false when a client
	// was missing, dropped or short of snapshots, or the server ended.
	bool Measure()
	{
		const int NumAtStart = NumInGame();
		std::vector<CTestClient::CStats> vStart;
		for(const auto &pClient : m_vpClients)
			vStart.push_back(pClient->Stats());
		const pid_t Pid = m_pServer->Pid();
		const double CpuStart = ProcessCpuSeconds(Pid);
		const double MainStart = MainThreadCpuSeconds(Pid);
		const int64_t Start = time_ticks();
		const int64_t End = Start + m_Options.m_Seconds * time_ticks_per_second();
		// The chat lines are spread over the first period.
		m_vDropped.assign(m_vpClients.size(), false);
		for(size_t i = 0; i < m_vpClients.size(); i++)
		{
			m_vNextChat.push_back(Start + CHAT_SECONDS * time_ticks_per_second() * (int64_t)i / (int64_t)m_vpClients.size());
			m_vDropped[i] = m_vpClients[i]->State() != CTestClient::STATE_INGAME;
		}
		while(time_ticks() < End)
		{
			if(ServerGone("while the clients played"))
				return false;
			Pass(false);
			SayWhenDue(time_ticks());
			NoteDrops();
		}
		const double Seconds = (double)(time_ticks() - Start) / (double)time_ticks_per_second();
		const double CpuEnd = ProcessCpuSeconds(Pid);
		const double MainEnd = MainThreadCpuSeconds(Pid);
		return PrintPlay(vStart, NumAtStart, Seconds, CpuStart < 0 || CpuEnd < 0 ? -1 : CpuEnd - CpuStart,
			MainStart < 0 || MainEnd < 0 ? -1 : MainEnd - MainStart);
	}

	void Disconnect()
	{
		for(auto &pClient : m_vpClients)
			if(pClient->State() != CTestClient::STATE_OFFLINE)
				pClient->Disconnect("load test done");
	}

	// After the clients left: true once the server's info counts no client.
	bool SlotsFree() const
	{
		CTestClient Browser;
		NETADDR Local;
		net_addr_parse(&Local, "127.0.0.1");
		const NETBINDADDR Bind = net_bind_addr(&Local);
		if(!Browser.Open(&Bind))
			return false;
		const int64_t Start = time_ticks();
		const int64_t End = Start + LEAVE_SECONDS * time_ticks_per_second();
		int NumClients = -1;
		for(int Token = 0; time_ticks() < End; Token++)
		{
			Browser.RequestServerInfo(&m_ServerAddr, Token);
			for(int i = 0; i < 100 && Browser.BrowseInfoToken() != Token; i++)
			{
				Browser.Update();
				thread_sleep_ms(2);
			}
			if(Browser.BrowseInfoToken() == Token)
				NumClients = Browser.BrowseInfo().m_NumClients;
			if(NumClients == 0)
			{
				printf("leave: the slots were free %.1f s after the clients left\n", (double)(time_ticks() - Start) / (double)time_ticks_per_second());
				return true;
			}
		}
		if(NumClients < 0)
			fprintf(stderr, "load_clients: no server info within %d s after the clients left\n", LEAVE_SECONDS);
		else
			fprintf(stderr, "load_clients: the server still counted %d clients %d s after they left\n", NumClients, LEAVE_SECONDS);
		return false;
	}

private:
	static constexpr double TICK_MS = 1000.0 / SERVER_TICK_SPEED;

	bool PrintPlay(const std::vector<CTestClient::CStats> &vStart, int NumAtStart, double Seconds, double CpuSeconds, double MainCpuSeconds) const
	{
		const int NumAtEnd = NumInGame();
		double MinSnaps = -1, SumSnaps = 0, MinBytes = -1, SumBytes = 0;
		int MinDrops = -1, SumDrops = 0;
		for(size_t i = 0; i < m_vpClients.size(); i++)
		{
			const CTestClient::CStats &Now = m_vpClients[i]->Stats();
			const double Snaps = (Now.m_Snapshots - vStart[i].m_Snapshots) / Seconds;
			const double Bytes = (double)(Now.m_RecvBytes - vStart[i].m_RecvBytes) / Seconds;
			const int Drops = Now.m_SnapshotDrops - vStart[i].m_SnapshotDrops;
			MinSnaps = MinSnaps < 0 ? Snaps : std::min(MinSnaps, Snaps);
			MinBytes = MinBytes < 0 ? Bytes : std::min(MinBytes, Bytes);
			MinDrops = MinDrops < 0 ? Drops : std::min(MinDrops, Drops);
			SumSnaps += Snaps;
			SumBytes += Bytes;
			SumDrops += Drops;
		}
		const double Num = (double)m_vpClients.size();
		const double MainShare = TickShare(MainCpuSeconds, Seconds);
		printf("play: %d/%d clients in the game at start, %d at end, %.1f s, %d chat lines: snapshots/s min %.1f mean %.1f,"
		       " bytes/s min %.0f mean %.0f, drops min %d mean %.2f; main thread %.3f ms/tick, %.1f%% of the tick;"
		       " server %.1f%% of a core, VmHWM %ld kB, VmRSS %ld kB\n",
			NumAtStart, m_Options.m_NumClients, NumAtEnd, Seconds, m_NumChatLines, MinSnaps, SumSnaps / Num, MinBytes,
			SumBytes / Num, MinDrops, SumDrops / Num, MainShare * TICK_MS, MainShare * 100, TickShare(CpuSeconds, Seconds) * 100,
			ReadStatusKb(m_pServer->Pid(), "VmHWM"), ReadStatusKb(m_pServer->Pid(), "VmRSS"));
		const bool AllStayed = NumAtStart == m_Options.m_NumClients && NumAtEnd == m_Options.m_NumClients;
		if(MinSnaps < MIN_SNAPSHOTS_PER_SECOND)
			fprintf(stderr, "load_clients: a client got %.1f snapshots a second, under %d\n", MinSnaps, MIN_SNAPSHOTS_PER_SECOND);
		return AllStayed && MinSnaps >= MIN_SNAPSHOTS_PER_SECOND;
	}
};

} // namespace

int main(int argc, const char **argv)
{
	CLoadOptions Options;
	if(!ParseOptions(argc, argv, &Options))
	{
		PrintUsage(argv[0]);
		return 2;
	}
	// Each phase's line shows as it ends, also in a log file.
	setvbuf(stdout, nullptr, _IOLBF, 0);
	secure_random_init();
	CNetBase::Init();

	if(access(Options.m_Server.c_str(), X_OK) != 0)
	{
		fprintf(stderr, "load_clients: %s is no program to run\n", Options.m_Server.c_str());
		return 1;
	}
	CUserFolder UserFolder;
	if(!UserFolder.Create())
	{
		fprintf(stderr, "load_clients: no user folder with the map for the server\n");
		return 1;
	}
	CServerProcess Server;
	if(!Server.Start(Options, UserFolder))
	{
		fprintf(stderr, "load_clients: %s cannot be started\n", Options.m_Server.c_str());
		return 1;
	}
	CLoad Load(Options, &Server);
	const bool Played = Load.OpenClients() && Load.Enter() && Load.Measure();
	Load.Disconnect();
	const bool Free = Played && Load.SlotsFree();
	const int Status = Server.Stop();
	if(!Played)
		return 1;
	printf("stop: the server exited with %d after SIGTERM\n", Status);
	return Free && Status == 0 ? 0 : 1;
}
