#ifndef ENGINE_SHARED_MASTERSERVER_H
#define ENGINE_SHARED_MASTERSERVER_H

#include <base/system.h>
#include <engine/engine.h>
#include <engine/masterserver.h>

class IStorage;

class CMasterServer : public IEngineMasterServer
{
public:
	struct CMasterInfo
	{
		char m_aHostname[HOSTNAME_SIZE] = "";
		NETADDR m_Addr = {}; // type 0 while none
		bool m_Valid = false; // from a successful look-up of this run
		// Owned by the job pool while queued or running: never cleared or reused then.
		CHostLookup m_Lookup;
	};

	CMasterServer();

	void Init() override;
	void SetDefault() override;
	int Load() override;
	int Save() override;
	int RefreshAddresses(int Nettype) override;
	void Update() override;
	bool IsRefreshing() const override;
	NETADDR GetAddr(int Index) const override;
	const char *GetName(int Index) const override;
	bool IsValid(int Index) const override;

private:
	enum
	{
		STATE_INIT = 0,
		STATE_UPDATING,
		STATE_READY,
	};

	CMasterInfo m_aMasterServers[MAX_MASTERSERVERS];
	int m_State = STATE_INIT;
	IEngine *m_pEngine = nullptr;
	IStorage *m_pStorage = nullptr;

	const CMasterInfo &Entry(int Index) const;
	CMasterInfo *FindSlot(const char *pHostname);
	void CollectLookup(CMasterInfo &Info);
};

#endif
