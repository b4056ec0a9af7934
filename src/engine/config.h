#ifndef ENGINE_CONFIG_H
#define ENGINE_CONFIG_H

#include "kernel.h"

// Resets and repairs the configuration variables held in g_Config.
class IConfig : public IInterface
{
public:
	virtual void Init(int FlagMask) = 0;
	virtual void Reset() = 0;
	// Gives every empty text variable that has a non-empty default its default back.
	virtual void RestoreStrings() = 0;
};

IConfig *CreateConfig();

#endif
