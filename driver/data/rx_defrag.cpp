// Reassembly of fragmented unicast MSDUs, with the Michael check of TKIP MSDUs, and the
// hand-off of the reassembled MSDU to the MLME or the stack.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/ap/mac_table.h"
#include "driver/data/rx_indicate.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/trace_flags.h"
#include "driver/security/tkip.h"

namespace {

constexpr ULONG TKIP_MIC_BYTES = 8;

static_assert(RX_KEPT_80211_HEADER == HDR_LEN_3ADDR && RX_KEPT_8023_HEADER == ETH_HEADER_BYTES &&
              RX_KEPT_SNAP == LLC_SNAP_BYTES && RX_KEPT_RXWI == RXWI_MAX_SIZE);

PUCHAR FragData(RxFragFrame& frag) { return frag.Room + RX_FRAG_HEADROOM; }

RxStepResult Discard(QXMPAdapter* pAd, const char* why) {
    RxFragClear(pAd);
    ++pAd->Data.RxData.RxFragDropCount;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "reassembly discarded: %s", why);
    return RX_STEP_DROP;
}

bool SameTransmitter(const RxFragFrame& frag, const UCHAR* header) {
    return std::memcmp(frag.Header + HDR_ADDR2, header + HDR_ADDR2, MAC_ADDR_LEN) == 0;
}

// The key that protects the peer's unicast frames when it uses TKIP; null otherwise.
const CipherKey* TkipKeyOf(QXMPAdapter* pAd, const RxWiFields& wi) {
    if (wi.Wcid < 1 || wi.Wcid >= MAX_MAC_TABLE_ENTRIES) return nullptr;
    MacTableEntry& entry = pAd->Ap.MacTab.Content[wi.Wcid];
    if (entry.WepStatus != ENCRYPTION_TKIP_ENABLED) return nullptr;
    if (wi.Wcid > 1 && entry.ValidAsClient) return &entry.PairwiseKey;
    return &pAd->Security.Cfg.SharedKey[wi.KeyIdx % SHARE_KEY_NUM];
}

// The MLME takes a reassembled frame whose saved LLC/SNAP header says so.
bool ForMlme(const QXMPAdapter* pAd, const RxFragFrame& frag) {
    if (!(frag.Flags & RX_FRAG_SNAP_SAVED)) return false;
    return std::memcmp(frag.Snap, CcxIappSnapHeader, CCX_IAPP_SNAP_HEADER_LEN) == 0 ||
           (SnapIsEapol(frag.Snap) && RxMlmeTakesEapol(pAd)) || (RxMlmeTakesWai(pAd) && SnapIsWai(frag.Snap));
}

// The last fragment is in: check the MIC, then hand the MSDU on.
RxStepResult Complete(QXMPAdapter* pAd, RxDataWork* w) {
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    PUCHAR data = FragData(frag);
    const bool snapSaved = (frag.Flags & RX_FRAG_SNAP_SAVED) != 0;
    // The saved LLC/SNAP header goes back in front of the data: the MIC covers it.
    if (snapSaved) std::memcpy(data - LLC_SNAP_BYTES, frag.Snap, LLC_SNAP_BYTES);

    if (const CipherKey* key = TkipKeyOf(pAd, w->F->Record->RxWi)) {
        if (frag.ByteCount < TKIP_MIC_BYTES) return Discard(pAd, "shorter than its MIC");
        frag.ByteCount -= TKIP_MIC_BYTES;
        const PUCHAR msdu = snapSaved ? data - LLC_SNAP_BYTES : data;
        const ULONG msduLength = frag.ByteCount + (snapSaved ? LLC_SNAP_BYTES : 0);
        // Every reassembled TKIP MSDU is checked, QoS or not.
        if (!QXMPTkipCompareMic(pAd, msdu, frag.EthHeader, frag.EthHeader + MAC_ADDR_LEN, key->RxMic, msduLength,
                                w->Tid)) {
            if (SharedBytesEqual(pAd->Sta.Bssid, frag.Header + HDR_ADDR2, MAC_ADDR_LEN))
                QXMPReportMicError(pAd, key);
            return Discard(pAd, "Michael MIC mismatch");
        }
    }

    if (ForMlme(pAd, frag)) {
        PUCHAR frame = data - LLC_SNAP_BYTES - HDR_LEN_3ADDR;
        std::memcpy(frame, frag.Header, HDR_LEN_3ADDR);
        RxDataEnqueueMlme(pAd, w, frame, frag.ByteCount + HDR_LEN_3ADDR + LLC_SNAP_BYTES);
    } else {
        // Without an LLC/SNAP header the 802.3 field is the length of the whole MSDU.
        if (!snapSaved) PutBe16(frag.EthHeader + ETH_TYPE_OFFSET, static_cast<USHORT>(frag.ByteCount));
        QXMPIndicateRxPacket(pAd, frag.EthHeader, data, frag.ByteCount);
    }
    frag.InProgress = 0;
    return RX_STEP_QUEUED;
}

}  // namespace

void RxFragClear(QXMPAdapter* pAd) {
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    std::memset(frag.Header, 0, sizeof frag.Header);
    std::memset(frag.EthHeader, 0, sizeof frag.EthHeader);
    std::memset(frag.Snap, 0, sizeof frag.Snap);
    frag.ByteCount = 0;
    frag.Sequence = 0;
    frag.LastFragment = 0;
    frag.Flags = 0;
    frag.InProgress = 0;
}

bool RxFragContinuesEapol(const QXMPAdapter* pAd, const RxDataWork* w) {
    const RxFragFrame& frag = pAd->Data.RxData.Frag;
    return frag.InProgress && w->Frag != 0 && w->Seq == frag.Sequence && SameTransmitter(frag, w->F->Header) &&
           (frag.Flags & RX_FRAG_SNAP_SAVED) && SnapIsEapol(frag.Snap);
}

RxStepResult RxFragStart(QXMPAdapter* pAd, RxDataWork* w) {
    if (w->Frag != 0 || !(w->Fc & FC_MORE_FRAGMENTS)) return RX_STEP_CONTINUE;
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    if (w->F->PayloadLength > RX_FRAG_MAX_MSDU) return Discard(pAd, "first fragment too long");
    std::memcpy(frag.Header, w->F->Header, HDR_LEN_3ADDR);
    std::memcpy(frag.EthHeader, w->EthHeader, ETH_HEADER_BYTES);
    std::memcpy(FragData(frag), w->F->Payload, w->F->PayloadLength);
    frag.ByteCount = w->F->PayloadLength;
    frag.Sequence = w->Seq;
    frag.LastFragment = 0;
    frag.InProgress = 1;
    return RX_STEP_QUEUED;
}

RxStepResult RxFragContinue(QXMPAdapter* pAd, RxDataWork* w) {
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    if (!frag.InProgress || w->Seq != frag.Sequence || w->Frag != frag.LastFragment + 1 ||
        !SameTransmitter(frag, w->F->Header))
        return Discard(pAd, "fragment out of order or from another transmitter");
    if (frag.ByteCount + w->F->PayloadLength > RX_FRAG_MAX_MSDU) return Discard(pAd, "MSDU too long");
    if (RxPayloadStartsWith(w, Rfc1042Header, LLC_SNAP_HEADER_BYTES)) {
        ++pAd->Data.RxData.RxFragDropCount;
        return RX_STEP_DROP;
    }
    std::memcpy(FragData(frag) + frag.ByteCount, w->F->Payload, w->F->PayloadLength);
    frag.ByteCount += w->F->PayloadLength;
    frag.LastFragment = w->Frag;
    if (w->Fc & FC_MORE_FRAGMENTS) return RX_STEP_QUEUED;
    return Complete(pAd, w);
}
