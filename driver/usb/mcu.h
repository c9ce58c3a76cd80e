// The Vorn MCU command interface of the E1xx chips: command packets on the command
// bulk-out pipe, the one command buffer (the MCU-command TxContext) they share, the
// responses and events that come back in bulk-in buffers, the done bits that senders
// poll, and the small command wrappers of the USB layer.
//
// Division of work with the bulk-out engine (driver/usb/bulk_out.h): this file builds the
// packet in the command context, marks it pending and kicks the scheduler; the scheduler
// submits it and its completion frees the context.
#pragma once

#include <cstddef>

#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---------------------------------------------------------------------------------------
// Command packet (host to MCU, little-endian)

constexpr ULONG MCU_CMD_CONTEXT_HEAD_SIZE = 4;   // the transfer starts 4 bytes into the buffer
constexpr ULONG MCU_CMD_INFO_SIZE = 4;
constexpr ULONG MCU_CMD_TRAILER_SIZE = 4;        // sent after the payload, zero
constexpr ULONG MCU_CMD_MAX_PAYLOAD =
    MCU_CMD_BUFFER_SIZE - MCU_CMD_CONTEXT_HEAD_SIZE - MCU_CMD_INFO_SIZE - MCU_CMD_TRAILER_SIZE;
constexpr ULONG MCU_CMD_CLEARED_BYTES = 100;     // packet bytes zeroed before each build

// The packet area of the command context: information word, payload, trailing bytes.
#pragma pack(push, 1)
struct McuCmdPacket {
    ULONG InfoWord;                         // McuCmdInfoWord()
    UCHAR Payload[MCU_CMD_MAX_PAYLOAD];
    UCHAR Trailer[MCU_CMD_TRAILER_SIZE];
};
#pragma pack(pop)
static_assert(offsetof(McuCmdPacket, Payload) == MCU_CMD_INFO_SIZE);
static_assert(sizeof(McuCmdPacket) + MCU_CMD_CONTEXT_HEAD_SIZE == MCU_CMD_BUFFER_SIZE,
              "the packet fills the command context after its 4-byte head");
static_assert(MCU_CMD_MAX_PAYLOAD <= 0x3FFF, "the length field has 14 bits");

// Information word fields.
constexpr ULONG MCU_INFO_LENGTH_MASK = 0x00003FFF;   // bits 0-13: payload bytes
constexpr ULONG MCU_INFO_TAG_SHIFT = 16;             // bits 16-19: sequence tag
constexpr ULONG MCU_INFO_TAG_MASK = 0xF;
constexpr ULONG MCU_INFO_ID_SHIFT = 20;              // bits 20-26: command id
constexpr ULONG MCU_INFO_ID_MASK = 0x7F;
constexpr ULONG MCU_INFO_TYPE_SHIFT = 27;            // bits 27-29: packet type
constexpr ULONG MCU_INFO_TYPE_MASK = 0x7;
constexpr ULONG MCU_INFO_PORT_SHIFT = 30;            // bits 30-31: port
constexpr ULONG MCU_INFO_PORT_MASK = 0x3;

constexpr UCHAR MCU_PKT_TYPE_CMD = 2;    // every command packet
constexpr UCHAR MCU_PORT_CPU = 1;        // commands and responses
constexpr UCHAR MCU_PORT_FW_CHUNK = 0;   // firmware chunks of the loader (id 0, tag 0)
constexpr UCHAR MCU_TAG_NONE = 0;        // no answer awaited
constexpr UCHAR MCU_TAG_MAX = 15;

inline ULONG McuCmdInfoWord(ULONG length, UCHAR tag, UCHAR id, UCHAR type, UCHAR port) {
    return (length & MCU_INFO_LENGTH_MASK) | (ULONG(tag) & MCU_INFO_TAG_MASK) << MCU_INFO_TAG_SHIFT |
           (ULONG(id) & MCU_INFO_ID_MASK) << MCU_INFO_ID_SHIFT |
           (ULONG(type) & MCU_INFO_TYPE_MASK) << MCU_INFO_TYPE_SHIFT |
           (ULONG(port) & MCU_INFO_PORT_MASK) << MCU_INFO_PORT_SHIFT;
}
inline ULONG McuCmdInfoLength(ULONG w) { return w & MCU_INFO_LENGTH_MASK; }
inline UCHAR McuCmdInfoTag(ULONG w) { return UCHAR(w >> MCU_INFO_TAG_SHIFT & MCU_INFO_TAG_MASK); }
inline UCHAR McuCmdInfoId(ULONG w) { return UCHAR(w >> MCU_INFO_ID_SHIFT & MCU_INFO_ID_MASK); }
inline UCHAR McuCmdInfoType(ULONG w) { return UCHAR(w >> MCU_INFO_TYPE_SHIFT & MCU_INFO_TYPE_MASK); }
inline UCHAR McuCmdInfoPort(ULONG w) { return UCHAR(w >> MCU_INFO_PORT_SHIFT & MCU_INFO_PORT_MASK); }

// Command ids. TxPktCmd accepts exactly the ids of McuCmdIdAccepted.
enum McuCmdId : UCHAR {
    MCU_CMD_FW_CHUNK = 0,            // firmware loader only
    MCU_CMD_FUNCTION_SELECT = 1,
    MCU_CMD_LOAD_CR = 2,
    MCU_CMD_INIT_GAIN = 3,
    MCU_CMD_BURST_WRITE = 8,
    MCU_CMD_BURST_READ = 11,
    MCU_CMD_LED = 16,
    MCU_CMD_POWER = 20,
    MCU_CMD_SWITCH_CHANNEL = 30,
    MCU_CMD_CALIBRATION = 31,
};
BOOLEAN McuCmdIdAccepted(UCHAR id);

// Payload of the burst register commands.
struct BurstAccessParam {
    ULONG Address;    // bits 0-23; bits 24-31 zero
    ULONG Value;      // value to write, or the second operand of a read
};
static_assert(sizeof(BurstAccessParam) == 8);
constexpr ULONG BURST_ADDRESS_MASK = 0x00FFFFFF;

// Payload of the power command sent by SendPowerOperationCMDToVorn.
struct PowerOperationParam {
    ULONG Operation;  // MCU_POWER_RADIO_OFF or MCU_POWER_RADIO_ON
    ULONG Level;
    UCHAR Reserved[8];
};
static_assert(sizeof(PowerOperationParam) == 16);
constexpr ULONG MCU_POWER_RADIO_OFF = 0x30;  // radio off or sleep (level 1)
constexpr ULONG MCU_POWER_RADIO_ON = 0x31;   // radio on or wake-up (level 0)

constexpr USHORT MCU_SWITCH_CHANNEL_BLOCK_SIZE = 16;
constexpr ULONG MCU_FULL_CALIBRATION_ID = 0xFF;

// USB speed modes the MCU can switch to.
constexpr ULONG USB_SPEED_MODE_HIGH = 2;
constexpr ULONG USB_SPEED_MODE_SUPER = 3;

// ---------------------------------------------------------------------------------------
// Responses and events (MCU to host, inside a bulk-in buffer, little-endian)

struct McuRxEvent {
    ULONG InfoWord;   // the payload follows
};
static_assert(sizeof(McuRxEvent) == 4);

enum McuRxEventType : UCHAR {
    MCU_RX_EVENT_CMD_RESPONSE = 0,
    MCU_RX_EVENT_TRACE = 1,
    MCU_RX_EVENT_DEBUG_TEXT = 2,
};

constexpr ULONG MCU_RX_LENGTH_MASK = 0x1FFF;      // bits 0-12: payload bytes
constexpr ULONG MCU_RX_TRACE_ONLY = 0x8000;       // bit 15
constexpr ULONG MCU_RX_EVENT_TYPE_SHIFT = 20;     // bits 20-23
constexpr ULONG MCU_RX_EVENT_TYPE_MASK = 0xF;
constexpr ULONG MCU_RX_FREQ_OFFSET_BYTE = 8;      // payload byte of a tag-1 response
constexpr UCHAR MCU_RX_FREQ_OFFSET_TAG = 1;

inline ULONG McuRxEventLength(ULONG w) { return w & MCU_RX_LENGTH_MASK; }
inline UCHAR McuRxEventTag(ULONG w) { return UCHAR(w >> MCU_INFO_TAG_SHIFT & MCU_INFO_TAG_MASK); }
inline UCHAR McuRxEventTypeOf(ULONG w) { return UCHAR(w >> MCU_RX_EVENT_TYPE_SHIFT & MCU_RX_EVENT_TYPE_MASK); }
inline UCHAR McuRxEventPktType(ULONG w) { return McuCmdInfoType(w); }
// A bulk-in buffer whose first word has port 1 is one MCU packet (on chips with the MCU).
inline bool IsMcuRxEventWord(ULONG firstWord) { return McuCmdInfoPort(firstWord) == MCU_PORT_CPU; }

// ---------------------------------------------------------------------------------------
// Done bits. A sender that awaits an answer clears its tag's bit, sends, and polls the bit.
// Every change is one atomic OR or AND, so concurrent senders and the bulk-in completion
// never lose each other's bits.

constexpr ULONG MCU_DONE_POLL_US = 100;

// Bit of McuCmdDoneMask that a response with this tag sets on this chip, or -1: E1F6 class
// tags 1-14 -> bit tag-1; E1B3/E1D9 tags 2-11 -> bit tag-2; nothing on other chips.
LONG McuDoneBitOfTag(QXMPAdapter* pAd, UCHAR tag);
void McuCmdDoneClearBit(QXMPAdapter* pAd, ULONG bit);
void McuCmdDoneSetBit(QXMPAdapter* pAd, ULONG bit);
BOOLEAN McuCmdDoneTestBit(QXMPAdapter* pAd, ULONG bit);
ULONG McuCmdDoneRead(QXMPAdapter* pAd);
// Waits 100 microseconds (QXMPusecDelay) and tests the bit, at most maxPolls times; TRUE
// once it is set.
BOOLEAN McuCmdWaitDoneBit(QXMPAdapter* pAd, ULONG bit, ULONG maxPolls);
// The whole protocol for a tagged command: clear the tag's bit, TxPktCmd with delay 0,
// poll up to maxPolls times. TRUE only when the answer came; a tag without a bit on this
// chip sends and returns FALSE at once.
BOOLEAN McuSendCmdWaitDone(QXMPAdapter* pAd, UCHAR id, UCHAR tag, const void* payload, USHORT length,
                           ULONG maxPolls);

// ---------------------------------------------------------------------------------------
// Sending

constexpr ULONG MCU_CMD_BUFFER_POLLS = 300;    // 100 us apart: at most 30 ms for the buffer
constexpr ULONG MCU_CMD_BUFFER_POLL_US = 100;
constexpr ULONG MCU_CMD_KICK_TRIES = 300;      // 1 ms apart while a port or pipe reset runs
constexpr ULONG MCU_CMD_KICK_RETRY_US = 1000;
constexpr ULONG MCU_CMD_MAX_QUEUE = 3;

// Validates (id accepted, tag <= 15, payload and length both given or both absent), copies
// the payload and sends it through TxPktCmdRst on queue 0; then waits delayUs whatever the
// result. TRUE: the packet was placed and the pipe kicked (not that the MCU answered).
BOOLEAN TxPktCmd(QXMPAdapter* pAd, UCHAR cmdId, UCHAR tag, const void* payload, USHORT length, ULONG delayUs);
// Builds the packet in the command context and kicks the pipe. FALSE whenever the packet
// was not placed or was dropped by the kick.
BOOLEAN TxPktCmdRst(QXMPAdapter* pAd, UCHAR queue, const void* payload, UCHAR cmdId, UCHAR tag, USHORT length);

// The command context's pending mark, set when a packet waits for the pipe and cleared by
// the scheduler when it submits it (under McuDoneLock).
BOOLEAN McuCmdIsPending(QXMPAdapter* pAd);
// For the bulk-out scheduler when it refuses to send (device gone, port reset, bulk-out
// recovery pending): drops the waiting packet: clears the pending mark and the context's
// in-use byte and counts the drop. Up to dispatch level; takes McuDoneLock and McuCmdLock
// one after the other.
void McuCmdDropPending(QXMPAdapter* pAd);

// ---------------------------------------------------------------------------------------
// Receiving

// Handles one MCU packet: the receive parser calls it with the start of a bulk-in buffer
// whose first word has port 1 (on chips with the MCU). Dispatch level. `reserved` is not read.
void RxRspEvtHandle(QXMPAdapter* pAd, const UCHAR* packet, ULONG reserved);

// ---------------------------------------------------------------------------------------
// Command wrappers (none returns the send result)

void BurstWrite(QXMPAdapter* pAd, ULONG address, ULONG value);
void BurstRead(QXMPAdapter* pAd, ULONG address, ULONG operand);
void SendPowerOperationCMDToVorn(QXMPAdapter* pAd, ULONG operation, ULONG level);
// The 16-byte block is built by the channel switch; sent with tag 1.
void SendSwitchChannelOperationCMDToVorn(QXMPAdapter* pAd, const UCHAR block[MCU_SWITCH_CHANNEL_BLOCK_SIZE]);
// E1B3 and E1D9 only. With CalWaitForDone, waits for the answer (tag 2, 3,000 polls);
// otherwise sends untagged and waits 250 ms (longWait) or 3.2 ms.
void FullCalibration(QXMPAdapter* pAd, UCHAR p0, UCHAR p1, UCHAR p2, UCHAR p3, UCHAR longWait);
constexpr ULONG FULL_CAL_DONE_POLLS = 3000;
constexpr UCHAR FULL_CAL_TAG = 2;

// MCU commands dropped so far (a refused kick counts one); a sender compares it before and
// after to learn whether its command went out.
ULONG McuCmdDropCount(QXMPAdapter* pAd);
constexpr ULONG USB_SWITCH_TIMER_MS = 3000;
constexpr UCHAR MCU_TOKEN_NONE = 0xFF;
