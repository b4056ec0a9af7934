#ifndef ENGINE_CONSOLE_H
#define ENGINE_CONSOLE_H

#include "kernel.h"

#include <engine/shared/cmdflags.h>

// The console: the registry of every command and configuration variable, and the
// print path through which components report to the operator.
class IConsole : public IInterface
{
public:
	enum
	{
		PRINTLEVEL_STANDARD = 0,
		PRINTLEVEL_DETAIL,
		PRINTLEVEL_DEBUG,

		ACCESSLEVEL_ADMIN = 0,
		ACCESSLEVEL_MODERATOR,
		// Only an argument of the command listing.
		ACCESSLEVEL_USER,

		// Client ids of lines that come from a map rather than a person.
		CLIENTID_MAP_SETTINGS = -2,
		CLIENTID_MAP_CONFIG = -3,

		VICTIM_NONE = -3,
		VICTIM_ME = -2,
		VICTIM_ALL = -1,
	};

	// The parsed arguments of one statement.
	class IResult
	{
	protected:
		int m_NumArgs = 0;

	public:
		// -1 for the server itself, a client id, or one of the map client ids.
		int m_ClientID = -1;

		virtual ~IResult() = default;
		// 0, 0.0f or "" when Index is not below the argument count.
		virtual int GetInteger(unsigned Index) const = 0;
		virtual float GetFloat(unsigned Index) const = 0;
		virtual const char *GetString(unsigned Index) const = 0;
		virtual int GetVictim() const = 0;
		int NumArguments() const { return m_NumArgs; }
	};

	// The public face of a command.
	class CCommandInfo
	{
	protected:
		int m_AccessLevel = ACCESSLEVEL_ADMIN;

	public:
		const char *m_pName = nullptr;
		const char *m_pHelp = nullptr;
		const char *m_pParams = nullptr;

		virtual ~CCommandInfo() = default;
		// The next command in name order visible under FlagMask whose access
		// level is not below AccessLevel, or null.
		virtual const CCommandInfo *NextCommandInfo(int AccessLevel, int FlagMask) const = 0;
		int GetAccessLevel() const { return m_AccessLevel; }
	};

	typedef void (*FCommandCallback)(IResult *pResult, void *pUserData);
	// Wraps a command's callback; it decides whether and when to call pfnCallback(pResult, pCallbackUserData).
	typedef void (*FChainCommandCallback)(IResult *pResult, void *pUserData, FCommandCallback pfnCallback, void *pCallbackUserData);
	typedef void (*FPossibleCallback)(const char *pName, void *pUser);

	virtual const CCommandInfo *FirstCommandInfo(int AccessLevel, int FlagMask) const = 0;
	// Temporary commands exist only for a client's name completion; this server has none.
	virtual const CCommandInfo *GetCommandInfo(const char *pName, int FlagMask, bool Temp) = 0;
	// Calls pfnCallback with every visible command name that contains pStr, ignoring ASCII case.
	virtual void PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser) = 0;

	// Adds a command, or replaces the one of that name whose flags overlap Flags
	// (keeping its access level). The texts must outlive the console.
	virtual void Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp) = 0;
	virtual void Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser) = 0;

	virtual void Print(int Level, const char *pFrom, const char *pStr, bool Highlighted = false) = 0;
};

IConsole *CreateConsole(int FlagMask);

#endif
