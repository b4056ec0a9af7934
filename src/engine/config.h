#ifndef ENGINE_CONFIG_H
#define ENGINE_CONFIG_H

#include "kernel.h"

// Resets, repairs and saves the configuration variables held in g_Config.
class IConfig : public IInterface
{
public:
	// Adds lines of its owner to a save through WriteLine.
	typedef void (*SAVECALLBACKFUNC)(IConfig *pConfig, void *pUserData);

	// FlagMask selects the variables Save may write.
	virtual void Init(int FlagMask) = 0;
	virtual void Reset() = 0;
	// Gives every empty text variable that has a non-empty default its default back.
	virtual void RestoreStrings() = 0;
	// Writes the variables that differ from their defaults; null means "settings.cfg".
	virtual void Save(const char *pFilename) = 0;
	virtual void RegisterCallback(SAVECALLBACKFUNC pfnFunc, void *pUserData) = 0;
	// Only while a save is in progress: the line and CR LF go to the file.
	virtual void WriteLine(const char *pLine) = 0;
};

IConfig *CreateConfig();

#endif
