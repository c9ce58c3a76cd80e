// The Vorn MCU command interface: packet building in the one command context, the
// response handler and the done bits, and the command wrappers.
//
// Every wait here is QXMPusecDelay: at passive level the waiting sender sleeps, so the
// threads that deliver what it waits for (the host controller's completions, the command
// thread's recovery) run meanwhile; above passive level it busy-waits.
#include "driver/usb/mcu.h"

#include <cstdio>

#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/register_access.h"

namespace {

// Sends command packets to the Vorn MCU through one shared command context and turns its responses
// into done bits that senders poll. TxPktCmd checks and copies a payload; TxPktCmdRst claims the
// context under McuCmdLock, builds the packet, sets the pending mark under McuDoneLock and kicks
// the bulk-out pipe. Whoever takes the pending mark away decides the packet's fate, so a drop
// frees the context only after winning that mark. On the way back, RxRspEvtHandle stores a
// reported frequency offset and sets the bit of the response's tag. McuSendCmdWaitDone joins both
// directions.
constexpr ULONG QX_TAG_MCU_PAYLOAD = QX_TAG("C3Ef");

// Command ids the MCU firmware accepts from TxPktCmd.
constexpr UCHAR ACCEPTED_CMD_IDS[] = {1, 2, 3, 8, 9, 10, 11, 16, 20, 21, 22, 25, 26, 28, 29, 30, 31, 33, 34};

// Registers read for the trace when the command buffer stayed busy.

constexpr ULONG MCU_RX_TRACE_PAYLOAD_BYTES = 32;
constexpr ULONG MCU_DEBUG_TEXT_RECORD = 16;


constexpr ULONG FULL_CAL_LONG_WAIT_US = 250000;
constexpr ULONG FULL_CAL_SHORT_WAIT_US = 3200;

// The command context's pending mark lives with the bulk-out scheduler, which clears it.
Shared<UCHAR>& McuCmdPendingByte(QXMPAdapter* pAd) { return pAd->Usb.BulkOut.McuCmdPending; }

// Selects both the tag-to-bit mapping of these two chips and whether FullCalibration does
// anything.
bool IsJx4xChip(QXMPAdapter* pAd) {
    const USHORT id = AsicChipId(pAd->Chip.AsicVersionId);
    return id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9;
}

// Uses the same lock as the claim in TxPktCmdRst. Drop paths call it only after TakePending
// returned true; otherwise they could release a context whose packet is already on its way.
void FreeCommandContext(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.McuCmdLock);
    pAd->Usb.McuCmdTx.InUse.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.McuCmdLock);
}

// Takes the pending mark away (under McuDoneLock); TRUE when it was set.
bool TakePending(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.McuDoneLock);
    // The exchange reads and clears in one step, so when a sender giving up meets
    // McuCmdDropPending, only one of them sees true and the packet is counted and freed once.
    const bool wasPending = McuCmdPendingByte(pAd).Exchange(0) != 0;
    NdisReleaseSpinLock(&pAd->Locks.McuDoneLock);
    return wasPending;
}

void CountDrop(QXMPAdapter* pAd) { pAd->Usb.Mcu.McuCmdDropCount.Add(1); }


void TraceBusyBuffer(QXMPAdapter* pAd) {
    ULONG a = 0;
    ULONG b = 0;
    // Above passive level the reads are skipped and the trace shows zeros for both registers.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {  // register reads are synchronous requests
        QXUSBReadMACRegister(pAd, MAC_REG_PBF_COUNT_A, &a);
        QXUSBReadMACRegister(pAd, MAC_REG_PBF_COUNT_B, &b);
    }
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "MCU command buffer busy, packet not sent (0x0A30=%08x 0x0A34=%08x)", a, b);
}

void TraceResponse(const UCHAR* payload, ULONG length, UCHAR tag) {
    if (!qx::trace::TraceEnabled(TRACE_LEVEL_VERBOSE, FLAG_USB)) return;
    const ULONG shown = length < MCU_RX_TRACE_PAYLOAD_BYTES ? length : MCU_RX_TRACE_PAYLOAD_BYTES;
    // Each byte takes three characters, so 32 bytes need 96 plus the terminator. The size 4 given
    // to snprintf covers three characters and a terminator that the next byte overwrites.
    char text[3 * MCU_RX_TRACE_PAYLOAD_BYTES + 1] = {};
    for (ULONG i = 0; i < shown; ++i) snprintf(text + 3 * i, 4, "%02x ", payload[i]);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "MCU response tag %u, %u bytes: %s", tag, length, text);
}

void TraceDebugText(QXMPAdapter* pAd, const UCHAR* payload, ULONG length) {
    if (pAd->Usb.Mcu.McuDebugTextOn.Read() != 1) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "MCU debug text, %u bytes", length);
        return;
    }
    ULONG offset = 0;
    // Offset never passes length, so the unsigned difference cannot wrap. 35 bytes give two
    // 16-byte records and then three single characters.
    for (; length - offset >= MCU_DEBUG_TEXT_RECORD; offset += MCU_DEBUG_TEXT_RECORD) {
        // The precision limits the read to one record, so the text needs no terminator; a zero
        // byte inside it ends the print early.
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "MCU: %.16s", reinterpret_cast<const char*>(payload + offset));
    }
    for (; offset < length; ++offset) QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "MCU: %c", payload[offset]);
}

}  // namespace

BOOLEAN McuCmdIdAccepted(UCHAR id) {
    // Id 0, used for firmware chunks, is not in the list, so TxPktCmd refuses it.
    for (UCHAR accepted : ACCEPTED_CMD_IDS)
        if (accepted == id) return TRUE;
    return FALSE;
}

// ---------------------------------------------------------------------------------------
// Done bits

LONG McuDoneBitOfTag(QXMPAdapter* pAd, UCHAR tag) {
    // The same tag maps differently by chip: tag 2 is bit 1 on the E1F6 class but bit 0 on E1B3
    // and E1D9. Tag 0 gives -1 everywhere, so untagged commands have no done bit.
    if (IS_E1F6_CLASS_CHIP(pAd)) return tag >= 1 && tag <= 14 ? LONG(tag) - 1 : -1;
    if (IsJx4xChip(pAd)) return tag >= 2 && tag <= 11 ? LONG(tag) - 2 : -1;
    return -1;
}

void McuCmdDoneClearBit(QXMPAdapter* pAd, ULONG bit) {
    // The bit must be below 32 for the shift to be defined; McuDoneBitOfTag yields at most 13. Bit
    // 3 gives the mask 0xFFFFFFF7, which leaves the other tags' bits alone.
    pAd->Usb.Mcu.McuCmdDoneMask.And(~(1u << bit));
}

void McuCmdDoneSetBit(QXMPAdapter* pAd, ULONG bit) {
    pAd->Usb.Mcu.McuCmdDoneMask.Or(1u << bit);
}

BOOLEAN McuCmdDoneTestBit(QXMPAdapter* pAd, ULONG bit) {
    return (McuCmdDoneRead(pAd) & (1u << bit)) != 0 ? TRUE : FALSE;
}

ULONG McuCmdDoneRead(QXMPAdapter* pAd) { return pAd->Usb.Mcu.McuCmdDoneMask.Read(); }

BOOLEAN McuCmdWaitDoneBit(QXMPAdapter* pAd, ULONG bit, ULONG maxPolls) {
    for (ULONG poll = 0; poll < maxPolls; ++poll) {
        // The delay comes before the test, so even an immediate answer costs one interval, and
        // maxPolls 0 returns FALSE without looking at the bit.
        QXMPusecDelay(MCU_DONE_POLL_US);
        if (McuCmdDoneTestBit(pAd, bit)) return TRUE;
    }
    return FALSE;
}

BOOLEAN McuSendCmdWaitDone(QXMPAdapter* pAd, UCHAR id, UCHAR tag, const void* payload, USHORT length,
                           ULONG maxPolls) {
    const LONG bit = McuDoneBitOfTag(pAd, tag);
    // Must come before the send: a bit left by an earlier answer would end the wait at once, and
    // clearing after the send could erase a fast answer.
    if (bit >= 0) McuCmdDoneClearBit(pAd, ULONG(bit));
    if (!TxPktCmd(pAd, id, tag, payload, length, 0)) return FALSE;  // no answer can come
    // The command has been sent at this point; FALSE only says that no answer can be tracked for
    // this tag on this chip.
    if (bit < 0) return FALSE;
    if (McuCmdWaitDoneBit(pAd, ULONG(bit), maxPolls)) return TRUE;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "MCU command %u tag %u: no answer after %u polls", id, tag, maxPolls);
    return FALSE;
}

// ---------------------------------------------------------------------------------------
// Sending

BOOLEAN McuCmdIsPending(QXMPAdapter* pAd) {
    return McuCmdPendingByte(pAd).Read() != 0 ? TRUE : FALSE;
}

void McuCmdDropPending(QXMPAdapter* pAd) {
    // With no mark set there is nothing to drop: the context is either free, still being built, or
    // already taken by the scheduler, and must not be released here.
    if (!TakePending(pAd)) return;
    FreeCommandContext(pAd);
    CountDrop(pAd);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "MCU command dropped: the pipe cannot be used");
}

BOOLEAN TxPktCmd(QXMPAdapter* pAd, UCHAR cmdId, UCHAR tag, const void* payload, USHORT length, ULONG delayUs) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_MCU_COMMAND)) return FALSE;
    // Once TxPktCmdRst has recorded a buffer timeout on this chip class, further commands fail
    // here at once and do not each wait for the buffer again.
    if (IS_E1F6_CLASS_CHIP(pAd) && pAd->Usb.Mcu.McuCmdTimedOut.Read() == 1)
        return FALSE;
    if (!McuCmdIdAccepted(cmdId) || tag > MCU_TAG_MAX) return FALSE;
    // Either both are given or neither is: a pointer with length 0 is refused just like a length
    // without a pointer.
    if ((payload == nullptr) != (length == 0)) return FALSE;
    if (length > MCU_CMD_MAX_PAYLOAD) return FALSE;  // would run past the command context

    UCHAR empty = 0;  // a command without payload still needs a non-null source
    PUCHAR copy = nullptr;
    if (length != 0) {
        if (QXMPAllocTyped(&copy, length, QX_TAG_MCU_PAYLOAD) != NDIS_STATUS_SUCCESS) return FALSE;
        NdisZeroMemory(copy, length);
        NdisMoveMemory(copy, payload, length);
    }
    const BOOLEAN result = TxPktCmdRst(pAd, 0, copy != nullptr ? copy : &empty, cmdId, tag, length);
    // The copy belongs to this function and can go whatever the result, because TxPktCmdRst has
    // moved the bytes into the command context before it returns.
    QXMPFreeMemory(&copy, length);
    // The wait also follows a failed send, but not the early refusals above, which return before
    // reaching it.
    if (delayUs != 0) QXMPusecDelay(delayUs);
    return result;
}

BOOLEAN TxPktCmdRst(QXMPAdapter* pAd, UCHAR queue, const void* payload, UCHAR cmdId, UCHAR tag, USHORT length) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) || queue > MCU_CMD_MAX_QUEUE || payload == nullptr)
        return FALSE;
    TxContext* ctx = &pAd->Usb.McuCmdTx;
    if (length > MCU_CMD_MAX_PAYLOAD || ctx->TransferBuffer == nullptr) return FALSE;
    const bool e1f6Class = IS_E1F6_CLASS_CHIP(pAd);

    // Wait for the command buffer and claim it in the same locked test, so that two
    // senders never both see it free.
    bool claimed = false;
    for (ULONG poll = 0; poll < MCU_CMD_BUFFER_POLLS && !claimed; ++poll) {
        // Tested again on every round, so a sender already waiting for the buffer leaves as soon
        // as a reset starts or another sender records a timeout.
        if (e1f6Class && (QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS) ||
                          pAd->Usb.Mcu.McuCmdTimedOut.Read() != 0))
            return FALSE;
        NdisAcquireSpinLock(&pAd->Locks.McuCmdLock);
        if (ctx->InUse.Read() == 0) {
            ctx->InUse.Write(1);
            claimed = true;
        }
        NdisReleaseSpinLock(&pAd->Locks.McuCmdLock);
        // The delay is outside the lock: a held spin lock keeps the processor at dispatch level,
        // where the delay would busy-wait, and FreeCommandContext needs the same lock to release
        // the buffer.
        if (!claimed) QXMPusecDelay(MCU_CMD_BUFFER_POLL_US);
    }
    if (!claimed) {
        // Only the E1F6 class latches the timeout. On other chips the next sender starts a fresh
        // wait.
        if (e1f6Class) {
            pAd->Usb.Mcu.McuCmdTimedOut.Write(1);
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "MCU command buffer busy for 30 ms: commands refused until reset");
        } else {
            TraceBusyBuffer(pAd);
        }
        return FALSE;
    }

    // Build the packet: information word, payload, zero trailing bytes.
    UCHAR* area = ctx->TransferBuffer + MCU_CMD_CONTEXT_HEAD_SIZE;
    const ULONG packetBytes = MCU_CMD_INFO_SIZE + length + MCU_CMD_TRAILER_SIZE;
    // Clears at least 100 bytes, more for a longer packet: payload 8 makes a 16-byte packet and
    // clears 100, payload 120 clears 128. This also zeroes the trailer.
    NdisZeroMemory(area, packetBytes > MCU_CMD_CLEARED_BYTES ? packetBytes : MCU_CMD_CLEARED_BYTES);
    // Example: length 8, tag 2 and id 31 with type 2 and port 1 give 0x51F20008.
    PutLe32(area, McuCmdInfoWord(length, tag, cmdId, MCU_PKT_TYPE_CMD, MCU_PORT_CPU));
    if (length != 0) NdisMoveMemory(area + MCU_CMD_INFO_SIZE, payload, length);
    // The trailer is left out of this count: an 8-byte payload gives 12 although 16 bytes were
    // prepared.
    ctx->TransferLength = length + MCU_CMD_INFO_SIZE;

    pAd->Usb.Mcu.McuCmdQueuedCount.Add(1);
    NdisAcquireSpinLock(&pAd->Locks.McuDoneLock);
    // Set only after the packet is complete, because the scheduler may submit it as soon as it
    // sees the mark.
    McuCmdPendingByte(pAd).Write(1);
    NdisReleaseSpinLock(&pAd->Locks.McuDoneLock);

    // Kick; while a port reset or bulk-out recovery runs, retry every millisecond.
    const ULONG dropsBefore = McuCmdDropCount(pAd);
    bool kicked = false;
    for (ULONG tries = 0; tries < MCU_CMD_KICK_TRIES; ++tries) {
        if (!QXMPTestFlag(pAd, ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BULKOUT_RESET)) {
            QXUSBKickBulkOut(pAd);
            kicked = true;
            break;
        }
        QXMPusecDelay(MCU_CMD_KICK_RETRY_US);
    }
    // If the mark is already gone, another thread has submitted or dropped the packet, so nothing
    // is freed here and the drop count below decides the result.
    if (!kicked && TakePending(pAd)) {
        CountDrop(pAd);
        FreeCommandContext(pAd);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "MCU command %u dropped: pipe not usable for 300 ms", cmdId);
        return FALSE;
    }
    // The only packet that can be dropped meanwhile is this one: it owns the context.
    if (McuCmdDropCount(pAd) != dropsBefore) return FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Receiving

void RxRspEvtHandle(QXMPAdapter* pAd, const UCHAR* packet, ULONG /*reserved*/) {
    if (packet == nullptr) return;
    const ULONG info = GetLe32(packet);
    // Tested before the event type, so a packet with this bit never sets a done bit or changes the
    // frequency offset.
    if ((info & MCU_RX_TRACE_ONLY) != 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "MCU packet 0x%08x (trace only)", info);
        return;
    }
    const UCHAR* payload = packet + sizeof(McuRxEvent);
    const ULONG length = McuRxEventLength(info);
    switch (McuRxEventTypeOf(info)) {
    case MCU_RX_EVENT_CMD_RESPONSE: {
        const UCHAR tag = McuRxEventTag(info);
        // The offset is taken only from a response long enough to carry it, and before
        // the done bit tells the sender that the answer is in.
        if (tag == MCU_RX_FREQ_OFFSET_TAG && length > MCU_RX_FREQ_OFFSET_BYTE) {
            // The byte index is 8, so at least 9 payload bytes are needed: information word
            // 0x40010009 has tag 1 and length 9 and just qualifies.
            pAd->Usb.Mcu.CrystalFreqOffset.Write(payload[MCU_RX_FREQ_OFFSET_BYTE]);
        }
        const LONG bit = McuDoneBitOfTag(pAd, tag);
        // Set whether or not anyone is waiting; clearing it before the next use is the sender's
        // part.
        if (bit >= 0) McuCmdDoneSetBit(pAd, ULONG(bit));
        TraceResponse(payload, length, tag);
        break;
    }
    case MCU_RX_EVENT_DEBUG_TEXT:
        TraceDebugText(pAd, payload, length);
        break;
    default:
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "MCU event 0x%08x type %u", info, McuRxEventTypeOf(info));
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Command wrappers

void BurstWrite(QXMPAdapter* pAd, ULONG address, ULONG value) {
    // The top address byte is cut off: 0xAB123456 is sent as 0x00123456.
    BurstAccessParam param{address & BURST_ADDRESS_MASK, value};
    TxPktCmd(pAd, MCU_CMD_BURST_WRITE, MCU_TAG_NONE, &param, sizeof(param), 0);
}

void BurstRead(QXMPAdapter* pAd, ULONG address, ULONG operand) {
    BurstAccessParam param{address & BURST_ADDRESS_MASK, operand};
    // Sent without a tag, so no done bit will mark the answer to this read.
    TxPktCmd(pAd, MCU_CMD_BURST_READ, MCU_TAG_NONE, &param, sizeof(param), 0);
}

void SendPowerOperationCMDToVorn(QXMPAdapter* pAd, ULONG operation, ULONG level) {
    // Zero initialisation also covers the reserved bytes, which are part of the 16 bytes sent.
    PowerOperationParam param{};
    param.Operation = operation;
    param.Level = level;
    TxPktCmd(pAd, MCU_CMD_POWER, MCU_TAG_NONE, &param, sizeof(param), 0);
}

void SendSwitchChannelOperationCMDToVorn(QXMPAdapter* pAd, const UCHAR block[MCU_SWITCH_CHANNEL_BLOCK_SIZE]) {
    // A tag 1 response can carry the frequency offset. It sets bit 0 on the E1F6 class but has no
    // done bit on E1B3 and E1D9. This call neither clears that bit nor waits for it.
    TxPktCmd(pAd, MCU_CMD_SWITCH_CHANNEL, 1, block, MCU_SWITCH_CHANNEL_BLOCK_SIZE, 0);
}

void FullCalibration(QXMPAdapter* pAd, UCHAR p0, UCHAR p1, UCHAR p2, UCHAR p3, UCHAR longWait) {
    if (!IsJx4xChip(pAd)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "full calibration: not on this chip");
        return;
    }
    UCHAR payload[8] = {0, 0, 0, 0, p0, p1, p2, p3};
    // Fills the first four bytes, so the payload reads FF 00 00 00 followed by p0 to p3.
    PutLe32(payload, MCU_FULL_CALIBRATION_ID);
    // In this mode longWait is ignored: the wait ends with the answer, or after 3,000 polls of 100
    // microseconds, about 300 ms.
    if (pAd->Usb.Mcu.CalWaitForDone.Read() == 1) {
        McuSendCmdWaitDone(pAd, MCU_CMD_CALIBRATION, FULL_CAL_TAG, payload, sizeof(payload), FULL_CAL_DONE_POLLS);
        return;
    }
    // With no tag to wait on, the fixed delay is what gives the calibration its time before the
    // caller goes on.
    TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload),
             longWait != 0 ? FULL_CAL_LONG_WAIT_US : FULL_CAL_SHORT_WAIT_US);
}

ULONG McuCmdDropCount(QXMPAdapter* pAd) { return pAd->Usb.Mcu.McuCmdDropCount.Read(); }
