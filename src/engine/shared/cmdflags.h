#ifndef ENGINE_SHARED_CMDFLAGS_H
#define ENGINE_SHARED_CMDFLAGS_H

// Flags of console commands and configuration variables. A command is visible
// under a mask when its flags share a bit with it.
enum
{
	CMDFLAG_SAVE = 1, // written by the configuration save
	CMDFLAG_CLIENT = 2, // belongs to the game client, never in the server's masks
	CMDFLAG_SERVER = 4,
	CMDFLAG_STORE = 8, // queued while the console stores commands
	CMDFLAG_ECON = 32, // reachable from the external console
	CMDFLAG_TEST = 64, // cheat command, hidden while sv_test_cmds is 0
	CMDFLAG_CHAT = 128,
	CMDFLAG_GAME = 256, // allowed in the settings stored in a map
	CMDFLAG_UNOBSERVED = 512, // never passed to the command observer
	CMDFLAG_LINE_ARGUMENT = 1024, // the last argument is a console line, masked as one in logs
};

// The mask of the server's console and configuration.
constexpr int CMDFLAG_SERVER_MASK = CMDFLAG_SERVER | CMDFLAG_ECON;

#endif
