// Arbitrary delta bytes applied to a built snapshot, read either as the ints
// themselves or as their variable-length coding. Whatever comes out must be a
// valid snapshot that a fresh delta reproduces.

#include <engine/shared/compression.h>
#include <engine/shared/snapshot.h>
#include <engine/shared/uuid_names.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

enum
{
	MAX_INPUT = 1 << 16,
};

// Kept across inputs, so m_aFrom is built once and the other buffers are overwritten. The byte
// arrays are int-aligned because they are read as CSnapshot or as ints.
struct CFuzzState
{
	CSnapshotDelta m_Delta;
	alignas(int) unsigned char m_aFrom[CSnapshot::MAX_SIZE];
	alignas(int) unsigned char m_aTo[CSnapshot::MAX_SIZE];
	alignas(int) unsigned char m_aAgain[CSnapshot::MAX_SIZE];
	alignas(int) unsigned char m_aInput[MAX_INPUT];
	alignas(int) unsigned char m_aDelta[CSnapshotDelta::MAX_DELTA_SIZE];
	int m_FromSize;

	CFuzzState()
	{
		// These sizes must match the 8 and 16 bytes passed to NewItem for types 1 and 2 below;
		// type 70 gets no static size here.
		m_Delta.SetStaticsize(1, 8);
		m_Delta.SetStaticsize(2, 16);
		CSnapshotBuilder Builder;
		for(int Id = 0; Id < 8; Id++)
		{
			int *pPos = static_cast<int *>(Builder.NewItem(1, Id, 8));
			pPos[0] = Id * 32;
			pPos[1] = -Id;
			int *pChar = static_cast<int *>(Builder.NewItem(2, Id, 16));
			// Runs from 0x7fffffff down to 0x7ffffff8, at the top of the int range.
			pChar[3] = 0x7fffffff - Id;
			static_cast<int *>(Builder.NewItem(70, Id * 16, 4))[0] = Id;
		}
		Builder.NewItem(NETOBJTYPE_EX_OBJECT, 3, 12);
		Builder.NewItem(5, 0, 0);
		m_FromSize = Builder.Finish(m_aFrom);
	}
};

CFuzzState &State()
{
	static CFuzzState *s_pState = new CFuzzState();
	return *s_pState;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size < 1 || Size > MAX_INPUT)
		return 0;
	CFuzzState &S = State();
	const CSnapshot *pFrom = reinterpret_cast<const CSnapshot *>(S.m_aFrom);
	CSnapshot *pTo = reinterpret_cast<CSnapshot *>(S.m_aTo);

	int DeltaSize;
	// An odd first byte selects the variable-length coding, an even one the raw bytes.
	if(pData[0] & 1)
		DeltaSize = CVariableInt::Decompress(pData + 1, (int)Size - 1, S.m_aInput, sizeof(S.m_aInput));
	else
	{
		// At most MAX_INPUT - 1 bytes, so the copy fits m_aInput; a one-byte input gives an empty
		// delta.
		DeltaSize = (int)Size - 1;
		memcpy(S.m_aInput, pData + 1, DeltaSize);
	}
	if(DeltaSize < 0)
		return 0;

	const int Result = S.m_Delta.UnpackDelta(pFrom, pTo, S.m_aInput, DeltaSize);
	if(Result < 0)
	{
		// ERROR_DATA is the lowest error code accepted.
		if(Result < CSnapshotDelta::ERROR_DATA)
			__builtin_trap();
		return 0;
	}
	if(!pTo->IsValid(Result))
		__builtin_trap();

	const int NewDeltaSize = S.m_Delta.CreateDelta(pFrom, pTo, S.m_aDelta);
	// Zero means no difference was found, so the result must equal the starting snapshot in size
	// and bytes.
	if(NewDeltaSize == 0)
	{
		if(Result != S.m_FromSize || memcmp(pFrom, pTo, Result) != 0)
			__builtin_trap();
		return 0;
	}
	CSnapshot *pAgain = reinterpret_cast<CSnapshot *>(S.m_aAgain);
	if(S.m_Delta.UnpackDelta(pFrom, pAgain, S.m_aDelta, NewDeltaSize) != Result)
		__builtin_trap();
	// Sizes already match, so this compares the whole snapshot, including item order.
	if(memcmp(pAgain, pTo, Result) != 0)
		__builtin_trap();
	return 0;
}
