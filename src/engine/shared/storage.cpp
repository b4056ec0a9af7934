/*
 * Keeps an ordered list of storage folders and turns relative names into paths inside them, for
 * opening, finding, listing, renaming, removing and hashing files. Init fills the list once, and
 * the index of a folder in it is the type that callers pass. Names go through BuildPath, which
 * checks the type and the name before a path reaches the file system. A search walks each folder
 * depth first, with FindInFolder and FindCallback calling each other until a shared result buffer
 * is no longer empty. CSafeFile stands apart: it takes full paths and replaces a file through a
 * temporary one.
 */
#include "storage.h"

#include "linereader.h"

#include <base/system.h>

#include <vector>

#include <zlib.h>

// Joins a folder and a name with one '/', or gives the name alone after an empty folder;
// false (and an empty buffer) when the result would be cut, as a cut path names another file.
static bool storage_join(char *pBuffer, int BufferSize, const char *pFolder, const char *pName)
{
	// The cap holds even for a larger caller buffer, so a joined path always fits the local arrays
	// of MAX_PATH_LENGTH used throughout.
	if(BufferSize > CStorage::MAX_PATH_LENGTH)
		BufferSize = CStorage::MAX_PATH_LENGTH;
	if(str_format(pBuffer, BufferSize, "%s%s%s", pFolder, pFolder[0] ? "/" : "", pName) >= 0)
		return true;
	if(BufferSize > 0)
		pBuffer[0] = 0;
	return false;
}

static void storage_clear(char *pBuffer, int BufferSize)
{
	if(pBuffer && BufferSize > 0)
		pBuffer[0] = 0;
}

// The caller owns the returned storage. A failed Init gives nullptr, and the half-built object is
// already deleted.
IStorage *CreateStorage(const char *pApplicationName, int Kind, int NumArgs, const char **ppArguments)
{
	CStorage *pStorage = new CStorage;
	if(!pStorage->Init(pApplicationName, Kind, NumArgs, ppArguments))
	{
		log_message("storage", "initialisation failed");
		delete pStorage;
		return nullptr;
	}
	return pStorage;
}

bool CStorage::Init(const char *pApplicationName, int Kind, int NumArgs, const char **ppArguments)
{
	// The directories must be known first: LoadPathsFile searches m_aAppDir, and AddPath replaces
	// the $ names with them.
	FindDirectories(pApplicationName, NumArgs, ppArguments);
	LoadPathsFile();
	// This counts accepted paths, so a storage.cfg whose entries were all refused also ends up
	// with the standard list.
	if(m_NumPaths == 0)
	{
		log_message("storage", "using standard paths");
		// The order is the search order. A name whose directory is unknown adds nothing, and the
		// later ones move up an index.
		AddPath("$USERDIR");
		AddPath("$DATADIR");
		AddPath("$CURRENTDIR");
		AddPath("$APPDIR");
	}
	if(Kind == KIND_BASIC)
		return m_NumPaths > 0;
	return CreateSaveFolders(Kind);
}

void CStorage::FindDirectories(const char *pApplicationName, int NumArgs, const char **ppArguments)
{
	if(fs_app_data_path(pApplicationName, m_aUserDir, sizeof(m_aUserDir)) != 0)
		m_aUserDir[0] = 0;

	// The first argument is taken as the program's path and cut to its folder. An empty m_aAppDir
	// means unknown to all later steps.
	if(NumArgs > 0 && ppArguments[0])
	{
		str_copy(m_aAppDir, ppArguments[0], sizeof(m_aAppDir));
		if(fs_cut_to_parent(m_aAppDir) != 0 || !fs_is_directory(m_aAppDir))
			m_aAppDir[0] = 0;
	}

	// A data directory counts only if it contains "mapres". The relative "data" is tried first and
	// stored as it is, so it depends on the current directory. The second str_format cannot cut,
	// as the longer path with "/mapres" has already fitted. With no match m_aDataDir stays empty
	// and $DATADIR adds no path.
	char aAppData[MAX_PATH_LENGTH];
	if(fs_is_directory("data/mapres"))
		str_copy(m_aDataDir, "data", sizeof(m_aDataDir));
	else if(m_aAppDir[0] && str_format(aAppData, sizeof(aAppData), "%s/data/mapres", m_aAppDir) >= 0 && fs_is_directory(aAppData))
		str_format(m_aDataDir, sizeof(m_aDataDir), "%s/data", m_aAppDir);
	else
		log_message("storage", "warning no data directory found");

	if(!fs_current_dir(m_aCurrentDir, sizeof(m_aCurrentDir)))
		m_aCurrentDir[0] = 0;
}

void CStorage::LoadPathsFile()
{
	IOFILE File = io_open("storage.cfg", IOFLAG_READ);
	char aPath[MAX_PATH_LENGTH];
	// Without an application directory there is no second place to look.
	if(!File && m_aAppDir[0] && storage_join(aPath, sizeof(aPath), m_aAppDir, "storage.cfg"))
		File = io_open(aPath, IOFLAG_READ);
	if(!File)
	{
		log_message("storage", "couldn't open storage.cfg");
		return;
	}

	CLineReader Reader;
	Reader.Init(File);
	while(const char *pLine = Reader.NextLine())
	{
		// pRest is the text after the prefix: "add_path $USERDIR" gives "$USERDIR". Lines without
		// the prefix, or with nothing after it, are skipped.
		const char *pRest = str_starts_with(pLine, "add_path ");
		if(pRest && pRest[0] && m_NumPaths < MAX_PATHS)
			AddPath(pRest);
	}
	io_close(File);
	if(m_NumPaths == 0)
		log_message("storage", "no paths found in storage.cfg");
}

// Takes one of the four $ names, matched whole, or an existing folder. Anything else is dropped
// without a message, and a full list ignores further paths.
void CStorage::AddPath(const char *pPath)
{
	static const char *const s_apNames[] = {"$USERDIR", "$DATADIR", "$CURRENTDIR", "$APPDIR"};
	// Must stay in the same order as s_apNames, since one index serves both.
	const char *const apDirs[] = {m_aUserDir, m_aDataDir, m_aCurrentDir, m_aAppDir};
	if(m_NumPaths >= MAX_PATHS)
		return;
	// The slot belongs to the list only once m_NumPaths is raised, so a refused path leaves the
	// list unchanged.
	char *pSlot = m_aaStoragePaths[m_NumPaths];
	for(int i = 0; i < 4; i++)
	{
		if(str_compare(pPath, s_apNames[i]) != 0)
			continue;
		if(apDirs[i][0])
		{
			str_copy(pSlot, apDirs[i], MAX_PATH_LENGTH);
			m_NumPaths++;
			log_message("storage", "added path '%s' ('%s')", s_apNames[i], pSlot);
		}
		// A known name ends here even when its directory is empty, so it is never tried as a
		// folder called "$DATADIR".
		return;
	}
	// A longer text would be cut into the name of some other folder.
	if(str_length(pPath) < MAX_PATH_LENGTH && fs_is_directory(pPath))
	{
		str_copy(pSlot, pPath, MAX_PATH_LENGTH);
		m_NumPaths++;
		log_message("storage", "added path '%s'", pSlot);
	}
}

// Only a missing save path is a failure. The results for the folders inside it are ignored.
bool CStorage::CreateSaveFolders(int Kind)
{
	static const char *const s_apClientFolders[] = {"screenshots", "screenshots/auto", "maps", "downloadedmaps", "skins"};
	// A parent stands before its child, "demos" before "demos/auto", because the folders are made
	// one at a time in this order.
	static const char *const s_apFolders[] = {"dumps", "demos", "demos/auto", "configs", "wughistorian"};
	if(m_NumPaths == 0 || fs_make_dir_recursive(m_aaStoragePaths[TYPE_SAVE]) != 0)
	{
		log_message("storage", "unable to create save directory");
		return false;
	}
	char aPath[MAX_PATH_LENGTH];
	if(Kind == KIND_CLIENT)
		for(const char *pFolder : s_apClientFolders)
			if(BuildPath(TYPE_SAVE, pFolder, aPath, sizeof(aPath)))
				fs_make_dir(aPath);
	for(const char *pFolder : s_apFolders)
		if(BuildPath(TYPE_SAVE, pFolder, aPath, sizeof(aPath)))
			fs_make_dir(aPath);
	return true;
}

// The type must be an index in the list, and a name with a ".." element is refused because it
// could climb out of the storage folder. With the storage path "data", "maps/a.map" gives
// "data/maps/a.map" and an empty name gives "data/". On failure the buffer is left empty.
bool CStorage::BuildPath(int Type, const char *pName, char *pBuffer, int BufferSize) const
{
	if(!IsValidType(Type) || str_path_has_dotdot(pName))
	{
		storage_clear(pBuffer, BufferSize);
		return false;
	}
	return storage_join(pBuffer, BufferSize, m_aaStoragePaths[Type], pName);
}

void CStorage::ListDirectory(int Type, const char *pPath, FS_LISTDIR_CALLBACK pfnCallback, void *pUser)
{
	char aPath[MAX_PATH_LENGTH];
	if(Type != TYPE_ALL)
	{
		if(BuildPath(Type, pPath, aPath, sizeof(aPath)))
			fs_list_dir(aPath, pfnCallback, Type, pUser);
		return;
	}
	// The callback receives the index of the path as its type. A name present in several paths is
	// reported for each of them.
	for(int i = 0; i < m_NumPaths; i++)
		if(BuildPath(i, pPath, aPath, sizeof(aPath)))
			fs_list_dir(aPath, pfnCallback, i, pUser);
}

IOFILE CStorage::OpenFileAt(int Type, const char *pFilename, int Flags, char *pBuffer, int BufferSize) const
{
	char aPath[MAX_PATH_LENGTH];
	if(!BuildPath(Type, pFilename, aPath, sizeof(aPath)))
		return nullptr;
	IOFILE File = io_open(aPath, Flags);
	// The path is handed out only for an opened file, so a failed attempt leaves the buffer as
	// OpenFile cleared it.
	if(File)
		str_copy(pBuffer, aPath, BufferSize);
	return File;
}

IOFILE CStorage::OpenFile(const char *pFilename, int Flags, int Type, char *pBuffer, int BufferSize)
{
	char aLocal[MAX_PATH_LENGTH];
	if(!pBuffer)
	{
		// The local buffer stands in so that OpenFileAt can write its path without testing for
		// null.
		pBuffer = aLocal;
		BufferSize = sizeof(aLocal);
	}
	// A name with a ".." element fails in BuildPath, whatever the path.
	storage_clear(pBuffer, BufferSize);
	// Every write lands in the save path, whatever the type asks.
	if(Flags & (IOFLAG_WRITE | IOFLAG_APPEND))
		return OpenFileAt(TYPE_SAVE, pFilename, Flags, pBuffer, BufferSize);
	if(Type != TYPE_ALL)
		return OpenFileAt(Type, pFilename, Flags, pBuffer, BufferSize);
	// The first path in which the file opens wins, so an earlier path hides files of the same name
	// in later ones.
	for(int i = 0; i < m_NumPaths; i++)
		if(IOFILE File = OpenFileAt(i, pFilename, Flags, pBuffer, BufferSize))
			return File;
	return nullptr;
}

// What stays the same during a search. The pointers are borrowed from the caller and need to last
// only as long as the call.
struct CStorage::CFindRequest
{
	const char *m_pName;
	const char *m_pPath;
	bool m_Matching;
	// When null, the CRC and the size alone decide.
	const SHA256_SUM *m_pWantedSha256;
	unsigned m_WantedCrc;
	unsigned m_WantedSize;
};

// One folder of a depth-first search.
struct CStorage::CFindFolder
{
	CStorage *m_pStorage;
	const CFindRequest *m_pRequest;
	// Relative to the storage path, as is the result built from it.
	const char *m_pFolder;
	// Shared by all levels of the search: empty means nothing found yet.
	char *m_pBuffer;
	int m_BufferSize;
};

// Handles one directory entry. A non-zero result tells the listing to stop, and each level above
// returns the same once the buffer is filled.
int CStorage::FindCallback(const char *pName, int IsDir, int Type, void *pUser)
{
	const CFindFolder *pFolder = (const CFindFolder *)pUser;
	const CFindRequest &Request = *pFolder->m_pRequest;
	if(IsDir)
	{
		// Skipping names that begin with a dot keeps "." and ".." from sending the search round in
		// circles, and passes over hidden folders too. A subfolder whose path would be cut is left
		// out.
		char aSub[MAX_PATH_LENGTH];
		if(pName[0] != '.' && storage_join(aSub, sizeof(aSub), pFolder->m_pFolder, pName))
			pFolder->m_pStorage->FindInFolder(Request, Type, aSub, pFolder->m_pBuffer, pFolder->m_BufferSize);
		return pFolder->m_pBuffer[0] != 0;
	}
	if(str_compare(pName, Request.m_pName) != 0 ||
		!storage_join(pFolder->m_pBuffer, pFolder->m_BufferSize, pFolder->m_pFolder, pName))
		return 0;
	if(!Request.m_Matching)
		return 1;
	SHA256_SUM Sha256;
	unsigned Crc, Size;
	// The candidate is hashed under its own type, so a file of the same name in another storage
	// path cannot be read instead.
	if(pFolder->m_pStorage->CalculateHashes(pFolder->m_pBuffer, Type, &Sha256, &Crc, &Size) &&
		(!Request.m_pWantedSha256 || sha256_compare(Sha256, *Request.m_pWantedSha256) == 0) &&
		Crc == Request.m_WantedCrc && Size == Request.m_WantedSize)
		return 1;
	// The join above already wrote the candidate. Left there, it would read as a hit.
	pFolder->m_pBuffer[0] = 0;
	return 0;
}

// Each level lengthens the folder name and BuildPath refuses a path that is too long, which limits
// the depth of the recursion.
void CStorage::FindInFolder(const CFindRequest &Request, int Type, const char *pFolder, char *pBuffer, int BufferSize)
{
	char aPath[MAX_PATH_LENGTH];
	if(!BuildPath(Type, pFolder, aPath, sizeof(aPath)))
		return;
	CFindFolder Folder = {this, &Request, pFolder, pBuffer, BufferSize};
	fs_list_dir(aPath, FindCallback, Type, &Folder);
}

// The buffer is both the result and the stop signal, so it has to be cleared first. The path found
// is relative to the storage path, and with TYPE_ALL the caller does not learn which one held it.
bool CStorage::FindFileImpl(const CFindRequest &Request, int Type, char *pBuffer, int BufferSize)
{
	if(BufferSize < 1)
		return false;
	pBuffer[0] = 0;
	// BuildPath checks only the folder during a search, so the file name is checked here.
	if(str_path_has_dotdot(Request.m_pName))
		return false;
	if(Type != TYPE_ALL)
	{
		if(IsValidType(Type))
			FindInFolder(Request, Type, Request.m_pPath, pBuffer, BufferSize);
		return pBuffer[0] != 0;
	}
	for(int i = 0; i < m_NumPaths && !pBuffer[0]; i++)
		FindInFolder(Request, i, Request.m_pPath, pBuffer, BufferSize);
	return pBuffer[0] != 0;
}

bool CStorage::FindFile(const char *pFilename, const char *pPath, int Type, char *pBuffer, int BufferSize)
{
	const CFindRequest Request = {pFilename, pPath, false, nullptr, 0, 0};
	return FindFileImpl(Request, Type, pBuffer, BufferSize);
}

bool CStorage::FindFileMatching(const char *pFilename, const char *pPath, int Type, const SHA256_SUM *pWantedSha256,
	unsigned WantedCrc, unsigned WantedSize, char *pBuffer, int BufferSize)
{
	const CFindRequest Request = {pFilename, pPath, true, pWantedSha256, WantedCrc, WantedSize};
	return FindFileImpl(Request, Type, pBuffer, BufferSize);
}

bool CStorage::RemoveFile(const char *pFilename, int Type)
{
	char aPath[MAX_PATH_LENGTH];
	return BuildPath(Type, pFilename, aPath, sizeof(aPath)) && fs_remove_file(aPath) == 0;
}

// Both names are resolved in the same storage path, so a file cannot move between two of them.
bool CStorage::RenameFile(const char *pOldFilename, const char *pNewFilename, int Type)
{
	char aOldPath[MAX_PATH_LENGTH];
	char aNewPath[MAX_PATH_LENGTH];
	return BuildPath(Type, pOldFilename, aOldPath, sizeof(aOldPath)) &&
	       BuildPath(Type, pNewFilename, aNewPath, sizeof(aNewPath)) &&
	       fs_rename(aOldPath, aNewPath) == 0;
}

bool CStorage::CreateFolder(const char *pFoldername, int Type)
{
	char aPath[MAX_PATH_LENGTH];
	return BuildPath(Type, pFoldername, aPath, sizeof(aPath)) && fs_make_dir(aPath) == 0;
}

// Only builds the path; whether it exists is not checked.
bool CStorage::GetCompletePath(int Type, const char *pDir, char *pBuffer, int BufferSize)
{
	return BuildPath(Type, pDir, pBuffer, BufferSize);
}

// Computes both checksums and the size in one pass. With full reads, 150000 bytes come as 65536,
// 65536 and 18928. Any of the outputs may be null.
bool CStorage::CalculateHashes(const char *pFilename, int Type, SHA256_SUM *pSha256, unsigned *pCrc, unsigned *pSize)
{
	IOFILE File = OpenFile(pFilename, IOFLAG_READ, Type);
	if(!File)
		return false;
	std::vector<unsigned char> vBlock(64 * 1024);
	SHA256_STATE Sha256;
	sha256_init(&Sha256);
	uLong Crc = crc32(0L, Z_NULL, 0);
	unsigned Size = 0;
	while(const unsigned Read = io_read(File, vBlock.data(), (unsigned)vBlock.size()))
	{
		sha256_update(&Sha256, vBlock.data(), Read);
		Crc = crc32(Crc, vBlock.data(), Read);
		Size += Read;
	}
	io_close(File);
	const SHA256_SUM Sum = sha256_final(&Sha256);
	if(pSha256)
		*pSha256 = Sum;
	if(pCrc)
		*pCrc = (unsigned)Crc;
	if(pSize)
		*pSize = Size;
	return true;
}

bool CSafeFile::Open(const char *pPath, int Flags)
{
	// An unfinished earlier file is given up first, including its temporary file.
	Abort();
	m_Failed = false;
	// A folder in the file's place could never be replaced.
	if(fs_is_directory(pPath) || str_format(m_aPath, sizeof(m_aPath), "%s", pPath) < 0 ||
		str_format(m_aTempPath, sizeof(m_aTempPath), "%s.tmp", pPath) < 0)
		return false;
	// The temporary file lies in the same folder as the target, so the final rename stays within
	// one file system. Other bits of Flags are dropped.
	m_File = io_open(m_aTempPath, IOFLAG_WRITE | (Flags & IOFLAG_OWNER_ONLY));
	return m_File != nullptr;
}

bool CSafeFile::Write(const void *pData, unsigned Size)
{
	if(!m_File || m_Failed)
		return false;
	// A short write counts as a failure, and the flag stays set until the next Open.
	m_Failed = io_write(m_File, pData, Size) != Size;
	return !m_Failed;
}

bool CSafeFile::WriteLine(const char *pLine)
{
	return Write(pLine, str_length(pLine)) && Write("\r\n", 2);
}

bool CSafeFile::Commit()
{
	if(!m_File)
		return false;
	// Buffered bytes meet a full disk only here, so the sync and the close count too.
	const bool Synced = !m_Failed && io_sync(m_File) == 0;
	// The close runs even after a failed write or sync, so the handle is released on every way
	// out.
	const bool Closed = io_close(m_File) == 0;
	// Cleared so that the destructor's Abort finds nothing to do after a Commit.
	m_File = nullptr;
	if(Synced && Closed && fs_rename(m_aTempPath, m_aPath) == 0)
		return true;
	fs_remove_file(m_aTempPath);
	return false;
}

void CSafeFile::Abort()
{
	if(!m_File)
		return;
	// Closed before the removal, as Windows does not normally delete a file that is still open.
	io_close(m_File);
	m_File = nullptr;
	fs_remove_file(m_aTempPath);
}
