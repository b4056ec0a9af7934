#ifndef ENGINE_SERVER_ENTRY_H
#define ENGINE_SERVER_ENTRY_H

// The whole life of the server process; returns its exit code.
// pfnSecureRandomInit opens the secure random source (0 on success).
int ServerMain(int argc, const char **argv, int (*pfnSecureRandomInit)());

#endif
