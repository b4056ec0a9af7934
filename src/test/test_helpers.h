#ifndef TEST_TEST_HELPERS_H
#define TEST_TEST_HELPERS_H

#include <string>
#include <vector>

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

class IStorage;

// A storage whose only search path, and so its save path, is pFolder, or the
// temporary folder itself when pFolder is null. Its "storage.cfg" lies in Dir.
IStorage *CreateTestStorage(const CTempDir &Dir, const char *pFolder = nullptr);

// Runs a shell command and returns what it printed on standard output; *pExitCode gets its status.
std::string RunCommand(const std::string &Command, int *pExitCode);

#endif
