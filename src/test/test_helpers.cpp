/*
 * Shared tools for the tests: log capture, temporary folders, storage and map setup, and running
 * commands. Log capture keeps its lines in file-wide state behind one mutex, fed by a single sink.
 * CTempDir owns a folder that the storage, score and server command helpers build their paths in.
 * CChildProcess forks a shell with its output on a pipe; WaitFor and Stop both drain that pipe
 * through ReadOutput, and Stop also reaps the process.
 */
#include "test_helpers.h"

#include <base/fs.h>
#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/mapitems_game.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Guards the lines and the count below, since lines can be logged from several threads.
static std::mutex gs_CaptureMutex;
static std::vector<std::string> gs_CapturedLines;
// Number of living captures; at zero the sink, which stays registered, drops what it gets.
static int gs_NumCaptures = 0;

static void CaptureSink(const char *pLine)
{
	std::lock_guard<std::mutex> Lock(gs_CaptureMutex);
	if(gs_NumCaptures > 0)
		gs_CapturedLines.emplace_back(pLine);
}

CLogCapture::CLogCapture()
{
	// The sink table never shrinks, so the one capture sink is registered once.
	static bool s_Registered = false;
	if(!s_Registered)
	{
		log_add_sink(CaptureSink);
		s_Registered = true;
	}
	std::lock_guard<std::mutex> Lock(gs_CaptureMutex);
	gs_NumCaptures++;
	// Captures share one list, so creating or destroying one also empties it for another that is
	// still alive.
	gs_CapturedLines.clear();
}

CLogCapture::~CLogCapture()
{
	std::lock_guard<std::mutex> Lock(gs_CaptureMutex);
	gs_NumCaptures--;
	gs_CapturedLines.clear();
}

std::vector<std::string> CLogCapture::Lines() const
{
	std::lock_guard<std::mutex> Lock(gs_CaptureMutex);
	// Returns a copy made under the lock, so callers can walk it while other threads go on
	// logging.
	return gs_CapturedLines;
}

bool CLogCapture::HasMessage(const char *pSystem, const char *pText) const
{
	// For "dbg/logger" and "done" this is "[dbg/logger]: done". The line must end with it, so a
	// text that is only the start of a message does not match.
	const std::string Wanted = std::string("[") + pSystem + "]: " + pText;
	for(const std::string &Line : Lines())
		if(Line.size() >= Wanted.size() && Line.compare(Line.size() - Wanted.size(), Wanted.size(), Wanted) == 0)
			return true;
	return false;
}

void CLogCapture::Clear()
{
	std::lock_guard<std::mutex> Lock(gs_CaptureMutex);
	gs_CapturedLines.clear();
}

CTempDir::CTempDir()
{
	const char *pBase = getenv("QM_TEST_TMP");
	std::string Base = pBase && pBase[0] ? pBase : "/tmp";
	std::string Cmd = "mkdir -p '" + Base + "'";
	if(system(Cmd.c_str()) != 0)
		Base = "/tmp";
	std::string Template = Base + "/qmtest-XXXXXX";
	std::vector<char> aBuf(Template.begin(), Template.end());
	// mkdtemp replaces the X's in place, so it needs a writable, terminated buffer. If it fails,
	// m_Path stays empty and the destructor removes nothing.
	aBuf.push_back(0);
	if(mkdtemp(aBuf.data()))
		m_Path = aBuf.data();
}

CTempDir::~CTempDir()
{
	if(m_Path.empty())
		return;
	std::string Cmd = "rm -rf '" + m_Path + "'";
	if(system(Cmd.c_str()) != 0)
		fprintf(stderr, "could not remove %s\n", m_Path.c_str());
}

// umask returns the mask it replaces, which the destructor puts back.
CUmaskScope::CUmaskScope(mode_t Mask) :
	m_Old(umask(Mask))
{
}

CUmaskScope::~CUmaskScope()
{
	umask(m_Old);
}

IStorage *CreateTestStorage(const CTempDir &Dir, const char *pFolder, const char *pDataFolder)
{
	// Without a "storage.cfg" in the working folder, storage reads the one
	// beside the program named by the first word.
	std::string Config = "add_path " + (pFolder ? std::string(pFolder) : Dir.Path()) + "\n";
	if(pDataFolder)
		Config += "add_path " + std::string(pDataFolder) + "\n";
	IOFILE File = io_open(Dir.File("storage.cfg").c_str(), IOFLAG_WRITE);
	if(!File)
		return nullptr;
	io_write(File, Config.c_str(), Config.size());
	io_close(File);
	// Nothing is created under this name; it serves to point storage at the folder of
	// "storage.cfg".
	const std::string Program = Dir.File("quillmoor-tests");
	const char *apArguments[] = {Program.c_str()};
	return CreateStorage("Quillmoor", IStorage::KIND_BASIC, 1, apArguments);
}

bool UseTestScoreFolder(const CTempDir &Dir)
{
	// The size includes the terminator, so a path of Size characters is already too long.
	const int Size = sizeof(g_Config.m_SvScoreFolder);
	std::string Folder = Dir.File("records");
	char aCwd[1024];
	const std::string Cwd = fs_current_dir(aCwd, sizeof(aCwd)) ? std::string(aCwd) + "/" : "";
	// With working directory "/w", "/w/t/records" becomes "t/records". That holds only while the
	// working directory stays the same.
	if((int)Folder.size() >= Size && !Cwd.empty() && Folder.compare(0, Cwd.size(), Cwd) == 0)
		Folder.erase(0, Cwd.size());
	if((int)Folder.size() >= Size)
		return false;
	str_copy(g_Config.m_SvScoreFolder, Folder.c_str(), Size);
	return true;
}

CMapBuilder FloorMapBuilder(int Width, int Height, int FloorRow)
{
	CMapBuilder Builder(Width, Height);
	for(int x = 0; x < Width; x++)
		Builder.SetTile(x, FloorRow, TILE_SOLID);
	return Builder;
}

std::string ReadWholeFile(const char *pPath)
{
	std::string Bytes;
	IOFILE File = io_open(pPath, IOFLAG_READ);
	if(!File)
		return Bytes;
	char aBuf[4096];
	while(const unsigned Read = io_read(File, aBuf, sizeof(aBuf)))
		Bytes.append(aBuf, Read);
	io_close(File);
	return Bytes;
}

std::vector<std::string> SaveFolderFiles(IStorage *pStorage, const char *pFolder)
{
	std::vector<std::string> vNames;
	// The lambda captures nothing, so that it converts to a plain function pointer; the vector
	// travels through the user pointer.
	pStorage->ListDirectory(IStorage::TYPE_SAVE, pFolder, [](const char *pName, int IsDir, int, void *pUser) {
		if(!IsDir)
			static_cast<std::vector<std::string> *>(pUser)->push_back(pName);
		return 0;
	},
		&vNames);
	return vNames;
}

std::string RunCommand(const std::string &Command, int *pExitCode)
{
	std::string Output;
	FILE *pPipe = popen(Command.c_str(), "r");
	if(!pPipe)
	{
		*pExitCode = -1;
		return Output;
	}
	char aBuf[4096];
	size_t Got;
	// The output is read to its end before pclose, because closing the pipe early could cut the
	// output or end the command with a broken pipe.
	while((Got = fread(aBuf, 1, sizeof(aBuf), pPipe)) > 0)
		Output.append(aBuf, Got);
	const int Status = pclose(pPipe);
	*pExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
	return Output;
}

std::string ServerCommand(const CTempDir &Home, const std::string &Args, const std::string &Setup, const std::string &Env)
{
	// exec replaces the shell, so a signal sent by CChildProcess reaches the server and not a
	// shell in between. Standard error is merged into the captured output.
	return "cd '" + Home.Path() + "' && " + (Setup.empty() ? "" : Setup + " && ") + "exec env HOME='" + Home.Path() +
	       "' XDG_DATA_HOME='" + Home.Path() + "/data' " + Env + " '" QM_SERVER_BINARY "' " + Args + " 2>&1";
}

CChildProcess::CChildProcess(const std::string &Command)
{
	int aFds[2];
	// O_CLOEXEC closes both ends in the new program, while the copy dup2 puts on standard output
	// stays open. If this fails, the pid and descriptor stay -1 and Stop returns at once.
	if(pipe2(aFds, O_CLOEXEC) != 0)
		return;
	m_Pid = fork();
	if(m_Pid == 0)
	{
		dup2(aFds[1], STDOUT_FILENO);
		execl("/bin/sh", "sh", "-c", Command.c_str(), (char *)nullptr);
		// _exit skips the exit handlers and stdio buffers copied from the parent, which would
		// otherwise run or be written twice.
		_exit(127);
	}
	// While the parent held the write end, reading would not see the end of the output.
	close(aFds[1]);
	m_OutputFd = aFds[0];
}

bool CChildProcess::ReadOutput(int TimeoutMs)
{
	if(m_OutputFd < 0)
		return false;
	pollfd Poll = {m_OutputFd, POLLIN, 0};
	// A timeout or an interrupted poll counts as "still open", so callers keep their own deadline.
	if(poll(&Poll, 1, TimeoutMs) <= 0)
		return true;
	char aBuf[4096];
	const ssize_t Got = read(m_OutputFd, aBuf, sizeof(aBuf));
	if(Got <= 0)
	{
		close(m_OutputFd);
		m_OutputFd = -1;
		return false;
	}
	m_Output.append(aBuf, Got);
	return true;
}

bool CChildProcess::WaitFor(const std::string &Text, int TimeoutMs)
{
	const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
	// Searches everything read so far, so text that came earlier or was split over two reads is
	// found.
	while(m_Output.find(Text) == std::string::npos)
	{
		const int64_t Left = End - time_ticks();
		// The added 1 rounds up: 1500 ticks left at a million per second give 1 + 1 = 2 ms, and
		// poll does not spin with a timeout of 0.
		if(Left <= 0 || !ReadOutput((int)(Left * 1000 / time_ticks_per_second()) + 1))
			return false;
	}
	return true;
}

int CChildProcess::Stop(int Signal)
{
	if(m_Pid <= 0)
		return m_ExitCode;
	kill(m_Pid, Signal);
	const int64_t End = time_ticks() + STOP_SECONDS * time_ticks_per_second();
	int Status = 0;
	while(waitpid(m_Pid, &Status, WNOHANG) == 0)
	{
		if(time_ticks() > End)
		{
			kill(m_Pid, SIGKILL);
			waitpid(m_Pid, &Status, 0);
			break;
		}
		// Reading on keeps a process that prints much on its way out from blocking.
		if(!ReadOutput(5))
			thread_sleep_ms(5);
	}
	// Once reaped, the number may belong to another process. Clearing it makes a later Stop, such
	// as the destructor's, send no signal.
	m_Pid = -1;
	// A process ended by SIGKILL, signal 9, gives 137.
	m_ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
	// Waits without limit for the end of the output, which comes when the last holder of the write
	// end closes it, including processes the command started.
	while(ReadOutput(-1))
	{
	}
	return m_ExitCode;
}
