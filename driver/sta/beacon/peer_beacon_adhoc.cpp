// Ad hoc networks on their beacons: the merge into a network of a greater BSSID, the media
// connect at the first peer, and the learning of each peer (its rates, HT, block ack, the
// indication that a secure peer needs its handshake, the WAPI roles toward it, and the
// aggregation limits of the chip).
#include <algorithm>
#include <cstring>

#include "driver/chip/asic_access.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/core/event_log.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/data_settings.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/ba_table.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/mac_setters.h"
#include "driver/security/wai_packet.h"
#include "driver/sta/beacon/beacon_intake.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/sta/link/link_templates.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/probe_request.h"
#include "driver/usb/register_access.h"

namespace {

static_assert(ADHOC_PEER_TIME_SLOTS == MAX_MAC_TABLE_ENTRIES, "one time record per WCID");

constexpr USHORT CAP_ESS = 0x0001;
constexpr UCHAR LOWEST_RATE_START = 108;          // 54 Mb/s: every rate is at most this
constexpr ULONG EARLY_BEACON_SLACK_MS = 10;
constexpr ULONG RATE_UPDATE_INTERVAL_MS = 5000;
constexpr UCHAR BA_TID0 = 0;
constexpr USHORT BA_START_SEQUENCE = 1;

// The window offered for the TID 0 session with a new ad hoc HT peer, by the secondary
// channel offset of the link (none, above, reserved, below): a 40 MHz link moves twice the
// frames in the same time.
constexpr UCHAR ADHOC_BA_WINDOW[4] = {32, 64, 32, 64};

// The ad hoc aggregation limit and the maximum-length register by chip class.
struct AggregationRow {
    USHORT Chip;          // 0: the row applies to every other chip
    ULONG Limit;
    ULONG MaxLenCfg;      // MAC 0x1018
};
constexpr ULONG MAX_LEN_CFG_ADHOC_NEWER = 0x003A3FFF;
constexpr ULONG MAX_LEN_CFG_ADHOC_OLDER = 0x000A2FFF;
constexpr AggregationRow AGGREGATION_ROWS[] = {
    {CHIP_ID_E1F6, 0x30, MAX_LEN_CFG_ADHOC_NEWER}, {CHIP_ID_E1B5, 0x30, MAX_LEN_CFG_ADHOC_NEWER},
    {CHIP_ID_E1A8, 0x30, MAX_LEN_CFG_ADHOC_NEWER}, {CHIP_ID_E1C7, 0x30, MAX_LEN_CFG_ADHOC_NEWER},
    {CHIP_ID_E1B3, 0x1E, MAX_LEN_CFG_ADHOC_NEWER}, {CHIP_ID_E1D9, 0x1E, MAX_LEN_CFG_ADHOC_NEWER},
    {CHIP_ID_C3D1, 0x07, MAX_LEN_CFG_ADHOC_OLDER}, {0, 0x0E, MAX_LEN_CFG_ADHOC_OLDER},
};
// The product that counts as the newest class whatever its chip id.
constexpr AggregationRow AGGREGATION_PRODUCT_E100 = {0, 0x30, MAX_LEN_CFG_ADHOC_NEWER};
// A three-stream C8F1 with a three-stream peer.
constexpr AggregationRow AGGREGATION_C8F1_3SS = {CHIP_ID_C8F1, 0x1F, 0x000A3FFF};
constexpr ULONG C8F1_TX_PATHS_3 = 3;

bool OpFlag(const QXMPAdapter* pAd, ULONG bit) { return (pAd->Mlme.OpStatusFlags.Read() & bit) != 0; }

// A frame whose transmitter the receive WCID table lacks: 255, or on E1A4 also 127 (its table
// ends there). Such a beacon is of a peer still to be learned.
bool WithoutWcid(const QXMPAdapter* pAd, UCHAR wcid) {
    return wcid == RXWI_WCID_UNKNOWN || (AsicChipOf(pAd) == CHIP_ID_E1A4 && wcid == RXWI_WCID_UNKNOWN_E1A4);
}

bool AdhocHt(const QXMPAdapter* pAd, const BeaconFields& f) {
    return f.HtCapabilityLen != 0 && PhyModeIsHt(pAd->Sta.Cfg.PhyMode) &&
           (f.BssType == BSS_TYPE_INFRA || pAd->Sta.Cfg.AdhocNMode == 1);
}

// HT (and VHT) with the peer of `wcid` from its beacon, the link's MCS set from the frame
// and the DAC by the path count; without HT a single DAC.
void NegotiateHt(QXMPAdapter* pAd, UCHAR wcid, const BeaconFields& f, bool markEnabled) {
    if (!AdhocHt(pAd, f)) {
        BbSetTxDacCtrl(pAd, 0);
        return;
    }
    QXMPCheckHt(pAd, wcid, reinterpret_cast<const UCHAR*>(&f.HtCapability), f.AddHtInfo, f.VhtPresent,
                f.VhtCapability);
    if (pAd->Mlme.Cfg.VhtEnabled == 1 && f.VhtPresent) QXMPCheckVht(pAd, wcid, f.VhtCapability, f.VhtOperation);
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    NdisMoveMemory(link.Ht.McsSet, f.HtCapability.McsSet, sizeof(link.Ht.McsSet));
    if (markEnabled) link.Ht.Enabled = 1;
    BbSetTxDacCtrlByTxPath(pAd);
}

void IndicateSecurePeer(QXMPAdapter* pAd, const UCHAR* peer) {
    UCHAR record[PRIVATE_EVENT_RECORD_SIZE] = {};
    const ULONG words[3] = {EVENT_CODE_ADHOC_SECURE_PEER, EVENT_CODE_ADHOC_SECURE_PEER, EVENT_CODE_ADHOC_SECURE_PEER};
    std::memcpy(record, words, sizeof(words));
    std::memcpy(record + sizeof(words), peer, MAC_ADDR_LEN);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_QX_PRIVATE_EVENT, record, sizeof(record));
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

// Ad hoc WAPI: each station of a pair runs the AE and the ASUE toward the other. The station
// of the smaller address starts its AE role at once; the other starts its own when its ASUE
// role ends or when the peer's retry timer finds it still unsecured. Without a WAPI key of the
// driver's the peer is indicated, for a supplicant outside the driver.
void SetUpWapiRoles(QXMPAdapter* pAd, MacTableEntry* entry) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    entry->AuthMode = sec.AuthMode;
    if (!pAd->Security.Wapi.StaWapiPskConfigured) {
        IndicateSecurePeer(pAd, entry->Addr);
        return;
    }
    WapiPeerState& wapi = entry->WapiPeer;
    const int order = std::memcmp(pAd->Chip.Cfg.CurrentAddress, entry->Addr, MAC_ADDR_LEN);
    if (order < 0) {
        wapi.AdhocSlotFlag = 1;
        if (sec.AuthMode == AUTH_MODE_WAI_PSK) {
            wapi.AdhocAeProgress = WAPI_ADHOC_AE_RUNNING;
            if (MlmeEnqueue(pAd, MACHINE_WAPI_AE, WAPI_AE_MSG_START_UNICAST, MAC_ADDR_LEN, entry->Addr))
                KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
            else
                QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "ad hoc WAPI: start of WCID %u not queued", entry->Aid);
        }
    } else if (order > 0) {
        wapi.AdhocSlotFlag = 0;
        wapi.AdhocAeProgress = WAPI_ADHOC_AE_NOT_STARTED;
    }
    entry->ReTryCounter = 0;
    QXMPSetTimer(pAd, &entry->RetryTimer, WAI_ADHOC_ROLE_WAIT_MS);
}

const AggregationRow& AggregationFor(const QXMPAdapter* pAd, const MacTableEntry& peer) {
    const USHORT chip = AsicChipOf(pAd);
    const UCHAR* mcs = peer.HtCapability.McsSet;
    if (chip == CHIP_ID_C8F1 && mcs[0] == 0xFF && mcs[1] == 0xFF && mcs[2] == 0xFF &&
        AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) == C8F1_TX_PATHS_3)
        return AGGREGATION_C8F1_3SS;
    if (pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100) return AGGREGATION_PRODUCT_E100;
    const AggregationRow* row = std::find_if(std::begin(AGGREGATION_ROWS), std::end(AGGREGATION_ROWS) - 1,
                                             [chip](const AggregationRow& r) { return r.Chip == chip; });
    return *row;
}

void SetUpBlockAck(QXMPAdapter* pAd, MacTableEntry* entry) {
    const ULONG ba = pAd->Mlme.Cfg.HtBaConfig;
    if (!(ba & BA_CAP_AUTO_BA) || READ_PHY_CFG_MODE(pAd, &entry->HTPhyMode) < PHYCFG_MODE_HTMIX ||
        entry->HtCapability.McsSet[0] == 0)
        return;
    entry->BaWinSize = static_cast<UCHAR>((ba & BA_CAP_TX_WIN_MASK) >> BA_CAP_TX_WIN_SHIFT);
    const UCHAR window = ADHOC_BA_WINDOW[pAd->Sta.MlmeAux.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK];
    BATableInsertEntry(pAd, entry->Aid, 0, BA_START_SEQUENCE, BA_TID0, window, ORI_BA_AUTO_IDLE, 0);
    entry->TxAutoBaBitmap = static_cast<USHORT>(entry->TxAutoBaBitmap | (1u << BA_TID0));
}

// The early-beacon watch of a known peer: with two or more peers, beacons that keep coming
// within a beacon period (and a little slack) of the last one raise the early-beacon flag.
void WatchEarlyBeacons(QXMPAdapter* pAd, AdhocPeerBeaconTimes& times, USHORT beaconPeriod, ULONG now) {
    ConnectedBeaconState& s = pAd->Sta.ConnectedBeacon;
    const UCHAR peers = pAd->Ap.MacTab.Size.Read();
    if (peers >= 2) {
        const bool early = now - times.LastBeaconRxTime < beaconPeriod + EARLY_BEACON_SLACK_MS;
        if (early && s.AdhocEarlyBeaconCount < ADHOC_EARLY_BEACON_LIMIT)
            ++s.AdhocEarlyBeaconCount;
        else if (early)
            s.AdhocEarlyBeacon = 1;
        else if (s.AdhocEarlyBeaconCount != 0)
            --s.AdhocEarlyBeaconCount;
    } else if (peers == 1 && s.AdhocEarlyBeacon) {
        s.AdhocEarlyBeacon = 0;
        s.AdhocEarlyBeaconCount = 0;
    }
    times.LastBeaconRxTime = now;
}

void RateRange(const BeaconFields& f, UCHAR* highest, UCHAR* lowest) {
    *highest = 0;
    *lowest = LOWEST_RATE_START;
    auto take = [&](const UCHAR* rates, UCHAR length) {
        for (UCHAR i = 0; i < std::min<UCHAR>(length, BSS_RATE_LEN); ++i) {
            const UCHAR rate = rates[i] & SUPPORTED_RATE_VALUE_MASK;
            *highest = std::max(*highest, rate);
            *lowest = std::min(*lowest, rate);
        }
    };
    take(f.SupRate, f.SupRateLen);
    take(f.ExtRate, f.ExtRateLen);
}

}  // namespace

bool PeerBeaconAdhocMerge(QXMPAdapter* pAd, PeerBeaconFrame& frame) {
    const BeaconFields& f = *frame.Fields;
    if (!OpFlag(pAd, OP_STATUS_ADHOC_ON) || f.BssType != BSS_TYPE_ADHOC) return true;
    if (frame.Candidate->WepStatus != pAd->Security.Cfg.EncryptionStatus.Read()) return false;
    UCHAR own[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(own);
    const auto mismatch = std::mismatch(f.Bssid, f.Bssid + MAC_ADDR_LEN, own);
    if (mismatch.first == f.Bssid + MAC_ADDR_LEN || *mismatch.first < *mismatch.second) return true;

    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "ad hoc: merging into the network of a greater BSSID");
    AsicDisableSync(pAd);
    pAd->Sta.Bssid.CopyFrom(f.Bssid);
    AsicSetBssid(pAd, f.Bssid);
    MakeIbssBeacon(pAd);
    AsicEnableIbssSync(pAd);
    frame.OwnBssid = true;
    return true;
}

void PeerBeaconAdhocFirstPeer(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    if (!OpFlag(pAd, OP_STATUS_ADHOC_ON) || OpFlag(pAd, OP_STATUS_MEDIA_CONNECTED)) return;
    const BeaconFields& f = *frame.Fields;
    StaBlock& sta = pAd->Sta;
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "ad hoc: first peer heard, media connected");

    NegotiateHt(pAd, STATION_AP_WCID, f, false);
    sta.Connect.JoinTickCount.Write(0UL);
    UCHAR bssid[MAC_ADDR_LEN];
    sta.Bssid.CopyTo(bssid);
    AsicSetBssid(pAd, bssid);

    if (BssTableSearch(pAd, &pAd->Mlme.ScanTab, f.Bssid, f.Channel) == BSS_NOT_FOUND) {
        BeaconTableIes ies;
        BssFrameFields fields = BeaconBssFrameFields(f, BeaconFrameIsBeacon(frame.Elem), frame.Rssi, 1, &ies);
        fields.CkipFlag = 0;
        BssTableSetEntry(pAd, &pAd->Mlme.ScanTab, fields);
        const JoinedBssBeacon beacon{f.Bssid,   f.Ssid,       f.SsidLen,    f.BssType,   f.BeaconPeriod, f.AtimWin,
                                     f.CapabilityInfo, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen,
                                     f.Channel, frame.Rssi,   f.Timestamp,  f.VarIeLen,  f.VarIes};
        BuildBssidListEntry(pAd, beacon);
    }
    const USHORT rts = pAd->Data.Cfg.RtsThreshold;
    if (rts < RTS_THRESHOLD_MAX) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_RTS_CFG, &value);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG,
                              (value & ~RTS_THRESHOLD_MASK) | ((ULONG(rts) << RTS_THRESHOLD_SHIFT) & RTS_THRESHOLD_MASK));
    }
}

void PeerBeaconAdhocPeers(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    if (!OpFlag(pAd, OP_STATUS_ADHOC_ON)) return;
    const BeaconFields& f = *frame.Fields;
    if ((f.CapabilityInfo & CAP_ESS) && !(f.CapabilityInfo & CAP_INFO_IBSS)) return;
    UCHAR highest = 0;
    UCHAR lowest = 0;
    RateRange(f, &highest, &lowest);

    ConnectedBeaconState& s = pAd->Sta.ConnectedBeacon;
    const ULONG now = UpTimeMs();
    const bool learn = WithoutWcid(pAd, frame.Elem->Wcid);
    MacTableEntry* entry = MacTableLookup(pAd, f.Addr2);
    if (entry != nullptr && entry->ValidAsClient) {
        AdhocPeerBeaconTimes& times = s.PeerTimes[entry->Aid % ADHOC_PEER_TIME_SLOTS];
        WatchEarlyBeacons(pAd, times, f.BeaconPeriod, now);
        if (!learn && now - times.LastRateUpdateTime <= RATE_UPDATE_INTERVAL_MS) return;
    } else if (!learn) {
        return;
    }

    if (entry == nullptr) {
        entry = MacTableInsertEntry(pAd, f.Addr2, FALSE);
        if (entry == nullptr) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "ad hoc: MAC table full, peer tried again at its next beacon");
            return;
        }
        // A reused slot must not inherit the times of the peer that had it before.
        s.PeerTimes[entry->Aid % ADHOC_PEER_TIME_SLOTS] = AdhocPeerBeaconTimes{now, 0};
        NegotiateHt(pAd, static_cast<UCHAR>(entry->Aid), f, true);
    }
    AdhocPeerBeaconTimes& times = s.PeerTimes[entry->Aid % ADHOC_PEER_TIME_SLOTS];
    if (!learn && now - times.LastRateUpdateTime > RATE_UPDATE_INTERVAL_MS)
        times.LastRateUpdateTime = now;
    if (!SetIbssPeerPhyRate(pAd, entry, highest, lowest, reinterpret_cast<const UCHAR*>(&f.HtCapability),
                            f.HtCapabilityLen, f.AddHtInfo, f.AddHtInfoLen, f.CapabilityInfo))
        return;
    if (!learn) return;

    // A peer just learned.
    if (f.PeerVendorCapability != 0)
        entry->ClientFlags.Or(CLIENT_FLAG_SAME_VENDOR);
    else
        entry->ClientFlags.And(~CLIENT_FLAG_SAME_VENDOR);
    SetUpBlockAck(pAd, entry);
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.AuthMode == AUTH_MODE_WPA2_PSK && sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED)
        IndicateSecurePeer(pAd, f.Addr2);
    const AggregationRow& row = AggregationFor(pAd, *entry);
    s.AggregationLimit = row.Limit;
    QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, row.MaxLenCfg);
    if ((sec.WapiEnable & WAPI_ENABLE_ON) && sec.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED) SetUpWapiRoles(pAd, entry);
}
