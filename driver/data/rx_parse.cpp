// Bulk-in buffer parsing: length checks, gathering across transfers, the microcontroller
// split and the record walk.
#include "driver/data/rx_parse.h"

#include "driver/data/rx_process.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/mcu.h"
#include "platform/usb/usb.h"

namespace {

constexpr ULONG RX_WALK_END_REMAINDER = 4;   // this many bytes or fewer after a record end a buffer
constexpr ULONG L2PAD_BYTES = 2;

bool IsFourAddressData(const UCHAR* header, ULONG mpduLength) {
    if (mpduLength < sizeof(uint16_t)) return false;
    const uint16_t fc = GetLe16(header + HDR_FRAME_CONTROL);
    return FrameTypeOf(fc) == FC_TYPE_DATA && (fc & FC_TO_DS) != 0 && (fc & FC_FROM_DS) != 0;
}

// The frame's sequence number disagrees with the RxWI's; a frame too short to hold a
// sequence control field is not compared.
bool SequenceMismatch(const RxParseLayout& layout, const RxRecord& r) {
    if (r.MpduLength < HDR_LEN_3ADDR) return false;
    if (layout.SequenceCheckDataOnly && FrameTypeOf(GetLe16(r.Header + HDR_FRAME_CONTROL)) != FC_TYPE_DATA) return false;
    return (GetLe16(r.Header + HDR_SEQ_CTRL) >> SEQ_NUMBER_SHIFT) != r.RxWi.Sn;
}

void Count(Shared<ULONG>& counter) { counter.Add(1); }

// Clears what a consumed context holds: data-ready byte and parser word, with `dropLength`
// also the URB's received length.
void ReleaseContext(RxContext* ctx, bool dropLength) {
    ctx->HoldsData.Write(0);
    ctx->ParserWord.Write(0);
    if (dropLength && ctx->UrbBuffer != nullptr)
        UrbClearTransferLength(static_cast<URB_BULK_OR_INTERRUPT_TRANSFER*>(ctx->UrbBuffer));
}

void HandToFrameSteps(void* context, RxRecord* record, ULONG* remaining) {
    QXMPRxProcessFrame(static_cast<QXMPAdapter*>(context), record, remaining);
}

void CountWalkEnd(QXMPAdapter* pAd, const RxWalkResult& walk) {
    RxParseCounters& c = pAd->Data.RxParse.Counters;
    switch (walk.End) {
    case RX_WALK_SHORT: Count(c.ShortRemainders); break;
    case RX_WALK_BAD_DMA_LENGTH: Count(c.BadDmaLengths); break;
    case RX_WALK_BAD_MPDU_LENGTH: Count(c.BadMpduLengths); break;
    case RX_WALK_SEQUENCE_MISMATCH: Count(c.SequenceMismatches); break;
    case RX_WALK_DONE:
    case RX_WALK_STOPPED: return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_RX, "rest of the buffer from offset %u dropped (cause %u), %u frames before",
             walk.Offset, walk.End, walk.Handed);
}

// A microcontroller packet: handed on when its payload lies within the transfer.
void HandMcuPacket(QXMPAdapter* pAd, const UCHAR* buffer, ULONG length) {
    RxParseCounters& c = pAd->Data.RxParse.Counters;
    const ULONG payload = McuRxEventLength(GetLe32(buffer));
    if (payload > length - sizeof(McuRxEvent)) {
        Count(c.McuEventsCut);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "MCU packet of %u bytes in a transfer of %u dropped", payload, length);
        return;
    }
    Count(c.McuEvents);
    RxRspEvtHandle(pAd, buffer, 0);
}

// The received transfer of `ctx` (not yet consumed): returns the context whose buffer is to
// be parsed and its length, or null when nothing is parsed now (dropped or gathered). The
// transfer's own context is released whenever it is not the one returned.
RxContext* TakeTransfer(QXMPAdapter* pAd, RxContext* ctx, ULONG* length) {
    RxParseState& state = pAd->Data.RxParse;
    RxContext* gather = &pAd->Usb.Rx[RX_JOIN_CONTEXT_INDEX];
    const ULONG received = *length;
    if (received == 0 || received == RX_BUFFER_SIZE) {
        Count(state.Counters.EmptyOrFullTransfers);
        ReleaseContext(ctx, true);
        return nullptr;
    }

    const USHORT packetSize = pAd->Usb.Device.BulkInMaxPacketSize;
    const bool morePending = packetSize != 0 && received % packetSize == 0;
    const ULONG gathered = state.GatherLength.Read();
    if (!morePending && gathered == 0) return ctx;

    // Gathered data never grows past one transfer size.
    const ULONG limit = gather->TransferBufferSize < RX_BUFFER_SIZE ? gather->TransferBufferSize : RX_BUFFER_SIZE;
    if (received > limit - gathered) {
        state.GatherLength.Write(0);
        Count(state.Counters.GatherOverflows);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_RX, "gather overflow: %u gathered and %u new bytes dropped", gathered,
                 received);
        ReleaseContext(ctx, true);
        return nullptr;
    }
    NdisMoveMemory(gather->TransferBuffer + gathered, ctx->TransferBuffer, received);
    ReleaseContext(ctx, true);
    if (morePending) {
        state.GatherLength.Write(gathered + received);
        return nullptr;
    }
    state.GatherLength.Write(0);
    *length = gathered + received;
    return gather;
}

}  // namespace

void RxParseTransfer(QXMPAdapter* pAd, RxContext* ctx, ULONG received, const RxParseLayout& layout,
                     RxRecordHandler handler, void* context) {
    ULONG length = received;
    RxContext* parsed = TakeTransfer(pAd, ctx, &length);
    if (parsed == nullptr) return;

    if (layout.McuEvents && length >= sizeof(McuRxEvent) && IsMcuRxEventWord(GetLe32(parsed->TransferBuffer))) {
        HandMcuPacket(pAd, parsed->TransferBuffer, length);
    } else {
        const RxWalkResult walk = RxWalkRecords(layout, parsed->TransferBuffer, length, handler, context);
        CountWalkEnd(pAd, walk);
    }
    ReleaseContext(parsed, false);
}

RxParseLayout RxParseLayoutOf(const QXMPAdapter* pAd) {
    RxParseLayout layout{};
    layout.MacGen = pAd->Chip.HwVersion.MacGen;
    layout.RxWiSize = pAd->Chip.RxWISize;
    layout.RxWi = &RxWiLayoutOfChip(layout.MacGen, pAd->Chip.AsicVersionId);
    layout.McuEvents = pAd->Chip.VornMcuFlag == 1;
    layout.E1f6Class = IS_E1F6_CLASS_CHIP(pAd);
    return layout;
}

RxWalkResult RxWalkRecords(const RxParseLayout& layout, PUCHAR buffer, ULONG length, RxRecordHandler handler,
                           void* context) {
    const ULONG rxwiSize = layout.RxWiSize > RXWI_MIN_SIZE ? layout.RxWiSize : RXWI_MIN_SIZE;
    const bool rxInfoFirst = layout.MacGen == 2;
    RxWalkResult result{RX_WALK_DONE, 0, 0, 0};
    ULONG offset = 0;
    ULONG remaining = length;
    while (remaining > 0) {
        result.Offset = offset;
        if (remaining < rxwiSize + RX_RECORD_OVERHEAD) {
            result.End = RX_WALK_SHORT;
            return result;
        }
        PUCHAR p = buffer + offset;
        RxRecord r{};
        r.Start = p;
        r.DmaLength = RxDescGet(p, RXDMA_LENGTH);
        // The record's descriptors must lie in the bytes left: on MAC generation 1 the RxInfo
        // follows the DmaLength bytes.
        const ULONG needed = rxInfoFirst ? 0 : r.DmaLength + RX_RECORD_OVERHEAD;
        if (r.DmaLength % RXDMA_LENGTH_ALIGN != 0 || r.DmaLength >= remaining || needed > remaining) {
            result.End = RX_WALK_BAD_DMA_LENGTH;
            return result;
        }
        const ULONG rxwiOffset = rxInfoFirst ? RX_DMA_HEADER_SIZE + RXINFO_SIZE : RX_DMA_HEADER_SIZE;
        r.RxWiBytes = p + rxwiOffset;
        r.RxInfo = GetLe32(rxInfoFirst ? p + RX_DMA_HEADER_SIZE : p + RX_DMA_HEADER_SIZE + r.DmaLength);
        r.RxWi = RxWiDecode(*layout.RxWi, r.RxWiBytes, layout.E1f6Class);
        r.Header = p + rxwiOffset + rxwiSize;
        r.MpduLength = r.RxWi.MpduLength;

        // The frame (and its header pad) must lie within its record and the bytes left.
        const ULONG frameBytes = r.MpduLength + ((r.RxInfo & RXINFO_L2PAD) != 0 ? L2PAD_BYTES : 0);
        if (rxwiSize + frameBytes > r.DmaLength || rxwiOffset + rxwiSize + frameBytes > remaining) {
            result.End = RX_WALK_BAD_MPDU_LENGTH;
            return result;
        }
        if (SequenceMismatch(layout, r)) {
            result.End = RX_WALK_SEQUENCE_MISMATCH;
            return result;
        }

        if (!layout.FourAddressData && IsFourAddressData(r.Header, r.MpduLength)) {
            ++result.Skipped;  // the station takes no four-address frames
        } else {
            ULONG left = remaining;
            ++result.Handed;
            handler(context, &r, &left);
            if (left == 0) {
                result.End = RX_WALK_STOPPED;
                return result;
            }
        }

        const ULONG step = r.DmaLength + RX_RECORD_OVERHEAD;
        offset += step;
        remaining = remaining < step ? 0 : remaining - step;
        if (remaining <= RX_WALK_END_REMAINDER) break;
    }
    result.Offset = offset;
    result.End = RX_WALK_DONE;
    return result;
}

NTSTATUS QXUSBRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex) {
    pAd->Data.RxParse.ParseInProgress.Write(1);
    if (rxIndex < RX_POSTED_CONTEXT_COUNT) {
        RxContext* ctx = &pAd->Usb.Rx[rxIndex];
        if (ctx->HoldsData.Read() == 1 && ctx->TransferPending.Read() == 0) {
            const ULONG length = QXUSBRxTransferLength(ctx);
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "context %u: %u bytes", rxIndex, length);
            RxParseTransfer(pAd, ctx, length, RxParseLayoutOf(pAd), HandToFrameSteps, pAd);
        }
    }
    pAd->Data.RxParse.ParseInProgress.Write(0);
    if (reEntry == 1) QXUSBBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
