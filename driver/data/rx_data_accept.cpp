// The first data-frame steps: bookkeeping, direct links, U-APSD, address acceptance, and the
// QoS, HT-control, padding and two-frame aggregation fields taken off the front.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/data/rx_parse.h"
#include "driver/data/tx_classify.h"
#include "driver/ext/ext_block.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/p2p_control.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/radio/auto_responder.h"

namespace {

constexpr ULONG LEGACY_AGG_LENGTH_BYTES = 2;
constexpr USHORT LEGACY_AGG_MAX_LENGTH = 1536;
constexpr UCHAR SUBTYPE_NO_DATA_BIT = 0x4;   // Null, QoS Null and the CF variants

bool SameAddress(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, MAC_ADDR_LEN) == 0; }

bool DirectLinkMode(const QXMPAdapter* pAd, ULONG mode) {
    return pAd->Ext.DirectLinkEnable != 0 && pAd->Ext.DirectLinkMode == mode;
}

bool WpaAuthMode(ULONG mode) {
    return mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA2 || mode == AUTH_MODE_WPA2_PSK;
}

// Before link up, only the access point being joined may send data.
bool FromBssBeingJoined(const QXMPAdapter* pAd, const RxDataWork* w) {
    // Both tests are needed: link up clears the flag, and after that a matching JoiningBssid alone
    // must not admit a frame.
    return pAd->Sta.Connect.HoldEarlyRxFrame.Read() != 0 &&
           pAd->Sta.Connect.JoiningBssid.Equals(w->F->Header + HDR_ADDR2);
}

}  // namespace

// ---- Helpers shared by the steps ----

bool RxDataStripFront(QXMPAdapter* pAd, RxDataWork* w, ULONG n) {
    // Compared before subtracting, because the length would wrap: 1 byte left and 2 to strip would
    // give a huge payload. A failing frame keeps its pointer and lengths.
    if (w->F->PayloadLength < n) {
        ++pAd->Data.RxData.RxShortCount;
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "data frame too short: %u payload bytes, %u to strip",
                 w->F->PayloadLength, n);
        return false;
    }
    // The three values move together, so header plus payload keeps its sum: 24 + 100 bytes become
    // 26 + 98 once the QoS field is taken.
    w->F->Payload += n;
    w->F->PayloadLength -= n;
    w->F->HeaderLength += n;
    return true;
}

bool RxDataTrimTail(QXMPAdapter* pAd, RxDataWork* w, ULONG n) {
    if (w->F->PayloadLength < n) {
        ++pAd->Data.RxData.RxShortCount;
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "data frame too short: %u payload bytes, %u to trim",
                 w->F->PayloadLength, n);
        return false;
    }
    w->F->PayloadLength -= n;
    return true;
}

bool RxPayloadStartsWith(const RxDataWork* w, const UCHAR* bytes, ULONG length) {
    return w->F->PayloadLength >= length && std::memcmp(w->F->Payload, bytes, length) == 0;
}

// Takes no length, so the caller must already know that LLC_SNAP_BYTES bytes are readable, as
// RxPayloadIsEapol does. The EtherType is in network order, hence GetBe16.
bool SnapIsEapol(const UCHAR* snap) {
    return std::memcmp(snap, Rfc1042Header, LLC_SNAP_HEADER_BYTES) == 0 &&
           GetBe16(snap + LLC_SNAP_ETHERTYPE) == ETHERTYPE_EAPOL;
}
bool SnapIsWai(const UCHAR* snap) {
    return std::memcmp(snap, Rfc1042Header, LLC_SNAP_HEADER_BYTES) == 0 &&
           GetBe16(snap + LLC_SNAP_ETHERTYPE) == ETHERTYPE_WAI;
}
bool RxPayloadIsEapol(const RxDataWork* w) { return w->F->PayloadLength >= LLC_SNAP_BYTES && SnapIsEapol(w->F->Payload); }
bool RxPayloadIsWai(const RxDataWork* w) { return w->F->PayloadLength >= LLC_SNAP_BYTES && SnapIsWai(w->F->Payload); }

bool RxInfraLinkUp(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

bool RxMlmeTakesEapol(const QXMPAdapter* pAd) {
    return pAd->Security.DriverSupplicant != 0 || pAd->Wps.Cfg.WscState >= WSC_STATE_LINK_UP;
}

bool RxMlmeTakesWai(const QXMPAdapter* pAd) {
    return (pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) != 0 && pAd->Security.DriverSupplicant != 0 &&
           pAd->Security.Cfg.AuthMode == AUTH_MODE_WAI_PSK;
}

void RxDataEnqueueMlme(QXMPAdapter* pAd, const RxDataWork* w, PUCHAR frame, ULONG length) {
    const RxWiFields& wi = w->F->Record->RxWi;
    const UCHAR gain = CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? wi.AgcGain : 0;
    MlmeEnqueueForRecv(pAd, wi.Wcid, wi.Rssi0, wi.Rssi1, wi.Rssi2, gain, length, frame);
}

// ---- Steps 1-13 ----

RxStepResult RxDataIcvBookkeeping(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrameStats& rx = pAd->Data.RxStats;
    const ULONG info = w->F->Record->RxInfo;
    // The ICV error state ends only on a frame of this BSS that is marked decrypted and has no
    // cipher error. The shift binds tighter than &, so the field is moved down before it is
    // masked.
    if ((rx.DecryptErrorState.Read() & DECRYPT_ERROR_ICV) && (info & RXINFO_MY_BSS) && (info & RXINFO_DECRYPTED) &&
        (info >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask) == RX_CIPHER_ERR_NONE) {
        rx.DecryptErrorState.And(static_cast<UCHAR>(~DECRYPT_ERROR_ICV));
        rx.DecryptEventPending.Write(1);
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataMediaConnected(QXMPAdapter* pAd, RxDataWork*) {
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) ? RX_STEP_CONTINUE : RX_STEP_DROP;
}

RxStepResult RxDataDls(QXMPAdapter* pAd, RxDataWork* w) {
    if (!DirectLinkMode(pAd, DIRECT_LINK_MODE_DLS)) return RX_STEP_CONTINUE;
    return DlsRxCheck(pAd, w->F->Header, w->F->MpduLength, w->F->Record->RxInfo) ? RX_STEP_QUEUED : RX_STEP_CONTINUE;
}

RxStepResult RxDataTdlsIdle(QXMPAdapter* pAd, RxDataWork* w) {
    const UCHAR wcid = w->F->Record->RxWi.Wcid;
    // Both DS bits clear mark a frame sent straight from station to station, which is how a TDLS
    // peer's data arrives. Table indexes 0 and 1 are left out.
    if (!DirectLinkMode(pAd, DIRECT_LINK_MODE_TDLS) || !RxInfraLinkUp(pAd) || !(w->F->Record->RxInfo & RXINFO_U2M) ||
        (w->Fc & (FC_TO_DS | FC_FROM_DS)) != 0 || wcid <= 1)
        return RX_STEP_CONTINUE;
    // The look-up takes the MAC-table lock itself; the entry is checked again under it.
    MacTableEntry* peer = MacTableLookup(pAd, w->F->Header + HDR_ADDR2);
    if (peer == nullptr) return RX_STEP_CONTINUE;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    // Between the look-up and the lock the entry may have been given to another station; comparing
    // index and address keeps this frame from resetting a stranger's idle count.
    if (peer->Aid == wcid && SameAddress(peer->Addr, w->F->Header + HDR_ADDR2)) peer->NoDataIdleCount = 0;
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataNullFrame(QXMPAdapter*, RxDataWork* w) {
    // Subtypes 4 (Null) and 12 (QoS Null) have the bit and are dropped; 0 (Data) and 8 (QoS Data)
    // pass.
    return (FrameSubtypeOf(w->Fc) & SUBTYPE_NO_DATA_BIT) ? RX_STEP_DROP : RX_STEP_CONTINUE;
}

RxStepResult RxDataUapsd(QXMPAdapter* pAd, RxDataWork* w) {
    if (!w->Qos || pAd->Ext.ApsdCapable == 0 || pAd->Ext.ApUapsdCapable == 0) return RX_STEP_CONTINUE;
    if (w->F->PayloadLength < QOS_CONTROL_BYTES) return RX_STEP_CONTINUE;   // the QoS step drops it
    // The QoS field still counts as payload here, so the length test above covers this byte too.
    // EOSP ends the service period, so a station not yet dozing can return to power save.
    if ((w->F->Header[HDR_QOS_CTRL] & QOS_EOSP) && !(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE))
        MlmeSetPsm(pAd, 1);
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataAcceptAddress(QXMPAdapter* pAd, RxDataWork* w) {
    // Direct-link peers transmit under their own address, which the BSSID comparisons below would
    // reject, so the whole test is skipped while direct links are enabled.
    if (pAd->Ext.DirectLinkEnable != 0) return RX_STEP_CONTINUE;
    const UCHAR* h = w->F->Header;
    // The MLME thread rewrites the current BSSID while frames arrive: read it byte by byte.
    if (RxInfraLinkUp(pAd))
        return pAd->Sta.Bssid.Equals(h + HDR_ADDR2) ? RX_STEP_CONTINUE : RX_STEP_DROP;
    // Without an infrastructure link the BSSID is looked for in Address 3, where ad-hoc frames
    // carry it; the access point being joined passes by its transmitter address.
    if (pAd->Sta.Bssid.Equals(h + HDR_ADDR3) || FromBssBeingJoined(pAd, w))
        return RX_STEP_CONTINUE;
    return RX_STEP_DROP;
}

RxStepResult RxDataCount(QXMPAdapter* pAd, RxDataWork*) {
    pAd->Data.RxDataFrameCount.Add(1);
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataQosControl(QXMPAdapter* pAd, RxDataWork* w) {
    if (!w->Qos) return RX_STEP_CONTINUE;
    // The QoS field is read only once the frame is known to hold it.
    const UCHAR* field = w->F->Payload;
    // The pointer is taken before the strip, which moves Payload past the field; the bytes
    // themselves stay where they are.
    if (!RxDataStripFront(pAd, w, QOS_CONTROL_BYTES)) return RX_STEP_DROP;
    const UCHAR qos = field[0];
    w->Tid = qos & QOS_TID_MASK;
    w->Amsdu = (qos & QOS_AMSDU_PRESENT) != 0;
    RxDataState& rx = pAd->Data.RxData;
    if (rx.Tid5Watch.Read() == 1 && w->Tid == 5 && !(w->F->Record->RxInfo & RXINFO_BA)) rx.Tid5Seen.Write(1);
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataHtControlAndPad(QXMPAdapter* pAd, RxDataWork* w) {
    const bool l2Pad = (w->F->Record->RxInfo & RXINFO_L2PAD) != 0;
    const bool order = (w->Fc & FC_ORDER) != 0;
    // The order bit has two meanings. At an HT or VHT rate it announces an HT-control field, which
    // stands before the pad and so comes off first; at a legacy rate it may mark a two-frame
    // aggregate, handled below.
    if (order && w->HtRate) {
        if (!RxDataStripFront(pAd, w, HT_CONTROL_BYTES)) return RX_STEP_DROP;
        // The two pad bytes lie outside the MPDU length: the length stays.
        if (l2Pad) w->F->Payload += 2;
        return RX_STEP_CONTINUE;
    }
    // HeaderLength does not count the pad either, so the body must be found through Payload and
    // not from the header's length.
    if (l2Pad) w->F->Payload += 2;
    if (order && (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_PIGGYBACK_IN_USE) &&
        w->F->PayloadLength >= LEGACY_AGG_LENGTH_BYTES) {
        const USHORT l = GetLe16(w->F->Payload);
        // L is the size of the second frame. With 302 payload bytes and L = 100, 300 remain after
        // the strip: 200 for the first frame and 100 for the second, as DeliverLegacyAggregate
        // splits them. An L out of range leaves the payload untouched.
        if (l <= LEGACY_AGG_MAX_LENGTH && l < w->F->PayloadLength) {
            // Cannot fail, since two bytes were checked for above, so the result is not looked at.
            RxDataStripFront(pAd, w, LEGACY_AGG_LENGTH_BYTES);
            w->LegacyAggLength = l;
        }
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataEapolWai(QXMPAdapter* pAd, RxDataWork* w) {
    const RxFrame* f = w->F;
    if (f->PayloadLength >= LLC_SNAP_BYTES) {
        const USHORT type = GetBe16(f->Payload + LLC_SNAP_ETHERTYPE);
        w->Eapol = type == ETHERTYPE_EAPOL;
        if (w->Eapol) {
            // Only the access point being joined may have its EAPOL frames held for link up.
            if (WpaAuthMode(pAd->Security.Cfg.AuthMode) && FromBssBeingJoined(pAd, w)) {
                // HoldForLinkUpOnly makes HoldEapol read the joining flag again under its lock, so
                // a frame that has missed the link-up hand-over is indicated and not stored.
                w->Hold = true;
                w->HoldForLinkUpOnly = true;
                // The older frame is emptied now, not when this one is stored, so link up cannot
                // pick up the stale one in between.
                RxForgetHeldEapol(pAd);
            }
        } else if (pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) {
            w->Wai = type == ETHERTYPE_WAI;
        }
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataMyBss(QXMPAdapter* pAd, RxDataWork* w) {
    // Depends on the flags RxDataEapolWai sets, so it must run after that step: EAPOL and WAI
    // frames pass without the my-BSS bit.
    if (!(w->F->Record->RxInfo & RXINFO_MY_BSS) && !w->Eapol && !w->Wai) return RX_STEP_DROP;
    pAd->Data.RxData.RxBssDataCount.Add(1);
    return RX_STEP_CONTINUE;
}

RxStepResult RxDataAmpduRetry(QXMPAdapter* pAd, RxDataWork* w) {
    RxDataState& rx = pAd->Data.RxData;
    if ((w->F->Record->RxInfo & RXINFO_AMPDU) && (w->Fc & FC_RETRY) && rx.AmpduRetrySeen.Read() == 0) {
        rx.AmpduRetrySeen.Write(1);
        rx.AmpduRetryFlag[0] = 1;
        rx.AmpduRetryFlag[1] = 1;
    }
    return RX_STEP_CONTINUE;
}
