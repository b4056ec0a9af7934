#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

#include "kernel.h"

#include <base/system.h>
#include <engine/shared/jobs.h>

// A host-name look-up run by the job pool; its owner polls m_Job.
class CHostLookup
{
public:
	CJob m_Job;
	char m_aHostname[128] = "";
	int m_Nettype = 0;
	NETADDR m_Addr = {};
};

class IEngine : public IInterface
{
public:
	virtual void Init() = 0;
	virtual void InitLogfile() = 0;
	virtual void HostLookup(CHostLookup *pLookup, const char *pHostname, int Nettype) = 0;
	virtual void AddJob(CJob *pJob, JOBFUNC pfnFunc, void *pData) = 0;
};

IEngine *CreateEngine(const char *pAppname);

#endif
