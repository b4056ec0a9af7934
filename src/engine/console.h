#ifndef ENGINE_CONSOLE_H
#define ENGINE_CONSOLE_H

#include "kernel.h"
#include "storage.h"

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
	typedef void (*FPrintCallback)(const char *pLine, void *pUser, bool Highlighted);
	// Sees every statement about to run, except unobserved commands; a console
	// line argument comes masked.
	typedef void (*FCommandObserver)(int ClientID, int FlagMask, const char *pCommand, IResult *pResult, void *pUser);

	virtual const CCommandInfo *FirstCommandInfo(int AccessLevel, int FlagMask) const = 0;
	// Temporary commands exist only for a client's name completion; this server has none.
	virtual const CCommandInfo *GetCommandInfo(const char *pName, int FlagMask, bool Temp) = 0;
	// Calls pfnCallback with every visible command name that contains pStr, ignoring ASCII case.
	virtual void PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser) = 0;

	// How a "v" argument reaches the callback.
	enum EVictims
	{
		// "all" calls once for every client id, "me" is the caller, a negative number 0.
		VICTIMS_EXPANDED = 0,
		// One call: "all" and "me" stay VICTIM_ALL and VICTIM_ME, a negative number is VICTIM_NONE.
		VICTIMS_AS_GIVEN,
	};

	// Adds a command, or replaces the one of that name whose flags overlap Flags
	// (keeping its access level). The texts must outlive the console.
	virtual void Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp, EVictims Victims = VICTIMS_EXPANDED) = 0;
	virtual void Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser) = 0;

	// Runs the line for the stroke 1 and then for the stroke 0.
	virtual void ExecuteLine(const char *pStr, int ClientID = -1, bool InterpretSemicolons = true) = 0;
	virtual void ExecuteLineStroked(int Stroke, const char *pStr, int ClientID = -1, bool InterpretSemicolons = true) = 0;
	// ExecuteLine under another flag mask, restored afterwards.
	virtual void ExecuteLineMasked(const char *pStr, int FlagMask, int ClientID = -1, bool InterpretSemicolons = true) = 0;
	virtual void ExecuteFile(const char *pFilename, int ClientID = -1, bool LogFailure = false, int StorageType = IStorage::TYPE_ALL) = 0;
	// The line as a log may show it: split into statements as ExecuteLine splits
	// it, with the arguments of every unobserved command (the passwords) as "***",
	// the console line argument of a command that takes one masked in turn, and
	// control characters as spaces.
	virtual void MaskSecrets(const char *pStr, char *pBuf, int BufSize, bool InterpretSemicolons = true) const = 0;
	// The program's command-line words, without the program name.
	virtual void ParseArguments(int NumArgs, const char **ppArguments) = 0;
	// Every statement names a visible command and its arguments parse.
	virtual bool LineIsValid(const char *pStr) = 0;
	// While storing, commands carrying CMDFLAG_STORE are queued; switching it off runs the queue.
	virtual void StoreCommands(bool Store) = 0;

	virtual void Print(int Level, const char *pFrom, const char *pStr, bool Highlighted = false) = 0;
	// The slot index, or -1 when every slot is taken.
	virtual int RegisterPrintCallback(int OutputLevel, FPrintCallback pfnPrintCallback, void *pUser) = 0;
	virtual void SetPrintOutputLevel(int Index, int OutputLevel) = 0;
	// The callback gets no more lines; its index is not handed out again.
	virtual void RemovePrintCallback(int Index) = 0;
	virtual void SetCommandObserver(FCommandObserver pfnObserver, void *pUser) = 0;

	// Commands whose access level is below the console's do not run.
	virtual int AccessLevel() const = 0;
	virtual void SetAccessLevel(int AccessLevel) = 0;
	virtual int FlagMask() const = 0;
	virtual void SetFlagMask(int FlagMask) = 0;
	// True once a test command has run.
	virtual bool Cheated() const = 0;

	// Gives the game settings changed by a map's own settings their remembered values back.
	virtual void ResetGameSettings() = 0;
};

// Lends a console an access level and a flag mask for one scope; the old ones come
// back however the scope is left, so no rights leak into the next line.
class CConsoleRightsScope
{
	IConsole *m_pConsole;
	const int m_OldAccessLevel;
	const int m_OldFlagMask;

public:
	CConsoleRightsScope(IConsole *pConsole, int AccessLevel, int FlagMask) :
		m_pConsole(pConsole), m_OldAccessLevel(pConsole->AccessLevel()), m_OldFlagMask(pConsole->FlagMask())
	{
		m_pConsole->SetAccessLevel(AccessLevel);
		m_pConsole->SetFlagMask(FlagMask);
	}
	~CConsoleRightsScope()
	{
		m_pConsole->SetAccessLevel(m_OldAccessLevel);
		m_pConsole->SetFlagMask(m_OldFlagMask);
	}
	CConsoleRightsScope(const CConsoleRightsScope &) = delete;
	CConsoleRightsScope &operator=(const CConsoleRightsScope &) = delete;
};

IConsole *CreateConsole(int FlagMask);

#endif
