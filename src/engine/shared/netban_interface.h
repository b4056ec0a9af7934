#ifndef ENGINE_SHARED_NETBAN_INTERFACE_H
#define ENGINE_SHARED_NETBAN_INTERFACE_H

#include <base/net.h>

#include <cstdint>

// What the network endpoints need of the ban list.
class INetBan
{
public:
	virtual ~INetBan() = default;

	// True when the address is banned: pBuffer gets the text for the banned
	// peer, and *pLastInfoQuery (when given) the second (of Now) at which this
	// ban's text was last asked for; now becomes the new last-query time.
	virtual bool IsBanned(const NETADDR *pAddr, char *pBuffer, int BufferSize, int64_t *pLastInfoQuery) = 0;
	// The ban list's clock in seconds, which its times count in.
	virtual int64_t Now() const = 0;
	// 0 for a new ban, 1 for an updated one, -1 when the ban is refused.
	virtual int BanAddr(const NETADDR *pAddr, int Seconds, const char *pReason) = 0;
};

#endif
