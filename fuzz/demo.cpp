// Plays random bytes as a demo file: the header checks, the embedded map, the
// keyframe scan, every tick, seeking and the timed update.

#include <base/system.h>
#include <engine/shared/demo.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/network.h>
#include <engine/storage.h>

#include "fuzz_storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

static const char *const NETVERSION = "fuzz";

// A storage over a fresh temporary folder, made once per process. It has no
// "downloadedmaps" folder, so embedded maps are never written.
static IStorage *Storage()
{
	static IStorage *s_pStorage = nullptr;
	if(s_pStorage)
		return s_pStorage;
	s_pStorage = CreateFuzzStorage("fuzz.demo");
	CNetBase::Init();
	return s_pStorage;
}

// Touches every byte handed out, so ASan sees any read past a buffer.
class CTouchingListener : public CDemoPlayer::IListener
{
	static void Touch(const void *pData, int Size)
	{
		volatile unsigned Sum = 0;
		for(int i = 0; i < Size; i++)
			Sum = Sum + static_cast<const unsigned char *>(pData)[i];
	}

public:
	void OnDemoPlayerSnapshot(const void *pData, int Size) override { Touch(pData, Size); }
	void OnDemoPlayerMessage(const void *pData, int Size) override { Touch(pData, Size); }
};

// Input bytes as the file: a valid header around an empty map, then the input
// as the data stream, when the input starts with 'S'; else the raw input.
static std::vector<unsigned char> FileBytes(const uint8_t *pData, size_t Size)
{
	if(Size == 0 || pData[0] != 'S')
		return std::vector<unsigned char>(pData, pData + Size);
	std::vector<unsigned char> vFile(DEMO_HEADER_SIZE);
	const char aMagic[] = "QMDEMO";
	std::copy(aMagic, aMagic + sizeof(aMagic), vFile.begin());
	vFile[7] = DEMO_VERSION;
	std::copy(NETVERSION, NETVERSION + 4, vFile.begin() + 8);
	vFile.insert(vFile.end(), pData + 1, pData + Size);
	return vFile;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	IStorage *pStorage = Storage();
	const std::vector<unsigned char> vFile = FileBytes(pData, Size);
	IOFILE File = pStorage->OpenFile("fuzz.demo", IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!File)
		abort();
	if(!vFile.empty())
		io_write(File, vFile.data(), vFile.size());
	io_close(File);

	static CSnapshotDelta s_Delta;
	static CDemoPlayer *s_pPlayer = new CDemoPlayer(&s_Delta);
	static CTouchingListener s_Listener;
	s_pPlayer->SetListener(&s_Listener);
	CDemoHeader Header;
	s_pPlayer->GetDemoInfo(pStorage, "fuzz.demo", IStorage::TYPE_ALL, &Header);
	if(s_pPlayer->Load(pStorage, nullptr, "fuzz.demo", IStorage::TYPE_ALL, NETVERSION) != 0)
		return 0;
	if(s_pPlayer->Play() == 0)
	{
		for(int i = 0; i < 64 && s_pPlayer->IsPlaying() && !s_pPlayer->BaseInfo()->m_Paused; i++)
			s_pPlayer->DoTick();
		s_pPlayer->SetPos(Size % 2 ? 0.5f : 1.0f);
		s_pPlayer->Unpause();
		s_pPlayer->SetSpeed(64.0f);
		s_pPlayer->Update();
	}
	s_pPlayer->Stop();
	return 0;
}
