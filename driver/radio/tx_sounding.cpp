// Sounding: the pass that announces an NDP to each capable peer, the HT NDP announcement and its
// queueing with the NDP flag, and the per-tick marking of the peers' explicit-beamforming bit.
#include "driver/radio/tx_beamforming.h"

#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/vht_beamformer_e1f6.h"
#include "driver/peer/mac_table.h"
#include "driver/usb/register_access_block.h"

namespace {

// Decides which peers are sounded for transmit beamforming, builds the HT announcement frame and
// keeps the explicit-beamforming bit in each peer's PHY setting. The announcement pass picks the
// peers by operating mode and sends a VHT or an HT announcement. The HT one is built in a pool
// buffer and goes through TxBfNDPRequest, which reads the frame back to decide whether an NDP
// follows. The marking pass is separate: it sends nothing and only updates the bits of the peer
// entries.
constexpr UCHAR FIRST_PEER_WCID = 1;
constexpr UCHAR LAST_SOFT_AP_PEER_WCID = 31;
constexpr LONG MARKING_RSSI_MAX = 100;          // the average a peer must not exceed to be marked
constexpr ULONG ANNOUNCE_REFUSING_FLAGS =
    ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS;
constexpr ULONG LAST_SEC_TX_LIMIT = 3;
constexpr USHORT SEQUENCE_MASK = 0xFFF;

bool SoundingChip(const QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_C8F1 || CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6;
}

// Only the soft AP pass asks for a beamformer mode; the station pass accepts any mode other than
// off.
bool BeamformerMode(ULONG mode) { return mode == TXBF_BFER_AND_BFEE || mode == TXBF_BFER_ONLY; }

// A peer without VHT reads as 0, so the beamformee test fails and SoundPeer falls through to the
// HT path.
ULONG PeerVhtCapInfo(const MacTableEntry& entry) {
    return entry.VhtCapable != 0 ? GetLe32(entry.VhtCapability) : 0;
}

// An infrastructure link is up and no direct-link mode rules it out.
bool StationLinkUp(const QXMPAdapter* pAd) {
    const ULONG status = pAd->Mlme.OpStatusFlags.Read();
    if ((status & OP_STATUS_INFRA_ON) == 0 || (status & OP_STATUS_ADHOC_ON) != 0 ||
        (status & OP_STATUS_MEDIA_CONNECTED) == 0)
        return false;
    const ExtBlock& ext = pAd->Ext;
    // With direct link enabled, modes 0 and 1 rule the station link out; with it disabled the mode
    // does not matter.
    return ext.DirectLinkEnable == 0 || ext.DirectLinkMode > 1;
}

// The peer is sounded with a VHT announcement when it is an SU beamformee, else with an HT one
// when it receives NDPs and gives the feedback asked for.
void SoundPeer(QXMPAdapter* pAd, MacTableEntry& entry, UCHAR softAp) {
    if ((PeerVhtCapInfo(entry) & VHT_CAP_SU_BEAMFORMEE) != 0) {
        SendE1F6VHTNDPA(pAd, entry.Addr, pAd->Chip.Cfg.CurrentAddress);
        return;
    }
    if ((entry.TxBfCap & HT_TXBF_RX_NDP) == 0 || !TxBfPeerGivesFeedback(pAd, entry.TxBfCap)) return;
    // A local copy, because up to two address arguments point into it and must stay valid and
    // consistent until the frame is built.
    const auto bssid = pAd->Sta.Bssid.Snapshot();
    if (softAp)
        TxBfSendNDPAnnouncement(pAd, &entry.HTPhyMode, 1, entry.Addr, bssid.data(), bssid.data());
    else
        TxBfSendNDPAnnouncement(pAd, &entry.HTPhyMode, 0, bssid.data(), pAd->Chip.Cfg.CurrentAddress, bssid.data());
}

// A held announcement is dropped, not queued; the peer has to wait for a later pass. Only the HT
// path asks this here, as SoundPeer sends the VHT announcement without it.
bool AnnouncementHeld(const QXMPAdapter* pAd) {
    if (RoamingInProgressRead(pAd->Usb.Regs) != 0 || pAd->Sta.Cfg.ReconnectPending != 0) return true;
    if (QXMPTestFlag(pAd, ANNOUNCE_REFUSING_FLAGS)) return true;
    const ULONG auth = pAd->Security.Cfg.AuthMode;
    const bool needsPort = auth == AUTH_MODE_WPA || auth == AUTH_MODE_WPA_PSK || auth == AUTH_MODE_WPA2 ||
                           auth == AUTH_MODE_WPA2_PSK || auth == AUTH_MODE_WAI_PSK || auth == AUTH_MODE_WAI_CERT ||
                           pAd->Wps.Cfg.WscState != 0;
    // The port counts only for the listed authentication modes or while WscState is non-zero.
    // Other links have no key exchange to wait for.
    if (needsPort && pAd->Security.Cfg.PortSecured.Read() == PORT_NOT_SECURED) return true;
    // With the CCX traffic control on, 3 transmissions in the last second still let the
    // announcement out and 4 hold it.
    return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_TRAFFIC_ROAM) != 0 &&
           pAd->Mlme.StaPeriodic.LastSecTxCount.Read() > LAST_SEC_TX_LIMIT;
}

// The average over the receive paths of the last RSSI of each, in dBm.
LONG AverageRssi(const QXMPAdapter* pAd) {
    const RxSignalStats& s = pAd->Data.RxSignal;
    const LONG r0 = s.LastRssi0.Read(), r1 = s.LastRssi1.Read(), r2 = s.LastRssi2.Read();
    switch (pAd->Chip.EepromCfg.RxPathCount) {
    case 3: return (r0 + r1 + r2) / 3;
    // The shift rounds down, so -60 and -61 give -61.
    case 2: return (r0 + r1) >> 1;
    default: return r0;
    }
}

void ClearBeamformingBits(const QXMPAdapter* pAd, PhyCfg* phy) {
    WRITE_PHY_CFG_ITX_BF_PACKET(pAd, phy, 0);
    WRITE_PHY_CFG_ETX_BF_PACKET(pAd, phy, 0);
}

bool MarkExplicit(const QXMPAdapter* pAd, const MacTableEntry& entry) {
    return SoundingChip(pAd) && pAd->Radio.Cfg.TxBf.ETxBfEn.Read() != TXBF_OFF &&
           TxBfPeerGivesFeedback(pAd, entry.TxBfCap);
}

}  // namespace

// Sounds the associated clients one after another as a soft AP, or the single access point entry
// as a station. Other operating modes send nothing.
void TxBfNDPAnnouncementGeneration(QXMPAdapter* pAd) {
    const ULONG mode = pAd->Radio.Cfg.TxBf.ETxBfEn.Read();
    MacTableEntry* entries = pAd->Ap.MacTab.Content;
    const UCHAR opMode = pAd->Ap.OpMode.Read();
    if (opMode == OP_MODE_SOFT_AP) {
        if (!SoundingChip(pAd) || !BeamformerMode(mode)) return;
        for (UCHAR wcid = FIRST_PEER_WCID; wcid <= LAST_SOFT_AP_PEER_WCID; ++wcid) {
            // The entry must be both a valid client and associated; the marking pass below asks
            // only for a valid client.
            MacTableEntry& entry = entries[wcid];
            if (entry.ValidAsClient != 0 && entry.Sst == SST_ASSOC) SoundPeer(pAd, entry, 1);
        }
    } else if (opMode == OP_MODE_STA) {
        // A beamformee-only station still sounds its access point here.
        if (!StationLinkUp(pAd) || !SoundingChip(pAd) || mode == TXBF_OFF) return;
        SoundPeer(pAd, entries[STATION_AP_WCID], 0);
    }
}

void TxBfSendNDPAnnouncement(QXMPAdapter* pAd, const PhyCfg* phy, UCHAR softAp, const UCHAR* address1,
                             const UCHAR* address2, const UCHAR* address3) {
    if (AnnouncementHeld(pAd)) return;
    PUCHAR buffer = nullptr;
    // Without a buffer the announcement is silently skipped. With one, it is handed on through
    // TxBfNDPRequest to the management ring and not freed here.
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return;

    // Fields not set below, such as the QoS control, go out as 0.
    NdisZeroMemory(buffer, HT_NDPA_LENGTH);
    // In a QoS data frame the order bit says that an HT control field follows, which is where the
    // announcement sits. TxBfNDPRequest checks for the same bit.
    USHORT fc = static_cast<USHORT>(FrameControlOf(FC_TYPE_DATA, SUBTYPE_QOS_DATA) | FC_ORDER);
    fc |= softAp ? FC_FROM_DS : FC_TO_DS;
    if (pAd->Ext.UapsdForcePowerSave != 0 || pAd->Mlme.Psm.Read() == 1) fc |= FC_POWER_MANAGEMENT;
    PutLe16(buffer + HDR_FRAME_CONTROL, fc);
    PutLe16(buffer + HDR_DURATION, static_cast<USHORT>(pAd->Data.Cfg.Sifs + QXMPCalcDurationByStatus(
                                                           pAd, pAd->Rate.MgmtRateIndex, HT_NDPA_ACK_BYTES)));
    NdisMoveMemory(buffer + HDR_ADDR1, address1, MAC_ADDR_LEN);
    NdisMoveMemory(buffer + HDR_ADDR2, address2, MAC_ADDR_LEN);
    NdisMoveMemory(buffer + HDR_ADDR3, address3, MAC_ADDR_LEN);
    // The sequence number fills the upper 12 bits and leaves fragment 0: 0x1234 is cut to 0x234
    // and stored as 0x2340. The counter is read here, not advanced.
    PutLe16(buffer + HDR_SEQ_CTRL, static_cast<USHORT>((pAd->Data.TxSequence.Read() & SEQUENCE_MASK) << 4));
    ULONG htc = (pAd->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback.Read() == 1 ? HTC_CSI_NONCOMPRESSED
                                                                            : HTC_CSI_COMPRESSED)
                << HTC_CSI_STEERING_SHIFT;
    // With the sounding control at 1 the frame still goes out but without the announcement bit, so
    // TxBfNDPRequest queues it with the NDP flag at 0.
    if (pAd->Radio.TxBfSoundingCtrl.Read() != 1) htc |= HTC_NDP_ANNOUNCEMENT;
    PutLe32(buffer + HT_NDPA_HTC_OFFSET, htc);
    TxBfNDPRequest(pAd, buffer, HT_NDPA_LENGTH, phy);
}

// The flag comes from the frame's own bytes, not from the caller. A frame that fails a test is
// still queued, with the flag at 0, and the result is success either way.
NDIS_STATUS TxBfNDPRequest(QXMPAdapter* pAd, PUCHAR frame, ULONG length, const PhyCfg* phy) {
    UCHAR ndp = 0;
    if (SoundingChip(pAd) && pAd->Radio.Cfg.TxBf.ETxBfEn.Read() != TXBF_OFF && length == HT_NDPA_LENGTH) {
        const USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
        if (FrameTypeOf(fc) == FC_TYPE_DATA && FrameSubtypeOf(fc) == SUBTYPE_QOS_DATA && (fc & FC_ORDER) != 0 &&
            (GetLe32(frame + HT_NDPA_HTC_OFFSET) & HTC_NDP_ANNOUNCEMENT) != 0)
            ndp = 1;
    }
    MgmtRingQueueSounding(pAd, frame, length, phy, ndp);
    return NDIS_STATUS_SUCCESS;
}

void TxBfApplyMatrixToPacket(QXMPAdapter* pAd) {
    // One average for the adapter, not one per peer, so in soft AP mode it lets all clients
    // through or none.
    const LONG rssi = AverageRssi(pAd);
    MacTableEntry* entries = pAd->Ap.MacTab.Content;
    const UCHAR opMode = pAd->Ap.OpMode.Read();
    if (opMode == OP_MODE_SOFT_AP) {
        // Leaves before any clearing, so the clients keep the bits they had. The station branch
        // clears first and tests the average afterwards.
        if (rssi > MARKING_RSSI_MAX) return;
        for (UCHAR wcid = FIRST_PEER_WCID; wcid <= LAST_SOFT_AP_PEER_WCID; ++wcid) {
            MacTableEntry& entry = entries[wcid];
            if (entry.ValidAsClient == 0) continue;
            // Clearing first removes the mark from a peer that no longer qualifies. The implicit
            // bit is cleared too and never set in this pass.
            ClearBeamformingBits(pAd, &entry.HTPhyMode);
            if (MarkExplicit(pAd, entry)) WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &entry.HTPhyMode, 1);
        }
    } else if (opMode == OP_MODE_STA) {
        MacTableEntry& ap = entries[STATION_AP_WCID];
        // Done even when the link is down, so the access point entry does not keep an old mark.
        ClearBeamformingBits(pAd, &ap.HTPhyMode);
        if (StationLinkUp(pAd) && rssi <= MARKING_RSSI_MAX && MarkExplicit(pAd, ap))
            WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &ap.HTPhyMode, 1);
    }
}
