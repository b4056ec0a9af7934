/*
 * Checks how the kernel keeps interfaces under names: registering, looking up, replacing and
 * refusing them. The tests register small probe objects, compare the pointers that come back and
 * read the error texts from a log capture, which is set up before the calls that log.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/kernel.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
// Makes the inherited Kernel() reachable for the tests, which shows whether registering has linked
// the object to its kernel.
class CProbe : public IInterface
{
public:
	IKernel *KernelOf() { return Kernel(); }
};
} // namespace

TEST(Kernel, RegisterRequestAndLimits)
{
	CLogCapture Capture;
	std::unique_ptr<IKernel> pKernel(CreateKernel());
	// One probe more than the 32 that fit, for the registration that must fail.
	CProbe aProbes[33];
	for(int i = 0; i < 32; i++)
		ASSERT_TRUE(pKernel->RegisterInterface(("name" + std::to_string(i)).c_str(), &aProbes[i]));
	EXPECT_EQ(aProbes[0].KernelOf(), pKernel.get());

	EXPECT_FALSE(pKernel->RegisterInterface("name32", &aProbes[32]));
	EXPECT_TRUE(Capture.HasMessage("kernel", "ERROR: couldn't register interface 'name32'. maximum of interfaces reached"));
	// A null pointer is refused before the table is found full.
	EXPECT_FALSE(pKernel->RegisterInterface("other", nullptr));
	EXPECT_TRUE(Capture.HasMessage("kernel", "ERROR: couldn't register interface other. null pointer given"));
	// A full table still answers requests, here for its last entry.
	EXPECT_EQ(pKernel->RequestInterface("name31"), &aProbes[31]);
}

TEST(Kernel, NamesAreExactAndKeepTheirFirstObject)
{
	CLogCapture Capture;
	std::unique_ptr<IKernel> pKernel(CreateKernel());
	CProbe Map, Other, Console;
	ASSERT_TRUE(pKernel->RegisterInterface("map", &Map));
	EXPECT_FALSE(pKernel->RegisterInterface("map", &Other));
	EXPECT_TRUE(Capture.HasMessage("kernel", "ERROR: couldn't register interface 'map'. interface already exists"));
	EXPECT_EQ(pKernel->RequestInterface("map"), &Map);

	ASSERT_TRUE(pKernel->RegisterInterface("console", &Console));
	// Names are compared with case, so "Console" doesn't find "console".
	EXPECT_EQ(pKernel->RequestInterface("Console"), nullptr);
	EXPECT_TRUE(Capture.HasMessage("kernel", "failed to find interface with the name 'Console'"));

	// Re-registration links the new object to the kernel but keeps the slot's first object.
	EXPECT_TRUE(pKernel->ReregisterInterface("map", &Other));
	EXPECT_EQ(Other.KernelOf(), pKernel.get());
	EXPECT_EQ(pKernel->RequestInterface("map"), &Map);
	EXPECT_FALSE(pKernel->ReregisterInterface("gameserver", &Other));
	EXPECT_TRUE(Capture.HasMessage("kernel", "ERROR: couldn't reregister interface 'gameserver'. interface doesn't exist"));
}

TEST(Kernel, LongNamesAreCutTo63Characters)
{
	CLogCapture Capture;
	std::unique_ptr<IKernel> pKernel(CreateKernel());
	CProbe Probe;
	const std::string Long(70, 'n');
	ASSERT_TRUE(pKernel->RegisterInterface(Long.c_str(), &Probe));
	// The stored name has only 63 of the 70 characters while the requested one is compared in
	// full, so the name used for registering finds nothing and its first 63 characters do.
	EXPECT_EQ(pKernel->RequestInterface(Long.c_str()), nullptr);
	EXPECT_EQ(pKernel->RequestInterface(Long.substr(0, 63).c_str()), &Probe);
}
