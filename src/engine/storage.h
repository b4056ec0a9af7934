#ifndef ENGINE_STORAGE_H
#define ENGINE_STORAGE_H

#include <base/system.h>
#include <engine/kernel.h>

// File access by relative name through an ordered list of search paths. Reads search
// the paths in order (TYPE_ALL) or use one path (its index); every write goes to the
// first path, the save path. Every operation refuses names with a ".." element.
class IStorage : public IInterface
{
public:
	enum
	{
		TYPE_SAVE = 0,
		TYPE_ALL = -1,
	};
	enum
	{
		KIND_BASIC = 0, // creates no folders
		KIND_SERVER = 1,
		KIND_CLIENT = 2,
	};

	// The callback gets the path index as its type; a non-zero result stops that path's listing.
	virtual void ListDirectory(int Type, const char *pPath, FS_LISTDIR_CALLBACK pfnCallback, void *pUser) = 0;
	// pBuffer, when given, receives the full path tried last, or "" on failure.
	virtual IOFILE OpenFile(const char *pFilename, int Flags, int Type, char *pBuffer = nullptr, int BufferSize = 0) = 0;
	// Searches pPath and its sub-folders (not those beginning with '.'), depth first; the
	// buffer receives the found file's path relative to the search path.
	virtual bool FindFile(const char *pFilename, const char *pPath, int Type, char *pBuffer, int BufferSize) = 0;
	// As FindFile, taking only a file with the given size and CRC, and the SHA-256 when one is given.
	virtual bool FindFileMatching(const char *pFilename, const char *pPath, int Type, const SHA256_SUM *pWantedSha256,
		unsigned WantedCrc, unsigned WantedSize, char *pBuffer, int BufferSize) = 0;
	// These three take only the index of an existing path as type.
	virtual bool RemoveFile(const char *pFilename, int Type) = 0;
	virtual bool RenameFile(const char *pOldFilename, const char *pNewFilename, int Type) = 0;
	virtual bool CreateFolder(const char *pFoldername, int Type) = 0;
	// False, and "", for an unknown path index, a refused name or a path that does not fit.
	virtual bool GetCompletePath(int Type, const char *pDir, char *pBuffer, int BufferSize) = 0;
	// Any output pointer may be null; false when the file cannot be opened.
	virtual bool CalculateHashes(const char *pFilename, int Type, SHA256_SUM *pSha256, unsigned *pCrc, unsigned *pSize) = 0;
};

// A storage ready for use, or null (after logging why) when it could not be set up.
IStorage *CreateStorage(const char *pApplicationName, int Kind, int NumArgs, const char **ppArguments);

#endif
