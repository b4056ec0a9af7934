// Console commands that act on players (kill, force-pause, race teams, mutes)
// and the test commands that try out a map with the caller's own wug.

#include "gamecontext.h"

#include "entities/character.h"
#include "player.h"

#include <base/net.h>
#include <base/str.h>
#include <game/teamscore.h>

#include <algorithm>
#include <cstdint>

namespace {

enum
{
	// These two are causes of death handed to KillCharacter, whereas the -1 below is a choice of
	// weapons for ModifyWeapons. They share one enum but not one meaning.
	WEAPON_SELF = -2,
	WEAPON_GAME = -3,
	// Shotgun, grenade and laser together.
	WEAPON_ALL = -1,
	TILE_SIZE = 32,
};

// Checks the range and nothing else. Whether somebody is in the slot is for HasPlayer or
// CharacterOf to tell.
bool IsClientID(int ClientID)
{
	return ClientID >= 0 && ClientID < CGameContext::MAX_CLIENTS;
}

// The victim as a client id, or -1 for "all", "me" and nobody.
int VictimID(const IConsole::IResult *pResult)
{
	const int Victim = pResult->GetVictim();
	return IsClientID(Victim) ? Victim : -1;
}

} // namespace

void CGameContext::RegisterModerationCommands()
{
	// A second call does nothing, so the commands are registered once per object however often
	// this runs.
	if(m_ModerationRegistered)
		return;
	m_ModerationRegistered = true;
	const int Server = CMDFLAG_SERVER;
	// Commands that try out the map carry the extra test flag; those that act on players for
	// moderation carry the server flag alone.
	const int Test = CMDFLAG_SERVER | CMDFLAG_TEST;
	// Handlers registered with this read the victim themselves: through VictimID, or in unmute as
	// a position in the mute list.
	const IConsole::EVictims AsGiven = IConsole::VICTIMS_AS_GIVEN;
	// The object is registered as user data and comes back to the static callbacks as pUserData,
	// which is how they reach the game context. It must therefore live as long as the commands can
	// be called.
	m_pConsole->Register("kill_pl", "v[id]", Server, ConKillPl, this, "Kills player v and announces the kill", AsGiven);
	m_pConsole->Register("totele", "i[number]", Test, ConTotele, this, "Teleports you to teleporter v");
	m_pConsole->Register("totelecp", "i[number]", Test, ConTotelecp, this, "Teleports you to checkpoint teleporter v");
	m_pConsole->Register("tele", "?i[id] ?i[id]", Test, ConTele, this, "Teleports player i (or you) to player i (or you to where you look at)");
	m_pConsole->Register("addweapon", "i[weapon-id]", Test, ConAddweapon, this, "Gives weapon with id i to you (all = -1, hammer = 0, gun = 1, shotgun = 2, grenade = 3, rifle = 4, ninja = 5)");
	m_pConsole->Register("removeweapon", "i[weapon-id]", Test, ConRemoveweapon, this, "removes weapon with id i from you (all = -1, hammer = 0, gun = 1, shotgun = 2, grenade = 3, rifle = 4, ninja = 5)");
	m_pConsole->Register("shotgun", "", Test, ConShotgun, this, "Gives a shotgun to you");
	m_pConsole->Register("grenade", "", Test, ConGrenade, this, "Gives a grenade launcher to you");
	m_pConsole->Register("rifle", "", Test, ConRifle, this, "Gives a rifle to you");
	m_pConsole->Register("jetpack", "", Test, ConJetpack, this, "Gives jetpack to you");
	m_pConsole->Register("weapons", "", Test, ConWeapons, this, "Gives all weapons to you");
	m_pConsole->Register("unshotgun", "", Test, ConUnshotgun, this, "Takes the shotgun from you");
	m_pConsole->Register("ungrenade", "", Test, ConUngrenade, this, "Takes the grenade launcher you");
	m_pConsole->Register("unrifle", "", Test, ConUnrifle, this, "Takes the rifle from you");
	m_pConsole->Register("unjetpack", "", Test, ConUnjetpack, this, "Takes the jetpack from you");
	m_pConsole->Register("unweapons", "", Test, ConUnweapons, this, "Takes all weapons from you");
	m_pConsole->Register("ninja", "", Test, ConNinja, this, "Makes you a ninja");
	m_pConsole->Register("super", "", Test, ConSuper, this, "Makes you super");
	m_pConsole->Register("unsuper", "", Test, ConUnsuper, this, "Removes super from you");
	m_pConsole->Register("unsolo", "", Test, ConUnsolo, this, "Puts you out of solo part");
	m_pConsole->Register("undeep", "", Test, ConUndeep, this, "Puts you out of deep freeze");
	m_pConsole->Register("left", "", Test, ConLeft, this, "Makes you move 1 tile left");
	m_pConsole->Register("right", "", Test, ConRight, this, "Makes you move 1 tile right");
	m_pConsole->Register("up", "", Test, ConUp, this, "Makes you move 1 tile up");
	m_pConsole->Register("down", "", Test, ConDown, this, "Makes you move 1 tile down");
	m_pConsole->Register("move", "i[x] i[y]", Test, ConMove, this, "Moves to the tile with x/y-number ii");
	m_pConsole->Register("move_raw", "i[x] i[y]", Test, ConMoveRaw, this, "Moves to the point with x/y-coordinates ii");
	m_pConsole->Register("force_pause", "v[id] i[seconds]", Server, ConForcePause, this, "Force i to pause for i seconds", AsGiven);
	// Shares its callback with force_pause; having no seconds argument is what tells the two
	// apart.
	m_pConsole->Register("force_unpause", "v[id]", Server, ConForcePause, this, "Set force-pause timer of i to 0.", AsGiven);
	m_pConsole->Register("set_team_frk", "v[id] ?i[team]", Server, ConSetTeamFrk, this, "Set fenrak team of a player", AsGiven);
	m_pConsole->Register("uninvite", "v[id] ?i[team]", Server, ConUninvite, this, "Uninvite player from team", AsGiven);
	m_pConsole->Register("mute", "", Server, ConMute, this, "");
	m_pConsole->Register("muteid", "v[id] i[seconds]", Server, ConMuteid, this, "", AsGiven);
	m_pConsole->Register("muteip", "s[ip] i[seconds]", Server, ConMuteip, this, "");
	m_pConsole->Register("unmute", "v[id]", Server, ConUnmute, this, "", AsGiven);
	m_pConsole->Register("mutes", "", Server, ConMutes, this, "");
	m_pConsole->Register("freezehammer", "v[id]", Test, ConFreezehammer, this, "Gives a player Freeze Hammer", AsGiven);
	m_pConsole->Register("unfreezehammer", "v[id]", Test, ConUnfreezehammer, this, "Removes Freeze Hammer from a player", AsGiven);
}

// Moves and teleports

// A huge offset would carry the wug to where positions no longer convert to
// whole numbers; no move needs to go farther than across the map.
static float ClampedOffset(int64_t Offset, int MapCells)
{
	// On a map 100 tiles wide the reach is 3200 units, so an offset of 200 tiles, 6400 units, is
	// cut to 3200, and -200 tiles to -3200.
	const int64_t Reach = (int64_t)MapCells * TILE_SIZE;
	return (float)std::clamp<int64_t>(Offset, -Reach, Reach);
}

// X and Y are offsets from where the character stands, also for "move" and "move_raw". They count
// tiles, or single units when Raw is set: 3 moves by 96 units or by 3.
void CGameContext::MoveCharacter(int ClientID, int X, int Y, bool Raw)
{
	CCharacter *pChr = CharacterOf(ClientID);
	if(!pChr)
		return;
	// The 64-bit scale makes the products below 64-bit too. A large console number times 32 would
	// overflow an int before it could be clamped.
	const int64_t Scale = Raw ? 1 : TILE_SIZE;
	const float OffsetX = ClampedOffset(X * Scale, m_Collision.GetWidth());
	const float OffsetY = ClampedOffset(Y * Scale, m_Collision.GetHeight());
	// Limits the step and not the place reached, so repeated moves can still add up to a position
	// outside the map.
	pChr->m_Phys.m_Pos.x += OffsetX;
	pChr->m_Phys.m_Pos.y += OffsetY;
	// A position reached by command must not count as a race, so the state is spoiled here as it
	// is after teleports and weapon changes.
	pChr->m_RaceState = CCharacter::RACE_SPOILED;
}

// Limits a position, unlike ClampedOffset, which limits a step. The range reaches one map size to
// both sides of the origin: for 100 by 50 tiles, x from -3200 to 3200 and y from -1600 to 1600.
vec2 CGameContext::ClampToMapReach(vec2 Pos) const
{
	const float ReachX = (float)m_Collision.GetWidth() * TILE_SIZE;
	const float ReachY = (float)m_Collision.GetHeight() * TILE_SIZE;
	return vec2(std::clamp(Pos.x, -ReachX, ReachX), std::clamp(Pos.y, -ReachY, ReachY));
}

void CGameContext::ConLeft(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->MoveCharacter(pResult->m_ClientID, -1, 0, false);
}

void CGameContext::ConRight(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->MoveCharacter(pResult->m_ClientID, 1, 0, false);
}

void CGameContext::ConUp(IConsole::IResult *pResult, void *pUserData)
{
	// The y axis points down, so up is the negative direction.
	static_cast<CGameContext *>(pUserData)->MoveCharacter(pResult->m_ClientID, 0, -1, false);
}

void CGameContext::ConDown(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->MoveCharacter(pResult->m_ClientID, 0, 1, false);
}

void CGameContext::ConMove(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->MoveCharacter(pResult->m_ClientID, pResult->GetInteger(0), pResult->GetInteger(1), false);
}

void CGameContext::ConMoveRaw(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->MoveCharacter(pResult->m_ClientID, pResult->GetInteger(0), pResult->GetInteger(1), true);
}

// Without arguments the caller goes to where it looks, with one to that
// player, with two the first player goes to the second.
void CGameContext::ConTele(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int NumArgs = pResult->NumArguments();
	// "tele 3 5" moves player 3 to player 5, "tele 5" moves the caller to player 5, and plain
	// "tele" makes the caller its own destination.
	const int Moved = NumArgs == 2 ? pResult->GetInteger(0) : pResult->m_ClientID;
	const int Destination = NumArgs == 2 ? pResult->GetInteger(1) : NumArgs == 1 ? pResult->GetInteger(0) : pResult->m_ClientID;
	CCharacter *pChr = pThis->CharacterOf(Moved);
	// The destination needs a live character as well, though it is the view position of its player
	// that is read below.
	if(!pChr || !pThis->CharacterOf(Destination))
		return;
	// Using the view position is what lets the caller be its own destination: it lands where it
	// looks. A view can lie far outside the map, hence the clamp.
	pChr->Teleport(pThis->ClampToMapReach(pThis->m_apPlayers[Destination]->m_ViewPos));
	pChr->m_RaceState = CCharacter::RACE_SPOILED;
}

// A map's settings may ask before the map has its controller.
void CGameContext::TeleportToExit(int ClientID, int Number, bool Checkpoint)
{
	// The lists are keyed by number - 1, so numbers below 1 name none.
	if(!m_pController || Number < 1)
		return;
	// Normal and checkpoint exits are kept in separate lists under the same numbering, so
	// teleporter 3 may exist in one and be missing from the other.
	const CTeleOuts &Exits = Checkpoint ? m_pController->m_CheckpointTeleExits : m_pController->m_TeleExits;
	const auto Found = Exits.find(Number - 1);
	// A number may be present with an empty list, and a random pick needs at least one exit to
	// choose from.
	if(Found == Exits.end() || Found->second.empty())
		return;
	// Several exits may share a number; one of them is drawn at random on each call.
	const vec2 Exit = Found->second[m_pController->m_Random.PickIndex(Found->second.size())];
	CCharacter *pChr = CharacterOf(ClientID);
	if(!pChr)
		return;
	pChr->Teleport(Exit);
	pChr->m_RaceState = CCharacter::RACE_SPOILED;
	// Stores the number as the caller gave it and not the list key: checkpoint 3 is looked up
	// under 2 but remembered as 3. Normal teleports leave the last checkpoint alone.
	if(Checkpoint)
		pChr->m_LastTeleCp = Number;
}

void CGameContext::ConTotele(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->TeleportToExit(pResult->m_ClientID, pResult->GetInteger(0), false);
}

void CGameContext::ConTotelecp(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->TeleportToExit(pResult->m_ClientID, pResult->GetInteger(0), true);
}

// Weapons and abilities of the caller's own wug

void CGameContext::ModifyWeapons(int ClientID, int Weapon, bool Remove)
{
	CCharacter *pChr = CharacterOf(ClientID);
	if(!pChr)
		return;
	// Accepts -1 for the group and 0 up to the last weapon. As the character is looked up first, a
	// caller without one gets no message about a wrong id.
	if(Weapon < WEAPON_ALL || Weapon >= CCharacter::NUM_WEAPONS)
	{
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "info", "invalid weapon id");
		return;
	}
	if(Weapon == WEAPON_ALL)
	{
		// The hammer, the gun and the ninja are not in the group, so "weapons" does not give them
		// and "unweapons" does not take them.
		for(const int Each : {CCharacter::WEAPON_SHOTGUN, CCharacter::WEAPON_GRENADE, CCharacter::WEAPON_LASER})
			pChr->GiveWeapon(Each, Remove);
	}
	else
		pChr->GiveWeapon(Weapon, Remove);
	// Taking a weapon spoils the race just as giving one does.
	pChr->m_RaceState = CCharacter::RACE_SPOILED;
}

void CGameContext::ConAddweapon(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, pResult->GetInteger(0), false);
}

void CGameContext::ConRemoveweapon(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, pResult->GetInteger(0), true);
}

void CGameContext::ConShotgun(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_SHOTGUN, false);
}

void CGameContext::ConGrenade(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_GRENADE, false);
}

void CGameContext::ConRifle(IConsole::IResult *pResult, void *pUserData)
{
	// What the console calls the rifle is the laser in the code.
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_LASER, false);
}

void CGameContext::ConWeapons(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, WEAPON_ALL, false);
}

void CGameContext::ConUnshotgun(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_SHOTGUN, true);
}

void CGameContext::ConUngrenade(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_GRENADE, true);
}

void CGameContext::ConUnrifle(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_LASER, true);
}

void CGameContext::ConUnweapons(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, WEAPON_ALL, true);
}

void CGameContext::ConNinja(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ModifyWeapons(pResult->m_ClientID, CCharacter::WEAPON_NINJA, false);
}

// The jetpack, solo and deep freeze leave the race as it is.
void CGameContext::ConJetpack(IConsole::IResult *pResult, void *pUserData)
{
	// A caller without a character gives null here, and the command then does nothing.
	if(CCharacter *pChr = static_cast<CGameContext *>(pUserData)->CallerCharacter(pResult))
		pChr->m_JetpackGun = true;
}

void CGameContext::ConUnjetpack(IConsole::IResult *pResult, void *pUserData)
{
	if(CCharacter *pChr = static_cast<CGameContext *>(pUserData)->CallerCharacter(pResult))
		pChr->m_JetpackGun = false;
}

void CGameContext::ConUnsolo(IConsole::IResult *pResult, void *pUserData)
{
	if(CCharacter *pChr = static_cast<CGameContext *>(pUserData)->CallerCharacter(pResult))
		pChr->SetSolo(false);
}

// A running freeze goes on.
void CGameContext::ConUndeep(IConsole::IResult *pResult, void *pUserData)
{
	if(CCharacter *pChr = static_cast<CGameContext *>(pUserData)->CallerCharacter(pResult))
		pChr->m_DeepFrozen = false;
}

void CGameContext::ConSuper(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	CCharacter *pChr = pThis->CallerCharacter(pResult);
	// A second "super" must stop here: it would otherwise save the super team as the team to go
	// back to, and "unsuper" could no longer lead out of it.
	if(!pChr || pChr->m_IsSuper)
		return;
	pChr->m_IsSuper = true;
	pChr->Unfreeze();
	// Has to be read before JoinTeam below changes the team.
	pChr->m_TeamBeforeSuper = pThis->RaceTeamOf(pResult->m_ClientID);
	pThis->m_pController->m_Teams.JoinTeam(pResult->m_ClientID, TEAM_SUPER);
	pChr->m_RaceState = CCharacter::RACE_SPOILED;
}

// Back to the team it came from, whatever that team did since.
void CGameContext::ConUnsuper(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	CCharacter *pChr = pThis->CallerCharacter(pResult);
	// The saved team is written by "super", so it is used just while that state is on.
	if(!pChr || !pChr->m_IsSuper)
		return;
	pChr->m_IsSuper = false;
	// The race stays spoiled: leaving super restores the team but not the race state.
	pThis->m_pController->m_Teams.ForceTeam(pResult->m_ClientID, pChr->m_TeamBeforeSuper);
}

// Victims that VictimID turned into -1 have no character, so "all", "me" and unknown ids end at
// the first check without a message.
void CGameContext::SetFreezeHammer(int ClientID, bool On)
{
	CCharacter *pChr = CharacterOf(ClientID);
	if(!pChr)
		return;
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), On ? "'%s' got freeze hammer!" : "'%s' lost freeze hammer!", m_pServer->ClientName(ClientID));
	// The -1 stands where a client id would go, because the news is not meant for the victim
	// alone.
	SendChatToClient(-1, aBuf);
	pChr->m_FreezeHammer = On;
}

void CGameContext::ConFreezehammer(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->SetFreezeHammer(VictimID(pResult), true);
}

void CGameContext::ConUnfreezehammer(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->SetFreezeHammer(VictimID(pResult), false);
}

// Acting on players

// Only a remote console's client can be named as the killer.
void CGameContext::ConKillPl(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Caller = pResult->m_ClientID;
	const int Victim = VictimID(pResult);
	// The caller is tested by range since its name is printed below, and lines run from a map's
	// settings carry special ids instead of a client's. The victim must be a player in its slot.
	if(!IsClientID(Caller) || !pThis->HasPlayer(Victim))
		return;
	pThis->m_apPlayers[Victim]->KillCharacter(WEAPON_GAME);
	char aBuf[512];
	str_format(aBuf, sizeof(aBuf), "%s was killed by %s", pThis->m_pServer->ClientName(Victim), pThis->m_pServer->ClientName(Caller));
	pThis->SendChatToClient(-1, aBuf);
}

// Without seconds, as "force_unpause" is, the force-pause ends now.
void CGameContext::ConForcePause(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Victim = VictimID(pResult);
	if(!pThis->HasPlayer(Victim))
		return;
	// Negative seconds become 0 and large ones the maximum. The cast is there because std::clamp
	// needs its three arguments to have one type.
	const int Seconds = pResult->NumArguments() == 2 ? std::clamp(pResult->GetInteger(1), 0, (int)MAX_FORCE_PAUSE_SECONDS) : 0;
	pThis->m_apPlayers[Victim]->ForcePause(Seconds);
}

// Moves the player past every joining rule; a race it runs in a team ends first.
void CGameContext::ConSetTeamFrk(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Victim = VictimID(pResult);
	const int Team = pResult->GetInteger(1);
	// Team numbers run from 0 to NUM_TEAMS - 1; anything else is dropped without a message.
	if(!pThis->HasPlayer(Victim) || Team < 0 || Team >= CRaceTeams::NUM_TEAMS)
		return;
	CRaceTeams &Teams = pThis->m_pController->m_Teams;
	CPlayer *pPlayer = pThis->m_apPlayers[Victim];
	// Team 0 is exempt, so a race run there goes on through the change. In another team the
	// character is killed first, while the player still belongs to the team whose race it was
	// running.
	if(pThis->RaceTeamOf(Victim) != 0 && Teams.RaceStateOf(pPlayer) == CCharacter::RACE_STARTED)
		pPlayer->KillCharacter(WEAPON_SELF);
	// ForceTeam is also what "unsuper" uses; "super" goes through JoinTeam instead.
	Teams.ForceTeam(Victim, Team);
}

void CGameContext::ConUninvite(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Victim = VictimID(pResult);
	// Asks for a valid id but not for a player, so an invitation can be withdrawn from a slot that
	// is empty. Without a controller there are no teams to ask.
	if(Victim >= 0 && pThis->m_pController)
		pThis->m_pController->m_Teams.SetInvited(pResult->GetInteger(1), Victim, false);
}

// Mutes

void CGameContext::ConMute(IConsole::IResult *, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", "Use either 'muteid <client_id> <seconds>' or 'muteip <ip> <seconds>'");
}

void CGameContext::ConMuteid(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Victim = VictimID(pResult);
	if(!pThis->HasPlayer(Victim))
	{
		pThis->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "muteid", "Client id not found.");
		return;
	}
	NETADDR Addr;
	// The mute is placed on the network address and not on the client id; the name is passed along
	// for the announcement.
	pThis->m_pServer->GetClientAddr(Victim, &Addr);
	// Zero or a negative time becomes one second, so this command cannot be used to lift a mute.
	pThis->MuteAndAnnounce(&Addr, std::clamp(pResult->GetInteger(1), 1, (int)MAX_MUTE_SECONDS), pThis->m_pServer->ClientName(Victim));
}

void CGameContext::ConMuteip(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	NETADDR Addr;
	// A result other than 0 means the text is no address, and Addr must not be used then.
	if(net_addr_parse(&Addr, pResult->GetString(0)) != 0)
	{
		pThis->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", "Invalid network address to mute");
		return;
	}
	// An address given by hand need not belong to a connected client, so there is no name to
	// announce and the mute is added directly.
	pThis->AddMute(&Addr, std::clamp(pResult->GetInteger(1), 1, (int)MAX_MUTE_SECONDS));
}

// The victim argument is an index into the list "mutes" shows.
void CGameContext::ConUnmute(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Index = pResult->GetVictim();
	if(Index < 0 || Index >= pThis->m_NumMutes)
		return;
	char aAddr[64];
	// The text is made first because the next statement overwrites this entry.
	net_addr_to_text(&pThis->m_aMutes[Index].m_Addr, aAddr, sizeof(aAddr), false);
	// The last mute fills the gap, which keeps the list dense but not in order. With four mutes,
	// removing number 1 makes number 3 the new number 1, so the list should be shown again before
	// the next "unmute".
	pThis->m_aMutes[Index] = pThis->m_aMutes[--pThis->m_NumMutes];
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "Unmuted %s", aAddr);
	pThis->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", aBuf);
}

void CGameContext::ListMutes() const
{
	if(m_NumMutes == 0)
	{
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", "There are no active mutes.");
		return;
	}
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", "Active mutes:");
	for(int i = 0; i < m_NumMutes; i++)
	{
		char aAddr[64];
		net_addr_to_text(&m_aMutes[i].m_Addr, aAddr, sizeof(aAddr), false);
		char aBuf[128];
		// The leading number is the index "unmute" expects. The time is in whole seconds, rounded
		// down: 520 ticks left at 50 per second show as 10, and less than a second shows as 0.
		str_format(aBuf, sizeof(aBuf), "%d: \"%s\", %d seconds left", i, aAddr, (m_aMutes[i].m_Expire - m_pServer->Tick()) / m_pServer->TickSpeed());
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", aBuf);
	}
}

void CGameContext::ConMutes(IConsole::IResult *, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ListMutes();
}
