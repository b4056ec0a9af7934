/*
 * Tests the game context on a fake server, which keeps the messages, snapshot items and freed ids
 * that the game hands it, so that a test can read them back. A test builds a map, writes it to the
 * test storage and starts it by the steps of sv_map. It then runs console lines, steps ticks or
 * calls methods, and checks the log, the sent messages, the world and the files. What the server
 * and the log collect adds up over a test, so a test that counts clears them first or allows for
 * what came before. The tests that call Shutdown themselves clear m_Running straight after.
 */
#include "game_harness.h"
#include "test_helpers.h"

#include <base/bytes.h>
#include <base/str.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/shared/config.h>
#include <engine/shared/datafile.h>
#include <engine/shared/linereader.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/storage.h>
#include <game/generated/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One bit stands for one client id, so 64 set bits cover the ids 0 to 63. A mask for client 2
// alone is 1 << 2, as SmallEventsAndSounds uses it.
const uint64_t ALL_CLIENTS = ~(uint64_t)0;

// A character that notes the damage it takes. It lives on the heap, outside
// the characters' pool.
class CDamageNotingCharacter : public CCharacter
{
public:
	// Counts calls, not lost health: a hit that the base class turns down still counts.
	int m_NumHits = 0;
	// -1 means no hit so far, which keeps an untouched character apart from one hit for 0.
	int m_LastDamage = -1;

	using CCharacter::CCharacter;
	// An operator new declared here hides the one inherited, so a plain new expression works
	// without the pool's arguments. The two operators belong together: memory from the global heap
	// must go back to the global heap.
	static void *operator new(size_t Size) { return ::operator new(Size); }
	static void operator delete(void *pChr) { ::operator delete(pChr); }
	bool TakeDamage(vec2 Force, vec2 Source, int Damage, int From, int Weapon) override
	{
		// Noted before the base class runs, so the result of its own checks can't hide the call.
		// The real handling still follows, with unchanged arguments.
		m_NumHits++;
		m_LastDamage = Damage;
		return CCharacter::TakeDamage(Force, Source, Damage, From, Weapon);
	}
};

// The game context on a fake server, driven map by map and tick by tick.
class GameContext : public CGameContextFixture<CFakeServer>
{
protected:
	static std::string MapPath(const char *pName) { return std::string("maps/") + pName + ".map"; }

	// A failed ASSERT in a void helper like this leaves only the helper. The calling test goes on,
	// so its next checks may fail as a result of this one.
	void WriteMap(const CMapBuilder &Builder, const char *pName = "test")
	{
		ASSERT_TRUE(Builder.Save(m_pStorage.get(), MapPath(pName).c_str()));
	}

	// Written by length, so text with NUL bytes in it reaches the file whole.
	void WriteFile(const std::string &Path, const std::string &Bytes)
	{
		IOFILE File = m_pStorage->OpenFile(Path.c_str(), IOFLAG_WRITE, IStorage::TYPE_SAVE);
		ASSERT_TRUE(File);
		io_write(File, Bytes.data(), (unsigned)Bytes.size());
		io_close(File);
	}

	// A file that can't be opened reads as an empty string. ImportRefusals relies on that for its
	// missing map: the text before and after the import is then "" both times.
	std::string ReadFile(const std::string &Path) const
	{
		std::string Bytes;
		IOFILE File = m_pStorage->OpenFile(Path.c_str(), IOFLAG_READ, IStorage::TYPE_SAVE);
		if(!File)
			return Bytes;
		Bytes.resize(io_length(File));
		io_read(File, &Bytes[0], (unsigned)Bytes.size());
		io_close(File);
		return Bytes;
	}

	int NumTempMaps(const char *pName) const
	{
		// The match stops before the process id that ends the name, so copies left under another
		// id are counted too.
		const std::string Prefix = std::string(pName) + ".map.temp.";
		int Num = 0;
		for(const std::string &File : SaveFolderFiles(m_pStorage.get(), "maps"))
			Num += File.compare(0, Prefix.size(), Prefix) == 0;
		return Num;
	}

	// What the server does for sv_map: the import, the load and the map start.
	// Returns the path the server loaded, or "" when the load failed.
	std::string StartMap(const char *pName = "test")
	{
		// The import is given a path, yet the map's name is set here as well. The tests that call
		// ImportMapSettings directly set it first too, or have it from an earlier StartMap.
		str_copy(g_Config.m_SvMap, pName, sizeof(g_Config.m_SvMap));
		char aPath[IGameServer::MAP_PATH_SIZE];
		str_format(aPath, sizeof(aPath), "maps/%s.map", pName);
		// The import may put the path of a temporary copy into aPath. The load and the return
		// value must therefore use aPath as it is after this call; a caller sees from the result
		// whether a copy was made.
		m_pGame->ImportMapSettings(aPath, sizeof(aPath));
		if(!m_pMap->Load(aPath, m_pStorage.get()))
			return "";
		StartGame(0);
		return aPath;
	}

	void StartMap(const CMapBuilder &Builder)
	{
		// For tests without an import: the check on the next line also fails when the game loaded
		// a temporary copy. Tests with a maps/test.cfg write the map and call the other StartMap
		// themselves.
		WriteMap(Builder);
		ASSERT_EQ(StartMap(), "maps/test.map");
	}

	// The index of the first log line that ends with the text, -1 for none.
	int LineIndex(const char *pSystem, const char *pText) const
	{
		// Compares the tail of the line from the system's bracket on, so whatever the logger puts
		// in front doesn't matter. The size check must come first: for a line of 10 characters and
		// a wanted text of 12, the unsigned 10 - 12 would wrap to a huge position and compare
		// would throw.
		const std::string Wanted = std::string("[") + pSystem + "]: " + pText;
		const std::vector<std::string> vLines = m_Log.Lines();
		for(size_t i = 0; i < vLines.size(); i++)
			if(vLines[i].size() >= Wanted.size() && vLines[i].compare(vLines[i].size() - Wanted.size(), Wanted.size(), Wanted) == 0)
				return (int)i;
		return -1;
	}

	int CountLines(const char *pSystem, const char *pText) const
	{
		// The same match from the end as in LineIndex, but over the whole log, for tests that must
		// see a line exactly once or not at all.
		const std::string Wanted = std::string("[") + pSystem + "]: " + pText;
		int Num = 0;
		for(const std::string &Line : m_Log.Lines())
			Num += Line.size() >= Wanted.size() && Line.compare(Line.size() - Wanted.size(), Wanted.size(), Wanted) == 0;
		return Num;
	}

	// The first four fields are what the message itself says. m_To and m_Flags are how the server
	// was told to send it, where a m_To of -1 names no single client. m_TargetID and m_To can
	// differ, so tests check them apart.
	struct CChat
	{
		int m_Mode;
		int m_ClientID;
		int m_TargetID;
		std::string m_Text;
		int m_To;
		int m_Flags;
	};
	std::vector<CChat> ChatLines() const
	{
		std::vector<CChat> vLines;
		for(CFakeServer::CSentMsg Msg : Sent(NETMSGTYPE_SV_CHAT))
		{
			CUnpacker Unpacker;
			Unpacker.Reset(Msg.m_vData.data(), (int)Msg.m_vData.size());
			CNetMsg_Sv_Chat Chat;
			Chat.Unpack(&Unpacker);
			// The unpacked text points into the bytes of Msg, so it is copied into m_Text before
			// this pass of the loop ends.
			vLines.push_back({Chat.m_Mode, Chat.m_ClientID, Chat.m_TargetID, Chat.m_pMessage, Msg.m_ClientID, Msg.m_Flags});
		}
		return vLines;
	}

	std::vector<int> ItemTypes() const
	{
		std::vector<int> vTypes;
		for(const CFakeServer::CItem &Item : m_Server.m_vItems)
			vTypes.push_back(Item.m_Type);
		return vTypes;
	}

	CDamageNotingCharacter *AddCharacter(int ClientID, vec2 Pos, int Team)
	{
		// Puts a character straight into the world without a player or a spawn, so what a spawn
		// would set up is set by hand below. Callers keep the pointer only to look at it and don't
		// delete it; it is of no use once the world is cleared.
		CDamageNotingCharacter *pChr = new CDamageNotingCharacter(&m_pGame->m_World, ClientID, &m_pGame->m_pController->m_Teams.m_Core);
		// The entity and its physics each hold a position. Both must agree, or distance checks and
		// movement would start from different places.
		pChr->m_Pos = pChr->m_Phys.m_Pos = Pos;
		pChr->m_IsAlive = true;
		m_pGame->m_World.Insert(pChr);
		m_pGame->m_pController->m_Teams.m_Core.SetTeam(ClientID, Team);
		return pChr;
	}
};

CMapBuilder EmptyMap()
{
	// Six tiles wide, which is why the tests find the tile at x, y under the index y * 6 + x.
	return CMapBuilder(6, 4);
}

// Rewrites a map file with another info item and extra data blocks after its own.
void RewriteMapInfo(IStorage *pStorage, const char *pPath, int Settings, const std::vector<std::string> &vExtraBlocks)
{
	// Reads the whole map, adds its parts to a writer and then writes over the same path. The old
	// blocks go in first and in order, so their indices stay valid and the extra blocks follow
	// them: with one block in the file, the first extra one has index 1.
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.Open(pStorage, pPath, IStorage::TYPE_SAVE));
	CDataFileWriter Writer;
	for(int i = 0; i < Reader.NumItems(); i++)
	{
		int Type, Id;
		const void *pItem = Reader.GetItem(i, &Type, &Id);
		// The old info item is left out because a new one is added below; otherwise the file would
		// hold two of the type.
		if(Type != MAPITEMTYPE_INFO)
			Writer.AddItem(Type, Id, Reader.GetItemSize(i), pItem);
	}
	// Six little-endian integers of 4 bytes make the 24 bytes. Settings is the last, at byte 20,
	// where ReadMapSettings looks for it. It isn't checked against the number of blocks, so tests
	// can write an index that names none.
	unsigned char aInfo[24];
	const int32_t aFields[] = {1, -1, -1, -1, -1, Settings};
	for(int i = 0; i < 6; i++)
		bytes_le32_put(&aInfo[i * 4], (uint32_t)aFields[i]);
	Writer.AddItem(MAPITEMTYPE_INFO, 0, sizeof(aInfo), aInfo);
	for(int i = 0; i < Reader.NumData(); i++)
		Writer.AddData(Reader.GetDataSize(i), Reader.GetData(i));
	for(const std::string &Block : vExtraBlocks)
		Writer.AddData((int)Block.size(), Block.data());
	// The reader is done with the file here, before the writer opens the same path and replaces
	// it.
	Reader.Close();
	ASSERT_TRUE(Writer.OpenFile(pStorage, pPath));
	ASSERT_EQ(Writer.Finish(), 0);
}

// The settings field of the map's info item and the block it names.
struct CMapSettings
{
	// Filled even when the map has no usable info item; the other two fields then keep their
	// defaults.
	int m_NumData = 0;
	int m_Settings = -1;
	std::string m_Block;
};
CMapSettings ReadMapSettings(IStorage *pStorage, const char *pPath)
{
	CMapSettings Result;
	CDataFileReader Reader;
	EXPECT_TRUE(Reader.Open(pStorage, pPath, IStorage::TYPE_SAVE)) << pPath;
	Result.m_NumData = Reader.NumData();
	const int Index = Reader.FindItemIndex(MAPITEMTYPE_INFO, 0);
	// An item shorter than 24 bytes ends before the settings field at bytes 20 to 23, so it counts
	// as a map without settings.
	if(Index < 0 || Reader.GetItemSize(Index) < 24)
		return Result;
	Result.m_Settings = (int)bytes_le32_get(static_cast<const unsigned char *>(Reader.GetItem(Index, nullptr, nullptr)) + 20);
	const char *pData = static_cast<const char *>(Reader.GetData(Result.m_Settings));
	// The block is taken with its stored size, so the NUL after each line is kept and tests can
	// compare the exact bytes.
	if(pData)
		Result.m_Block.assign(pData, Reader.GetDataSize(Result.m_Settings));
	return Result;
}

} // namespace

// Life cycle

TEST_F(GameContext, ClientsAreReadyFromTheirStartInfoUntilTheyLeaveOrTheMapChanges)
{
	StartMap(EmptyMap());
	EXPECT_FALSE(m_pGame->IsClientReady(3));
	EXPECT_FALSE(m_pGame->IsClientPlayer(3));
	EXPECT_FALSE(m_pGame->IsClientSpectator(3));
	m_pGame->ClientConnected(3, false);
	// Being connected is not enough; the start info below is what makes the client ready.
	EXPECT_FALSE(m_pGame->IsClientReady(3));
	SendStartInfo(3);
	EXPECT_TRUE(m_pGame->IsClientReady(3));
	// The same map again counts as a map change: the client loses its readiness and has to connect
	// and send its start info once more.
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_FALSE(m_pGame->IsClientReady(3));
	EXPECT_FALSE(m_pGame->IsClientPlayer(3));
	m_pGame->ClientConnected(3, false);
	SendStartInfo(3);
	m_pGame->ClientDropped(3, "bye");
	EXPECT_FALSE(m_pGame->IsClientReady(3));
	EXPECT_FALSE(m_pGame->IsClientPlayer(3));
	EXPECT_FALSE(m_pGame->IsClientSpectator(3));
}

TEST_F(GameContext, ShutdownLeavesNothingForTheFinalDestruction)
{
	StartMap(EmptyMap());
	AddCharacter(1, vec2(10.0f, 10.0f), 0);
	AddCharacter(2, vec2(20.0f, 10.0f), 0);
	m_pGame->Shutdown(true);
	m_Running = false;
	// One for each of the two characters. The count has to stay at 2 after the destructor below
	// has run, or something was released twice.
	EXPECT_EQ(m_Server.m_NumFreed, 2);
	EXPECT_EQ(m_pGame->m_World.FirstOfType(CEntityWorld::ENTTYPE_CHARACTER), nullptr);
	// Taken after the shutdown, so the last check covers only what the destructor itself might
	// send.
	const size_t NumSent = m_Server.m_vSentMsgs.size();
	m_pGame.reset();
	EXPECT_EQ(m_Server.m_NumFreed, 2);
	EXPECT_EQ(m_Server.m_vSentMsgs.size(), NumSent);
}

TEST_F(GameContext, ChatCommandOutputGoesToItsCaller)
{
	// The id exists before any map is started. It must outlive two map starts unchanged, which
	// shows that the callback is not registered again with each map.
	const int CallbackId = m_pGame->m_ChatPrintCallbackId;
	EXPECT_GE(CallbackId, 0);
	StartMap(EmptyMap());
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_EQ(m_pGame->m_ChatPrintCallbackId, CallbackId);
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "test", "nobody asked");
	EXPECT_TRUE(ChatLines().empty());
	// The caller's id decides where printed lines go: with -1 the line above reached no chat, with
	// 6 the next one goes to client 6 alone. It is set back to -1 so that later output has no
	// receiver.
	m_pGame->m_ChatCommandCaller = 6;
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "test", "the answer");
	m_pGame->m_ChatCommandCaller = -1;
	const std::vector<CChat> vLines = ChatLines();
	ASSERT_EQ(vLines.size(), 1u);
	EXPECT_EQ(vLines[0].m_Text, "the answer");
	EXPECT_EQ(vLines[0].m_To, 6);
	EXPECT_EQ(vLines[0].m_TargetID, 6);
	EXPECT_EQ(vLines[0].m_ClientID, -1);
}

TEST_F(GameContext, GameTypeAndVersions)
{
	// The name is still empty here and is there once a map has started.
	EXPECT_STREQ(m_pGame->GameTypeName(), "");
	StartMap(EmptyMap());
	EXPECT_STREQ(m_pGame->GameTypeName(), "Veltrani");
	EXPECT_STREQ(m_pGame->VersionString(), "0.7.3, 0.9");
	EXPECT_STREQ(m_pGame->NetVersionString(), "0.7 802f1be60a05665f");
	EXPECT_EQ(m_pGame->PlayerJetpackValue(), 0.0f);
	// Set after the first start and checked after the next, when the name is built anew.
	g_Config.m_SvTestCmds = 1;
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_STREQ(m_pGame->GameTypeName(), "TestVeltrani");
}

TEST_F(GameContext, EveryMapGetsItsOwnGameUuid)
{
	StartMap(EmptyMap());
	const CUuid First = m_pGame->GameUuid();
	ASSERT_EQ(StartMap(), "maps/test.map");
	// The same file started twice still counts as two games. The check below also rules out an id
	// that was never filled in.
	EXPECT_NE(m_pGame->GameUuid(), First);
	EXPECT_NE(m_pGame->GameUuid(), CUuid{});
}

TEST_F(GameContext, MapLayerTilesChangeSettingsOncePerLayer)
{
	CMapBuilder Builder = EmptyMap();
	Builder.SetTile(2, 1, 72);
	Builder.SetCell(MAPLAYER_FRONT, 2, 1, {72});
	Builder.SetTile(3, 1, 74);
	Builder.SetCell(MAPLAYER_FRONT, 4, 1, {75});
	Builder.SetTile(5, 1, 73);
	Builder.SetCell(MAPLAYER_FRONT, 1, 2, {71});
	StartMap(Builder);

	// Tile 72 lies in both layers, so its line must appear for each of them. Front has to be
	// greater than Game, which shows that the game layer is scanned first and also rules out the
	// -1 of a missing line.
	const int Game = LineIndex("game layer", "found no collision tile");
	const int Front = LineIndex("front layer", "found no collision tile");
	EXPECT_GE(Game, 0);
	EXPECT_GT(Front, Game);
	EXPECT_EQ(CountLines("game layer", "found no weapons hitting others tile"), 1);
	EXPECT_EQ(CountLines("front layer", "found no player hooking tile"), 1);
	EXPECT_EQ(CountLines("game layer", "found unlimited hook time tile"), 1);
	EXPECT_EQ(CountLines("front layer", "found old laser tile"), 1);
	EXPECT_FALSE(m_pGame->PlayerCollisionOn());
	EXPECT_FALSE(m_pGame->PlayerHookingOn());
	EXPECT_EQ(g_Config.m_SvHit, 0);
	EXPECT_EQ(g_Config.m_SvEndlessDrag, 1);
	EXPECT_EQ(g_Config.m_SvOldLaser, 1);
}

TEST_F(GameContext, TwoMapsKeepTheGlobalTuningAndDropTheZones)
{
	StartMap(EmptyMap());
	// Keeps the global tuning over the next map start; the second half of the test sets it to 1
	// and sees gravity return to 50.
	g_Config.m_SvTuneReset = 0;
	Execute("tune gravity 0.8; tune gun_speed 2000; tune_zone 3 gravity 2; tune_zone_enter 3 hello; tune_zone_leave 3 bye");
	ASSERT_EQ(StartMap(), "maps/test.map");
	// Values are stored in hundredths, so 0.8 is kept as 80 and a gun speed of 1400 as 140000.
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 80);
	// The weapon values come back at every map start.
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_GunSpeed.Stored(), 140000);
	// The zone's gravity was set to 2, stored as 200, and is back at 50: zones start afresh even
	// while the global tuning is kept.
	EXPECT_EQ(m_pGame->m_aZoneTuning[3].m_Gravity.Stored(), 50);
	EXPECT_EQ(m_pGame->m_aZoneTuning[3].m_GunSpeed.Stored(), 140000);
	EXPECT_STREQ(m_pGame->m_aaZoneEnterMsg[3], "");
	EXPECT_STREQ(m_pGame->m_aaZoneLeaveMsg[3], "");

	g_Config.m_SvTuneReset = 1;
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 50);
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_GunSpeed.Stored(), 140000);
}

TEST_F(GameContext, ConfigurationHooksAreChainedOnce)
{
	StartMap(EmptyMap());
	// Four starts in all by now. If each had chained the hook once more, the one command below
	// would send several messages.
	for(int i = 0; i < 3; i++)
		ASSERT_EQ(StartMap(), "maps/test.map");
	m_Server.m_vSentMsgs.clear();
	Execute("sv_motd hello");
	const std::vector<CFakeServer::CSentMsg> vMotds = Sent(NETMSGTYPE_SV_MOTD);
	ASSERT_EQ(vMotds.size(), 1u);
	EXPECT_EQ(vMotds[0].m_ClientID, -1);
	EXPECT_EQ(vMotds[0].m_Flags, IServer::MSGFLAG_VITAL);
	EXPECT_EQ(std::string((const char *)vMotds[0].m_vData.data()), "hello");

	Execute("sv_vote_kick_min 3");
	const std::vector<CFakeServer::CSentMsg> vSettings = Sent(NETMSGTYPE_SV_SERVERSETTINGS);
	ASSERT_EQ(vSettings.size(), 1u);
	// The second value is the 3 just set, so the message is built after the new value is in place.
	EXPECT_EQ(MsgInts(vSettings[0], 6), (std::vector<int>{1, 3, 1, 0, 0, 64}));
	// Reading a value sets nothing.
	Execute("sv_motd");
	EXPECT_EQ(Sent(NETMSGTYPE_SV_MOTD).size(), 1u);
}

TEST_F(GameContext, GameInfoCarriesTheLimitsAsTheyAreNow)
{
	StartMap(EmptyMap());
	// Set after the map start on purpose: the message must read the limits when it is sent, not
	// when the map began.
	Execute("sv_scorelimit 20; sv_timelimit 7");
	m_pGame->m_pController->SendGameInfo(4);
	const std::vector<CFakeServer::CSentMsg> vInfos = Sent(NETMSGTYPE_SV_GAMEINFO);
	ASSERT_EQ(vInfos.size(), 1u);
	EXPECT_EQ(vInfos[0].m_ClientID, 4);
	EXPECT_EQ(vInfos[0].m_Flags, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD);
	EXPECT_EQ(MsgInts(vInfos[0], 5), (std::vector<int>{0, 20, 7, 0, 0}));
}

TEST_F(GameContext, SoloServerTurnsPlayerInteractionOff)
{
	// Must be set before the start, which then changes the other settings and the tuning.
	g_Config.m_SvSoloServer = 1;
	StartMap(EmptyMap());
	EXPECT_EQ(g_Config.m_SvTeam, 3);
	EXPECT_EQ(g_Config.m_SvShowOthersDefault, 1);
	EXPECT_FALSE(m_pGame->PlayerCollisionOn());
	EXPECT_FALSE(m_pGame->PlayerHookingOn());
	// Looks at the zones' own tuning as well, since turning the global values off would leave a
	// player in a zone unaffected.
	EXPECT_EQ(m_pGame->m_aZoneTuning[255].m_PlayerCollision.Stored(), 0);
	EXPECT_EQ(m_pGame->m_aZoneTuning[1].m_PlayerHooking.Stored(), 0);
}

TEST_F(GameContext, PlayerSlotsStayWithinTheServersClients)
{
	g_Config.m_SvPlayerSlots = 64;
	m_Server.m_MaxClients = 16;
	StartMap(EmptyMap());
	// The map start lowers 64 to the 16 clients the server takes. The command below has to meet
	// the same limit at once, without another start.
	EXPECT_EQ(g_Config.m_SvPlayerSlots, 16);
	Execute("sv_player_slots 40");
	EXPECT_EQ(g_Config.m_SvPlayerSlots, 16);
}

TEST_F(GameContext, OldTeleporterSettingsReachTheCollision)
{
	CMapBuilder Builder = EmptyMap();
	Builder.SetCell(MAPLAYER_TELE, 3, 1, {1, 26});
	StartMap(Builder);
	const auto TeleNumberOnShot = [&]() {
		int TeleNr = 0;
		// The shot runs along y = 48, the middle of row 1 with tiles of 32 units, from x = 16 to
		// 180. It crosses column 3, x = 96 to 128, where the teleporter stands. The number stays 0
		// when the shot passes it by.
		m_pGame->m_Collision.IntersectLineTeleWeapon(vec2(16.0f, 48.0f), vec2(180.0f, 48.0f), nullptr, nullptr, &TeleNr);
		return TeleNr;
	};
	EXPECT_EQ(TeleNumberOnShot(), 0);
	Execute("sv_old_teleport_weapons 1");
	// The changed setting reaches the collision with the next tick, so the check needs one.
	Tick();
	EXPECT_EQ(TeleNumberOnShot(), 1);

	// A map's own settings count from its start.
	Execute("sv_old_teleport_weapons 0");
	Builder.AddSetting("sv_old_teleport_weapons 1");
	WriteMap(Builder);
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_EQ(TeleNumberOnShot(), 1);
}

TEST_F(GameContext, TimedSwitchEndingNowSwitchesAtOnce)
{
	CMapBuilder Builder = EmptyMap();
	Builder.SetCell(MAPLAYER_SWITCH, 2, 2, {1, 22});
	StartMap(Builder);
	ASSERT_EQ(m_pGame->m_Collision.NumSwitchers(), 1);
	struct
	{
		int m_Type;
		// Added to the tick that is about to run: 0 ends the switch in that tick, 1 a tick later.
		int m_EndTickAhead;
		bool m_Status;
		int m_EndTick; // -1: as set
		int m_TypeAfter;
	} aRows[] = {
		{22, 0, false, 0, 25},
		{23, 0, true, 0, 24},
		{22, 1, true, -1, 22},
		{24, 0, true, -1, 24},
	};
	for(const auto &Row : aRows)
	{
		// A reference into the collision's own array, so the checks after Tick read what the game
		// wrote there.
		CSwitchState &State = m_pGame->m_Collision.SwitchStates()[1];
		// Tick moves the server one tick on, so the tick under test is the current one plus 1.
		const int Now = m_Server.m_CurrentGameTick + 1;
		// The rows for 22 and 23 start opposite to the state their end brings: 22 goes from true
		// to false, 23 from false to true. The rows that must not change start as true and stay
		// so.
		State.m_aStatus[5] = Row.m_Type != 23;
		State.m_aEndTick[5] = Now + Row.m_EndTickAhead;
		State.m_aType[5] = Row.m_Type;
		Tick();
		EXPECT_EQ(State.m_aStatus[5], Row.m_Status) << Row.m_Type << " " << Row.m_EndTickAhead;
		EXPECT_EQ(State.m_aEndTick[5], Row.m_EndTick < 0 ? Now + Row.m_EndTickAhead : Row.m_EndTick) << Row.m_Type;
		EXPECT_EQ(State.m_aType[5], Row.m_TypeAfter) << Row.m_Type;
	}
}

TEST_F(GameContext, SwitchesStartClosedWhenTheMapOpensThem)
{
	CMapBuilder Builder = EmptyMap();
	// A switch numbered 3 gives the map the switches 1 to 3. Of the numbers in the settings, 2 is
	// then in range, while 4 and -1 are not and must change nothing and log nothing.
	Builder.SetCell(MAPLAYER_SWITCH, 2, 2, {3, 22});
	Builder.AddSetting("switch_open 2");
	Builder.AddSetting("switch_open 4");
	Builder.AddSetting("switch_open -1");
	StartMap(Builder);
	const CSwitchState *pStates = m_pGame->m_Collision.SwitchStates();
	EXPECT_TRUE(pStates[1].m_Initial);
	EXPECT_FALSE(pStates[2].m_Initial);
	EXPECT_TRUE(pStates[3].m_Initial);
	EXPECT_EQ(CountLines("server", "switch 2 opened by default"), 1);
	EXPECT_EQ(CountLines("server", "switch 4 opened by default"), 0);
}

// Snapshots

TEST_F(GameContext, DemoGetsTheTuningOnlyWhenItDiffersFromTheDefaults)
{
	StartMap(EmptyMap());
	struct
	{
		bool m_Recording;
		int m_SnappingClient;
		int m_GunSpeed; // stored, -1: all defaults
		bool m_WantItem;
	} aRows[] = {
		{true, -1, -1, false},
		{true, -1, 140000, true},
		{false, -1, 140000, false},
		{true, 0, 140000, false},
	};
	for(const auto &Row : aRows)
	{
		m_Server.m_vItems.clear();
		m_Server.m_DemoRecording = Row.m_Recording;
		// Each row starts from plain default tuning, whose gun speed is 220000 and not the 140000
		// a map start sets. Storing 140000 is therefore a difference from the defaults, though it
		// is the game's usual value.
		m_pGame->m_GlobalTuning = CTuneParams();
		if(Row.m_GunSpeed >= 0)
			m_pGame->m_GlobalTuning.m_GunSpeed.SetStored(Row.m_GunSpeed);
		m_pGame->Snap(Row.m_SnappingClient);
		int NumItems = 0;
		for(const CFakeServer::CItem &Item : m_Server.m_vItems)
		{
			if(Item.m_Type != NETOBJTYPE_DE_TUNEPARAMS)
				continue;
			NumItems++;
			EXPECT_EQ(Item.m_ID, 0);
			// 128 bytes are 32 fields of 4 bytes. Field 17 carries the changed gun speed and field
			// 12 the untouched gravity, so the item holds the whole tuning and not just the
			// difference.
			ASSERT_EQ(Item.m_vData.size(), 128u);
			EXPECT_EQ((int)bytes_le32_get(&Item.m_vData[17 * 4]), 140000);
			EXPECT_EQ((int)bytes_le32_get(&Item.m_vData[12 * 4]), 50);
		}
		EXPECT_EQ(NumItems, Row.m_WantItem ? 1 : 0) << Row.m_Recording << " " << Row.m_SnappingClient << " " << Row.m_GunSpeed;
	}
}

TEST_F(GameContext, RefusedDemoTuningEndsTheSnapshot)
{
	StartMap(EmptyMap());
	m_Server.m_DemoRecording = true;
	m_pGame->CreateSpawnEvent(vec2(1.0f, 2.0f), ALL_CLIENTS);
	// The fake server now refuses this one item. The snapshot must stop there, so neither the game
	// data nor the waiting spawn event appears.
	m_Server.m_vRefusedItems.push_back({NETOBJTYPE_DE_TUNEPARAMS, 0});
	m_pGame->Snap(-1);
	EXPECT_TRUE(m_Server.m_vItems.empty());
	m_Server.m_vRefusedItems.clear();
	// The spawn event is still there after the failed snapshot, because Snap doesn't use events
	// up; only PostSnap below does.
	m_pGame->Snap(-1);
	EXPECT_EQ(ItemTypes(), (std::vector<int>{NETOBJTYPE_DE_TUNEPARAMS, NETOBJTYPE_GAMEDATA, NETOBJTYPE_DE_GAMEINFO, NETOBJTYPE_SPAWN}));
	m_pGame->PostSnap();
	m_Server.m_vItems.clear();
	m_pGame->Snap(-1);
	EXPECT_EQ(ItemTypes(), (std::vector<int>{NETOBJTYPE_DE_TUNEPARAMS, NETOBJTYPE_GAMEDATA, NETOBJTYPE_DE_GAMEINFO}))
		<< "the events are cleared after the snapshot pass";
}

// Votes

TEST_F(GameContext, VoteSecondsLeftComeFromTheServersClock)
{
	StartMap(EmptyMap());
	const int64_t Second = time_ticks_per_second();
	// A fixed clock at 1000 seconds, so each row's close time less 1000 is the time left: 1025
	// gives 25, and almost a second more still gives 25, as the rest is cut off.
	m_Server.m_Time = 1000 * Second;
	struct
	{
		int64_t m_CloseTime;
		// Kept within 0 and 60: a close time in the past, or one of 0 or less, gives 0, and 1100
		// gives 60 instead of 100. INT64_MAX shows that the limit applies before a huge difference
		// could be squeezed into an int.
		int m_Seconds;
	} aRows[] = {
		{0, 0},
		{-1, 0},
		{1025 * Second, 25},
		{1025 * Second + Second - 1, 25},
		{1000 * Second, 0},
		{995 * Second, 0},
		{1060 * Second, 60},
		{1100 * Second, 60},
		{INT64_MAX, 60},
	};
	for(const auto &Row : aRows)
	{
		m_pGame->m_VoteCloseTime = Row.m_CloseTime;
		EXPECT_EQ(m_pGame->VoteSecondsLeft(), Row.m_Seconds) << Row.m_CloseTime;
	}
}

// Map settings

TEST_F(GameContext, MapSettingsRunFromTheMapAndRefuseWhatAMapMayNotDo)
{
	CMapBuilder Builder = EmptyMap();
	Builder.AddSetting("tune gravity 0.8");
	Builder.AddSetting("tune_dump");
	StartMap(Builder);
	// Settings in the map run as part of its start. The tune line takes effect, while tune_dump is
	// refused although it stands in the same block.
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 80);
	EXPECT_TRUE(m_Log.HasMessage("tuning", "gravity changed to 0.80"));
	EXPECT_TRUE(m_Log.HasMessage("console", "Command 'tune_dump' cannot be executed from a map."));
}

TEST_F(GameContext, MapConfigFileRefusesWhatBelongsToTheMap)
{
	WriteMap(EmptyMap());
	// This name, with .map.cfg, is run as a config file next to the map. It is not imported like
	// maps/test.cfg, so no temporary copy may appear, and tuning is refused there because it
	// belongs to the map itself.
	WriteFile("maps/test.map.cfg", "tune gravity 0.8\nsv_hit 0\n");
	g_Config.m_SvFenrakTuneReset = 0;
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_TRUE(m_Log.HasMessage("console", "Command 'tune' cannot be executed from a non-map config file."));
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 50);
	EXPECT_EQ(NumTempMaps("test"), 0);
}

TEST_F(GameContext, SettingsIndexOutsideTheBlocksGivesNoSettings)
{
	WriteMap(EmptyMap());
	RewriteMapInfo(m_pStorage.get(), "maps/test.map", 7, {"a", "b"});
	// Makes sure the index 7 written above is really out of range: the map's own block and the two
	// extra ones have the indices 0 to 2.
	ASSERT_EQ(ReadMapSettings(m_pStorage.get(), "maps/test.map").m_NumData, 3);
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 50);

	// The import counts it as none: a new block after the others.
	WriteFile("maps/test.cfg", "tune gravity 0.8\n");
	const std::string Path = StartMap();
	ASSERT_NE(Path, "maps/test.map");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 80);
	// The copy made by StartMap is gone once the map has started, so the import is run again
	// without a load to have a copy to read.
	char aPath[IGameServer::MAP_PATH_SIZE] = "maps/test.map";
	m_pGame->ImportMapSettings(aPath, sizeof(aPath));
	const CMapSettings Settings = ReadMapSettings(m_pStorage.get(), aPath);
	// Three blocks were there, so the new one takes index 3 and makes them four. The unusable
	// index 7 is replaced, not filled.
	EXPECT_EQ(Settings.m_NumData, 4);
	EXPECT_EQ(Settings.m_Settings, 3);
	// The text has 16 characters and its NUL makes 17. The length has to be given, since a string
	// built from the literal alone would stop at the NUL.
	EXPECT_EQ(Settings.m_Block, std::string("tune gravity 0.8\0", 17));
}

// The tiles run as console lines first; the scan reads them afterwards all the same.
TEST_F(GameContext, SettingsNamingTheGameLayersTilesLeaveTheTilesLoaded)
{
	CMapBuilder Builder = EmptyMap();
	Builder.SetTile(4, 2, 72);
	WriteMap(Builder);
	// The empty map has a single data block, so index 0 names the tiles of the game layer as
	// settings text.
	RewriteMapInfo(m_pStorage.get(), "maps/test.map", 0, {});
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_TRUE(m_Log.HasMessage("game layer", "found no collision tile"));
	EXPECT_EQ(m_pGame->m_Collision.GameTileAt(2 * 6 + 4), 72);
}

TEST_F(GameContext, SettingsBlockWithoutFinalNulRunsItsLastLine)
{
	WriteMap(EmptyMap());
	// The number of blocks before the rewrite is the index that the first extra block will get.
	const int Index = ReadMapSettings(m_pStorage.get(), "maps/test.map").m_NumData;
	// 16 characters, a NUL and 17 more characters make 34 bytes, so the second line ends with the
	// block and has no NUL after it. The value 12 must arrive as 1200.
	RewriteMapInfo(m_pStorage.get(), "maps/test.map", Index, {std::string("tune gravity 0.8\0tune gun_speed 12", 34)});
	ASSERT_EQ(StartMap(), "maps/test.map");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 80);
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_GunSpeed.Stored(), 1200);
}

TEST_F(GameContext, ImportWritesTheSettingsIntoATemporaryCopy)
{
	CMapBuilder Builder = EmptyMap();
	Builder.SetTile(1, 1, 1);
	WriteMap(Builder);
	const std::string Original = ReadFile("maps/test.map");
	// One line ends in a carriage return and a newline, the other in nothing at all; both must
	// come through as clean commands.
	WriteFile("maps/test.cfg", "tune gravity 0.8\r\nsay \"hi there\"");
	const std::string Path = StartMap();
	const std::string Temp = "maps/test.map.temp." + std::to_string(proc_current_id());
	EXPECT_EQ(Path, Temp);
	EXPECT_TRUE(m_Log.HasMessage("mapchange", "imported settings"));
	EXPECT_TRUE(m_Log.HasMessage("tuning", "gravity changed to 0.80"));
	EXPECT_TRUE(m_Log.HasMessage("console", "Command 'say' cannot be executed from a map."));
	// The map keeps its file open, so its copy is gone once it started.
	EXPECT_EQ(NumTempMaps("test"), 0);
	// The import may write only to the copy, so the map file has to match byte for byte.
	EXPECT_EQ(ReadFile("maps/test.map"), Original);
	EXPECT_EQ(m_pGame->m_Collision.GameTileAt(1 * 6 + 1), 1);
}

TEST_F(GameContext, ImportLeavesAMapCarryingTheSettingsAsItIs)
{
	CMapBuilder Builder = EmptyMap();
	Builder.AddSetting("tune gravity 0.8");
	Builder.AddSetting("tune gun_speed 2000");
	WriteMap(Builder);
	WriteFile("maps/test.cfg", "tune gravity 0.8\ntune gun_speed 2000\n");
	// The lines of the file and the block carry the same settings, though one ends them with
	// newlines and the other with NULs. No copy is needed and the map is loaded under its own
	// name.
	EXPECT_EQ(StartMap(), "maps/test.map");
	EXPECT_FALSE(m_Log.HasMessage("mapchange", "imported settings"));
	EXPECT_EQ(NumTempMaps("test"), 0);
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_GunSpeed.Stored(), 200000);

	// Other settings replace the block in place.
	WriteFile("maps/test.cfg", "tune gravity 0.9\n");
	char aPath[IGameServer::MAP_PATH_SIZE] = "maps/test.map";
	m_pGame->ImportMapSettings(aPath, sizeof(aPath));
	const CMapSettings Old = ReadMapSettings(m_pStorage.get(), "maps/test.map");
	const CMapSettings New = ReadMapSettings(m_pStorage.get(), aPath);
	// The new text takes the place of the old block: the number of blocks and the index stay as
	// they were, so other items' references to blocks remain right.
	EXPECT_EQ(New.m_NumData, Old.m_NumData);
	EXPECT_EQ(New.m_Settings, Old.m_Settings);
	EXPECT_EQ(New.m_Block, std::string("tune gravity 0.9\0", 17));
}

TEST_F(GameContext, LongSettingsLinesEnterTheBlockInPieces)
{
	WriteMap(EmptyMap());
	// 5005 characters, chosen to be longer than one buffer of the line reader.
	const std::string Line = "echo " + std::string(5000, 'x');
	WriteFile("maps/test.cfg", Line + "\nsv_hit 1\n");
	str_copy(g_Config.m_SvMap, "test", sizeof(g_Config.m_SvMap));
	char aPath[IGameServer::MAP_PATH_SIZE] = "maps/test.map";
	// Only imported, not started, because the copy has to stay on disk for the check.
	m_pGame->ImportMapSettings(aPath, sizeof(aPath));
	const CMapSettings Settings = ReadMapSettings(m_pStorage.get(), aPath);
	// One byte of the buffer goes to the NUL, so a piece holds one character less than its size.
	// The expected block has two pieces, which is true only while 5005 lies above one piece and
	// within two.
	const int Piece = CLineReader::BUFFER_SIZE - 1;
	const std::string Wanted = Line.substr(0, Piece) + '\0' + Line.substr(Piece) + '\0' + "sv_hit 1" + '\0';
	// Compared through EXPECT_TRUE so that a failure prints the size and not thousands of
	// characters.
	EXPECT_TRUE(Settings.m_Block == Wanted) << Settings.m_Block.size() << " bytes";
}

TEST_F(GameContext, ImportRefusals)
{
	struct
	{
		const char *m_pName;
		bool m_WriteMap;
		bool m_BlockTemp;
		// The size the import is told, while the real buffer keeps its full length. For the short
		// map, "maps/short.map" and ".temp." already take 20 characters, which leaves no room for
		// the process id and the NUL.
		int m_PathSize;
		const char *m_pLog;
	} aRows[] = {
		{"missing", false, false, IGameServer::MAP_PATH_SIZE, "couldn't open 'maps/missing.map' to import its settings"},
		{"blocked", true, true, IGameServer::MAP_PATH_SIZE, nullptr},
		{"short", true, false, 20, "no room for the name of a temporary copy of 'maps/short.map'"},
	};
	for(const auto &Row : aRows)
	{
		const std::string MapFile = MapPath(Row.m_pName);
		if(Row.m_WriteMap)
		{
			WriteMap(EmptyMap(), Row.m_pName);
		}
		const std::string Original = ReadFile(MapFile);
		const std::string Temp = MapFile + ".temp." + std::to_string(proc_current_id());
		if(Row.m_BlockTemp)
		{
			// A folder under the very name of the copy keeps the import from opening a file there.
			ASSERT_TRUE(m_pStorage->CreateFolder(Temp.c_str(), IStorage::TYPE_SAVE));
		}
		WriteFile(std::string("maps/") + Row.m_pName + ".cfg", "tune gravity 0.8\n");
		str_copy(g_Config.m_SvMap, Row.m_pName, sizeof(g_Config.m_SvMap));
		char aPath[IGameServer::MAP_PATH_SIZE];
		str_copy(aPath, MapFile.c_str(), sizeof(aPath));
		m_pGame->ImportMapSettings(aPath, Row.m_PathSize);
		// A refused import must leave no trace: the path still names the map, no temporary map is
		// pending and the file is unchanged, so the caller can load the map without the settings.
		EXPECT_EQ(std::string(aPath), MapFile) << Row.m_pName;
		EXPECT_STREQ(m_pGame->m_aPendingTempMap, "") << Row.m_pName;
		EXPECT_EQ(ReadFile(MapFile), Original) << Row.m_pName;
		// This message holds the process id, which is known only at run time, so the row leaves it
		// null and it is put together here.
		const std::string Log = Row.m_pLog ? Row.m_pLog : "couldn't open '" + Temp + "' for writing";
		EXPECT_TRUE(m_Log.HasMessage("mapchange", Log.c_str())) << Log;
		EXPECT_FALSE(m_Log.HasMessage("mapchange", "imported settings")) << Row.m_pName;
	}
}

TEST_F(GameContext, FailedLoadLeavesOneTemporaryMapAtMost)
{
	WriteMap(EmptyMap());
	WriteFile("maps/test.cfg", "tune gravity 0.8\n");
	// Imports without a load, as when the load fails each time. The copies must not pile up, and
	// the successful start afterwards has to remove the last one.
	for(int i = 0; i < 3; i++)
	{
		char aPath[IGameServer::MAP_PATH_SIZE] = "maps/test.map";
		str_copy(g_Config.m_SvMap, "test", sizeof(g_Config.m_SvMap));
		m_pGame->ImportMapSettings(aPath, sizeof(aPath));
		EXPECT_EQ(NumTempMaps("test"), 1);
	}
	ASSERT_NE(StartMap(), "");
	EXPECT_EQ(NumTempMaps("test"), 0);
}

TEST_F(GameContext, LongMapNameLeavesTheMapIntact)
{
	// With "maps/" and ".map" the path is 127 characters long, or 128 bytes with its NUL. The
	// ending of the temporary copy goes beyond that, so the import needs more room than the map's
	// own path.
	const std::string Name(118, 'm');
	WriteMap(EmptyMap(), Name.c_str());
	const std::string Original = ReadFile(MapPath(Name.c_str()));
	WriteFile("maps/" + Name + ".cfg", "tune gravity 0.8\n");
	const std::string Path = StartMap(Name.c_str());
	EXPECT_EQ(Path, MapPath(Name.c_str()) + ".temp." + std::to_string(proc_current_id()));
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 80);
	EXPECT_EQ(ReadFile(MapPath(Name.c_str())), Original);
	EXPECT_EQ(NumTempMaps(Name.c_str()), 0);
}

// Tuning and commands

TEST_F(GameContext, TuneCommands)
{
	StartMap(EmptyMap());
	struct
	{
		const char *m_pLine;
		const char *m_pLog;
	} aRows[] = {
		{"tune gravity 0.8", "gravity changed to 0.80"},
		{"tune GRAVITY 0.25", "GRAVITY changed to 0.25"},
		{"tune nothing 1", "No such tuning parameter"},
		{"tune_zone 4 gravity 0.75", "gravity in zone 4 changed to 0.75"},
		{"tune_zone 4 nothing 1", "No such tuning parameter"},
		{"tune_zone_reset 4", "Tunezone 4 reset"},
		{"tune_zone_reset", "All Tunezones reset"},
		{"tune_reset", "Tuning reset"},
	};
	for(const auto &Row : aRows)
	{
		// Cleared for each row, because two rows expect the same text and the later one could
		// otherwise pass on the earlier one's output.
		m_Log.Clear();
		Execute(Row.m_pLine);
		EXPECT_TRUE(m_Log.HasMessage("tuning", Row.m_pLog)) << Row.m_pLine;
	}
}

TEST_F(GameContext, TuneValues)
{
	StartMap(EmptyMap());
	Execute("tune gravity 0.8");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 80);
	// A missing value counts as 0 and is stored; the command doesn't read the value back.
	Execute("tune gravity");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 0);
	Execute("tune_zone 3 gravity 0.8");
	EXPECT_EQ(m_pGame->m_aZoneTuning[3].m_Gravity.Stored(), 80);
	// Valid zones end at 255. Both lines are dropped, so nothing is written outside the zone array
	// and no change is logged.
	Execute("tune_zone 256 gravity 2; tune_zone -1 gravity 2");
	EXPECT_FALSE(m_Log.HasMessage("tuning", "gravity in zone 256 changed to 2.00"));
	Execute("tune_zone_reset 3");
	// The two resets differ: a zone reset gives the plain default of 220000, while tune_reset
	// below gives the global tuning the 140000 of a map start. Zone 4 was not touched and still
	// has the 140000.
	EXPECT_EQ(m_pGame->m_aZoneTuning[3].m_GunSpeed.Stored(), 220000);
	EXPECT_EQ(m_pGame->m_aZoneTuning[4].m_GunSpeed.Stored(), 140000);
	Execute("tune_reset");
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_Gravity.Stored(), 50);
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_GunSpeed.Stored(), 140000);
	EXPECT_EQ(m_pGame->m_GlobalTuning.m_ShotgunSpeeddiff.Stored(), 0);
}

TEST_F(GameContext, TuneDumpListsEveryValue)
{
	StartMap(EmptyMap());
	// The start may log tuning lines of its own, which would spoil the count of one line per
	// parameter.
	m_Log.Clear();
	Execute("tune_dump");
	int NumLines = 0;
	for(const std::string &Line : m_Log.Lines())
		NumLines += Line.find("[tuning]: ") != std::string::npos;
	EXPECT_EQ(NumLines, CTuneParams::NUM_PARAMS);
	EXPECT_TRUE(m_Log.HasMessage("tuning", "gun_speed 1400.00"));
	EXPECT_TRUE(m_Log.HasMessage("tuning", "gravity 0.50"));
	Execute("tune_zone_dump 7");
	EXPECT_TRUE(m_Log.HasMessage("tuning", "zone 7: gun_speed 1400.00"));
}

TEST_F(GameContext, ZoneMessagesAreCutAtAWholeCharacter)
{
	StartMap(EmptyMap());
	std::string Long;
	for(int i = 0; i < 200; i++)
		Long += "\xc3\xa9";
	Execute(("tune_zone_enter 9 \"" + Long + "\"").c_str());
	Execute("tune_zone_leave 9 bye; tune_zone_enter 300 lost");
	// Each character takes two bytes, so 254 bytes are 127 whole characters. One more byte would
	// keep half of the next one and leave broken UTF-8.
	EXPECT_EQ(std::string(m_pGame->m_aaZoneEnterMsg[9]), Long.substr(0, 254));
	EXPECT_STREQ(m_pGame->m_aaZoneLeaveMsg[9], "bye");
}

TEST_F(GameContext, TuningGoesToOneClientAsStoredValues)
{
	StartMap(EmptyMap());
	Execute("tune_zone 2 gravity 0.8");
	m_Server.m_vSentMsgs.clear();
	m_pGame->SendTuning(5, 2);
	// Zone 0 was not changed, so this client gets a gravity of 50 while the other gets the 80 of
	// zone 2.
	m_pGame->SendTuning(6, 0);
	const std::vector<CFakeServer::CSentMsg> vTunings = Sent(NETMSGTYPE_SV_TUNEPARAMS);
	ASSERT_EQ(vTunings.size(), 2u);
	EXPECT_EQ(vTunings[0].m_ClientID, 5);
	EXPECT_EQ(vTunings[0].m_Flags, IServer::MSGFLAG_VITAL);
	const std::vector<int> vZone = MsgInts(vTunings[0], CTuneParams::NUM_PARAMS);
	EXPECT_EQ(vZone[CTuneParams::PARAM_Gravity], 80);
	EXPECT_EQ(vZone[CTuneParams::PARAM_GunSpeed], 140000);
	EXPECT_EQ(MsgInts(vTunings[1], CTuneParams::NUM_PARAMS)[CTuneParams::PARAM_Gravity], 50);
}

TEST_F(GameContext, ChatAndBroadcastCommands)
{
	StartMap(EmptyMap());
	Execute("say hello");
	Execute("set_team_all 1");
	// A negative team is brought into range and counts as the spectators, while the client id 70
	// below is out of range and adds no chat line. That is why four commands give three lines.
	Execute("set_team_all -5");
	Execute("set_team 70 0");
	const std::vector<CChat> vLines = ChatLines();
	ASSERT_EQ(vLines.size(), 3u);
	const struct
	{
		const char *m_pText;
		int m_TargetID;
	} aWanted[] = {{"hello", -1}, {"All players were moved to the game", -1}, {"All players were moved to the spectators", -1}};
	for(size_t i = 0; i < vLines.size(); i++)
	{
		EXPECT_EQ(vLines[i].m_Mode, 1);
		EXPECT_EQ(vLines[i].m_ClientID, -1);
		EXPECT_EQ(vLines[i].m_TargetID, aWanted[i].m_TargetID);
		EXPECT_EQ(vLines[i].m_Text, aWanted[i].m_pText);
		EXPECT_EQ(vLines[i].m_To, -1);
		EXPECT_EQ(vLines[i].m_Flags, IServer::MSGFLAG_VITAL);
	}
	EXPECT_TRUE(m_Log.HasMessage("chat", "*** hello"));

	Execute("broadcast  be quick ");
	const std::vector<CFakeServer::CSentMsg> vBroadcasts = Sent(NETMSGTYPE_SV_BROADCAST);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	EXPECT_EQ(vBroadcasts[0].m_ClientID, -1);
	// The spaces around the text are gone, but the one inside it stays.
	EXPECT_EQ(std::string((const char *)vBroadcasts[0].m_vData.data()), "be quick");
}

TEST_F(GameContext, ChatSenders)
{
	StartMap(EmptyMap());
	m_pGame->SendChatToClient(7, "only you");
	m_pGame->SendChat(-1, CGameContext::CHAT_TEAM, -1, "team");
	m_pGame->SendChat(-1, CGameContext::CHAT_WHISPER, 4, "psst");
	const std::vector<CChat> vLines = ChatLines();
	// Three calls make four messages, as a whisper goes to its sender, here -1, and to its target.
	ASSERT_EQ(vLines.size(), 4u);
	EXPECT_EQ(vLines[0].m_To, 7);
	EXPECT_EQ(vLines[0].m_TargetID, 7);
	EXPECT_EQ(vLines[0].m_Mode, 1);
	// Team chat reaches the demo only while nobody has a player.
	EXPECT_EQ(vLines[1].m_Mode, 2);
	// NOSEND keeps the message from the clients, so it is only recorded.
	EXPECT_EQ(vLines[1].m_Flags, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NOSEND);
	EXPECT_EQ(vLines[2].m_To, -1);
	EXPECT_EQ(vLines[3].m_To, 4);
	EXPECT_EQ(vLines[3].m_TargetID, 4);
	EXPECT_EQ(vLines[3].m_Mode, 3);
	EXPECT_TRUE(m_Log.HasMessage("teamchat", "*** team"));
	EXPECT_TRUE(m_Log.HasMessage("whisper", "*** psst"));
}

TEST_F(GameContext, WorldAndRoundCommands)
{
	StartMap(EmptyMap());
	// The argument has no effect: the command flips the pause, so 0 pauses here and 1 ends the
	// pause below.
	Execute("pausegame 0");
	EXPECT_TRUE(m_pGame->m_World.m_Paused);
	Execute("pausegame 1");
	EXPECT_FALSE(m_pGame->m_World.m_Paused);
	Execute("pausegame; restart 10");
	EXPECT_FALSE(m_pGame->m_World.m_Paused);
	// The restart ends the pause and only asks for the reset, which is left to a later tick.
	EXPECT_TRUE(m_pGame->m_World.m_ResetRequested);
	// The name is the rest of the line, spaces included. Without an argument it becomes empty.
	Execute("change_map other one");
	EXPECT_STREQ(g_Config.m_SvMap, "other one");
	Execute("change_map");
	EXPECT_STREQ(g_Config.m_SvMap, "");
}

TEST_F(GameContext, RandomMapResultChangesTheMap)
{
	StartMap(EmptyMap());
	// The file score store picks no map.
	Execute("random_map 3; random_unfinished_map");
	EXPECT_FALSE(m_pGame->m_pRandomMapResult);
	auto pResult = std::make_shared<CRandomMapResult>();
	m_pGame->m_pRandomMapResult = pResult;
	str_copy(pResult->m_aMap, "Picked", sizeof(pResult->m_aMap));
	Tick();
	// The name is already in the result, but the game must not use it before m_Done is set.
	EXPECT_STREQ(g_Config.m_SvMap, "test");
	pResult->m_Done = true;
	Tick();
	EXPECT_STREQ(g_Config.m_SvMap, "Picked");
	EXPECT_FALSE(m_pGame->m_pRandomMapResult);
	// Only the test's own pointer is left, so the game has let go of the result as well.
	EXPECT_EQ(pResult.use_count(), 1);
}

// Events

TEST_F(GameContext, DamageEventPayload)
{
	StartMap(EmptyMap());
	struct
	{
		vec2 m_Pos;
		int m_ClientID;
		vec2 m_Source;
		int m_Health;
		int m_Armor;
		bool m_Self;
		// Positions lose their fraction toward zero, so -10.7 becomes -10. The fourth field is the
		// angle of the source in 1/256 radian: straight along y it is pi / 2 * 256 = 402. Health
		// and armour are kept within 0 and 9, so 12 becomes 9 and -1 becomes 0.
		std::vector<int> m_vWanted;
	} aRows[] = {
		{vec2(-10.7f, 5.9f), 3, vec2(0.0f, 1.0f), 12, -1, true, {-10, 5, 3, 402, 9, 0, 1}},
		{vec2(100.2f, -0.5f), 0, vec2(-1.0f, 0.0f), 4, 9, false, {100, 0, 0, 804, 4, 9, 0}},
		{vec2(0.0f, 0.0f), 63, vec2(1.0f, -1.0f), 0, 10, false, {0, 0, 63, -201, 0, 9, 0}},
	};
	for(const auto &Row : aRows)
	{
		m_Server.m_vItems.clear();
		m_pGame->m_Events.Clear();
		m_pGame->CreateDamageEvent(Row.m_Pos, Row.m_ClientID, Row.m_Source, Row.m_Health, Row.m_Armor, Row.m_Self, ALL_CLIENTS);
		m_pGame->m_Events.Snap(-1);
		ASSERT_EQ(m_Server.m_vItems.size(), 1u);
		EXPECT_EQ(m_Server.m_vItems[0].m_Type, NETOBJTYPE_DAMAGE);
		ASSERT_EQ(m_Server.m_vItems[0].m_vData.size(), 28u);
		std::vector<int> vFields;
		for(int i = 0; i < 7; i++)
			vFields.push_back((int)bytes_le32_get(&m_Server.m_vItems[0].m_vData[i * 4]));
		EXPECT_EQ(vFields, Row.m_vWanted);
	}
}

TEST_F(GameContext, SmallEventsAndSounds)
{
	StartMap(EmptyMap());
	const uint64_t Only2 = (uint64_t)1 << 2;
	m_pGame->CreateHammerHitEvent(vec2(1.9f, -2.9f), Only2);
	m_pGame->CreateSpawnEvent(vec2(3.0f, 4.0f), Only2);
	m_pGame->CreateDeathEvent(vec2(5.0f, 6.0f), 7, Only2);
	// A negative sound makes no event, so the five calls leave four items.
	m_pGame->CreateSoundEvent(vec2(8.0f, 9.0f), -1, Only2);
	m_pGame->CreateSoundEvent(vec2(8.0f, 9.0f), 16, Only2);
	// Client 1 is not in the mask and gets nothing. The snapshot for -1 gets the events whatever
	// the mask says.
	m_pGame->m_Events.Snap(1);
	EXPECT_TRUE(m_Server.m_vItems.empty());
	m_pGame->m_Events.Snap(-1);
	const struct
	{
		int m_Type;
		std::vector<int> m_vFields;
	} aWanted[] = {
		{NETOBJTYPE_HAMMERHIT, {1, -2}},
		{NETOBJTYPE_SPAWN, {3, 4}},
		{NETOBJTYPE_DEATH, {5, 6, 7}},
		{NETOBJTYPE_SOUNDWORLD, {8, 9, 16}},
	};
	ASSERT_EQ(m_Server.m_vItems.size(), 4u);
	for(size_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(m_Server.m_vItems[i].m_Type, aWanted[i].m_Type);
		std::vector<int> vFields;
		for(size_t f = 0; f < m_Server.m_vItems[i].m_vData.size() / 4; f++)
			vFields.push_back((int)bytes_le32_get(&m_Server.m_vItems[i].m_vData[f * 4]));
		EXPECT_EQ(vFields, aWanted[i].m_vFields) << i;
	}
}

TEST_F(GameContext, PickupNetTypes)
{
	// Each row is type, subtype and expected result. Type 3 gives 5 whatever the subtype; type 2
	// gives its subtype, with 2 and 3 swapped; types 0 and 1 give themselves.
	const int aaRows[][3] = {{3, 5, 5}, {3, 0, 5}, {2, 2, 3}, {2, 3, 2}, {2, 4, 4}, {2, 5, 5}, {2, 7, 7}, {2, 0, 0}, {0, 4, 0}, {1, 0, 1}};
	for(const auto &aRow : aaRows)
		EXPECT_EQ(CGameContext::PickupNetType(aRow[0], aRow[1]), aRow[2]) << aRow[0] << " " << aRow[1];
}

TEST_F(GameContext, ExplosionPushesByDistance)
{
	StartMap(EmptyMap());
	CDamageNotingCharacter *pCentre = AddCharacter(0, vec2(0.0f, 0.0f), 1);
	CDamageNotingCharacter *pHalf = AddCharacter(1, vec2(0.0f, 91.5f), 2);
	CDamageNotingCharacter *pFar = AddCharacter(2, vec2(0.0f, 130.0f), 3);
	m_pGame->CreateExplosion(vec2(0.0f, 0.0f), -1, 3, false, -1, ALL_CLIENTS);
	// At the very centre there is no direction to push in, so the push falls back to the y axis
	// with its full strength of 12.
	EXPECT_EQ(pCentre->m_Phys.m_Vel, vec2(0.0f, 12.0f));
	EXPECT_EQ(pCentre->m_LastDamage, 6);
	// At 91.5 the push and the damage are both half of those at the centre, 6 of 12 and 3 of 6. At
	// 130 the character isn't hit at all.
	EXPECT_EQ(pHalf->m_Phys.m_Vel, vec2(0.0f, 6.0f));
	EXPECT_EQ(pHalf->m_LastDamage, 3);
	EXPECT_EQ(pFar->m_NumHits, 0);
	EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(0.0f, 0.0f));
}

TEST_F(GameContext, ExplosionHitRules)
{
	StartMap(EmptyMap());
	struct
	{
		const char *m_pName;
		int m_Hit;
		bool m_NoDamage;
		int m_ActivatedTeam;
		std::vector<int> m_vTeams; // one character per entry, added in order
		// Without damage, one character per team is hit, the one added last, even with sv_hit at
		// 0: teams 0, 2, 2, 0 give hits on the last two. Team 64 is exempt and both are hit. With
		// damage and no owner, sv_hit at 0 stops all hits. An activated team limits them to that
		// team.
		std::vector<int> m_vWantHits;
	} aRows[] = {
		{"plain", 1, false, -1, {0, 0, 4}, {1, 1, 1}},
		{"no hit", 0, false, -1, {0, 3}, {0, 0}},
		{"no damage, newest of a team", 1, true, -1, {0, 0}, {0, 1}},
		{"no damage, one per team", 0, true, -1, {0, 2, 2, 0}, {0, 0, 1, 1}},
		{"activated team", 1, false, 5, {5, 0, 5}, {1, 0, 1}},
		{"super team", 1, true, -1, {64, 64}, {1, 1}},
	};
	for(const auto &Row : aRows)
	{
		// Characters of the row before would be hit too and could take the one hit of their team.
		m_pGame->m_World.Clear();
		g_Config.m_SvHit = Row.m_Hit;
		std::vector<CDamageNotingCharacter *> vChars;
		for(size_t i = 0; i < Row.m_vTeams.size(); i++)
			vChars.push_back(AddCharacter((int)i, vec2(10.0f * i, 0.0f), Row.m_vTeams[i]));
		m_pGame->CreateExplosion(vec2(0.0f, 0.0f), -1, 3, Row.m_NoDamage, Row.m_ActivatedTeam, ALL_CLIENTS);
		for(size_t i = 0; i < vChars.size(); i++)
			EXPECT_EQ(vChars[i]->m_NumHits, Row.m_vWantHits[i]) << Row.m_pName << ", character " << i;
	}
}

TEST_F(GameContext, ExplosionInAFullBufferStillPushes)
{
	StartMap(EmptyMap());
	for(int i = 0; i < CEventBuffer::MAX_EVENTS; i++)
		m_pGame->CreateSpawnEvent(vec2(0.0f, 0.0f), ALL_CLIENTS);
	CDamageNotingCharacter *pChr = AddCharacter(0, vec2(0.0f, 0.0f), 0);
	m_pGame->CreateExplosion(vec2(0.0f, 0.0f), -1, 3, false, -1, ALL_CLIENTS);
	// The event finds no room and is dropped, but that must not keep the explosion from hitting.
	EXPECT_EQ(pChr->m_NumHits, 1);
	m_pGame->m_Events.Snap(-1);
	for(const CFakeServer::CItem &Item : m_Server.m_vItems)
		EXPECT_NE(Item.m_Type, NETOBJTYPE_EXPLOSION);
}

TEST_F(GameContext, SmallMessageSenders)
{
	StartMap(EmptyMap());
	m_pGame->SendEmoticon(3, 12);
	m_pGame->SendWeaponPickup(5, 2);
	const std::vector<CFakeServer::CSentMsg> vEmoticons = Sent(NETMSGTYPE_SV_EMOTICON);
	ASSERT_EQ(vEmoticons.size(), 1u);
	EXPECT_EQ(vEmoticons[0].m_ClientID, -1);
	EXPECT_EQ(MsgInts(vEmoticons[0], 2), (std::vector<int>{3, 12}));
	const std::vector<CFakeServer::CSentMsg> vPickups = Sent(NETMSGTYPE_SV_WEAPONPICKUP);
	ASSERT_EQ(vPickups.size(), 1u);
	EXPECT_EQ(vPickups[0].m_ClientID, 5);
	EXPECT_EQ(MsgInts(vPickups[0], 1), (std::vector<int>{2}));
}

// Game history

TEST_F(GameContext, HistoryRecordsTheGameIntoItsFolder)
{
	// The folder has to be there before the start, which opens the history file in it.
	ASSERT_TRUE(m_pStorage->CreateFolder("wughistorian", IStorage::TYPE_SAVE));
	g_Config.m_SvWugHistorian = 1;
	StartMap(EmptyMap());
	char aUuid[UUID_MAXSTRSIZE];
	FormatUuid(m_pGame->GameUuid(), aUuid, sizeof(aUuid));
	const std::string File = std::string("wughistorian/") + aUuid + ".wughistorian";
	EXPECT_TRUE(m_Log.HasMessage("wughistorian", ("recording to '" + File + "'").c_str()));
	Tick();
	Execute("tune gravity 0.7");
	m_pGame->NetClientJoined(2);
	Tick();
	// The file is read only after the shutdown has ended the recording, so that everything has
	// been written.
	m_pGame->Shutdown(true);
	m_Running = false;

	const std::string Bytes = ReadFile(File);
	ASSERT_GT(Bytes.size(), (size_t)UUID_SIZE);
	// The file begins with the raw bytes of the format's id. They may contain a NUL, so the length
	// is given and the text is not treated as a C string.
	EXPECT_EQ(Bytes.compare(0, UUID_SIZE, std::string((const char *)WughistorianUuid().m_aData, UUID_SIZE)), 0);
	EXPECT_NE(Bytes.find("\"game_type\":\"Veltrani\""), std::string::npos);
	EXPECT_NE(Bytes.find("gravity"), std::string::npos);
	EXPECT_NE(Bytes.find("0.7"), std::string::npos);
}

TEST_F(GameContext, HistoryNeverRecordsSecrets)
{
	ASSERT_TRUE(m_pStorage->CreateFolder("wughistorian", IStorage::TYPE_SAVE));
	g_Config.m_SvWugHistorian = 1;
	StartMap(EmptyMap());
	const std::string File = std::string("wughistorian/") + [&] {
		char aUuid[UUID_MAXSTRSIZE];
		FormatUuid(m_pGame->GameUuid(), aUuid, sizeof(aUuid));
		return std::string(aUuid);
	}() + ".wughistorian";
	Tick();
	Execute("ec_password Kq7vW2zP; sv_rcon_password Kq7vW2zP");
	// The password also sits inside the command of a vote, as an argument of another command, and
	// has to be hidden there too.
	Execute("add_vote p sv_rcon_password Kq7vW2zP");
	Tick();
	m_pGame->Shutdown(true);
	m_Running = false;
	const std::string Bytes = ReadFile(File);
	EXPECT_EQ(Bytes.find("Kq7vW2zP"), std::string::npos);
	// Shows that the commands were recorded with the value masked. Without this, a history that
	// recorded nothing would pass the check above.
	EXPECT_NE(Bytes.find("sv_rcon_password ***"), std::string::npos);
}

TEST_F(GameContext, HistoryThatCannotBeCreatedEndsTheProcess)
{
	// A plain file takes the folder's name, so no file can be created below it.
	WriteFile("wughistorian", "in the way");
	g_Config.m_SvWugHistorian = 1;
	WriteMap(EmptyMap());
	// The block runs in a child process, which may end without ending the tests. The pattern is
	// matched against standard error while the log goes to standard output, so the child joins the
	// two before it adds the log sink.
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			log_add_stdout_sink();
			StartMap();
		},
		::testing::ExitedWithCode(1), R"(\[wughistorian\]: failed to open 'wughistorian/[0-9a-f-]{36}\.wughistorian')");
}
