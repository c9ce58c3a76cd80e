// The first steps of the hard transmit: refusals, the power-save hold-off, the packet query,
// direct links, the peer, A-MPDU, the WCID test override and broadcast DHCP.
#include "driver/data/tx_build.h"

#include "driver/data/frame_inspect.h"
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_address.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"

namespace {

constexpr USHORT PSM_HOLD_OFF_TX_TICKS = 12;   // power save waits 1.2 s after a frame sent
constexpr ULONG ADHOC_RATE_CEILING = 572;      // above every rate in 500 kb/s units

// The link's settings allow a TDLS link: open and unencrypted, or WPA2 with TKIP or AES.
bool TdlsSecurityAllows(const QXMPAdapter* pAd) {
    // Open with a cipher such as WEP is refused, and so is WPA2 with anything but TKIP or AES.
    const SecuritySettings& s = pAd->Security.Cfg;
    const bool cipher = s.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED || s.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED;
    return (s.AuthMode == AUTH_MODE_OPEN && s.EncryptionStatus.Read() == ENCRYPTION_DISABLED) ||
           ((s.AuthMode == AUTH_MODE_WPA2 || s.AuthMode == AUTH_MODE_WPA2_PSK) && cipher);
}

bool TdlsEnabled(const QXMPAdapter* pAd) {
    return pAd->Ext.DirectLinkEnable != 0 && pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS;
}

// Among the ad hoc peers (entries 1-31), the one sent to at the lowest rate; 1 with none.
UCHAR LowestRatePeer(QXMPAdapter* pAd) {
    UCHAR wcid = STATION_AP_WCID;
    ULONG best = ADHOC_RATE_CEILING;
    for (UCHAR i = 1; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        const MacTableEntry& e = pAd->Ap.MacTab.Content[i];
        if (e.ValidAsClient != 1) continue;
        const ULONG rate = QXMPGetRateIn500Kbps(READ_PHY_CFG_MCS(pAd, &e.HTPhyMode), READ_PHY_CFG_MODE(pAd, &e.HTPhyMode),
                                                READ_PHY_CFG_BW(pAd, &e.HTPhyMode), 0);
        // The comparison is strict, so the lowest index wins a tie: rates 22, 12 and 12 in entries
        // 1, 2 and 3 give entry 2.
        if (rate < best) {
            best = rate;
            wcid = i;
        }
    }
    return wcid;
}

}  // namespace

// Also true while HoldEarlyRxFrame is set, even if OP_STATUS_INFRA_ON is not. TxBuildInit takes
// AdHoc from the negation, so a frame sent in that state is not built as an ad hoc one.
bool TxToDistributionSystem(const QXMPAdapter* pAd) {
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0 ||
           pAd->Sta.Connect.HoldEarlyRxFrame.Read() != 0;
}

// Has to run before the steps, since it clears the whole build. An access class out of range
// becomes 0, which keeps Ring a valid index, and both WCIDs start at the access point's entry
// until TxStepPeer finds a better one.
void TxBuildInit(QXMPAdapter* pAd, TxBuild* b, PNDIS_PACKET packet, UCHAR accessClass, PNDIS_PACKET offered) {
    *b = TxBuild{};
    b->AccessClass = accessClass < NUM_ACCESS_CLASSES ? accessClass : 0;
    b->Ring = b->AccessClass;
    b->Offered = offered;
    b->First.Packet = packet;
    b->QueueSelect = TX_QUEUE_SELECT_DATA;
    b->PeerWcid = STATION_AP_WCID;
    b->TxWcid = STATION_AP_WCID;
    b->SmpsMode = TX_SMPS_DISABLED;
    b->AdHoc = !TxToDistributionSystem(pAd);
    b->Status = NDIS_STATUS_FAILURE;
}

// Radar counts only when DfsEnable is exactly 1, carrier when CarrierDetectEnable has any nonzero
// value; either one detected drops the frame.
TxStepResult TxStepRefusals(QXMPAdapter* pAd, TxBuild* b) {
    const RadioSettings& radio = pAd->Radio.Cfg;
    const bool radar = radio.DfsEnable == 1 && pAd->Radio.RadarDetectMode.Read() != 0;
    const bool carrier = radio.CarrierDetectEnable != 0 && pAd->Radio.CarrierDetected.Read() != 0;
    if (!radar && !carrier) return TX_STEP_CONTINUE;
    b->Status = NDIS_STATUS_FAILURE;
    return TX_STEP_DROP;
}

TxStepResult TxStepHoldOffPowerSave(QXMPAdapter* pAd, TxBuild*) {
    // The counter is only raised, so a longer hold-off already running is kept: 5 becomes 12, 20
    // stays 20.
    if (pAd->Mlme.PsmHoldOffTicks.Read() < PSM_HOLD_OFF_TX_TICKS)
        pAd->Mlme.PsmHoldOffTicks.Write(PSM_HOLD_OFF_TX_TICKS);
    return TX_STEP_CONTINUE;
}

// Later steps depend on what is filled in here: TxStepDirectLinks reads EthHeader, SourceMark and
// GroupDestination, and TxStepPeer reads Tid.
TxStepResult TxStepQueryPacket(QXMPAdapter* pAd, TxBuild* b) {
    b->RateIndex = pAd->Rate.Cfg.TxRate;
    const TxPacketReserved* reserved = TxReserved(b->First.Packet);
    b->FragmentCount = static_cast<UCHAR>(reserved->PriorityFragByte >> TX_RESERVED_FRAG_SHIFT);
    // One byte carries the fragment count in its upper bits and the user priority in its lower
    // ones. A count of 0 means none was set, and the frame goes out as one fragment.
    if (b->FragmentCount == 0) b->FragmentCount = 1;
    b->Tid = reserved->PriorityFragByte & TX_RESERVED_UP_MASK;
    b->SourceMark = reserved->SourceMark;
    b->Status = TxQueryPacket(b->First.Packet, &b->First);
    // EthHeader is read just below, so a failed query has to leave here.
    if (b->Status != NDIS_STATUS_SUCCESS) return TX_STEP_DROP;
    b->GroupDestination = MacAddressIsGroup(b->First.EthHeader);
    if (pAd->Ext.CcxCaptureEnabled) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(b->First.FirstBuffer, &va, &length, NormalPagePriority);
        CcxCapturePacket(pAd, static_cast<const UCHAR*>(va), length);
    }
    return TX_STEP_CONTINUE;
}

// A DLS entry wins: it returns before the TDLS test, so this step sets at most one of the two
// marks. A TDLS candidate without an established link is reported to discovery unless it is
// addressed to the access point, and the frame itself carries on unmarked, by way of the access
// point.
TxStepResult TxStepDirectLinks(QXMPAdapter* pAd, TxBuild* b) {
    const UCHAR* da = b->First.EthHeader;
    if (DlsFindTxEntry(pAd, da) >= 0) {
        b->IsDls = TRUE;
        return TX_STEP_CONTINUE;
    }
    // Frames marked as coming from the driver or from TDLS are left out; otherwise TDLS's own
    // frames could set off discovery again.
    const bool tdlsCandidate = TdlsSecurityAllows(pAd) && TdlsEnabled(pAd) &&
                               (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0 && !b->GroupDestination &&
                               b->SourceMark != PKT_SRC_DRIVER && b->SourceMark != PKT_SRC_TDLS;
    if (!tdlsCandidate) return TX_STEP_CONTINUE;
    if (TdlsFindEstablishedLink(pAd, da) >= 0)
        b->IsTdls = TRUE;
    else if (!pAd->Sta.Bssid.Equals(da))
        TDLSDiscoveryPacketLearnAndCheck(pAd, da);
    return TX_STEP_CONTINUE;
}

// Settles two indexes. PeerWcid names the table entry that TxStepAmpduAllowed reads; TxWcid leaves
// the access point's entry only in ad hoc mode or on a TDLS link under WPA2 with TKIP or AES. A
// DLS frame or one on an open TDLS link therefore keeps STATION_AP_WCID in TxWcid, as does a
// unicast frame to an unknown ad hoc peer.
TxStepResult TxStepPeer(QXMPAdapter* pAd, TxBuild* b) {
    if (b->AdHoc || b->IsDls || b->IsTdls) {
        b->PeerEntry = MacTableLookup(pAd, b->First.EthHeader);
        if (b->PeerEntry != nullptr) {
            // An Aid beyond the table falls back to the access point's entry, so the index stays
            // in bounds.
            b->PeerWcid = static_cast<UCHAR>(b->PeerEntry->Aid < MAX_MAC_TABLE_ENTRIES ? b->PeerEntry->Aid : STATION_AP_WCID);
            if (b->Tid < NUM_BA_TIDS) b->BaOriIndex = b->PeerEntry->BaOriIndex[b->Tid];
            const ULONG auth = pAd->Security.Cfg.AuthMode;
            const ULONG enc = pAd->Security.Cfg.EncryptionStatus.Read();
            if (b->IsTdls && TdlsEnabled(pAd) && (auth == AUTH_MODE_WPA2 || auth == AUTH_MODE_WPA2_PSK) &&
                (enc == ENCRYPTION_TKIP_ENABLED || enc == ENCRYPTION_AES_ENABLED))
                b->TxWcid = b->PeerWcid;
        } else if (b->GroupDestination && b->AdHoc) {
            // A group address without an entry of its own borrows the slowest peer's, so the mode
            // and SMPS setting read later are that peer's.
            b->PeerWcid = LowestRatePeer(pAd);
        }
    } else if (b->Tid < NUM_BA_TIDS) {
        b->BaOriIndex = TxEntryOf(pAd, b->PeerWcid)->BaOriIndex[b->Tid];
    }
    if (!b->AdHoc) return TX_STEP_CONTINUE;
    // Group frames under WPA2-PSK with AES use a WCID reserved for them, whose number depends on
    // the chip. Other ad hoc frames, group frames included, follow PeerWcid.
    const bool groupKeyEntry = pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2_PSK &&
                               pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED && b->GroupDestination;
    if (groupKeyEntry)
        b->TxWcid = CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? TX_WCID_ADHOC_GROUP_E1A4 : TX_WCID_ADHOC_GROUP;
    else
        b->TxWcid = b->PeerWcid;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepAmpduAllowed(QXMPAdapter* pAd, TxBuild* b) {
    const MacTableEntry* peer = TxEntryOf(pAd, b->PeerWcid);
    // Relies on the PHY modes being ordered, with HTMIX and those after it able to aggregate. When
    // A-MPDU is refused, SmpsMode keeps the disabled value from TxBuildInit.
    b->AmpduAllowed = READ_PHY_CFG_MODE(pAd, &peer->HTPhyMode) >= PHYCFG_MODE_HTMIX &&
                      pAd->P2p.P2pCommand < P2P_COMMAND_EXTENDED;
    if (b->AmpduAllowed) b->SmpsMode = peer->MmpsMode;
    return TX_STEP_CONTINUE;
}

// Has to follow TxStepPeer, which would otherwise overwrite the override. PeerWcid is left alone,
// so only the WCID changes, not the peer entry consulted.
TxStepResult TxStepTestOverride(QXMPAdapter* pAd, TxBuild* b) {
    const TxTestOverrides& test = pAd->Data.TxDesc.Test;
    if (test.TxTestMode != 0 && test.TxWcidOverride > 0 && test.TxWcidOverride != b->TxWcid)
        b->TxWcid = test.TxWcidOverride;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepBroadcastDhcp(QXMPAdapter* pAd, TxBuild* b) {
    b->IsDhcp = b->GroupDestination && QXMPCheckDHCPFrame(pAd, b->First.Packet);
    // Replaces the rate set by TxStepQueryPacket, so it has to come later. Channel 6 gives 1 Mb/s;
    // channel 36 gives 6 Mb/s, because the 1 Mb/s rate does not exist in the 5 GHz band.
    if (b->IsDhcp) b->RateIndex = pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL ? LEGACY_RATE_1M : LEGACY_RATE_6M;
    return TX_STEP_CONTINUE;
}
