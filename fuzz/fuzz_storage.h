#ifndef FUZZ_FUZZ_STORAGE_H
#define FUZZ_FUZZ_STORAGE_H

#include <base/system.h>
#include <engine/storage.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

// The one temporary folder of a fuzzing process and the input file the target
// writes into it; both are removed when the process ends.
inline std::string &FuzzFolder()
{
	static std::string s_Folder;
	return s_Folder;
}

inline std::string &FuzzInputName()
{
	static std::string s_Name;
	return s_Name;
}

inline void FuzzRemoveFolder()
{
	unlink((FuzzFolder() + "/" + FuzzInputName()).c_str());
	unlink((FuzzFolder() + "/storage.cfg").c_str());
	rmdir(FuzzFolder().c_str());
}

// A storage whose only search path is a fresh temporary folder.
inline IStorage *CreateFuzzStorage(const char *pInputName)
{
	char aFolder[] = "/tmp/qmfuzz-XXXXXX";
	if(!mkdtemp(aFolder))
		abort();
	FuzzFolder() = aFolder;
	FuzzInputName() = pInputName;
	atexit(FuzzRemoveFolder);
	IOFILE File = io_open((FuzzFolder() + "/storage.cfg").c_str(), IOFLAG_WRITE);
	const char aConfig[] = "add_path $APPDIR\n";
	io_write(File, aConfig, sizeof(aConfig) - 1);
	io_close(File);
	const std::string Program = FuzzFolder() + "/fuzz";
	const char *apArguments[] = {Program.c_str()};
	IStorage *pStorage = CreateStorage("Quillmoor", IStorage::KIND_BASIC, 1, apArguments);
	if(!pStorage)
		abort();
	return pStorage;
}

#endif
