#ifndef ENGINE_SHARED_CONSOLE_H
#define ENGINE_SHARED_CONSOLE_H

#include <engine/console.h>

#include <memory>
#include <vector>

class CConsoleTextWriter;

class CConsole : public IConsole
{
public:
	enum
	{
		// A saved configuration line is at most this long, so every saved value reloads.
		CONSOLE_MAX_STR_LENGTH = 2047,
		MAX_PARTS = CONSOLE_MAX_STR_LENGTH / 2,
		MAX_VICTIM = 63,
		MAX_PRINT_CALLBACKS = 4,
		// Deeper nesting of executed files is refused, so a file reaching itself by another name ends.
		MAX_EXEC_DEPTH = 32,
		// Console lines inside console lines are masked this deep; deeper ones are hidden whole.
		MAX_MASK_DEPTH = 4,
	};

	class CCommand : public CCommandInfo
	{
	public:
		CCommand *m_pNext = nullptr;
		int m_Flags = 0;
		EVictims m_Victims = VICTIMS_EXPANDED;
		FCommandCallback m_pfnCallback = nullptr;
		void *m_pUserData = nullptr;

		const CCommandInfo *NextCommandInfo(int AccessLevel, int FlagMask) const override;
		void SetAccessLevel(int AccessLevel) { m_AccessLevel = AccessLevel; }
	};

	// What Chain puts between a command and its previous callback.
	struct CCommandChain
	{
		FChainCommandCallback m_pfnChainCallback;
		FCommandCallback m_pfnCallback;
		void *m_pCallbackUserData;
		void *m_pUserData;
	};

	class CResult : public IResult
	{
	public:
		// The statement text, split in place by NUL characters.
		char m_aStringStorage[CONSOLE_MAX_STR_LENGTH + 1];
		char *m_pArgsStart = m_aStringStorage;
		const char *m_pCommand = m_aStringStorage;
		const char *m_apArgs[MAX_PARTS];
		int m_Victim = VICTIM_NONE;

		CResult();
		// The copy's text pointers refer to its own storage.
		CResult(const CResult &Other);
		CResult &operator=(const CResult &Other);
		// false when every argument slot is taken.
		bool AddArgument(const char *pArg);

		int GetInteger(unsigned Index) const override;
		float GetFloat(unsigned Index) const override;
		const char *GetString(unsigned Index) const override;
		int GetVictim() const override { return m_Victim; }

		void ResetVictim() { m_Victim = VICTIM_NONE; }
		bool HasVictim() const { return m_Victim != VICTIM_NONE; }
		// Clamped to VICTIM_NONE .. MAX_VICTIM.
		void SetVictim(int Victim);
		// "me", "all" or a client id clamped to 0 .. MAX_VICTIM; as given, a
		// negative number is VICTIM_NONE.
		void SetVictim(const char *pVictim, EVictims Victims = VICTIMS_EXPANDED);
	};

	// A console with an empty registry; CreateConsole adds the built-ins and the variables.
	explicit CConsole(int FlagMask);
	~CConsole() override;
	CConsole(const CConsole &) = delete;
	CConsole &operator=(const CConsole &) = delete;

	// The built-in commands, then one command per configuration variable, in table order.
	void RegisterBuiltins();

	const CCommandInfo *FirstCommandInfo(int AccessLevel, int FlagMask) const override;
	const CCommandInfo *GetCommandInfo(const char *pName, int FlagMask, bool Temp) override;
	void PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser) override;

	void Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp, EVictims Victims = VICTIMS_EXPANDED) override;
	void Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser) override;

	void ExecuteLine(const char *pStr, int ClientID = -1, bool InterpretSemicolons = true) override;
	void ExecuteLineStroked(int Stroke, const char *pStr, int ClientID = -1, bool InterpretSemicolons = true) override;
	void ExecuteLineMasked(const char *pStr, int FlagMask, int ClientID = -1, bool InterpretSemicolons = true) override;
	void ExecuteFile(const char *pFilename, int ClientID = -1, bool LogFailure = false, int StorageType = IStorage::TYPE_ALL) override;
	void MaskSecrets(const char *pStr, char *pBuf, int BufSize, bool InterpretSemicolons = true) const override;
	void ParseArguments(int NumArgs, const char **ppArguments) override;
	bool LineIsValid(const char *pStr) override;
	void StoreCommands(bool Store) override;

	void Print(int Level, const char *pFrom, const char *pStr, bool Highlighted = false) override;
	int RegisterPrintCallback(int OutputLevel, FPrintCallback pfnPrintCallback, void *pUser) override;
	void SetPrintOutputLevel(int Index, int OutputLevel) override;
	void RemovePrintCallback(int Index) override;
	void SetCommandObserver(FCommandObserver pfnObserver, void *pUser) override;

	int AccessLevel() const override { return m_AccessLevel; }
	void SetAccessLevel(int AccessLevel) override;
	int FlagMask() const override { return m_FlagMask; }
	void SetFlagMask(int FlagMask) override { m_FlagMask = FlagMask; }
	bool Cheated() const override { return m_Cheated; }

	void ResetGameSettings() override;

	// The visible command of that name (ASCII case ignored), or null.
	CCommand *FindCommand(const char *pName, int FlagMask) const;
	// Shares a flag with the mask, and a test command only while sv_test_cmds is on.
	static bool IsVisible(const CCommand *pCommand, int FlagMask);
	// The first command from pCommand on that is visible and not below AccessLevel.
	static const CCommand *VisibleFrom(const CCommand *pCommand, int AccessLevel, int FlagMask);

	// Copies the statement (cut to CONSOLE_MAX_STR_LENGTH) and splits off the
	// command name; an empty name means the statement holds only whitespace.
	static void ParseStart(CResult *pResult, const char *pString, int Length);
	// Splits the argument text by the params format. 0 on success, 1 on failure.
	static int ParseArgs(CResult *pResult, const char *pFormat, EVictims Victims = VICTIMS_EXPANDED);
	// The params letter after the one at pFormat, past its help text.
	static const char *NextParam(const char *pFormat);

	// The callback of every chained command; its user data is a CCommandChain.
	static void ConChain(IResult *pResult, void *pUserData);

private:
	// The binding of a variable command to its field in g_Config.
	struct CIntVariableData
	{
		IConsole *m_pConsole;
		int *m_pVariable;
		int m_Min;
		int m_Max;
		// What the variable falls back to after a map's own settings changed it.
		int m_OldValue;
	};
	struct CStrVariableData
	{
		IConsole *m_pConsole;
		char *m_pStr;
		int m_MaxSize;
		std::unique_ptr<char[]> m_pOldValue;
		// A password: its value is never printed.
		bool m_Secret;
	};

	static void IntVariableCommand(IResult *pResult, void *pUserData);
	static void StrVariableCommand(IResult *pResult, void *pUserData);

	struct CPrintCallbackSlot
	{
		int m_OutputLevel;
		FPrintCallback m_pfnCallback;
		void *m_pUser;
	};

	struct CDeferredCommand
	{
		FCommandCallback m_pfnCallback;
		void *m_pUser;
		CResult m_Result;
	};

	// One file being executed, on the stack of its ExecuteFile call.
	struct CExecFileNode
	{
		const char *m_pFilename;
		const CExecFileNode *m_pPrev;
	};

	int m_FlagMask;
	int m_AccessLevel = ACCESSLEVEL_ADMIN;
	bool m_Cheated = false;
	bool m_StoreCommands = true;
	CCommand *m_pFirstCommand = nullptr;
	std::vector<std::unique_ptr<CCommandChain>> m_vpChains;
	std::vector<std::unique_ptr<CIntVariableData>> m_vpIntVariables;
	std::vector<std::unique_ptr<CStrVariableData>> m_vpStrVariables;
	std::vector<std::unique_ptr<CDeferredCommand>> m_vpDeferred;
	const CExecFileNode *m_pFirstExec = nullptr;
	int m_ExecDepth = 0;
	IStorage *m_pStorage = nullptr;
	CPrintCallbackSlot m_aPrintCallbacks[MAX_PRINT_CALLBACKS] = {};
	int m_NumPrintCallbacks = 0;
	FCommandObserver m_pfnObserver = nullptr;
	void *m_pObserverUser = nullptr;

	void AddCommandSorted(CCommand *pCommand);
	void RegisterIntVariable(const char *pName, int Flags, const char *pHelp, int *pVariable, int Default, int Min, int Max);
	void RegisterStrVariable(const char *pName, int Flags, const char *pHelp, char *pStr, int Size, const char *pDefault);

	void ExecuteStatement(int Stroke, CResult *pResult);
	// False (after telling why on the stroke 1) when the caller may not run the command.
	bool MayRun(int Stroke, const CCommand *pCommand, const CResult *pResult);
	void RunCommand(const CCommand *pCommand, CResult *pResult);
	void Observe(const CCommand *pCommand, CResult *pResult);
	bool IsExecuting(const char *pFilename) const;
	// The first command of this name, under any flags, that carries the flag.
	const CCommand *CommandWithFlag(const char *pName, int NameLength, int Flag) const;
	void MaskStatements(const char *pStr, bool InterpretSemicolons, int Depth, CConsoleTextWriter *pWriter) const;
	// A statement whose last argument is a console line, that line masked in turn.
	void MaskLineArgument(const CCommand *pCommand, const char *pStr, const char *pEnd, int Depth, CConsoleTextWriter *pWriter) const;
	void RunFile(const char *pFilename, int ClientID, bool LogFailure, int StorageType);

	// The variable behind a command, through its chains, or null when it is another kind of command.
	static CIntVariableData *IntVariableOf(const CCommand *pCommand);
	// The integer variable a toggle names, or null after telling why.
	CIntVariableData *ToggleTarget(const char *pName);
	// Sets the variable as a line would, so its clamps, chains and remembered value apply.
	void SetByLine(const char *pName, int Value);
	void ListCommands(int AccessLevel);

	static void ConEcho(IResult *pResult, void *pUserData);
	static void ConExec(IResult *pResult, void *pUserData);
	static void ConToggle(IResult *pResult, void *pUserData);
	static void ConToggleStroke(IResult *pResult, void *pUserData);
	static void ConAccessCommand(IResult *pResult, void *pUserData);
	static void ConAccessStatus(IResult *pResult, void *pUserData);
	static void ConCmdList(IResult *pResult, void *pUserData);
};

#endif
