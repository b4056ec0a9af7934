#ifndef GAME_PROTOCOL_H
#define GAME_PROTOCOL_H

#include <game/generated/protocol.h>

// The version words of the game's protocol, as the server and its clients give them.
inline constexpr const char *GAME_NETVERSION = "0.7 802f1be60a05665f";

// Checks received net objects, unpacks received game messages into their
// records, and names both for log lines. Every failure is a result, never a log line.
class CNetProtocolValidator
{
	const char *m_pMsgFailedReason;
	alignas(void *) unsigned char m_aMsgData[NETMSG_RECORD_SIZE];
	const char *m_pFailedField;
	int m_NumFailures;

	void Fail(const char *pFieldName);

public:
	CNetProtocolValidator();
	// The record points into its own buffer.
	CNetProtocolValidator(const CNetProtocolValidator &) = delete;
	CNetProtocolValidator &operator=(const CNetProtocolValidator &) = delete;

	// pData holds the object's little-endian integers, Size bytes of them.
	// 0 when valid, -1 when not.
	int ValidateObject(int Type, const void *pData, int Size);
	// The unpacker stands after the message id. The record lives until the next
	// call, and its strings as long as the unpacker's buffer; nullptr when refused.
	void *UnpackMessage(int Id, CUnpacker *pUnpacker);

	const char *FailedMessageReason() const { return m_pMsgFailedReason; }
	const char *FailedFieldName() const { return m_pFailedField; }
	int NumFailures() const { return m_NumFailures; }

	static const char *ObjectName(int Type);
	static int ObjectSize(int Type);
	static const char *MessageName(int Id);
	static bool IsMessageRecordable(int Id);

	// 0 when the value passes, else -1 with the failure counted under the field's name.
	int CheckIntRange(const char *pFieldName, int Value, int Min, int Max);
	int CheckFlagMask(const char *pFieldName, int Value, int Mask);
};

#endif
