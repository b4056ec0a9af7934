/*
 * Keeps a table of named interface objects. Registering stores the pointer under a copy of the
 * name and links the object back to this kernel; requesting searches the names one by one. Slots
 * are only ever appended, so an entry stays for the kernel's lifetime, and the kernel does not
 * delete the objects.
 */
#include <base/system.h>
#include <engine/kernel.h>

class CKernel : public IKernel
{
	enum
	{
		MAX_INTERFACES = 32,
		MAX_NAME_LENGTH = 64,
	};

	struct CInterfaceSlot
	{
		char m_aName[MAX_NAME_LENGTH] = "";
		IInterface *m_pInterface = nullptr;
	};

	CInterfaceSlot m_aInterfaces[MAX_INTERFACES];
	int m_NumInterfaces = 0;

	CInterfaceSlot *FindInterface(const char *pName)
	{
		for(int i = 0; i < m_NumInterfaces; i++)
			if(str_compare(pName, m_aInterfaces[i].m_aName) == 0)
				return &m_aInterfaces[i];
		return nullptr;
	}

public:
	bool RegisterInterface(const char *pName, IInterface *pInterface) override
	{
		if(!pInterface)
		{
			log_message("kernel", "ERROR: couldn't register interface %s. null pointer given", pName);
			return false;
		}
		// Tested before the name, so with all 32 slots taken even a known name is reported as a
		// full table.
		if(m_NumInterfaces == MAX_INTERFACES)
		{
			log_message("kernel", "ERROR: couldn't register interface '%s'. maximum of interfaces reached", pName);
			return false;
		}
		if(FindInterface(pName))
		{
			log_message("kernel", "ERROR: couldn't register interface '%s'. interface already exists", pName);
			return false;
		}
		// Set after all the checks, so a refused object keeps its former kernel link.
		pInterface->m_pKernel = this;
		CInterfaceSlot &Slot = m_aInterfaces[m_NumInterfaces++];
		Slot.m_pInterface = pInterface;
		str_copy(Slot.m_aName, pName, sizeof(Slot.m_aName));
		return true;
	}

	bool ReregisterInterface(const char *pName, IInterface *pInterface) override
	{
		if(!pInterface)
		{
			log_message("kernel", "ERROR: couldn't reregister interface %s. null pointer given", pName);
			return false;
		}
		// The opposite condition to registering: the name must already be there.
		if(!FindInterface(pName))
		{
			log_message("kernel", "ERROR: couldn't reregister interface '%s'. interface doesn't exist", pName);
			return false;
		}
		// The slot keeps its first object; only the kernel link of the new one is set.
		pInterface->m_pKernel = this;
		return true;
	}

	IInterface *RequestInterface(const char *pName) override
	{
		CInterfaceSlot *pSlot = FindInterface(pName);
		if(!pSlot)
		{
			log_message("kernel", "failed to find interface with the name '%s'", pName);
			return nullptr;
		}
		return pSlot->m_pInterface;
	}
};

IKernel *CreateKernel()
{
	return new CKernel();
}
