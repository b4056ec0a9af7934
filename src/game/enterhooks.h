#ifndef GAME_ENTERHOOKS_H
#define GAME_ENTERHOOKS_H

#include <engine/shared/testclient.h>

#include <string>

// The game's part of a test client's entering: its start info once the
// connection is ready, then the enter step when the server says it may; it
// notes the client id the server gave.
// Hooks that read game messages derive from it and pass every message on to
// its OnMessage.
class CEnterGameHooks : public ITestClientHooks
{
	std::string m_Name;
	std::string m_Clan;
	int m_Country = -1;

public:
	// -1 until the server names it.
	int m_LocalID = -1;

	explicit CEnterGameHooks(const char *pName = "wug", const char *pClan = "", int Country = -1) :
		m_Name(pName), m_Clan(pClan), m_Country(Country) {}

	// What the next start info carries.
	void SetStartInfo(const char *pName, const char *pClan, int Country);
	// Makes the client a client of this game that enters through these hooks:
	// the game's version words and the sizes of its fixed-size items, which
	// snapshot deltas leave out.
	void Attach(CTestClient *pClient);
	// A chat line to everyone.
	static void Say(CTestClient *pClient, const char *pLine);

	void OnConnectionReady(CTestClient *pClient) override;
	void OnMessage(CTestClient *pClient, int MsgID, bool System, CUnpacker *pUnpacker) override;
};

#endif
