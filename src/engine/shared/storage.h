#ifndef ENGINE_SHARED_STORAGE_H
#define ENGINE_SHARED_STORAGE_H

#include <engine/storage.h>

class CStorage : public IStorage
{
public:
	enum
	{
		MAX_PATHS = 16,
		MAX_PATH_LENGTH = 512,
	};

	// Builds the path list from "storage.cfg" or the standard list and creates the
	// folders the kind writes into; false (after logging why) when there is no usable save path.
	bool Init(const char *pApplicationName, int Kind, int NumArgs, const char **ppArguments);

	void ListDirectory(int Type, const char *pPath, FS_LISTDIR_CALLBACK pfnCallback, void *pUser) override;
	IOFILE OpenFile(const char *pFilename, int Flags, int Type, char *pBuffer = nullptr, int BufferSize = 0) override;
	bool FindFile(const char *pFilename, const char *pPath, int Type, char *pBuffer, int BufferSize) override;
	bool FindFileMatching(const char *pFilename, const char *pPath, int Type, const SHA256_SUM *pWantedSha256,
		unsigned WantedCrc, unsigned WantedSize, char *pBuffer, int BufferSize) override;
	bool RemoveFile(const char *pFilename, int Type) override;
	bool RenameFile(const char *pOldFilename, const char *pNewFilename, int Type) override;
	bool CreateFolder(const char *pFoldername, int Type) override;
	bool GetCompletePath(int Type, const char *pDir, char *pBuffer, int BufferSize) override;
	bool CalculateHashes(const char *pFilename, int Type, SHA256_SUM *pSha256, unsigned *pCrc, unsigned *pSize) override;

private:
	struct CFindRequest;
	struct CFindFolder;

	char m_aaStoragePaths[MAX_PATHS][MAX_PATH_LENGTH];
	int m_NumPaths = 0;
	char m_aDataDir[MAX_PATH_LENGTH] = "";
	char m_aUserDir[MAX_PATH_LENGTH] = "";
	char m_aCurrentDir[MAX_PATH_LENGTH] = "";
	char m_aAppDir[MAX_PATH_LENGTH] = "";

	void FindDirectories(const char *pApplicationName, int NumArgs, const char **ppArguments);
	void LoadPathsFile();
	void AddPath(const char *pPath);
	bool CreateSaveFolders(int Kind);
	bool IsValidType(int Type) const { return Type >= 0 && Type < m_NumPaths; }
	bool BuildPath(int Type, const char *pName, char *pBuffer, int BufferSize) const;
	IOFILE OpenFileAt(int Type, const char *pFilename, int Flags, char *pBuffer, int BufferSize) const;
	bool FindFileImpl(const CFindRequest &Request, int Type, char *pBuffer, int BufferSize);
	void FindInFolder(const CFindRequest &Request, int Type, const char *pFolder, char *pBuffer, int BufferSize);
	static int FindCallback(const char *pName, int IsDir, int Type, void *pUser);
};

// Replaces a file as a whole or not at all: writes go to "<path>.tmp", which Commit
// syncs, closes and renames over the file. On any failure, and when the object goes
// away before Commit, the temporary file is removed and the old file stays as it was.
class CSafeFile
{
public:
	CSafeFile() = default;
	CSafeFile(const CSafeFile &) = delete;
	CSafeFile &operator=(const CSafeFile &) = delete;
	~CSafeFile() { Abort(); }

	// Flags is 0 or IOFLAG_OWNER_ONLY. False when the path names a folder, is too long,
	// or the temporary file cannot be created.
	bool Open(const char *pPath, int Flags = 0);
	// A failed write is kept: later writes do nothing and Commit fails.
	bool Write(const void *pData, unsigned Size);
	// The line and CR LF.
	bool WriteLine(const char *pLine);
	// True only when every byte reached the disk and the file was replaced; false too
	// when nothing is open.
	bool Commit();
	void Abort();

private:
	IOFILE m_File = nullptr;
	bool m_Failed = false;
	char m_aPath[CStorage::MAX_PATH_LENGTH] = "";
	char m_aTempPath[CStorage::MAX_PATH_LENGTH + 4] = "";
};

#endif
