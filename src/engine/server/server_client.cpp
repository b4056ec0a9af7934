#include "server.h"

#include <base/bytes.h>
#include <base/system.h>
#include <engine/shared/config.h>

// Client messages, the remote console and the map download. The server does
// not answer clients yet: their messages are dropped, no map is sent, and the
// remote console has no users.

void CServer::ProcessClientPacket(CNetChunk *)
{
}

void CServer::SendMap(int)
{
}

void CServer::UpdateClientRconCommands()
{
}

void CServer::LogoutRconClient()
{
}

void CServer::SendRconLineAuthed(const char *, void *, bool)
{
}

void CServer::ConchainModCommandUpdate(IConsole::IResult *pResult, void *, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
}

// Letters and digits that cannot be mistaken for one another.
static const char gs_aRconPasswordAlphabet[] = "ABCDEFGHKLMNPRSTUVWXYZabcdefghjkmnopqt23456789";
static const int RCON_PASSWORD_ALPHABET_SIZE = sizeof(gs_aRconPasswordAlphabet) - 1;
static const int RCON_PASSWORD_LENGTH = 6;
static_assert(RCON_PASSWORD_ALPHABET_SIZE == 46, "the alphabet has 46 characters");
static_assert(RCON_PASSWORD_ALPHABET_SIZE * RCON_PASSWORD_ALPHABET_SIZE >= 2048, "need at least 2048 possibilities for 2-character sequences");
static_assert(RCON_PASSWORD_LENGTH % 2 == 0, "need an even password length");

void CServer::GenerateRconPassword()
{
	// Each 11 random bits choose two characters.
	unsigned char aRandom[RCON_PASSWORD_LENGTH];
	secure_random_fill(aRandom, sizeof(aRandom));
	char aPassword[RCON_PASSWORD_LENGTH + 1];
	for(int i = 0; i < RCON_PASSWORD_LENGTH / 2; i++)
	{
		const unsigned Pick = bytes_le16_get(&aRandom[2 * i]) & 0x7FF;
		aPassword[2 * i] = gs_aRconPasswordAlphabet[Pick / RCON_PASSWORD_ALPHABET_SIZE];
		aPassword[2 * i + 1] = gs_aRconPasswordAlphabet[Pick % RCON_PASSWORD_ALPHABET_SIZE];
	}
	aPassword[RCON_PASSWORD_LENGTH] = 0;
	str_copy(g_Config.m_SvRconPassword, aPassword, sizeof(g_Config.m_SvRconPassword));
	m_GeneratedRconPassword = true;
}

void CServer::EnsureRconPassword()
{
	if(!m_RconPasswordSet)
		GenerateRconPassword();
}
