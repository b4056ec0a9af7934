#ifndef BASE_FS_H
#define BASE_FS_H

// Files and directories over the buffered streams of the runtime library.

#include <cstdint>

typedef struct IOINTERNAL *IOFILE;

enum
{
	IOFLAG_READ = 1,
	IOFLAG_WRITE = 2, // create or truncate
	IOFLAG_APPEND = 8,
	// With write or append: the file is created with mode 0600, and an existing
	// file that is opened gets mode 0600, because it may hold secrets.
	IOFLAG_OWNER_ONLY = 16,
};

enum
{
	IOSEEK_START = 0,
	IOSEEK_CUR = 1,
	IOSEEK_END = 2,
};

// Regular files only: a folder, device or pipe gives null. Exactly one of read, write
// or append; any other mode gives null.
IOFILE io_open(const char *pPath, int Flags);
// Opens only when the name on disk equals the last component byte for byte.
IOFILE io_open_read_exact_case(const char *pPath);
unsigned io_read(IOFILE File, void *pBuffer, unsigned Size);
unsigned io_write(IOFILE File, const void *pData, unsigned Size);
unsigned io_write_newline(IOFILE File);
// Size, or -1 when the position could not move.
int64_t io_skip(IOFILE File, int64_t Size);
// 0 on success; -1 for an unknown origin or a failed seek.
int io_seek(IOFILE File, int64_t Offset, int Origin);
int64_t io_tell(IOFILE File);
// Leaves the position at the start of the file.
int64_t io_length(IOFILE File);
// 0 on success, -1 when buffered data could not be written.
int io_flush(IOFILE File);
// Flushes and waits until the contents are on the disk: 0 on success, -1 otherwise.
int io_sync(IOFILE File);
int io_close(IOFILE File);
int io_push_back_byte(IOFILE File, int Byte);
IOFILE io_stdin();
IOFILE io_stdout();
IOFILE io_stderr();

typedef int (*FS_LISTDIR_CALLBACK)(const char *pName, int IsDir, int DirType, void *pUser);

// 0 when created or already a folder; -1 otherwise (also when a file has the name).
int fs_make_dir(const char *pPath);
int fs_make_dir_recursive(const char *pPath);
int fs_is_directory(const char *pPath);
// Entries come sorted by byte order of the name, "." and ".." first. A symbolic link
// is never reported as a folder, so recursive walks do not follow it.
void fs_list_dir(const char *pPath, FS_LISTDIR_CALLBACK pfnCallback, int Type, void *pUser);
const char *fs_current_dir(char *pBuffer, int BufferSize);
int fs_remove_file(const char *pPath);
int fs_rename(const char *pOldName, const char *pNewName);
// $XDG_DATA_HOME/<app>, else $HOME/.local/share/<app>; -1 when neither is set or the path does not fit.
int fs_app_data_path(const char *pAppName, char *pBuffer, int BufferSize);
int fs_change_dir(const char *pPath);
int fs_cut_to_parent(char *pPath);

#endif
