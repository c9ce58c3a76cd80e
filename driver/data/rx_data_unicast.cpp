// Unicast data frames: acceptance, the PHY record, MLME routing, the WPS EAP-Identity capture,
// the 802.3 conversion and the delivery of unfragmented frames (two-frame aggregates,
// A-MSDUs, block-ack reordering, EAPOL held for link up, plain indication).
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/core/mlme_pool.h"
#include "driver/data/ba/ba_reorder.h"
#include "driver/data/frame_inspect.h"
#include "driver/data/rx_data.h"
#include "driver/data/rx_drop.h"
#include "driver/data/rx_indicate.h"
#include "driver/data/rx_parse.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_settings.h"

namespace {

constexpr USHORT UNICAST_PSM_HOLD_OFF_TICKS = 12;
constexpr ULONG EAPOL_PACKET_TYPE_OFFSET = LLC_SNAP_BYTES + EAPOL_PACKET_TYPE;   // payload byte 9
constexpr ULONG EAP_TYPE_OFFSET = LLC_SNAP_BYTES + EAPOL_HEADER_BYTES + 4;       // payload byte 16
constexpr UCHAR EAP_TYPE_IDENTITY = 1;
constexpr ULONG WSC_STATE_EAP_FIRST = 1;
constexpr ULONG WSC_STATE_EAP_LAST = 4;

// The first subframe's destination of an ordinary frame whose A-MSDU flag was set on the way:
// its body's LLC/SNAP header read as an address.
constexpr UCHAR FORGED_AMSDU_DA[MAC_ADDR_LEN] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

bool Unfragmented(const RxDataWork* w) { return w->Frag == 0 && !(w->Fc & FC_MORE_FRAGMENTS); }

// A two-frame aggregate: the converted frame, then an 802.3 frame standing right after it.
RxStepResult DeliverLegacyAggregate(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    const ULONG second = w->LegacyAggLength;
    if (second > f->PayloadLength) {
        ++pAd->Data.RxData.RxShortCount;
        return RX_STEP_DROP;
    }
    ++pAd->Data.RxData.RxLegacyAggCount;
    const ULONG first = f->PayloadLength - second;
    QXMPIndicateRxPacket(pAd, w->EthHeader, f->Payload, first);
    if (second >= ETH_HEADER_BYTES) {
        PUCHAR header = f->Payload + first;
        QXMPIndicateRxPacket(pAd, header, header + ETH_HEADER_BYTES, second - ETH_HEADER_BYTES);
    }
    return RX_STEP_QUEUED;
}

// The held EAPOL frame and the EAP-Identity capture: the receive path takes and fills their
// MLME buffers while a device recovery may give them back to the pool. One lock serves every
// adapter: both sections are short and rare. The pool's own lock is taken inside it.
KSPIN_LOCK gHeldFramesLock = 0;

class HeldFramesGuard {
public:
    HeldFramesGuard() { KeAcquireSpinLock(&gHeldFramesLock, &old_); }
    ~HeldFramesGuard() { KeReleaseSpinLock(&gHeldFramesLock, old_); }
    HeldFramesGuard(const HeldFramesGuard&) = delete;
    HeldFramesGuard& operator=(const HeldFramesGuard&) = delete;

private:
    KIRQL old_;
};

// An EAPOL frame that came before link up waits there; a later one replaces it. Link up
// clears the association flag before it takes the held frame: a frame that finds the flag
// clear here has missed that hand-over and goes up at once instead.
RxStepResult HoldEapol(QXMPAdapter* pAd, RxDataWork* w) {
    RxHeldEapolFrame& held = pAd->Data.RxData.HeldEapol;
    w->Hold = false;
    if (w->F->PayloadLength > RX_HELD_EAPOL_MAX_PAYLOAD) return RX_STEP_DROP;
    HeldFramesGuard guard;
    if (w->HoldForLinkUpOnly && pAd->Sta.Connect.HoldEarlyRxFrame.Read() == 0) return RX_STEP_CONTINUE;
    if (held.Buffer == nullptr && MlmeAllocateMemory(pAd, &held.Buffer) != NDIS_STATUS_SUCCESS) {
        held.Buffer = nullptr;
        return RX_STEP_DROP;
    }
    std::memcpy(held.Buffer, w->EthHeader, ETH_HEADER_BYTES);
    std::memcpy(held.Buffer + ETH_HEADER_BYTES, w->F->Payload, w->F->PayloadLength);
    held.Length = w->F->PayloadLength;
    return RX_STEP_QUEUED;
}

bool RoutedToMlme(const QXMPAdapter* pAd, const RxDataWork* w) {
    return RxPayloadStartsWith(w, CcxIappSnapHeader, CCX_IAPP_SNAP_HEADER_LEN) ||
           (RxPayloadIsEapol(w) && RxMlmeTakesEapol(pAd)) || (RxMlmeTakesWai(pAd) && RxPayloadIsWai(w)) ||
           RxPayloadStartsWith(w, TdlsEncapHeader, TDLS_ENCAP_HEADER_LEN);
}

}  // namespace

bool RxToReordering(QXMPAdapter* pAd, RxDataWork* w, UCHAR isAmsdu) {
    const RxRecord* r = w->F->Record;
    const ULONG offset = static_cast<ULONG>(w->F->Payload - r->Start);
    if (offset > 0xFF || w->F->PayloadLength > 0xFFFF) return false;
    NdisAcquireSpinLock(&pAd->Locks.BaReorderLock);
    const UCHAR taken = IndicateAmpduPacket(pAd, isAmsdu, 0, w->EthHeader, r->RxWi.Wcid, r->RxWi.Tid, r->RxWi.Sn,
                                            static_cast<UCHAR>(offset), r->Start,
                                            static_cast<USHORT>(w->F->PayloadLength));
    NdisReleaseSpinLock(&pAd->Locks.BaReorderLock);
    return taken != 0;
}

RxStepResult RxUnicastAccept(QXMPAdapter* pAd, RxDataWork* w) {
    if (!(w->F->Record->RxInfo & RXINFO_U2M) && !(pAd->Oid.Cfg.PacketFilter.Read() & PACKET_FILTER_PROMISCUOUS))
        return RX_STEP_DROP;
    Shared<USHORT>& ticks = pAd->Mlme.PsmHoldOffTicks;
    if (ticks.Read() < UNICAST_PSM_HOLD_OFF_TICKS) ticks.Write(UNICAST_PSM_HOLD_OFF_TICKS);
    return w->F->PayloadLength == 0 ? RX_STEP_DROP : RX_STEP_CONTINUE;
}

RxStepResult RxUnicastAmsduGuard(QXMPAdapter* pAd, RxDataWork* w) {
    // No SPP A-MSDU is negotiated, so the flag is not covered by the protection: an A-MSDU whose
    // first subframe opens like an LLC/SNAP header is taken for a flipped flag.
    if (w->Amsdu && RxPayloadStartsWith(w, FORGED_AMSDU_DA, MAC_ADDR_LEN))
        return RxDropFrame(pAd, RX_DROP_AMSDU, "A-MSDU whose first destination is an LLC/SNAP header");
    return RX_STEP_CONTINUE;
}

RxStepResult RxUnicastPhyCfg(QXMPAdapter* pAd, RxDataWork* w) {
    const RxWiFields& wi = w->F->Record->RxWi;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) && wi.Wcid != pAd->Sta.AdhocPeerWcid)
        return RX_STEP_CONTINUE;
    WritePhyCfgOfRxWi(pAd, &pAd->Data.RxData.LastRxDataPhyCfg, wi);
    return RX_STEP_CONTINUE;
}

RxStepResult RxUnicastMlmeRouting(QXMPAdapter* pAd, RxDataWork* w) {
    if (!Unfragmented(w) || !RoutedToMlme(pAd, w)) return RX_STEP_CONTINUE;
    // The header goes right before the payload, over the QoS, HT-control and pad bytes.
    PUCHAR frame = w->F->Payload - HDR_LEN_3ADDR;
    std::memmove(frame, w->F->Header, HDR_LEN_3ADDR);
    RxDataEnqueueMlme(pAd, w, frame, w->F->PayloadLength + HDR_LEN_3ADDR);
    return RX_STEP_QUEUED;
}

RxStepResult RxUnicastEapIdentity(QXMPAdapter* pAd, RxDataWork* w) {
    const ULONG wsc = pAd->Wps.Cfg.WscState;
    const RxFrame* f = w->F;
    if (!RxPayloadIsEapol(w) || wsc < WSC_STATE_EAP_FIRST || wsc > WSC_STATE_EAP_LAST ||
        f->PayloadLength <= EAP_TYPE_OFFSET || f->Payload[EAPOL_PACKET_TYPE_OFFSET] != EAPOL_TYPE_EAP ||
        f->Payload[EAP_TYPE_OFFSET] != EAP_TYPE_IDENTITY)
        return RX_STEP_CONTINUE;
    RxEapIdentityCapture& cap = pAd->Data.RxData.EapIdentity;
    const ULONG length = HDR_LEN_3ADDR + f->PayloadLength;
    if (cap.Enable == 0 || length > RX_EAP_CAPTURE_MAX) return RX_STEP_QUEUED;
    HeldFramesGuard guard;
    if (cap.Buffer == nullptr && MlmeAllocateMemory(pAd, &cap.Buffer) != NDIS_STATUS_SUCCESS) {
        cap.Buffer = nullptr;
        return RX_STEP_QUEUED;
    }
    std::memcpy(cap.Buffer, f->Header, HDR_LEN_3ADDR);
    std::memcpy(cap.Buffer + HDR_LEN_3ADDR, f->Payload, f->PayloadLength);
    cap.Length = length;
    std::memcpy(cap.RxWi, f->Record->RxWiBytes, pAd->Chip.RxWISize <= RXWI_MAX_SIZE ? pAd->Chip.RxWISize : RXWI_MAX_SIZE);
    return RX_STEP_QUEUED;
}

void RxForgetHeldEapol(QXMPAdapter* pAd) {
    HeldFramesGuard guard;
    pAd->Data.RxData.HeldEapol.Length = 0;
}

RxHeldEapolFrame QXMPRxTakeHeldEapol(QXMPAdapter* pAd) {
    RxHeldEapolFrame& held = pAd->Data.RxData.HeldEapol;
    HeldFramesGuard guard;
    const RxHeldEapolFrame taken = held;
    held = RxHeldEapolFrame{};
    return taken;
}

RxEapIdentityCapture QXMPRxTakeEapIdentity(QXMPAdapter* pAd) {
    RxEapIdentityCapture& cap = pAd->Data.RxData.EapIdentity;
    HeldFramesGuard guard;
    const RxEapIdentityCapture taken = cap;
    cap.Buffer = nullptr;
    cap.Length = 0;
    return taken;
}

void QXMPRxReleaseHeldFrames(QXMPAdapter* pAd) {
    RxDataState& rx = pAd->Data.RxData;
    PUCHAR held = nullptr;
    PUCHAR captured = nullptr;
    {
        HeldFramesGuard guard;
        held = rx.HeldEapol.Buffer;
        captured = rx.EapIdentity.Buffer;
        rx.HeldEapol.Buffer = nullptr;
        rx.HeldEapol.Length = 0;
        rx.EapIdentity.Buffer = nullptr;
        rx.EapIdentity.Length = 0;
    }
    MlmeFreeMemory(pAd, held);
    MlmeFreeMemory(pAd, captured);
}

RxStepResult RxUnicastConvert(QXMPAdapter* pAd, RxDataWork* w) {
    if (w->Frag != 0) return RX_STEP_CONTINUE;
    // An A-MSDU body starts with a subframe header, never with an LLC/SNAP header.
    RxConvertTo8023(pAd, w, !w->Amsdu);
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    frag.Flags &= ~RX_FRAG_SNAP_SAVED;
    if ((w->Fc & FC_MORE_FRAGMENTS) && w->SnapStripped) {
        std::memcpy(frag.Snap, w->StrippedSnap, LLC_SNAP_BYTES);
        frag.Flags |= RX_FRAG_SNAP_SAVED;
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxUnicastDeliver(QXMPAdapter* pAd, RxDataWork* w) {
    if (!Unfragmented(w)) return RX_STEP_CONTINUE;
    const bool ba = (w->F->Record->RxInfo & RXINFO_BA) != 0;
    if ((w->Fc & FC_ORDER) && w->LegacyAggLength > 0) return DeliverLegacyAggregate(pAd, w);
    if (w->Amsdu) {
        if (!(ba && RxToReordering(pAd, w, 1))) QXMPIndicateAmsdu(pAd, w->F->Payload, w->F->PayloadLength);
        return RX_STEP_QUEUED;
    }
    if (ba) {
        if (!RxToReordering(pAd, w, 0)) QXMPIndicateRxPacket(pAd, w->EthHeader, w->F->Payload, w->F->PayloadLength);
        return RX_STEP_QUEUED;
    }
    if (w->Hold) {
        const RxStepResult held = HoldEapol(pAd, w);
        if (held != RX_STEP_CONTINUE) return held;
    }
    // A WAPI frame is not delayed here: the receive path never waits at dispatch level.
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE)
        QXMPCheckRxSIPPacket(pAd, w->EthHeader, w->F->Payload, w->F->PayloadLength);
    QXMPIndicateRxPacket(pAd, w->EthHeader, w->F->Payload, w->F->PayloadLength);
    return RX_STEP_QUEUED;
}
