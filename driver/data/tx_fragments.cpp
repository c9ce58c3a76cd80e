// The protection and writing steps of the hard transmit: the key and the lengths, the Michael
// MIC, then each fragment reserved in the ring, composed (header, security header,
// encapsulation on the first, payload straight from the packet's buffers, the paired packet),
// protected, committed, described by its TxWI and TxInfo and closed. A fragment whose
// protection fails is given back to the ring unwritten.
#include "driver/data/tx_build.h"

#include "driver/data/rate_airtime.h"
#include "driver/data/tx_descriptors.h"
#include "driver/data/tx_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

namespace {

// Per fragment at most: the QoS field, then the software WAPI key id, packet number and MIC
// (the largest security room); the first fragment's largest encapsulation is an A-MSDU
// subframe header with LLC/SNAP.
constexpr ULONG TX_FRAGMENT_MAX_ROOM = TX_QOS_HEADER_PAD + 2 + WAPI_PN_LEN + TX_WAPI_MIC_LEN;
constexpr ULONG TX_FIRST_MAX_ENCAPSULATION = TX_AMSDU_SUBFRAME_HEADER + LLC_SNAP_BYTES;
constexpr ULONG TX_FRAGMENT_LEAST_BODY = 64;
static_assert(TX_FIRST_MAX_ENCAPSULATION >= TX_CKIP_ENCAP_LEN);

static_assert(sizeof(RateBlock::AckRateTable) == LEGACY_RATE_COUNT);

constexpr UCHAR OPP_PS_BIT = 0x80;   // of the client window byte: opportunistic power save

ULONG MaxFragmentPayload(QXMPAdapter* pAd, const TxBuild& b) {
    const ULONG threshold = pAd->Data.Cfg.FragThreshold;
    if (b.GroupDestination || b.FragmentCount == 1 ||
        READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy) >= PHYCFG_MODE_HTMIX || threshold <= TX_FRAGMENT_OVERHEAD)
        return TX_MAX_FRAGMENT_PAYLOAD;
    return threshold - TX_FRAGMENT_OVERHEAD;
}

USHORT MoreFragmentsDuration(QXMPAdapter* pAd, const TxBuild& b) {
    const ULONG threshold = pAd->Data.Cfg.FragThreshold;
    const ULONG next = b.Remaining < threshold ? b.Remaining : threshold;
    const ULONG bytes = next + b.Sec.SecurityOverhead + (next < threshold ? TX_FRAGMENT_OVERHEAD : 0);
    return static_cast<USHORT>(3 * pAd->Data.Cfg.Sifs + 2 * b.AckDuration +
                               QXMPCalcDurationByStatus(pAd, b.RateIndex, bytes));
}

// Frame control, duration and sequence control of one fragment in the ring.
void FinishHeader(QXMPAdapter* pAd, const TxBuild& b, PUCHAR frame, bool more, UCHAR fragment) {
    USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
    USHORT duration = 0;
    if (more) {
        fc |= FC_MORE_FRAGMENTS;
        duration = MoreFragmentsDuration(pAd, b);
    } else {
        fc &= static_cast<USHORT>(~FC_MORE_FRAGMENTS);
        if (!MacAddressIsGroup(frame + HDR_ADDR1)) duration = static_cast<USHORT>(pAd->Data.Cfg.Sifs + b.AckDuration);
        if (pAd->P2p.P2pCommand >= P2P_COMMAND_EXTENDED) {
            const ExtBlock& ext = pAd->Ext;
            if (ext.ApsdCapable != 0 && ext.ApUapsdCapable != 0) {
                if (MacAddressIsGroup(frame + HDR_ADDR3)) fc &= static_cast<USHORT>(~FC_POWER_MANAGEMENT);
            } else if ((pAd->P2p.Ctl.CtWindow.Read() & OPP_PS_BIT) != 0 && pAd->Sta.Cfg.PsMode != 0) {
                fc |= FC_POWER_MANAGEMENT;
            }
        }
    }
    PutLe16(frame + HDR_FRAME_CONTROL, fc);
    PutLe16(frame + HDR_DURATION, duration);
    const USHORT seq = GetLe16(frame + HDR_SEQ_CTRL);
    PutLe16(frame + HDR_SEQ_CTRL, static_cast<USHORT>((seq & ~SEQ_FRAGMENT_MASK) | (fragment & SEQ_FRAGMENT_MASK)));
}

// What one fragment wrote after its header.
struct FragmentBody {
    ULONG Counted;        // bytes the MPDU length counts besides the encapsulation
    ULONG PacketBytes;    // payload and Michael MIC bytes taken from Remaining
};

// Composes the body of a fragment at `body`: the encapsulation on the first fragment, the
// payload up to `limit`, the Michael MIC at the chain's end, the paired packet.
TxSecResult ComposeBody(QXMPAdapter* pAd, TxBuild* b, TxPacketCursor* cursor, bool first, PUCHAR body, ULONG limit,
                        FragmentBody* out) {
    *out = FragmentBody{};
    PUCHAR at = body;
    ULONG encapsulation = 0;   // counted in the MPDU length by the protection step itself
    if (first && b->SnapHeader != nullptr) {
        if (TxSecCkipEncapsulates(pAd, b->SecIn)) {
            if (TxSecWriteCkipEncapsulation(pAd, b->SecIn, &b->Sec, at) == TX_SEC_DROP) return TX_SEC_DROP;
            encapsulation = TX_CKIP_ENCAP_LEN;
        } else {
            if (b->Pairing == TX_PAIRING_AMSDU) {
                TxWriteAmsduSubframeHeader(b->First, at);
                at += TX_AMSDU_SUBFRAME_HEADER;
            }
            NdisMoveMemory(at, b->SnapHeader, LLC_SNAP_HEADER_BYTES);
            PutBe16(at + LLC_SNAP_HEADER_BYTES, b->First.EtherType);
            encapsulation = LLC_SNAP_BYTES;
        }
        at += encapsulation;
        limit -= encapsulation;
    }
    const ULONG copied = TxCopyFromPacket(cursor, at, limit);
    at += copied;
    ULONG taken = copied;
    if (cursor->Buffer == nullptr) {
        const ULONG mic = TxSecAppendMic(pAd, &b->Sec, at, limit - copied);
        at += mic;
        taken += mic;
        if (first) at += TxWritePaired(*b, at);
    }
    out->PacketBytes = taken;
    out->Counted = static_cast<ULONG>(at - body) - encapsulation;
    return TX_SEC_CONTINUE;
}

// The most records the packet can take: every fragment carries at least its budget less the
// QoS field and the largest security room, the first less the largest encapsulation too.
ULONG RecordsBound(const TxBuild& b) {
    const ULONG evenLimit = (b.MaxFragmentPayload + 1) & ~1UL;
    const ULONG least = evenLimit > TX_FRAGMENT_LEAST_BODY + TX_FRAGMENT_MAX_ROOM
                            ? evenLimit - TX_FRAGMENT_MAX_ROOM
                            : TX_FRAGMENT_LEAST_BODY;
    const ULONG bytes = b.Remaining + TX_FIRST_MAX_ENCAPSULATION + TxPairedBytes(b);
    return (bytes + least - 1) / least;
}

}  // namespace

void TxFillSecInput(TxBuild* b) {
    TxSecFrameInput& in = b->SecIn;
    in = TxSecFrameInput{};
    in.FrameCipherSetting = b->FrameCipherSetting;
    in.UseGroupKey = b->UseGroupKey;
    in.IsEapol = b->IsEapol;
    in.IsEapolGroupKey = b->IsEapolGroupKey;
    in.IsWai = b->IsWai;
    in.GroupReceiver = MacAddressIsGroup(b->Header + HDR_ADDR1);
    in.PeerWcid = b->PeerWcid;
    in.Tid = b->Tid;
    in.FragmentCount = b->FragmentCount;
    in.SnapHeader = b->SnapHeader;
    in.EthHeader = b->First.EthHeader;
    in.Packet = b->First.Packet;
    in.QosFrame = b->QosFrame;
}

void TxApplyProtection(TxBuild* b) {
    if (b->Sec.Protected)
        PutLe16(b->Header + HDR_FRAME_CONTROL, static_cast<USHORT>(GetLe16(b->Header + HDR_FRAME_CONTROL) | FC_PROTECTED));
    if (b->Sec.NoPairing && b->Pairing == TX_PAIRING_TWO_FRAME) b->Pairing = TX_PAIRING_NONE;
}

TxStepResult TxStepSecurity(QXMPAdapter* pAd, TxBuild* b) {
    TxFillSecInput(b);
    TxSecSelectKey(pAd, b->SecIn, &b->Sec);
    TxApplyProtection(b);
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepLengths(QXMPAdapter* pAd, TxBuild* b) {
    const UCHAR ackRate = pAd->Rate.AckRateTable[b->RateIndex < LEGACY_RATE_COUNT ? b->RateIndex : LEGACY_RATE_1M].Read();
    b->AckDuration = QXMPCalcDurationByStatus(pAd, ackRate, TX_ACK_FRAME_BYTES);
    if (b->InBaSession) {
        b->AmpduFlag = 1;
        const BaOriEntry& session = pAd->Mlme.Cfg.BaTab.OriEntry[b->BaOriIndex < MAX_BA_ORI_ENTRIES ? b->BaOriIndex : 0];
        b->BaWindow = static_cast<UCHAR>(session.BaWinSize > 0 ? session.BaWinSize - 1 : 0);
    }
    b->Remaining = b->First.TotalLength - ETH_HEADER_BYTES + b->Sec.ExtraLength;
    b->MaxFragmentPayload = MaxFragmentPayload(pAd, *b);

    // A pair travels in one record: both packets must fit in it whole.
    if (b->Pairing != TX_PAIRING_NONE) {
        const ULONG record = TXINFO_SIZE + pAd->Chip.TxWISize + TX_HEADER_MAX + TX_QOS_HEADER_PAD +
                             TX_PAIRED_LENGTH_BYTES + TX_AMSDU_SUBFRAME_HEADER + LLC_SNAP_BYTES + b->Remaining +
                             b->Sec.SecurityOverhead + TxPairedBytes(*b);
        const ULONG limit = b->MaxFragmentPayload - (b->QosFrame ? TX_QOS_HEADER_PAD : 0) - LLC_SNAP_BYTES;
        if (b->Remaining > limit || record > DATA_RING_MAX_RECORD) b->Pairing = TX_PAIRING_NONE;
    }
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepPrepareMic(QXMPAdapter* pAd, TxBuild* b) {
    // Before anything is reserved: a frame whose MIC cannot be computed never reaches the ring.
    if (TxSecPrepareMic(pAd, b->SecIn, &b->Sec, b->First.Packet) == TX_SEC_CONTINUE) return TX_STEP_CONTINUE;
    b->Status = NDIS_STATUS_FAILURE;
    return TX_STEP_DROP;
}

TxStepResult TxStepWriteFragments(QXMPAdapter* pAd, TxBuild* b) {
    const ULONG txwiSize = pAd->Chip.TxWISize;
    const ULONG evenLimit = (b->MaxFragmentPayload + 1) & ~1UL;
    const ULONG queued = pAd->Data.AcQueue[b->AccessClass].Queue.Number.Read();
    const bool special = b->IsDhcp || b->IsEapol || b->IsWai;
    TxPacketCursor cursor = TxCursorAt(b->First, ETH_HEADER_BYTES);
    UCHAR fragment = 0;
    UCHAR txopMode = TXOP_MODE_FIRST;
    TxRingSlot slot{};

    do {
        const bool first = fragment == 0;
        if (!first && TxRingReserveNext(pAd, &slot) != NDIS_STATUS_SUCCESS) {
            // Earlier fragments are on their way: the packet must not be queued again whole.
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "fragment %u found no room: packet dropped", fragment);
            b->Status = NDIS_STATUS_FAILURE;
            return TX_STEP_DROP;
        }
        if (first && TxRingReservePacket(pAd, b->Ring, RecordsBound(*b), &slot) != NDIS_STATUS_SUCCESS) {
            b->Status = NDIS_STATUS_RESOURCES;
            return TX_STEP_DROP;
        }
        NdisZeroMemory(slot.Record, TXINFO_SIZE + txwiSize);
        if (!b->AdHoc)
            WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Data.TxDesc.CurrentTxPhyCfg,
                                      READ_PHY_CFG_DOUBLE_WORD(pAd, &TxEntryOf(pAd, b->PeerWcid)->HTPhyMode));

        PUCHAR txwi = slot.Record + TXINFO_SIZE;
        PUCHAR frame = txwi + txwiSize;
        NdisMoveMemory(frame, b->Header, HDR_LEN_3ADDR);
        ULONG headerLength = HDR_LEN_3ADDR, headerPad = 0, limit = evenLimit;
        TxWriteQosFields(pAd, *b, frame, &headerLength, &headerPad);
        if (b->QosFrame) limit -= TX_QOS_HEADER_PAD;
        if (b->Pairing == TX_PAIRING_TWO_FRAME) {
            PutLe16(frame + headerLength + headerPad, static_cast<USHORT>(b->Second.TotalLength));
            headerLength += TX_PAIRED_LENGTH_BYTES;
            PutLe16(frame + HDR_FRAME_CONTROL, static_cast<USHORT>(GetLe16(frame + HDR_FRAME_CONTROL) | FC_ORDER));
        }
        TxSecWriteHeader(pAd, b->SecIn, &b->Sec, frame + headerLength + headerPad, &headerLength, &limit);

        PUCHAR body = frame + headerLength + headerPad;
        FragmentBody written{};
        TxSecResult sec = ComposeBody(pAd, b, &cursor, first, body, limit, &written);
        b->Remaining = written.PacketBytes < b->Remaining ? b->Remaining - written.PacketBytes : 0;
        // A chain shorter than the packet's length ends the packet here.
        if (cursor.Buffer == nullptr && !TxSecMicPending(b->Sec)) b->Remaining = 0;
        const bool more = b->Remaining > 0;
        FinishHeader(pAd, *b, frame, more, fragment);

        ULONG mpduLength = 0, advance = 0;
        if (sec == TX_SEC_CONTINUE)
            sec = TxSecFinishFragment(pAd, b->SecIn, &b->Sec, txwi, frame, headerLength, headerPad, written.Counted,
                                      first ? TRUE : FALSE, more ? TRUE : FALSE, &mpduLength, &advance);
        const ULONG recordLength = TXINFO_SIZE + txwiSize + mpduLength + headerPad;
        if (sec == TX_SEC_DROP || recordLength > DATA_RING_MAX_RECORD) {
            // Never committed: the ring takes nothing of this fragment.
            TxRingAbort(pAd, &slot);
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "fragment %u not sent (record %u bytes)", fragment, recordLength);
            b->Status = NDIS_STATUS_FAILURE;
            return TX_STEP_DROP;
        }
        // Room a cipher's trailer takes is written by the chip: no stale ring bytes in it. A
        // software cipher (TKIP, CCMP, WAPI) has written its trailer there already.
        const bool softwareTrailer = b->Sec.SoftWapi || (b->Sec.SoftCipher && !b->Sec.IvSupplied);
        if (!softwareTrailer)
            NdisZeroMemory(frame + headerLength + headerPad + (mpduLength - headerLength - advance), advance);

        TxRingCommit(pAd, &slot, recordLength);
        txwi = slot.Record + TXINFO_SIZE;
        TxWriteFrameTxWI(pAd, *b, txwi, more, fragment, txopMode, mpduLength);
        const UCHAR nextValid = (!more && !special && queued > 1) ? 1 : 0;
        QXMPWriteTxInfo(pAd, slot.Record, static_cast<USHORT>(recordLength - TXINFO_SIZE), b->Sec.IvSupplied,
                        b->QueueSelect, nextValid, 0);
        TxRingClose(pAd, &slot, recordLength, more ? TRUE : FALSE, b->QosFrame ? FALSE : TRUE);
        txopMode = TXOP_MODE_LATER_FRAGMENT;
        ++fragment;
    } while (b->Remaining > 0);
    b->FragmentCount = fragment;
    return TX_STEP_QUEUED;
}
