// Pairing: a second packet offered by the dequeue runner travels in the same frame, either
// after the first as an 802.3 frame (two-frame aggregation, with the Order bit and a length
// field) or as the second A-MSDU subframe.
#include "driver/data/tx_build.h"

#include "driver/data/frame_inspect.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/pending/ext.h"

namespace {

// An A-MSDU subframe's length field counts the LLC/SNAP header, Ethertype and payload.
USHORT SubframeLength(const TxPacketView& p) { return static_cast<USHORT>(p.TotalLength - 6); }

// Zero bytes after the first subframe so that the second starts on a 4-byte boundary.
ULONG AmsduPad(const TxPacketView& first) { return (4 - (first.TotalLength + LLC_SNAP_BYTES) % 4) % 4; }

}  // namespace

TxStepResult TxStepPairing(QXMPAdapter* pAd, TxBuild* b) {
    if (b->Offered == nullptr) return TX_STEP_CONTINUE;
    if (pAd->Ext.CkipActive == 1 || b->IsDhcp || b->IsDls || b->IsTdls ||
        !QXMPIsNormalTxFrame(pAd, nullptr, b->First.EthHeader))
        return TX_STEP_CONTINUE;
    b->Status = TxQueryPacket(b->Offered, &b->Second);
    if (b->Status != NDIS_STATUS_SUCCESS) return TX_STEP_DROP;
    if (DlsFindTxEntry(pAd, b->Second.EthHeader) >= 0 || !QXMPIsNormalTxFrame(pAd, nullptr, b->Second.EthHeader))
        return TX_STEP_CONTINUE;
    if (!b->AmpduAllowed && (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_PIGGYBACK_IN_USE) != 0)
        b->Pairing = TX_PAIRING_TWO_FRAME;
    else if (b->AmpduAllowed)
        b->Pairing = TX_PAIRING_AMSDU;
    return TX_STEP_CONTINUE;
}

ULONG TxPairedBytes(const TxBuild& b) {
    switch (b.Pairing) {
    case TX_PAIRING_TWO_FRAME:
        return b.Second.TotalLength;
    case TX_PAIRING_AMSDU:
        return AmsduPad(b.First) + TX_AMSDU_SUBFRAME_HEADER + LLC_SNAP_BYTES + b.Second.TotalLength -
               ETH_HEADER_BYTES;
    default:
        return 0;
    }
}

void TxWriteAmsduSubframeHeader(const TxPacketView& packet, PUCHAR to) {
    NdisMoveMemory(to, packet.EthHeader, 2 * MAC_ADDR_LEN);
    PutBe16(to + 2 * MAC_ADDR_LEN, SubframeLength(packet));
}

ULONG TxWritePaired(const TxBuild& b, PUCHAR to) {
    PUCHAR at = to;
    ULONG skip = 0;
    if (b.Pairing == TX_PAIRING_AMSDU) {
        const ULONG pad = AmsduPad(b.First);
        NdisZeroMemory(at, pad);
        at += pad;
        TxWriteAmsduSubframeHeader(b.Second, at);
        at += TX_AMSDU_SUBFRAME_HEADER;
        // Both subframes carry the LLC/SNAP header chosen for the first packet.
        NdisMoveMemory(at, b.SnapHeader, LLC_SNAP_HEADER_BYTES);
        PutBe16(at + LLC_SNAP_HEADER_BYTES, b.Second.EtherType);
        at += LLC_SNAP_BYTES;
        skip = ETH_HEADER_BYTES;
    } else if (b.Pairing != TX_PAIRING_TWO_FRAME) {
        return 0;
    }
    TxPacketCursor cursor = TxCursorAt(b.Second, skip);
    at += TxCopyFromPacket(&cursor, at, b.Second.TotalLength - skip);
    return static_cast<ULONG>(at - to);
}
