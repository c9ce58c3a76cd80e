// Reassembly of fragmented unicast MSDUs, with the Michael check of TKIP MSDUs, and the
// hand-off of the reassembled MSDU to the MLME or the stack.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/data/rx_drop.h"
#include "driver/data/rx_indicate.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/tkip.h"

namespace {

static_assert(RX_KEPT_80211_HEADER == HDR_LEN_3ADDR && RX_KEPT_8023_HEADER == ETH_HEADER_BYTES &&
              RX_KEPT_SNAP == LLC_SNAP_BYTES && RX_KEPT_RXWI == RXWI_MAX_SIZE);

PUCHAR FragData(RxFragFrame& frag) { return frag.Room + RX_FRAG_HEADROOM; }

// Ends the reassembly and zeroes its record (receive path only).
void Reset(RxFragFrame& frag) {
    std::memset(frag.Header, 0, sizeof frag.Header);
    std::memset(frag.EthHeader, 0, sizeof frag.EthHeader);
    std::memset(frag.Snap, 0, sizeof frag.Snap);
    frag.ByteCount = 0;
    frag.Sequence = 0;
    frag.LastFragment = 0;
    frag.Flags = 0;
    frag.InProgress.Write(static_cast<UCHAR>(0));
    frag.Protection = RX_FRAG_PLAIN;
    frag.KeyIndex = 0;
    frag.Pn = 0;
}

// The partial MSDU goes, counted under the fragment rules with the rule that broke it.
RxStepResult Discard(QXMPAdapter* pAd, const char* why) {
    Reset(pAd->Data.RxData.Frag);
    ++pAd->Data.RxData.RxFragDropCount;
    return RxDropFrame(pAd, RX_DROP_FRAGMENT, why);
}

// How the fragment came: in the clear, protected, or protected under a cipher whose header
// carries a packet number (TKIP, CCMP), as decryption read it from the frame's own header.
UCHAR ProtectionOf(const RxDataWork* w) {
    if (!(w->Fc & FC_PROTECTED)) return RX_FRAG_PLAIN;
    return w->HasPn ? RX_FRAG_NUMBERED : RX_FRAG_PROTECTED;
}

void NoteProtection(RxFragFrame& frag, const RxDataWork* w) {
    frag.Protection = ProtectionOf(w);
    frag.KeyIndex = w->KeyIndex;
    frag.Pn = w->Pn;
}

// A later fragment comes as the one before it: protected or not alike, protected under the
// same key, and under a numbered cipher with the very next packet number, as 802.11 has a
// receiver check before it defragments: no fragment of a plaintext sender or of another key
// joins an MSDU.
const char* ProtectionBreak(const RxFragFrame& frag, const RxDataWork* w) {
    const UCHAR protection = ProtectionOf(w);
    if (protection != frag.Protection) return "fragments of one MSDU protected unlike";
    if (protection == RX_FRAG_PLAIN) return nullptr;
    if (w->KeyIndex != frag.KeyIndex) return "fragments of one MSDU under two keys";
    if (protection == RX_FRAG_NUMBERED && w->Pn != frag.Pn + 1) return "fragment packet numbers not consecutive";
    return nullptr;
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

// The last fragment is in: check the MIC once, over the whole MSDU, then hand it on.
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
            if (pAd->Sta.Bssid.Equals(frag.Header + HDR_ADDR2))
                QXMPReportMicError(pAd, key);
            Reset(frag);
            ++pAd->Data.RxData.RxFragDropCount;
            return RxDropFrame(pAd, RX_DROP_MIC, "Michael MIC of a reassembled MSDU");
        }
    }

    if (ForMlme(pAd, frag)) {
        PUCHAR frame = data - LLC_SNAP_BYTES - HDR_LEN_3ADDR;
        std::memcpy(frame, frag.Header, HDR_LEN_3ADDR);
        RxDataEnqueueMlme(pAd, w, frame, frag.ByteCount + HDR_LEN_3ADDR + LLC_SNAP_BYTES);
    } else {
        // Without an LLC/SNAP header the 802.3 field is the length of the whole MSDU.
        if (!snapSaved) PutBe16(frag.EthHeader + ETH_TYPE_OFFSET, static_cast<USHORT>(frag.ByteCount));
        if (w->DeliverMsdu != nullptr)
            w->DeliverMsdu(pAd, frag.EthHeader, data, frag.ByteCount);
        else
            QXMPIndicateRxPacket(pAd, frag.EthHeader, data, frag.ByteCount);
    }
    Reset(frag);
    return RX_STEP_QUEUED;
}

// The frame names the reassembly in progress: its transmitter and its sequence number.
bool OfReassembly(const RxFragFrame& frag, const UCHAR* header) {
    return frag.InProgress.Read() != 0 && SameTransmitter(frag, header) &&
           (GetLe16(header + HDR_SEQ_CTRL) >> SEQ_NUMBER_SHIFT) == frag.Sequence;
}

}  // namespace

void RxFragClear(QXMPAdapter* pAd) { pAd->Data.RxData.Frag.InProgress.Write(static_cast<UCHAR>(0)); }

void RxFragFailed(QXMPAdapter* pAd, const UCHAR* header, ULONG mpduLength) {
    if (mpduLength < HDR_LEN_3ADDR || FrameTypeOf(GetLe16(header + HDR_FRAME_CONTROL)) != FC_TYPE_DATA ||
        !OfReassembly(pAd->Data.RxData.Frag, header))
        return;
    Discard(pAd, "a fragment failed its decryption or MIC");
}

RxStepResult RxFragStart(QXMPAdapter* pAd, RxDataWork* w) {
    if (w->Frag != 0 || !(w->Fc & FC_MORE_FRAGMENTS)) return RX_STEP_CONTINUE;
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    if (w->F->PayloadLength > RX_FRAG_MAX_MSDU) return Discard(pAd, "first fragment too long");
    // The conversion step saved the first fragment's LLC/SNAP header: it stays with the new
    // reassembly, which restarts from here.
    const ULONG snapFlag = frag.Flags & RX_FRAG_SNAP_SAVED;
    std::memcpy(frag.Header, w->F->Header, HDR_LEN_3ADDR);
    std::memcpy(frag.EthHeader, w->EthHeader, ETH_HEADER_BYTES);
    std::memcpy(FragData(frag), w->F->Payload, w->F->PayloadLength);
    frag.ByteCount = w->F->PayloadLength;
    frag.Sequence = w->Seq;
    frag.LastFragment = 0;
    frag.Flags = snapFlag;
    NoteProtection(frag, w);
    frag.InProgress.Write(static_cast<UCHAR>(1));
    pAd->Data.Counters.ReceivedFragmentCount.Add(1);
    return RX_STEP_QUEUED;
}

RxStepResult RxFragContinue(QXMPAdapter* pAd, RxDataWork* w) {
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    if (!OfReassembly(frag, w->F->Header) || w->Frag != frag.LastFragment + 1)
        return Discard(pAd, "fragment out of order or from another transmitter");
    if (const char* broken = ProtectionBreak(frag, w)) return Discard(pAd, broken);
    if (frag.ByteCount + w->F->PayloadLength > RX_FRAG_MAX_MSDU) return Discard(pAd, "MSDU too long");
    // A later fragment never opens with an LLC/SNAP header; this one is refused alone.
    if (RxPayloadStartsWith(w, Rfc1042Header, LLC_SNAP_HEADER_BYTES)) {
        ++pAd->Data.RxData.RxFragDropCount;
        return RxDropFrame(pAd, RX_DROP_FRAGMENT, "later fragment opening with an LLC/SNAP header");
    }
    std::memcpy(FragData(frag) + frag.ByteCount, w->F->Payload, w->F->PayloadLength);
    frag.ByteCount += w->F->PayloadLength;
    frag.LastFragment = w->Frag;
    NoteProtection(frag, w);
    pAd->Data.Counters.ReceivedFragmentCount.Add(1);
    if (w->Fc & FC_MORE_FRAGMENTS) return RX_STEP_QUEUED;
    return Complete(pAd, w);
}
