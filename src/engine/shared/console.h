#ifndef ENGINE_SHARED_CONSOLE_H
#define ENGINE_SHARED_CONSOLE_H

#include <engine/console.h>

#include <memory>
#include <vector>

class CConsole : public IConsole
{
public:
	enum
	{
		CONSOLE_MAX_STR_LENGTH = 1024,
		MAX_PARTS = CONSOLE_MAX_STR_LENGTH / 2,
		MAX_VICTIM = 63,
	};

	class CCommand : public CCommandInfo
	{
	public:
		CCommand *m_pNext = nullptr;
		int m_Flags = 0;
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
		// The text pointers refer to the own storage, so a plain copy would dangle.
		CResult(const CResult &) = delete;
		CResult &operator=(const CResult &) = delete;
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
		// "me", "all" or a client id clamped to 0 .. MAX_VICTIM.
		void SetVictim(const char *pVictim);
	};

	explicit CConsole(int FlagMask);
	~CConsole() override;

	const CCommandInfo *FirstCommandInfo(int AccessLevel, int FlagMask) const override;
	const CCommandInfo *GetCommandInfo(const char *pName, int FlagMask, bool Temp) override;
	void PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser) override;

	void Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp) override;
	void Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser) override;

	void Print(int Level, const char *pFrom, const char *pStr, bool Highlighted = false) override;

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
	static int ParseArgs(CResult *pResult, const char *pFormat);
	// The params letter after the one at pFormat, past its help text.
	static const char *NextParam(const char *pFormat);

	// The callback of every chained command; its user data is a CCommandChain.
	static void ConChain(IResult *pResult, void *pUserData);

private:
	int m_FlagMask;
	CCommand *m_pFirstCommand = nullptr;
	std::vector<std::unique_ptr<CCommandChain>> m_vpChains;

	void AddCommandSorted(CCommand *pCommand);
};

#endif
