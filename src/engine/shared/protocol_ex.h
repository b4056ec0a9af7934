#ifndef ENGINE_SHARED_PROTOCOL_EX_H
#define ENGINE_SHARED_PROTOCOL_EX_H

// A message starts with the integer (id << 1) | system. Id 0 announces an
// extended message, whose 16 uuid bytes follow:
//   int  (id << 1) | system         id 1 to 0xFFFF
//   int  (0 << 1) | system, then 16 uuid bytes
// The extended system messages between peers:
//   what-is      uuid asked about
//   it-is        uuid asked about, name (string)
//   i-dont-know  uuid asked about

#include "packer.h"
#include "uuid_manager.h"

class CMsgPacker : public CPacker
{
public:
	CMsgPacker(int Type, bool System);
};

enum
{
	UNPACKMESSAGE_ERROR = 0, // drop the message
	UNPACKMESSAGE_OK, // process it
	UNPACKMESSAGE_ANSWER, // send the answer packer back as a vital system message
};

void RegisterSystemMessageUuids(CUuidManager *pManager);

// Reads the message id and answers what-is questions itself. With Debug set, the
// peer's answers to our questions are logged.
int UnpackMessageId(int *pId, bool *pSystem, CUuid *pUuid, CUnpacker *pUnpacker, CPacker *pAnswer, bool Debug);

#endif
