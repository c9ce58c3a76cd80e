#include "driver/data/ba/ba_reorder.h"

#include "driver/chip/chip_id.h"
#include "driver/data/rx_descriptors.h"
#include "driver/data/rx_indicate.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr ULONG SEQ_MASK = MAX_SEQUENCE_NUMBER - 1;
constexpr ULONG SEQ_BEFORE_BIT = 0x800;   // (s - r) with this bit set: s lies in the 2048 numbers before r
// One frame handed to the reordering.
struct ReorderFrame {
    UCHAR IsAmsdu;
    const UCHAR* EthHeader;
    ULONG Seq;
    UCHAR PayloadOffset;
    PUCHAR Record;
    USHORT PayloadLen;
};

bool IsBefore(ULONG s, ULONG r) { return ((s - r) & SEQ_BEFORE_BIT) != 0; }
ULONG NextSeq(ULONG s) { return (s + 1) & SEQ_MASK; }
// How many numbers `to` lies after `from`, modulo 4096.
ULONG SeqDistance(ULONG from, ULONG to) { return (to - from) & SEQ_MASK; }
// A free session keeps 0xFFFF; as a 12-bit number that is 4095, the number before 0.
ULONG LastIndOf(const BaRecEntry& e) { return e.LastIndSeq & SEQ_MASK; }
// Windows wider than the ring would alias ring positions.
ULONG WindowOf(const BaRecEntry& e) { return e.BaWinSize < BA_REORDER_SLOTS ? e.BaWinSize : BA_REORDER_SLOTS; }

UCHAR SlotAfter(ULONG pos, ULONG distance) { return static_cast<UCHAR>((pos + distance) % BA_REORDER_SLOTS); }

BaReorderStore& StoreOf(QXMPAdapter* pAd, const BaRecEntry& e) {
    return pAd->Mlme.BaReorder[e.ReorderBufIndex % BA_REORDER_STORES];
}

BaReorderSlot& HeadOf(QXMPAdapter* pAd, const BaRecEntry& e) { return StoreOf(pAd, e).Slot[e.HeadSlot % BA_REORDER_SLOTS]; }

// Moves the head one position: the frame LastIndSeq + 1 was indicated or skipped.
void AdvanceHead(BaRecEntry& e) {
    e.LastIndSeq = static_cast<USHORT>(NextSeq(LastIndOf(e)));
    e.HeadSlot = SlotAfter(e.HeadSlot, 1);
}

void LowerHeld(BaRecEntry& e) {
    if (e.HeldCount > 0) --e.HeldCount;
}

// The session of (wcid, tid), whatever its state; entry 0 when there is none.
BaRecEntry& SessionOf(QXMPAdapter* pAd, ULONG wcid, ULONG tid) {
    const UCHAR index = pAd->Ap.MacTab.Content[wcid].BaRecIndex[tid];
    return pAd->Mlme.Cfg.BaTab.RecEntry[index < MAX_BA_REC_ENTRIES ? index : 0];
}

ULONG HeaderOffsetOf(const QXMPAdapter* pAd) {
    // The receive record: DMA header, then (newer layout) the RxInfo, the RxWI and the frame.
    const ULONG prefix = pAd->Chip.HwVersion.MacGen == MAC_GEN_NEW ? RX_DMA_HEADER_SIZE + RXINFO_SIZE : RX_DMA_HEADER_SIZE;
    return prefix + pAd->Chip.RxWISize;
}

void IndicatePayload(QXMPAdapter* pAd, UCHAR isAmsdu, const UCHAR* ethHeader, PUCHAR payload, ULONG length) {
    if (isAmsdu)
        QXMPIndicateAmsdu(pAd, payload, length);
    else if (length <= ETH_MAX_PAYLOAD)
        QXMPIndicateRxPacket(pAd, ethHeader, payload, length);
}

// Releases consecutive held frames from the head, at most `limit`, stopping at the first
// empty slot. Caller holds SessionLock.
void ReleaseRun(QXMPAdapter* pAd, BaRecEntry& e, ULONG limit) {
    QX_ASSERT_HELD(&e.SessionLock);
    for (ULONG n = 0; n < limit && e.HeldCount != 0; ++n) {
        BaReorderSlot& slot = HeadOf(pAd, e);
        if (!slot.InUse) break;
        const USHORT seq = slot.Seq;
        BAReleaseReorderSlot(pAd, &slot);
        LowerHeld(e);
        e.LastIndSeq = seq;
        e.HeadSlot = SlotAfter(e.HeadSlot, 1);
    }
}

// The next frame in sequence: indicated from the receive buffer, without a copy.
void IndicateInOrder(QXMPAdapter* pAd, BaRecEntry& e, const ReorderFrame& f) {
    e.LastIndSeq = static_cast<USHORT>(f.Seq);
    e.HeadSlot = SlotAfter(e.HeadSlot, 1);
    IndicatePayload(pAd, f.IsAmsdu, f.EthHeader, f.Record + f.PayloadOffset, f.PayloadLen);
}

// Holds a frame `distance` positions after the head; an occupied slot drops it. A frame
// longer than the slot's buffer is dropped and counted. Caller holds SessionLock.
void HoldFrame(QXMPAdapter* pAd, BaRecEntry& e, const ReorderFrame& f, ULONG distance) {
    QX_ASSERT_HELD(&e.SessionLock);
    if (distance >= BA_REORDER_SLOTS) return;   // would share a slot with a frame of the window
    BaReorderSlot& slot = StoreOf(pAd, e).Slot[SlotAfter(e.HeadSlot, distance)];
    if (slot.InUse) return;
    const ULONG copyLength = static_cast<ULONG>(f.PayloadOffset) + f.PayloadLen;
    if (slot.Buffer == nullptr || copyLength > slot.BufferSize) {
        ++pAd->Data.RxReorderDropCount;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "reorder: frame %u of %u bytes does not fit a slot", f.Seq, copyLength);
        return;
    }
    NdisMoveMemory(slot.Buffer, f.Record, copyLength);
    NdisMoveMemory(slot.EthHeader, f.EthHeader, ETH_HEADER_BYTES);
    slot.Seq = static_cast<USHORT>(f.Seq);
    slot.PayloadOffset = f.PayloadOffset;
    slot.PayloadLen = f.PayloadLen;
    slot.IsAmsdu = f.IsAmsdu;
    slot.InUse = 1;
    ++e.HeldCount;
}

// A frame beyond the window but less than two windows ahead: the window moves so that the
// frame fits, releasing what it passes. Caller holds SessionLock.
void MoveWindowTo(QXMPAdapter* pAd, BaRecEntry& e, const ReorderFrame& f, ULONG window) {
    QX_ASSERT_HELD(&e.SessionLock);
    // The same modulo-4096 distance before and after a wrap of the sequence numbers.
    ULONG advance = SeqDistance(LastIndOf(e), f.Seq);
    if (advance >= window) advance -= window;
    for (ULONG i = 0; i < window; ++i) {
        BaReorderSlot& slot = HeadOf(pAd, e);
        if (slot.InUse) {
            BAReleaseReorderSlot(pAd, &slot);
            LowerHeld(e);
        } else if (advance <= i + 1) {
            break;
        }
        AdvanceHead(e);
    }
    if (f.Seq == NextSeq(LastIndOf(e)))
        IndicateInOrder(pAd, e, f);
    else
        HoldFrame(pAd, e, f, SeqDistance(NextSeq(LastIndOf(e)), f.Seq));
}

// A frame two windows ahead or more: everything held is released in ring order and the frame
// becomes the last indicated. Returns 1 when it repeats a frame just released, 0 when the
// caller indicates it. Caller holds SessionLock.
UCHAR JumpTo(QXMPAdapter* pAd, BaRecEntry& e, const ReorderFrame& f, ULONG window) {
    QX_ASSERT_HELD(&e.SessionLock);
    // A frame may be held one position past the window; the flush goes on until none is held
    // so that no frame stays behind in the ring.
    for (ULONG i = 0; i < BA_REORDER_SLOTS && (i < window || e.HeldCount != 0); ++i) {
        BaReorderSlot& slot = HeadOf(pAd, e);
        if (slot.InUse) {
            e.LastIndSeq = slot.Seq;
            BAReleaseReorderSlot(pAd, &slot);
            LowerHeld(e);
        }
        e.HeadSlot = SlotAfter(e.HeadSlot, 1);
    }
    e.HeldCount = 0;
    if (LastIndOf(e) == f.Seq) return 1;
    e.LastIndSeq = static_cast<USHORT>(f.Seq);
    return 0;
}

// Steps of one frame through an established session's window. Caller holds SessionLock.
UCHAR Reorder(QXMPAdapter* pAd, BaRecEntry& e, const ReorderFrame& f) {
    QX_ASSERT_HELD(&e.SessionLock);
    const ULONG last = LastIndOf(e);
    const ULONG window = WindowOf(e);
    const ULONG s = f.Seq;
    if (s == NextSeq(last)) {
        IndicateInOrder(pAd, e, f);
        if (window > 0) ReleaseRun(pAd, e, window - 1);
        return 1;
    }
    if (s == last || IsBefore(s, last)) {   // a repeat, or a late frame
        pAd->Data.Counters.FrameDuplicateCount.Add(1);
        return 1;
    }
    if (IsBefore(s, (last + 1 + window) & SEQ_MASK)) {
        const ULONG distance = SeqDistance(NextSeq(last), s);
        if (distance <= window) HoldFrame(pAd, e, f, distance);
        return 1;
    }
    if (IsBefore(s, (last + 1 + 2 * window) & SEQ_MASK)) {
        MoveWindowTo(pAd, e, f, window);
        return 1;
    }
    return JumpTo(pAd, e, f, window);
}

}  // namespace

void BAReleaseReorderSlot(QXMPAdapter* pAd, BaReorderSlot* slot) {
    if (!slot->InUse) return;
    // Only a frame copied by the reordering has its payload, and room for the 802.3 header
    // in front of it, in the buffer.
    if (slot->Buffer != nullptr && slot->PayloadOffset >= ETH_HEADER_BYTES &&
        static_cast<ULONG>(slot->PayloadOffset) + slot->PayloadLen <= slot->BufferSize)
        IndicatePayload(pAd, slot->IsAmsdu, slot->EthHeader, slot->Buffer + slot->PayloadOffset, slot->PayloadLen);
    slot->InUse = 0;
}

void BAClearReorderStore(BaReorderStore* store) {
    for (BaReorderSlot& slot : store->Slot) slot.InUse = 0;
}

UCHAR IndicateAmpduPacket(QXMPAdapter* pAd, UCHAR isAmsdu, UCHAR, const UCHAR* ethHeader, UCHAR wcid, UCHAR tid,
                          USHORT, UCHAR payloadOffset, PUCHAR record, USHORT payloadLen) {
    QX_ASSERT_HELD(&pAd->Locks.BaReorderLock);
    if (wcid >= MAX_MAC_TABLE_ENTRIES || tid >= NUM_BA_TIDS) return 0;
    BaRecEntry& e = SessionOf(pAd, wcid, tid);
    NdisAcquireSpinLock(&e.SessionLock);
    if (e.RecBaStatus != REC_BA_DONE) {
        NdisReleaseSpinLock(&e.SessionLock);
        return 0;
    }
    UCHAR taken = 1;
    const ULONG headerOffset = HeaderOffsetOf(pAd);
    if (payloadOffset < headerOffset + HDR_LEN_3ADDR) {
        // The payload cannot start inside the 802.11 header: a malformed hand-over.
        ++pAd->Data.RxReorderDropCount;
    } else {
        const ReorderFrame f{isAmsdu, ethHeader,
                             static_cast<ULONG>(GetLe16(record + headerOffset + HDR_SEQ_CTRL) >> SEQ_NUMBER_SHIFT),
                             payloadOffset, record, payloadLen};
        e.LastRxSeq = static_cast<USHORT>(f.Seq);
        taken = Reorder(pAd, e, f);
    }
    NdisReleaseSpinLock(&e.SessionLock);
    return taken;
}

void CntlEnqueueForRecv(QXMPAdapter* pAd, ULONG wcid, ULONG mpduLength, PUCHAR frame) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS) || mpduLength != BAR_FRAME_BYTES ||
        wcid >= MAX_MAC_TABLE_ENTRIES)
        return;
    const USHORT control = GetLe16(frame + BAR_CONTROL);
    const ULONG tid = control >> BAR_CONTROL_TID_SHIFT;
    if (tid >= NUM_BA_TIDS) return;
    const USHORT ssn = static_cast<USHORT>(GetLe16(frame + BAR_START_SEQ) >> SEQ_NUMBER_SHIFT);

    // Repeats of one request are answered by the once-a-second work with a block ack.
    MacTableEntry& peer = pAd->Ap.MacTab.Content[wcid];
    if (peer.LastBarSsn.Read() == ssn) {
        if ((control & BAR_CONTROL_RESERVED_BITS) != 0 && (control & BAR_CONTROL_COMPRESSED_BITMAP) == 0)
            peer.BarRepeatCount.Add(1);
    } else {
        peer.LastBarSsn.Write(ssn);
    }

    BaRecEntry& e = SessionOf(pAd, wcid, tid);
    NdisAcquireSpinLock(&e.SessionLock);
    // Only a request for numbers after the last indicated one moves the window.
    if (e.RecBaStatus == REC_BA_DONE && IsBefore(LastIndOf(e), ssn)) {
        const ULONG window = WindowOf(e);
        for (ULONG i = 0; i < window; ++i) {
            if (ssn == NextSeq(LastIndOf(e))) {
                ReleaseRun(pAd, e, window - 1);
                break;
            }
            BaReorderSlot& slot = HeadOf(pAd, e);
            if (slot.InUse) {
                BAReleaseReorderSlot(pAd, &slot);
                LowerHeld(e);
            }
            AdvanceHead(e);
        }
    }
    NdisReleaseSpinLock(&e.SessionLock);
}

void BARecReorderTimeoutCheck(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    const ULONG status = pAd->Mlme.OpStatusFlags.Read();
    if ((status & OP_STATUS_INFRA_ON) && (status & OP_STATUS_DOZE)) return;
    for (BaRecEntry& e : pAd->Mlme.Cfg.BaTab.RecEntry) {
        NdisAcquireSpinLock(&e.SessionLock);
        if (e.RecBaStatus == REC_BA_DONE) {
            // Stalled: nothing reached the reordering since the previous check.
            if (e.LastRxSeq == e.CheckedRxSeq && e.HeldCount != 0) {
                if (!HeadOf(pAd, e).InUse) AdvanceHead(e);   // give up on one missing frame
                while (e.HeldCount != 0) {
                    BaReorderSlot& slot = HeadOf(pAd, e);
                    if (!slot.InUse) break;
                    const USHORT seq = slot.Seq;
                    BAReleaseReorderSlot(pAd, &slot);
                    LowerHeld(e);
                    if (e.HeldCount == 0)
                        e.LastIndSeq = seq;
                    else
                        e.LastIndSeq = static_cast<USHORT>(NextSeq(LastIndOf(e)));
                    e.HeadSlot = SlotAfter(e.HeadSlot, 1);
                }
            }
            e.CheckedRxSeq = e.LastRxSeq;
        }
        NdisReleaseSpinLock(&e.SessionLock);
    }
}
