#ifndef ENGINE_MASTERSERVER_H
#define ENGINE_MASTERSERVER_H

#include "kernel.h"

#include <base/system.h>

// The master servers the registration may use: a host name each, the address it
// resolved to in this run, and whether that address is usable.
class IMasterServer : public IInterface
{
public:
	enum
	{
		MAX_MASTERSERVERS = 4,
		MASTERSERVER_PORT = 8283,
		HOSTNAME_SIZE = 128,
	};

	virtual void Init() = 0;
	virtual void SetDefault() = 0;
	// Reads the cached addresses of "masters.cfg"; -1 without storage or file.
	virtual int Load() = 0;
	// -1 without storage or when the file cannot be written.
	virtual int Save() = 0;
	// Starts a look-up of every host name; -1 while one runs or without an engine.
	virtual int RefreshAddresses(int Nettype) = 0;
	// Collects finished look-ups; saves the addresses once all are done.
	virtual void Update() = 0;
	// True until the first refresh has completed, and during each later one.
	virtual bool IsRefreshing() const = 0;
	// Indices run from 0 to MAX_MASTERSERVERS - 1.
	virtual NETADDR GetAddr(int Index) const = 0;
	virtual const char *GetName(int Index) const = 0;
	virtual bool IsValid(int Index) const = 0;
};

// The engine's side of the same object: created, initialised and loaded by the program entry.
class IEngineMasterServer : public IMasterServer
{
};

IEngineMasterServer *CreateEngineMasterServer();

#endif
