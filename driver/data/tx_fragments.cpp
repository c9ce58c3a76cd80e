// The writing step of the hard transmit: each fragment reserved in the ring, composed (header,
// LLC/SNAP on the first, payload straight from the packet's buffers), committed, described
// by its TxWI and TxInfo and closed.
#include "driver/data/tx_build.h"

#include "driver/ap/mac_table.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_descriptors.h"
#include "driver/data/tx_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr UCHAR TXOP_MODE_FIRST = 0;
constexpr UCHAR TXOP_MODE_LATER_FRAGMENT = 2;
constexpr USHORT WCID_BASIC_RATE = 0;   // MAC-table entry whose word is the basic rate

// Reads the payload (the packet after its Ethernet header) buffer by buffer.
struct PayloadCursor {
    PNDIS_BUFFER Buffer;
    UINT Offset;       // within Buffer
};

// Copies up to `limit` payload bytes to `to`; returns the count. A buffer whose address
// cannot be obtained ends the payload there (the frame is cut short, never read from it).
ULONG CopyPayload(PayloadCursor* cursor, PUCHAR to, ULONG limit) {
    ULONG copied = 0;
    while (cursor->Buffer != nullptr && copied < limit) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(cursor->Buffer, &va, &length, NormalPagePriority);
        if (va == nullptr) {
            cursor->Buffer = nullptr;
            break;
        }
        const ULONG available = length > cursor->Offset ? length - cursor->Offset : 0;
        const ULONG take = available < limit - copied ? available : limit - copied;
        NdisMoveMemory(to + copied, static_cast<PUCHAR>(va) + cursor->Offset, take);
        copied += take;
        cursor->Offset += take;
        if (cursor->Offset >= length) {
            NdisGetNextBuffer(cursor->Buffer, &cursor->Buffer);
            cursor->Offset = 0;
        }
    }
    return copied;
}

ULONG MaxFragmentPayload(QXMPAdapter* pAd, const TxBuild* b) {
    if (b->GroupDestination || b->FragmentCount == 1 ||
        READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy) >= PHYCFG_MODE_HTMIX)
        return TX_MAX_FRAGMENT_PAYLOAD;
    return pAd->Data.Cfg.FragThreshold - TX_FRAGMENT_OVERHEAD;
}

USHORT MoreFragmentsDuration(QXMPAdapter* pAd, const TxBuild* b, ULONG remaining) {
    const ULONG threshold = pAd->Data.Cfg.FragThreshold;
    const ULONG next = remaining < threshold ? remaining : threshold;
    const ULONG bytes = next + b->Key.SecurityOverhead + (next < threshold ? TX_FRAGMENT_OVERHEAD : 0);
    return static_cast<USHORT>(3 * pAd->Data.Cfg.Sifs + 2 * b->AckDuration +
                               QXMPCalcDurationByStatus(pAd, b->RateIndex, bytes));
}

}  // namespace

TxStepResult TxStepWriteFragments(QXMPAdapter* pAd, TxBuild* b) {
    const ULONG txwiSize = pAd->Chip.TxWISize;
    const bool groupReceiver = (b->Header[HDR_ADDR1] & 0x01) != 0;
    b->AckDuration = QXMPCalcDurationByStatus(pAd, b->RateIndex, TX_ACK_FRAME_BYTES);
    ULONG limit = (MaxFragmentPayload(pAd, b) + 1) & ~1UL;
    if (b->QosFrame) limit -= TX_QOS_HEADER_PAD;

    PayloadCursor cursor{b->FirstBuffer, ETH_HEADER_BYTES};
    ULONG remaining = b->TotalLength - ETH_HEADER_BYTES;
    UCHAR fragment = 0;
    const MacTableEntry* peer = &pAd->Ap.MacTab.Content[b->PeerWcid];
    const PhyCfg phy = b->IsEapol ? pAd->Ap.MacTab.Content[WCID_BASIC_RATE].HTPhyMode : peer->HTPhyMode;
    const ULONG queued = ReadShared(pAd->Data.AcQueue[b->Ring].Queue.Number);

    do {
        TxRingSlot slot{};
        if (TxRingReserve(pAd, b->Ring, &slot) != NDIS_STATUS_SUCCESS) {
            b->Status = NDIS_STATUS_RESOURCES;
            return TX_STEP_DROP;
        }
        NdisZeroMemory(slot.Record, TXINFO_SIZE + txwiSize);
        PUCHAR frame = slot.Record + TXINFO_SIZE + txwiSize;
        NdisMoveMemory(frame, b->Header, b->HeaderLength);
        PUCHAR body = frame + b->HeaderLength;
        NdisZeroMemory(body, b->HeaderPad);
        body += b->HeaderPad;
        ULONG fragmentLimit = limit;
        ULONG encapsulation = 0;
        if (fragment == 0 && b->SnapHeader != nullptr) {
            NdisMoveMemory(body, b->SnapHeader, LLC_SNAP_HEADER_BYTES);
            PutBe16(body + LLC_SNAP_HEADER_BYTES, b->EtherType);
            encapsulation = LLC_SNAP_BYTES;
            fragmentLimit -= LLC_SNAP_BYTES;
        }
        const ULONG copied = CopyPayload(&cursor, body + encapsulation, fragmentLimit);
        remaining = copied < remaining && cursor.Buffer != nullptr ? remaining - copied : 0;
        const bool more = remaining > 0;

        USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
        fc = static_cast<USHORT>(more ? fc | FC_MORE_FRAGMENTS : fc & ~FC_MORE_FRAGMENTS);
        PutLe16(frame + HDR_FRAME_CONTROL, fc);
        USHORT duration = 0;
        if (more)
            duration = MoreFragmentsDuration(pAd, b, remaining);
        else if (!groupReceiver)
            duration = static_cast<USHORT>(pAd->Data.Cfg.Sifs + b->AckDuration);
        PutLe16(frame + HDR_DURATION, duration);
        const USHORT seq = GetLe16(frame + HDR_SEQ_CTRL);
        PutLe16(frame + HDR_SEQ_CTRL, static_cast<USHORT>((seq & 0xFFF0) | (fragment & 0x0F)));

        const ULONG mpduLength = b->HeaderLength + encapsulation + copied;
        const ULONG recordLength = TXINFO_SIZE + txwiSize + mpduLength + b->HeaderPad;
        TxRingCommit(pAd, &slot, recordLength);
        PUCHAR txwi = slot.Record + TXINFO_SIZE;
        const bool fragmented = more || fragment != 0;
        const bool special = b->IsEapol && !fragmented;
        QXMPWriteTxWI(pAd, txwi, fragmented ? 1 : 0, 0, 0, b->AckRequired ? 1 : 0, 0, 0,
                      static_cast<UCHAR>(b->TxWcid), mpduLength, 0, 0,
                      fragment == 0 ? TXOP_MODE_FIRST : TXOP_MODE_LATER_FRAGMENT, 0, phy, 0, 0, 1);
        const UCHAR nextValid = (!more && !special && queued > 1) ? 1 : 0;
        QXMPWriteTxInfo(pAd, slot.Record, static_cast<USHORT>(recordLength - TXINFO_SIZE), 0,
                        b->QueueSelect, nextValid, 0);
        TxRingClose(pAd, &slot, recordLength, more ? TRUE : FALSE, b->QosFrame ? FALSE : TRUE);
        ++fragment;
    } while (remaining > 0);
    return TX_STEP_QUEUED;
}
