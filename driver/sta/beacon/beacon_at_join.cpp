// The join target's beacon or probe response: everything else is dropped; the target's
// capability, rates, channel and centre channel, HT, VHT and QoS parameters go into MlmeAux
// for authentication, association and link up, and the join is confirmed.
#include "driver/sta/beacon/beacon_at_scan_join.h"

#include <algorithm>
#include <cstddef>

#include "driver/chip/asic_init.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/radio/rssi_convert.h"
#include "driver/sta/beacon/beacon_intake.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/link/ht_action.h"
#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/link/join_power_limit.h"
#include "driver/sta/scan/probe_request_frame.h"
#include "driver/sta/scan/sync_actions.h"

namespace {

constexpr USHORT JOIN_CAPABILITY_MASK = 0x0533;   // ESS, IBSS, privacy, short preamble, spectrum mgmt, short slot
constexpr USHORT DIAGNOSTIC_CAPABILITY = 0x0001;  // ESS only
constexpr USHORT HT_CAP_40MHZ_INTOLERANT = 0x4000;
constexpr UCHAR NO_BASIC_RATE = 0xFF;             // a single rate byte that names no rate
// Ad hoc rate modes and the rate-set kinds they refuse.
constexpr ULONG ADHOC_RATES_CCK_ONLY = 0;
constexpr ULONG ADHOC_RATES_OFDM_REQUIRED = 2;
constexpr UCHAR RATE_KIND_CCK_ONLY = 1;
constexpr UCHAR RATE_KIND_OFDM_ONLY = 2;
constexpr SHORT AVG_SCALE = 8;                    // the averages keep eight times their value

bool HtWirelessMode(const QXMPAdapter* pAd) { return PhyModeIsHt(pAd->Sta.Cfg.PhyMode); }

// An ad hoc peer whose rates the configured ad hoc rate mode cannot use.
bool AdhocRatesRefused(const QXMPAdapter* pAd, const BeaconFields& f) {
    if (f.BssType != BSS_TYPE_ADHOC) return false;
    const UCHAR kind = RateSetKind(f.Channel, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen);
    const ULONG mode = pAd->Sta.Cfg.AdhocMode;
    return (mode == ADHOC_RATES_OFDM_REQUIRED && kind == RATE_KIND_CCK_ONLY) ||
           (mode == ADHOC_RATES_CCK_ONLY && kind == RATE_KIND_OFDM_ONLY);
}

// The target's signal seeds the link's RSSI statistics.
void SeedRssi(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    const UCHAR raw[RX_PATHS] = {elem->Rssi0, elem->Rssi1, elem->Rssi2};
    CHAR dbm[RX_PATHS];
    for (ULONG path = 0; path < RX_PATHS; ++path)
        dbm[path] = ConvertToRssi(pAd, raw[path], static_cast<UCHAR>(path), elem->Signal, 0);
    RxSignalStats& s = pAd->Data.RxSignal;
    s.LastRssi0.Write(dbm[0]);
    s.LastRssi1.Write(dbm[1]);
    s.LastRssi2.Write(dbm[2]);
    s.AvgRssi0.Write(dbm[0]);
    s.AvgRssi1.Write(dbm[1]);
    s.AvgRssi2.Write(dbm[2]);
    s.AvgRssi0X8.Write(static_cast<SHORT>(dbm[0] * AVG_SCALE));
    s.AvgRssi1X8.Write(static_cast<SHORT>(dbm[1] * AVG_SCALE));
    s.AvgRssi2X8.Write(static_cast<SHORT>(dbm[2] * AVG_SCALE));
}

// The target's scan-table entry; a frame not yet recorded is recorded first.
ULONG FindTargetEntry(QXMPAdapter* pAd, MlmeQueueElem* elem, const BeaconIntake& intake) {
    const BeaconFields& f = intake.Fields;
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    ULONG index = BssTableSearchWithSsid(&pAd->Mlme.ScanTab, f.Bssid, aux.Ssid, aux.SsidLen, f.Channel);
    if (index == BSS_NOT_FOUND) {
        BeaconAtScanRecord(pAd, elem, intake);
        index = BssTableSearchWithSsid(&pAd->Mlme.ScanTab, f.Bssid, aux.Ssid, aux.SsidLen, f.Channel);
    }
    return index;
}

void CopyRates(QXMPAdapter* pAd, UCHAR* rates, UCHAR* length, const UCHAR* from, UCHAR fromLength) {
    *length = static_cast<UCHAR>(std::min<ULONG>(fromLength, BSS_RATE_LEN));
    NdisMoveMemory(rates, from, *length);
    QXMPCheckRates(pAd, rates, length);
}

void TakeBssParameters(QXMPAdapter* pAd, const BeaconFields& f) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    aux.BssType = f.BssType;
    aux.BeaconPeriod = f.BeaconPeriod;
    aux.Channel.Write(f.Channel);
    aux.AtimWin = f.AtimWin;
    aux.CfpPeriod = f.CfParm.CfpPeriod;
    aux.CfpMaxDuration = f.CfParm.CfpMaxDuration;
    aux.PeerVendorCapability = f.PeerVendorCapability;
    CopyRates(pAd, aux.SupRate, &aux.SupRateLen, f.SupRate, f.SupRateLen);
    CopyRates(pAd, aux.ExtRate, &aux.ExtRateLen, f.ExtRate, f.ExtRateLen);
}

// The centre of the 40 MHz channel the HT operation announces: below or above the primary
// when the BSS can use 40 MHz and the secondary lies on the channel plan, else `fallback`.
UCHAR Ht40Centre(const BeaconFields& f, UCHAR fallback) {
    const UCHAR primary = f.AddHtInfo[HT_OP_PRIMARY_CHANNEL_BYTE];
    const UCHAR offset = f.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK;
    const bool cap40 = (f.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0;
    if (cap40 && offset == SECONDARY_CHANNEL_BELOW && primary > 2) return static_cast<UCHAR>(primary - 2);
    if (cap40 && offset == SECONDARY_CHANNEL_ABOVE) return static_cast<UCHAR>(primary + 2);
    return fallback;
}

// The centre of the 80 MHz segment that holds the primary channel. A 160 MHz network (width 2)
// announces the centre of its 160 MHz; an 80+80 MHz one (width 3) the primary segment's.
UCHAR VhtPrimary80Centre(const BeaconFields& f) {
    const UCHAR width = f.VhtOperation[0];
    const UCHAR seg0 = f.VhtOperation[1];
    constexpr UCHAR HALF_160 = 8;
    if (width == 2) return f.Channel < seg0 ? static_cast<UCHAR>(seg0 - HALF_160) : static_cast<UCHAR>(seg0 + HALF_160);
    return seg0;
}

bool VhtWithTarget(const QXMPAdapter* pAd, const BeaconFields& f) {
    return pAd->Mlme.Cfg.VhtEnabled == 1 && f.VhtPresent == 1;
}

void TakeCentreChannel(QXMPAdapter* pAd, const BeaconFields& f) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (VhtWithTarget(pAd, f)) {
        // Networks wider than 80 MHz are joined at 80 MHz on their primary segment.
        aux.CentralChannel = f.VhtOperation[0] == VHT_OP_WIDTH_20_40 ? Ht40Centre(f, f.Channel) : VhtPrimary80Centre(f);
    } else if (f.AddHtInfoLen != 0) {
        aux.CentralChannel = Ht40Centre(f, f.AddHtInfo[HT_OP_PRIMARY_CHANNEL_BYTE]);
    }
}

// An infrastructure BSS that allows any width may be joined at 40 MHz right away, unless
// the band is limited to 20 MHz.
void EarlyBandwidthSwitch(QXMPAdapter* pAd, const BeaconFields& f) {
    if (f.AddHtInfoLen == 0 || f.VhtPresent != 0 || f.BssType != BSS_TYPE_INFRA) return;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const USHORT band20 = aux.Channel.Read() > LAST_2G_CHANNEL ? NIC_CFG1_NO_40M_5G : NIC_CFG1_NO_40M_24G;
    if (pAd->Chip.EepromSettings.NicConfig1Clean & band20) return;
    UCHAR& veto = pAd->Sta.Beacon.Bw40Veto;
    const bool wanted = (veto & BW40_VETO_EARLY_SWITCH) || f.CcxIePresent != 0 || aux.SupRateLen == 0 ||
                        (aux.SupRateLen == 1 && aux.SupRate[0] == NO_BASIC_RATE);
    if (!wanted || !(f.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_STA_CHANNEL_WIDTH_ANY)) return;
    const UCHAR bandwidth = (f.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) ? PHY_BW_40 : PHY_BW_20;
    CntlChannelWidth(pAd, f.AddHtInfo[HT_OP_PRIMARY_CHANNEL_BYTE], aux.CentralChannel, bandwidth,
                     f.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK);
    veto = static_cast<UCHAR>(veto | BW40_VETO_SWITCHED_AT_JOIN);
}

void AcceptHt(QXMPAdapter* pAd, const BeaconFields& f, bool preStandard) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    aux.HtCapability = HtCapabilityIe{};
    NdisMoveMemory(aux.AddHtInfo, f.AddHtInfo, sizeof(aux.AddHtInfo));
    NdisMoveMemory(aux.ExtCapInfo, f.ExtCapInfo, sizeof(aux.ExtCapInfo));
    if (cfg.HtBaConfig & BA_CAP_COEXIST_2040) SetOwnExtCapability(cfg, EXT_CAP_BIT_COEXIST_2040);
    aux.HtCapabilityLen = BSS_HT_CAP_LEN;
    link.Ht.Enabled = 1;
    if (preStandard) link.Ht.SecondFlag = 1;

    TakeCentreChannel(pAd, f);
    EarlyBandwidthSwitch(pAd, f);
    if (cfg.Ht2040Disable & HT2040_DISABLE_INTOLERANT)
        aux.HtCapability.HtCapInfo = static_cast<USHORT>(aux.HtCapability.HtCapInfo | HT_CAP_40MHZ_INTOLERANT);

    QXMPCheckHt(pAd, STATION_AP_WCID, reinterpret_cast<const UCHAR*>(&f.HtCapability), f.AddHtInfo, f.VhtPresent,
                f.VhtCapability);
    if (VhtWithTarget(pAd, f)) {
        QXMPCheckVht(pAd, STATION_AP_WCID, f.VhtCapability, f.VhtOperation);
        if (f.VhtOperation[0] > VHT_OP_WIDTH_80) aux.VhtOperation.CentreSeg0 = aux.CentralChannel;
    } else {
        aux.VhtCapable = 0;
        aux.VhtCapability = VhtCapabilityIe{};
        aux.VhtOperation = VhtOperationIe{};
    }
    NdisMoveMemory(link.Ht.McsSet, f.HtCapability.McsSet, sizeof(link.Ht.McsSet));
}

void RefuseHt(QXMPAdapter* pAd, bool htPresent) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    aux.CentralChannel = aux.Channel.Read();
    aux.HtCapability = HtCapabilityIe{};
    NdisZeroMemory(aux.AddHtInfo, sizeof(aux.AddHtInfo));
    aux.VhtCapability = VhtCapabilityIe{};
    aux.VhtOperation = VhtOperationIe{};
    // An ad hoc BSS refused only for want of HT in ad hoc keeps the link's HT record.
    if (htPresent && HtWirelessMode(pAd)) return;
    aux.VhtCapable = 0;
    NdisZeroMemory(link.Ht.McsSet, sizeof(link.Ht.McsSet));
    link.Ht.Enabled = 0;
    if (pAd->Sta.Cfg.PhyMode < PHYMODE_HT_FIRST) aux.HtCapabilityLen = 0;
}

// The access point's own VHT elements, whether or not the link will use VHT: the rate limits
// of a non-VHT link that takes VHT rates (2.4 GHz) read the streams they allow.
void NotePeerVht(QXMPAdapter* pAd, const BeaconFields& f) {
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    const bool seen = f.VhtPresent != 0;
    link.PeerVhtSeen = seen ? 1 : 0;
    link.PeerVhtRxMcsMap = seen ? GetLe16(f.VhtCapability + offsetof(VhtCapabilityIe, RxMcsMap)) : 0;
    link.PeerBasicVhtMcsSet = seen ? GetLe16(f.VhtOperation + offsetof(VhtOperationIe, BasicMcsMap)) : 0;
}

void TakeQos(QXMPAdapter* pAd, const BeaconFields& f) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (HtWirelessMode(pAd) || pAd->Ext.WmmCapable) {
        aux.EdcaParm = f.EdcaParm;
        NdisMoveMemory(aux.QbssLoad, &f.QbssLoad, sizeof(aux.QbssLoad));
        NdisMoveMemory(aux.QosCapability, f.QosCapability, sizeof(aux.QosCapability));
    } else {
        aux.EdcaParm = ::EdcaParm{};
        NdisZeroMemory(aux.QbssLoad, sizeof(aux.QbssLoad));
        NdisZeroMemory(aux.QosCapability, sizeof(aux.QosCapability));
    }
}

}  // namespace

void PeerBeaconAtJoinAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    BeaconIntake intake;
    if (!BeaconIntakeParse(pAd, elem, &intake) || !JoinSsidFilterPasses(pAd, intake.Fields)) return;
    BeaconFields& f = intake.Fields;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;

    if (AdhocRatesRefused(pAd, f)) return;
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) P2pJoinBeaconCheck(pAd, elem, f.Bssid);
    if (!QXMPEqualMemory(f.Bssid, aux.Bssid, MAC_ADDR_LEN)) return;

    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&aux.BeaconTimer, &cancelled);
    SeedRssi(pAd, elem);
    pAd->Sta.Beacon.McsSetConfirmed = 0;

    const ULONG index = FindTargetEntry(pAd, elem, intake);
    if (aux.SsidLen == 0) {
        aux.SsidLen = static_cast<UCHAR>(std::min<ULONG>(f.SsidLen, MAX_SSID_LEN));
        NdisMoveMemory(aux.Ssid, f.Ssid, aux.SsidLen);
    } else if (index != BSS_NOT_FOUND) {
        BssEntry* entry = &pAd->Mlme.ScanTab.Entry[index];
        f.CapabilityInfo = entry->CapabilityInfo;
        BeaconUpdateHiddenMark(entry, elem, f);
    }

    aux.CapabilityInfo = pAd->Sta.Cfg.DiagnosticChannelMode
                             ? DIAGNOSTIC_CAPABILITY
                             : static_cast<USHORT>(f.CapabilityInfo & JOIN_CAPABILITY_MASK);
    TakeBssParameters(pAd, f);
    UCHAR htCapabilityLen = f.HtCapabilityLen;
    UCHAR preStandardLen = f.PreNHtCapabilityLen;
    if (pAd->Sta.Cfg.Ch14BOnly && aux.Channel.Read() == LAST_2G_CHANNEL) {
        aux.SupRateLen = std::min(aux.SupRateLen, CH14_CCK_RATES);
        aux.ExtRateLen = 0;
        htCapabilityLen = 0;
        preStandardLen = 0;
    }
    aux.NewExtChannelOffset = f.NewExtChannelOffset;
    aux.HtCapabilityLen = htCapabilityLen;

    const bool htPresent = htCapabilityLen != 0 || preStandardLen != 0;
    if (htPresent && HtWirelessMode(pAd) && (f.BssType == BSS_TYPE_INFRA || pAd->Sta.Cfg.AdhocNMode == 1))
        AcceptHt(pAd, f, preStandardLen != 0);
    else
        RefuseHt(pAd, htPresent);

    NotePeerVht(pAd, f);
    MlmeUpdateMgmtRate(pAd, aux.Channel.Read());
    TakeQos(pAd, f);
    if (f.BssType == BSS_TYPE_ADHOC) {
        pAd->Sta.Scan.AdhocStartHt40 = 0;
        pAd->Sta.Scan.AdhocJoinHt40 = 1;
    }
    pAd->Ext.CkipFlags = f.CkipFlag;
    pAd->Ext.CcxAssocFlags = f.CcxType20;
    pAd->Sta.Beacon.LastBeaconTsf = f.Timestamp;
    ApplyBeaconPowerLimit(pAd, f, TRUE);

    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "join: target heard on channel %u (centre %u)", aux.Channel.Read(),
             aux.CentralChannel);
    SyncSetState(pAd, SYNC_IDLE);
    MlmeCntlConfirm(pAd, CNTL_MSG_JOIN_CONF, MLME_STATUS_SUCCESS);
}
