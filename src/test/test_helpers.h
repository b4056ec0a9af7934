#ifndef TEST_TEST_HELPERS_H
#define TEST_TEST_HELPERS_H

#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

// Collects every log line of the test process from the moment it is created.
class CLogCapture
{
public:
	CLogCapture();
	~CLogCapture();
	std::vector<std::string> Lines() const;
	// True when a captured line ends with the text (the part after "[time][system]: ").
	bool HasMessage(const char *pSystem, const char *pText) const;
	void Clear();
};

// A fresh, empty folder for one test, removed by the destructor.
class CTempDir
{
	std::string m_Path;

public:
	CTempDir();
	~CTempDir();
	const std::string &Path() const { return m_Path; }
	std::string File(const char *pName) const { return m_Path + "/" + pName; }
};

// Sets the process umask while it lives, so a file's mode shows what the code asked for:
// with 022, an owner-only mode can only come from the code.
class CUmaskScope
{
	mode_t m_Old;

public:
	explicit CUmaskScope(mode_t Mask);
	~CUmaskScope();
	CUmaskScope(const CUmaskScope &) = delete;
	CUmaskScope &operator=(const CUmaskScope &) = delete;
};

class CMapBuilder;
class IStorage;

// A map of the size with a solid floor across the row given.
CMapBuilder FloorMapBuilder(int Width, int Height, int FloorRow);

// A storage whose first search path, and so its save path, is pFolder, or the
// temporary folder itself when pFolder is null; pDataFolder, when given, is
// searched after it. Its "storage.cfg" lies in Dir.
IStorage *CreateTestStorage(const CTempDir &Dir, const char *pFolder = nullptr, const char *pDataFolder = nullptr);

// Points sv_score_folder at the folder "records" in Dir, so that score files stay
// in the test's folder. The setting holds few bytes: a folder inside the working
// directory goes relative to it when its full path is too long. False when
// neither fits.
bool UseTestScoreFolder(const CTempDir &Dir);

// The bytes of a file, none when it cannot be opened.
std::string ReadWholeFile(const char *pPath);

// The names of the files (not folders) in a folder of the save path, in listing order.
std::vector<std::string> SaveFolderFiles(IStorage *pStorage, const char *pFolder);

// Runs a shell command and returns what it printed on standard output; *pExitCode gets its status.
std::string RunCommand(const std::string &Command, int *pExitCode);

// The shell command that runs the server binary in the folder given, with its user
// folder inside it: Setup runs first there, Env adds variables, Args are its words.
std::string ServerCommand(const CTempDir &Home, const std::string &Args, const std::string &Setup = "", const std::string &Env = "");

// A shell command run in the background, its standard output read as it comes. The
// command should exec its program, so that Stop reaches the program itself.
class CChildProcess
{
	int m_Pid = -1;
	int m_OutputFd = -1;
	int m_ExitCode = -1;
	std::string m_Output;

	// Seconds a signalled process gets before it is killed.
	static constexpr int STOP_SECONDS = 20;
	// Reads what came within the time; false once the output has ended.
	bool ReadOutput(int TimeoutMs);

public:
	explicit CChildProcess(const std::string &Command);
	~CChildProcess() { Stop(); }
	CChildProcess(const CChildProcess &) = delete;
	CChildProcess &operator=(const CChildProcess &) = delete;

	// Reads until the output holds the text; false when the time is up or the output ended.
	bool WaitFor(const std::string &Text, int TimeoutMs);
	const std::string &Output() const { return m_Output; }
	// -1 once the process has been waited for.
	int Pid() const { return m_Pid; }
	// Sends the signal unless the process ended already, reads the rest of its output
	// and returns its exit code, or 128 + the signal that ended it. A process still
	// there after STOP_SECONDS is killed.
	int Stop(int Signal = SIGTERM);
};

#endif
