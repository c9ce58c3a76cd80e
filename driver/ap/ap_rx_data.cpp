// The soft access point's receive data path, as its list of steps and one runner. It shares
// the station path's working values (RxDataWork), its reassembly with the Michael check, its
// A-MSDU guard and walk, its reordering hand-off and its 802.1H translation.
#include "driver/ap/ap_rx_data.h"

#include <cstring>

#include "driver/ap/ap_auth.h"
#include "driver/ap/ap_forward.h"
#include "driver/ap/ap_rx_eapol.h"
#include "driver/ap/ap_wds.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/rx_data_steps.h"
#include "driver/data/rx_drop.h"
#include "driver/data/rx_indicate.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/protection.h"
#include "driver/security/rx_protection.h"
#include "driver/security/rx_replay.h"
#include "driver/security/wep.h"

namespace {

constexpr UCHAR SUBTYPE_NO_DATA_BIT = 0x4;        // Null, QoS-Null and the CF variants
constexpr UCHAR USER_PRIORITY_MASK = 0x7;
constexpr ULONG L2PAD_BYTES = 2;
constexpr ULONG SECOND_LENGTH_BYTES = 2;          // the length of a two-frame aggregate's second part
constexpr ULONG SECOND_MAX_LENGTH = 1536;
constexpr ULONG WEP_OVERHEAD = WEP_IV_FIELD_LEN + WEP_ICV_LEN;
constexpr UCHAR NO_ENTRY = 0xFF;

// CCK rate indexes of 1 and 2 Mbit/s, long and short preamble; the hold ends above them.
constexpr UCHAR CCK_SLOW_RATES[] = {0, 1, 8, 9};
constexpr UCHAR CCK_FULL_RATE_INDEX = 3;          // 11 Mbit/s

// The A-MPDU retry rule's protection: HT words only, no b/g protection.
constexpr USHORT RETRY_PROTECT_MODE = 8;
constexpr ULONG RETRY_PROTECT_MASK = 0x3C;
constexpr UCHAR RETRY_MPDU_DENSITY = 7;

struct ApRxWork {
    RxFrame F;
    RxDataWork W;               // the station path's working values, for the shared steps
    ULONG Remaining;            // the record walk's count (the shared steps never end a walk here)
    MacTableEntry* Entry;       // the transmitter's entry; null: none
    UCHAR Wcid;                 // its index, NO_ENTRY without one
    UCHAR PreviousPsMode;
    bool FourAddress;
    ULONG BaseHeader;           // 24, or 30 with Address 4
    UCHAR UapsdPriority;
    ULONG SecondLength;         // A of a two-frame aggregate; 0: none
};

using ApRxDataStep = RxStepResult (*)(QXMPAdapter* pAd, ApRxWork* w);

ApRxDataCounters& Counters(QXMPAdapter* pAd) { return pAd->Ap.Rx.Data; }
const RxRecord& Record(const ApRxWork* w) { return *w->F.Record; }

RxStepResult Short(QXMPAdapter* pAd, const char* why) {
    Counters(pAd).ShortFrames.Add(1);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "access point data frame dropped: %s", why);
    return RX_STEP_DROP;
}

// Takes n bytes off the front of the payload; FALSE (counted) when it is shorter.
bool Strip(QXMPAdapter* pAd, ApRxWork* w, ULONG n, const char* why) {
    if (w->F.PayloadLength < n) {
        Short(pAd, why);
        return false;
    }
    w->F.Payload += n;
    w->F.PayloadLength -= n;
    w->F.HeaderLength += n;
    return true;
}

bool Unfragmented(const ApRxWork* w) { return w->W.Frag == 0 && !(w->W.Fc & FC_MORE_FRAGMENTS); }

// The entry of the transmitter: the RxWI's WCID when its entry still holds that station (an
// entry may have been reused since the device learned the WCID), else looked up by address.
void FindStation(QXMPAdapter* pAd, ApRxWork* w) {
    const UCHAR* transmitter = w->F.Header + HDR_ADDR2;
    const UCHAR wcid = Record(w).RxWi.Wcid;
    MacTable& table = pAd->Ap.MacTab;
    MacTableEntry* entry = nullptr;
    if (wcid < MAX_MAC_TABLE_ENTRIES && table.Content[wcid].ValidAsClient &&
        std::memcmp(table.Content[wcid].Addr, transmitter, MAC_ADDR_LEN) == 0)
        entry = &table.Content[wcid];
    else
        entry = MacTableLookup(pAd, transmitter);
    w->Entry = entry;
    w->Wcid = entry != nullptr ? static_cast<UCHAR>(entry - table.Content) : NO_ENTRY;
}

// ---- The steps, in their order ----

RxStepResult ToDistributionSystem(QXMPAdapter* pAd, ApRxWork* w) {
    if (w->F.MpduLength < HDR_LEN_3ADDR) return Short(pAd, "shorter than a data header");
    if (w->W.Fc & FC_TO_DS) return RX_STEP_CONTINUE;
    Counters(pAd).NotToDs.Add(1);
    return RX_STEP_DROP;
}

RxStepResult Associated(QXMPAdapter* pAd, ApRxWork* w) {
    FindStation(pAd, w);
    if (!ApRxClassErrorHandle(pAd, w->Wcid, w->F.Header)) return RX_STEP_CONTINUE;
    Counters(pAd).ClassErrors.Add(1);
    return RX_STEP_DROP;
}

// Null frames carry only the power-management bit, which the handler took.
RxStepResult CarriesData(QXMPAdapter* pAd, ApRxWork* w) {
    if (FrameSubtypeOf(w->W.Fc) & SUBTYPE_NO_DATA_BIT) return RX_STEP_DROP;
    Counters(pAd).DataBytes.Add(w->F.MpduLength);
    return RX_STEP_CONTINUE;
}

RxStepResult MacHeader(QXMPAdapter* pAd, ApRxWork* w) {
    w->FourAddress = (w->W.Fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS);
    w->BaseHeader = w->FourAddress ? HDR_LEN_4ADDR : HDR_LEN_3ADDR;
    if (w->F.MpduLength < w->BaseHeader) return Short(pAd, "shorter than its four-address header");
    w->F.HeaderLength = w->BaseHeader;
    w->F.Payload = w->F.Header + w->BaseHeader;
    w->F.PayloadLength = w->F.MpduLength - w->BaseHeader;
    return RX_STEP_CONTINUE;
}

RxStepResult QosControl(QXMPAdapter* pAd, ApRxWork* w) {
    if (!w->W.Qos) return RX_STEP_CONTINUE;
    const UCHAR qos = w->F.Payload[0];
    if (!Strip(pAd, w, QOS_CONTROL_BYTES, "no room for QoS control")) return RX_STEP_DROP;
    w->W.Tid = qos & USER_PRIORITY_MASK;
    w->W.Amsdu = (qos & QOS_AMSDU_PRESENT) != 0;
    w->UapsdPriority = Record(w).RxWi.Tid & USER_PRIORITY_MASK;
    return RX_STEP_CONTINUE;
}

// The HT control field, the padding the device put behind the header, and the second-part
// length of a two-frame aggregate from a station that negotiated them.
RxStepResult HtControlPadAndAggregate(QXMPAdapter* pAd, ApRxWork* w) {
    const bool pad = (Record(w).RxInfo & RXINFO_L2PAD) != 0;
    const bool order = (w->W.Fc & FC_ORDER) != 0;
    if (order && w->W.HtRate) {
        if (!Strip(pAd, w, HT_CONTROL_BYTES, "no room for HT control")) return RX_STEP_DROP;
        if (pad) w->F.Payload += L2PAD_BYTES;   // outside the MPDU length
        return RX_STEP_CONTINUE;
    }
    if (pad) w->F.Payload += L2PAD_BYTES;
    if (!order || w->Entry == nullptr || !(w->Entry->ClientFlags.Read() & CLIENT_FLAG_AGGREGATION))
        return RX_STEP_CONTINUE;
    if (w->F.PayloadLength < SECOND_LENGTH_BYTES) return Short(pAd, "no room for the second-part length");
    const ULONG second = GetLe16(w->F.Payload);
    if (second > SECOND_MAX_LENGTH || second >= w->F.PayloadLength) return RX_STEP_CONTINUE;
    // The second part carries its own 802.3 header.
    if (second > 0 && second < ETH_HEADER_BYTES) return Short(pAd, "second part shorter than its header");
    Strip(pAd, w, SECOND_LENGTH_BYTES, "no room for the second-part length");
    w->SecondLength = second;
    return RX_STEP_CONTINUE;
}

RxStepResult HasPayload(QXMPAdapter*, ApRxWork* w) {
    return w->F.PayloadLength == 0 ? RX_STEP_DROP : RX_STEP_CONTINUE;
}

// A fragment that failed takes its partial MSDU with it.
RxStepResult Undecryptable(QXMPAdapter* pAd, ApRxWork* w, const char* why) {
    RxFragFailed(pAd, w->F.Header, w->F.MpduLength);
    return RxDropFrame(pAd, RX_DROP_DECRYPT, why);
}

// A protected frame: its security header read, its packet number above the station's last,
// the device's decryption (or WEP's in software) taken; the number is recorded last.
RxStepResult Unprotect(QXMPAdapter* pAd, ApRxWork* w) {
    if (!(w->W.Fc & FC_PROTECTED)) return RX_STEP_CONTINUE;
    const bool tkip = w->Entry->WepStatus == ENCRYPTION_TKIP_ENABLED;
    RxProtection p;
    if (!RxReadProtection(w->F.Payload, w->F.PayloadLength, tkip, &p)) {
        Counters(pAd).ShortFrames.Add(1);
        return Undecryptable(pAd, w, "shorter than its security header");
    }
    w->W.KeyIndex = p.KeyIndex;
    w->W.Pn = p.Pn;
    w->W.HasPn = p.HasPn;
    w->W.ExtIvTkip = p.ExtIv && tkip;
    w->W.IvBytes = p.HeaderBytes;
    if (Record(w).RxInfo & RXINFO_DECRYPTED) {
        RxReplayWindow& window = w->Entry->RxReplay;
        const UCHAR counter = RxReplayDataCounter(w->W.Qos, w->W.Tid);
        if (p.HasPn && !RxReplayIsFresh(window, counter, p.Pn)) {
            RxFragFailed(pAd, w->F.Header, w->F.MpduLength);
            return RxDropReplay(pAd, "packet number not above the station's counter");
        }
        // The device leaves the security header in front of the plaintext.
        Strip(pAd, w, p.HeaderBytes, "shorter than its security header");
        if (p.HasPn && !RxReplayAccept(window, counter, p.Pn))
            return RxDropReplay(pAd, "a copy of the frame was accepted meanwhile");
        return RX_STEP_CONTINUE;
    }
    if (pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_WEP_ENABLED)
        return Undecryptable(pAd, w, "protected frame the device left encrypted");
    if (w->F.PayloadLength < WEP_OVERHEAD) {
        Counters(pAd).ShortFrames.Add(1);
        return Undecryptable(pAd, w, "shorter than WEP's overhead");
    }
    if (!QXMPSoftDecryptWEP(pAd, w->F.Payload, nullptr, w->F.PayloadLength))
        return Undecryptable(pAd, w, "WEP ICV mismatch or no key");
    w->F.PayloadLength -= WEP_OVERHEAD;
    return RX_STEP_CONTINUE;
}

// EAPOL goes to the authenticator through the MLME queue, its header moved up to the body.
RxStepResult Eapol(QXMPAdapter* pAd, ApRxWork* w) {
    if (!Unfragmented(w) || !ApRxEapolCheck(pAd, w->F.Payload, w->F.PayloadLength)) return RX_STEP_CONTINUE;
    PUCHAR frame = w->F.Payload - w->BaseHeader;
    std::memmove(frame, w->F.Header, w->BaseHeader);
    const RxWiFields& wi = Record(w).RxWi;
    MlmeEnqueueForRecv(pAd, w->Wcid, wi.Rssi0, wi.Rssi1, wi.Rssi2, wi.AgcGain, w->BaseHeader + w->F.PayloadLength,
                       frame);
    Counters(pAd).EapolToAuthenticator.Add(1);
    return RX_STEP_QUEUED;
}

bool WpaAuthentication(ULONG authMode) { return authMode >= AUTH_MODE_WPA && authMode < AUTH_MODE_WAI_PSK; }

// A station whose WPA port is not secured sends only EAPOL; a protected BSS takes nothing in
// the clear.
RxStepResult PortAndProtection(QXMPAdapter* pAd, ApRxWork* w) {
    if (WpaAuthentication(w->Entry->AuthMode) && w->Entry->PortSecured != WPA_802_1X_PORT_SECURED)
        return RxDropFrame(pAd, RX_DROP_PLAINTEXT, "station's port not secured: EAPOL only");
    if (pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_DISABLED && !(w->W.Fc & FC_PROTECTED))
        return RxDropFrame(pAd, RX_DROP_PLAINTEXT, "unprotected data on a protected BSS");
    return RX_STEP_CONTINUE;
}

// A four-address frame comes over a WDS link, whose table learns its source.
RxStepResult WdsLink(QXMPAdapter* pAd, ApRxWork* w) {
    if (!w->FourAddress) return RX_STEP_CONTINUE;
    const LONG link = ApWdsLinkOf(pAd, w->F.Header + HDR_ADDR2);
    if (link < 0) {
        Counters(pAd).NoWdsLink.Add(1);
        return RX_STEP_DROP;
    }
    ApWdsLearn(pAd, w->F.Header + HDR_ADDR4, static_cast<ULONG>(link));
    return RX_STEP_CONTINUE;
}

// A retried A-MPDU subframe from an HT station turns protection on for it, once.
void AmpduRetryRule(QXMPAdapter* pAd, MacTableEntry* entry, const ApRxWork* w) {
    if (entry->ForceProtection != 0 || !(Record(w).RxInfo & RXINFO_AMPDU) || !(w->W.Fc & FC_RETRY) ||
        Record(w).RxWi.PhyMode >= PHYCFG_MODE_VHT)
        return;
    if (pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_AES_ENABLED)
        AsicUpdateProtect(pAd, RETRY_PROTECT_MODE, RETRY_PROTECT_MASK, 0, FALSE);
    entry->ForceProtection = 1;
    entry->MpduDensity = RETRY_MPDU_DENSITY;
}

RxStepResult StationRules(QXMPAdapter* pAd, ApRxWork* w) {
    MacTableEntry* entry = w->Entry;
    AmpduRetryRule(pAd, entry, w);
    if (entry->CckRateHold == 1) ApRecordRxPhyInfo(pAd, entry, w->F.Record);
    // Behind a WDS link the source is not the station itself: no filter applies.
    if (!w->FourAddress && entry->PrivacyFilter == 1) {
        Counters(pAd).PrivacyFiltered.Add(1);
        return RX_STEP_DROP;
    }
    return RX_STEP_CONTINUE;
}

// The 802.3 header of a first fragment or a whole frame; the LLC/SNAP header stripped from a
// first fragment is kept for the reassembly's MIC.
RxStepResult Convert(QXMPAdapter* pAd, ApRxWork* w) {
    if (w->W.Frag != 0) return RX_STEP_CONTINUE;
    const UCHAR* h = w->F.Header;
    std::memcpy(w->W.EthHeader, h + HDR_ADDR3, MAC_ADDR_LEN);
    std::memcpy(w->W.EthHeader + MAC_ADDR_LEN, h + (w->FourAddress ? HDR_ADDR4 : HDR_ADDR2), MAC_ADDR_LEN);
    // An A-MSDU body starts with a subframe header, never with an LLC/SNAP header.
    const ULONG strip = w->W.Amsdu ? 0 : RxEtherTypeOfBody(w->F.Payload, w->F.PayloadLength,
                                                            w->W.EthHeader + ETH_TYPE_OFFSET);
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    frag.Flags &= ~RX_FRAG_SNAP_SAVED;
    if (strip == 0) {
        PutBe16(w->W.EthHeader + ETH_TYPE_OFFSET, static_cast<USHORT>(w->F.PayloadLength));
        return RX_STEP_CONTINUE;
    }
    if (w->W.Fc & FC_MORE_FRAGMENTS) {
        std::memcpy(frag.Snap, w->F.Payload, LLC_SNAP_BYTES);
        frag.Flags |= RX_FRAG_SNAP_SAVED;
    }
    Strip(pAd, w, strip, "shorter than its LLC/SNAP header");
    return RX_STEP_CONTINUE;
}

RxStepResult FirstFragment(QXMPAdapter* pAd, ApRxWork* w) { return RxFragStart(pAd, &w->W); }

// Relayed when for another station; otherwise (or for a group as well) indicated.
void RelayOrIndicate(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length) {
    if (!ApForwardIntraBss(pAd, ethHeader, ETH_HEADER_BYTES, data, length))
        QXMPIndicateRxPacket(pAd, ethHeader, data, length);
}

// A subframe with an LLC/SNAP header goes with the EtherType after it (802.1H), another with
// its own header as an 802.3 length frame.
void AmsduSubframe(QXMPAdapter* pAd, void*, const UCHAR* subframeHeader, PUCHAR data, ULONG n) {
    if (n < LLC_SNAP_BYTES && n >= LLC_SNAP_HEADER_BYTES &&
        std::memcmp(data, Rfc1042Header, LLC_SNAP_HEADER_BYTES) == 0) {
        Counters(pAd).ShortSubframes.Add(1);
        return;
    }
    UCHAR eth[ETH_HEADER_BYTES];
    std::memcpy(eth, subframeHeader, ETH_HEADER_BYTES);
    const ULONG strip = RxEtherTypeOfBody(data, n, eth + ETH_TYPE_OFFSET);
    RelayOrIndicate(pAd, eth, data + strip, n - strip);
}

RxStepResult DeliverAggregate(QXMPAdapter* pAd, ApRxWork* w) {
    const ULONG second = w->SecondLength;
    // The length was accepted against the payload before its own two bytes, the security
    // header and the LLC/SNAP header came off: the first frame must still have bytes of its own.
    if (second >= w->F.PayloadLength) return Short(pAd, "second part leaves no first frame");
    Counters(pAd).Aggregates.Add(1);
    const ULONG first = w->F.PayloadLength - second;
    PUCHAR secondHeader = w->F.Payload + first;
    if (ApForwardIntraBss(pAd, w->W.EthHeader, ETH_HEADER_BYTES, w->F.Payload, first)) {
        ApForwardIntraBss(pAd, secondHeader, ETH_HEADER_BYTES, secondHeader + ETH_HEADER_BYTES,
                          second - ETH_HEADER_BYTES);
        return RX_STEP_QUEUED;
    }
    QXMPIndicateRxPacket(pAd, w->W.EthHeader, w->F.Payload, first);
    QXMPIndicateRxPacket(pAd, secondHeader, secondHeader + ETH_HEADER_BYTES, second - ETH_HEADER_BYTES);
    return RX_STEP_QUEUED;
}

RxStepResult DeliverAmsdu(QXMPAdapter* pAd, ApRxWork* w) {
    if (RxUnicastAmsduGuard(pAd, &w->W) != RX_STEP_CONTINUE) return RX_STEP_DROP;
    if ((Record(w).RxInfo & RXINFO_BA) && RxToReordering(pAd, &w->W, 1)) return RX_STEP_QUEUED;
    QXMPWalkAmsdu(pAd, w->F.Payload, w->F.PayloadLength, AmsduSubframe, nullptr);
    return RX_STEP_QUEUED;
}

RxStepResult Deliver(QXMPAdapter* pAd, ApRxWork* w) {
    if (!Unfragmented(w)) return RX_STEP_CONTINUE;
    if ((w->W.Fc & FC_ORDER) && w->SecondLength > 0) return DeliverAggregate(pAd, w);
    if (w->W.Amsdu) return DeliverAmsdu(pAd, w);
    if (ApForwardIntraBss(pAd, w->W.EthHeader, ETH_HEADER_BYTES, w->F.Payload, w->F.PayloadLength))
        return RX_STEP_QUEUED;
    if ((Record(w).RxInfo & RXINFO_BA) && RxToReordering(pAd, &w->W, 0)) return RX_STEP_QUEUED;
    QXMPIndicateRxPacket(pAd, w->W.EthHeader, w->F.Payload, w->F.PayloadLength);
    return RX_STEP_QUEUED;
}

RxStepResult LaterFragment(QXMPAdapter* pAd, ApRxWork* w) { return RxFragContinue(pAd, &w->W); }

constexpr ApRxDataStep AP_RX_DATA_STEPS[] = {
    ToDistributionSystem,
    Associated,                 // strangers and unassociated stations are answered
    CarriesData,
    MacHeader,
    QosControl,
    HtControlPadAndAggregate,
    HasPayload,
    Unprotect,                  // before EAPOL: the security header sits in front of it
    Eapol,
    PortAndProtection,
    WdsLink,
    StationRules,
    Convert,
    FirstFragment,
    Deliver,
    LaterFragment,
};

}  // namespace

void ApRxDataFrame(QXMPAdapter* pAd, RxRecord* record, UCHAR previousPsMode, BOOLEAN htFrame) {
    ApRxWork w{};
    w.F.Record = record;
    w.F.Header = record->Header;
    w.F.MpduLength = record->MpduLength;
    w.F.HeaderLength = HDR_LEN_3ADDR;
    w.Remaining = 1;
    w.F.BytesRemaining = &w.Remaining;
    w.W.F = &w.F;
    w.W.Fc = GetLe16(record->Header + HDR_FRAME_CONTROL);
    w.W.HtRate = htFrame != FALSE;
    w.W.Qos = (FrameSubtypeOf(w.W.Fc) & SUBTYPE_QOS_BIT) != 0;
    w.W.DeliverMsdu = RelayOrIndicate;
    w.PreviousPsMode = previousPsMode;
    w.Wcid = NO_ENTRY;
    if (record->MpduLength >= HDR_LEN_3ADDR) {
        const USHORT seqCtrl = GetLe16(record->Header + HDR_SEQ_CTRL);
        w.W.Seq = seqCtrl >> SEQ_NUMBER_SHIFT;
        w.W.Frag = static_cast<UCHAR>(seqCtrl & SEQ_FRAGMENT_MASK);
    }
    for (ApRxDataStep step : AP_RX_DATA_STEPS)
        if (step(pAd, &w) != RX_STEP_CONTINUE) return;
}

BOOLEAN ApRxClassErrorHandle(QXMPAdapter* pAd, ULONG wcid, const UCHAR* header) {
    const UCHAR* transmitter = header + HDR_ADDR2;
    if (wcid >= MAX_MAC_TABLE_ENTRIES) {
        APClass2ErrorAction(pAd, transmitter);
        return TRUE;
    }
    const ULONG sst = pAd->Ap.MacTab.Content[wcid].Sst;
    if (sst == SST_ASSOC) return FALSE;
    if (sst == SST_AUTH)
        APClass3ErrorAction(pAd, transmitter);
    else
        APClass2ErrorAction(pAd, transmitter);
    return TRUE;
}

void ApRecordRxPhyInfo(QXMPAdapter* pAd, MacTableEntry* entry, const RxRecord* record) {
    if (entry == nullptr) return;
    const RxWiFields& wi = record->RxWi;
    if (wi.PhyMode != PHYCFG_MODE_CCK) {
        entry->CckRateHold = 0;
        return;
    }
    if (entry->CckRateHold != 1) return;
    for (UCHAR slow : CCK_SLOW_RATES)
        if (wi.Mcs == slow) return;
    entry->CckRateHold = 0;
    const UCHAR rate = pAd->Rate.MaxTxRate < CCK_FULL_RATE_INDEX ? pAd->Rate.MaxTxRate : CCK_FULL_RATE_INDEX;
    entry->MaxSupportedRate = rate;
    for (PhyCfg* phy : {&entry->MaxHTPhyMode, &entry->MinHTPhyMode, &entry->HTPhyMode}) {
        WRITE_PHY_CFG_MODE(pAd, phy, PHYCFG_MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, phy, rate);
    }
}
