// The event log a configuration utility reads through vendor query requests: small event
// records, each announced with a private status indication, or one stored message (the WPS
// registrar's last message). Writers run in the receive path (dispatch level) and the MLME
// thread; they serialise on EventLogLock, so callable up to dispatch level.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Private status indicated for each record, with a 68-byte buffer: the u32 status code, then
// 64 zero bytes.
constexpr NDIS_STATUS NDIS_STATUS_QX_PRIVATE_EVENT = static_cast<NDIS_STATUS>(0x60010002);
constexpr ULONG PRIVATE_EVENT_RECORD_SIZE = 68;

// Status codes of the reporters.
constexpr ULONG EVENT_CODE_MIC_FAILURE = 2;
constexpr ULONG EVENT_CODE_CCX_DIAGNOSTICS = 5;
constexpr ULONG EVENT_CODE_ADHOC_SECURE_PEER = 6;   // a new ad hoc peer needs its WPA2-PSK or WAPI handshake
constexpr ULONG EVENT_CODE_DECRYPT_ERROR = 3;     // indicated by the 100 ms tick, no record
constexpr ULONG EVENT_CODE_WAPI_PORT_SECURED = 4;  // a WAPI peer's port became secured

// Record layout: u16 length (6, or 12 with an address), value 1, value 2, u16 value 3,
// optional 6-byte address. The log starts with a u32 total of the bytes in use.
constexpr ULONG EVENT_RECORD_HEAD_SIZE = 6;
constexpr ULONG EVENT_RECORD_WITH_ADDRESS_SIZE = 12;
constexpr ULONG EVENT_LOG_TOTAL_SIZE = 4;

// Appends a record (when CCX bit 0 or EventLogEnable allows) and indicates the private status
// with the code. A record that does not fit is dropped with a trace and nothing is indicated.
void QXMPAddEventRecord(QXMPAdapter* pAd, ULONG statusCode, UCHAR value1, UCHAR value2, USHORT value3,
                        const UCHAR* address);
// Replaces the log with a copy of the message (length 0 clears the log); a message of more
// than 1020 bytes is dropped with a trace.
void QXMPIndicatePrivateEvent(QXMPAdapter* pAd, const void* message, ULONG length);
// The reader's side: copies the bytes in use into the caller's buffer and marks the log for
// clearing by the next writer. NDIS_STATUS_RESOURCES while a writer works on it,
// NDIS_STATUS_BUFFER_TOO_SHORT (with *bytesNeeded) when the buffer is smaller.
NDIS_STATUS QXMPReadEventLog(QXMPAdapter* pAd, PVOID buffer, ULONG length, PULONG bytesWritten, PULONG bytesNeeded);
