#include "system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static FILE *io_file(IOFILE File)
{
	return (FILE *)File;
}

// Files

// The byte after the last '/' of the path.
static const char *io_last_component(const char *pPath)
{
	const char *pSlash = strrchr(pPath, '/');
	return pSlash ? pSlash + 1 : pPath;
}

// Opens a file descriptor only when it is a regular file: a folder, a device or a pipe
// is refused before it could be truncated or block the caller.
static int io_open_regular(const char *pPath, int OpenFlags, mode_t Mode)
{
	const int Fd = open(pPath, OpenFlags | O_NONBLOCK | O_CLOEXEC, Mode);
	if(Fd < 0)
		return -1;
	struct stat Stat;
	if(fstat(Fd, &Stat) != 0 || !S_ISREG(Stat.st_mode) || fcntl(Fd, F_SETFL, OpenFlags & O_APPEND) != 0)
	{
		close(Fd);
		return -1;
	}
	return Fd;
}

static IOFILE io_fdopen(int Fd, const char *pMode)
{
	if(Fd < 0)
		return nullptr;
	FILE *pFile = fdopen(Fd, pMode);
	if(!pFile)
		close(Fd);
	return (IOFILE)pFile;
}

// True when the folder of the path holds an entry whose name is exactly the last
// component, so that a file system that ignores letter case still behaves as one that does not.
static bool io_exact_name_exists(const char *pPath)
{
	const char *pName = io_last_component(pPath);
	const std::string Folder = pName == pPath ? std::string(".") : std::string(pPath, pName - pPath);
	DIR *pDir = opendir(Folder.c_str());
	if(!pDir)
		return false;
	bool Found = false;
	while(const dirent *pEntry = readdir(pDir))
	{
		if(strcmp(pEntry->d_name, pName) == 0)
		{
			Found = true;
			break;
		}
	}
	closedir(pDir);
	return Found;
}

IOFILE io_open_read_exact_case(const char *pPath)
{
	const int Length = str_length(pPath);
	if(Length == 0 || pPath[Length - 1] == '/' || pPath[Length - 1] == '\\')
		return nullptr;
	const int Fd = io_open_regular(pPath, O_RDONLY, 0);
	if(Fd < 0)
		return nullptr;
	if(!io_exact_name_exists(pPath))
	{
		close(Fd);
		return nullptr;
	}
	return io_fdopen(Fd, "rb");
}

static IOFILE io_open_for_writing(const char *pPath, bool Append, bool OwnerOnly)
{
	const int Fd = io_open_regular(pPath, O_WRONLY | O_CREAT | (Append ? O_APPEND : 0), OwnerOnly ? 0600 : 0666);
	if(Fd < 0)
		return nullptr;
	// Truncating only after the regular-file check keeps devices and pipes untouched.
	if((!Append && ftruncate(Fd, 0) != 0) || (OwnerOnly && fchmod(Fd, 0600) != 0))
	{
		close(Fd);
		return nullptr;
	}
	return io_fdopen(Fd, Append ? "ab" : "wb");
}

IOFILE io_open(const char *pPath, int Flags)
{
	const bool OwnerOnly = (Flags & IOFLAG_OWNER_ONLY) != 0;
	switch(Flags & ~IOFLAG_OWNER_ONLY)
	{
	case IOFLAG_READ: return io_open_read_exact_case(pPath);
	case IOFLAG_WRITE: return io_open_for_writing(pPath, false, OwnerOnly);
	case IOFLAG_APPEND: return io_open_for_writing(pPath, true, OwnerOnly);
	default: return nullptr;
	}
}

unsigned io_read(IOFILE File, void *pBuffer, unsigned Size)
{
	return (unsigned)fread(pBuffer, 1, Size, io_file(File));
}

unsigned io_write(IOFILE File, const void *pData, unsigned Size)
{
	return (unsigned)fwrite(pData, 1, Size, io_file(File));
}

unsigned io_write_newline(IOFILE File)
{
	return io_write(File, "\r\n", 2);
}

int64_t io_skip(IOFILE File, int64_t Size)
{
	return fseeko(io_file(File), Size, SEEK_CUR) == 0 ? Size : -1;
}

int io_seek(IOFILE File, int64_t Offset, int Origin)
{
	static const int s_aWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
	if(Origin < IOSEEK_START || Origin > IOSEEK_END)
		return -1;
	return fseeko(io_file(File), Offset, s_aWhence[Origin]);
}

int64_t io_tell(IOFILE File)
{
	return ftello(io_file(File));
}

int64_t io_length(IOFILE File)
{
	if(io_seek(File, 0, IOSEEK_END) != 0)
		return -1;
	const int64_t Length = io_tell(File);
	io_seek(File, 0, IOSEEK_START);
	return Length;
}

int io_flush(IOFILE File)
{
	return fflush(io_file(File)) == 0 ? 0 : -1;
}

int io_sync(IOFILE File)
{
	return io_flush(File) == 0 && fsync(fileno(io_file(File))) == 0 ? 0 : -1;
}

int io_close(IOFILE File)
{
	return fclose(io_file(File)) == 0 ? 0 : -1;
}

int io_push_back_byte(IOFILE File, int Byte)
{
	return ungetc(Byte, io_file(File)) == EOF ? 1 : 0;
}

IOFILE io_stdin()
{
	return (IOFILE)stdin;
}

IOFILE io_stdout()
{
	return (IOFILE)stdout;
}

IOFILE io_stderr()
{
	return (IOFILE)stderr;
}

// Directories

int fs_is_directory(const char *pPath)
{
	struct stat Stat;
	return stat(pPath, &Stat) == 0 && S_ISDIR(Stat.st_mode) ? 1 : 0;
}

int fs_make_dir(const char *pPath)
{
	if(mkdir(pPath, 0755) == 0)
		return 0;
	// Something else of that name is no folder to write into.
	return errno == EEXIST && fs_is_directory(pPath) ? 0 : -1;
}

int fs_make_dir_recursive(const char *pPath)
{
	char aBuffer[2048];
	if(str_length(pPath) >= (int)sizeof(aBuffer))
		return -1;
	str_copy(aBuffer, pPath, sizeof(aBuffer));
	for(char *p = aBuffer + 1; *p; p++)
	{
		if(*p != '/')
			continue;
		*p = 0;
		const int Result = fs_make_dir(aBuffer);
		*p = '/';
		if(Result != 0)
			return -1;
	}
	return fs_make_dir(aBuffer);
}

// "." and ".." first, then byte order.
static bool fs_entry_before(const std::string &A, const std::string &B)
{
	const int RankA = A == "." ? 0 : A == ".." ? 1 : 2;
	const int RankB = B == "." ? 0 : B == ".." ? 1 : 2;
	if(RankA != RankB)
		return RankA < RankB;
	return strcmp(A.c_str(), B.c_str()) < 0;
}

// A symbolic link is never reported as a folder, so recursive walks do not follow it.
static int fs_entry_is_dir(const char *pFolder, const dirent *pEntry)
{
	if(pEntry->d_type != DT_UNKNOWN)
		return pEntry->d_type == DT_DIR ? 1 : 0;
	const std::string Path = std::string(pFolder) + "/" + pEntry->d_name;
	struct stat Stat;
	return lstat(Path.c_str(), &Stat) == 0 && S_ISDIR(Stat.st_mode) ? 1 : 0;
}

void fs_list_dir(const char *pPath, FS_LISTDIR_CALLBACK pfnCallback, int Type, void *pUser)
{
	DIR *pDir = opendir(pPath);
	if(!pDir)
		return;
	struct CEntry
	{
		std::string m_Name;
		int m_IsDir;
	};
	std::vector<CEntry> vEntries;
	while(const dirent *pEntry = readdir(pDir))
		vEntries.push_back({pEntry->d_name, fs_entry_is_dir(pPath, pEntry)});
	// The folder is closed before any callback, so callbacks may list folders in turn.
	closedir(pDir);
	std::sort(vEntries.begin(), vEntries.end(), [](const CEntry &A, const CEntry &B) { return fs_entry_before(A.m_Name, B.m_Name); });
	for(const CEntry &Entry : vEntries)
		if(pfnCallback(Entry.m_Name.c_str(), Entry.m_IsDir, Type, pUser))
			return;
}

const char *fs_current_dir(char *pBuffer, int BufferSize)
{
	if(!pBuffer || BufferSize <= 0)
		return nullptr;
	return getcwd(pBuffer, BufferSize);
}

int fs_remove_file(const char *pPath)
{
	return unlink(pPath) == 0 ? 0 : 1;
}

int fs_rename(const char *pOldName, const char *pNewName)
{
	return rename(pOldName, pNewName) == 0 ? 0 : 1;
}

int fs_app_data_path(const char *pAppName, char *pBuffer, int BufferSize)
{
	const char *pXdg = getenv("XDG_DATA_HOME");
	const char *pHome = getenv("HOME");
	int Result;
	if(pXdg && pXdg[0])
		Result = str_format(pBuffer, BufferSize, "%s/%s", pXdg, pAppName);
	else if(pHome && pHome[0])
		Result = str_format(pBuffer, BufferSize, "%s/.local/share/%s", pHome, pAppName);
	else
		Result = -1;
	if(Result < 0)
	{
		// A cut path would name some other folder.
		if(BufferSize > 0)
			pBuffer[0] = 0;
		return -1;
	}
	return 0;
}

int fs_change_dir(const char *pPath)
{
	return fs_is_directory(pPath) && chdir(pPath) == 0 ? 0 : 1;
}

int fs_cut_to_parent(char *pPath)
{
	char *pCut = nullptr;
	for(char *p = pPath; *p; p++)
		if(*p == '/' || *p == '\\')
			pCut = p;
	if(!pCut)
		return 1;
	*pCut = 0;
	return 0;
}
