#ifndef ENGINE_KERNEL_H
#define ENGINE_KERNEL_H

class IKernel;

// The base of every component that can be registered in the kernel.
class IInterface
{
	friend class CKernel;
	IKernel *m_pKernel = nullptr;

protected:
	IKernel *Kernel() { return m_pKernel; }

public:
	virtual ~IInterface() = default;
};

// The registry through which components find each other by name. It owns nothing.
class IKernel
{
public:
	virtual bool RegisterInterface(const char *pName, IInterface *pInterface) = 0;
	virtual bool ReregisterInterface(const char *pName, IInterface *pInterface) = 0;
	virtual IInterface *RequestInterface(const char *pName) = 0;
	virtual ~IKernel() = default;

	template<class TINTERFACE>
	TINTERFACE *RequestInterface(const char *pName)
	{
		return static_cast<TINTERFACE *>(RequestInterface(pName));
	}
};

IKernel *CreateKernel();

#endif
