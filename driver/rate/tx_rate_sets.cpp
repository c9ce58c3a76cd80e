#include "driver/rate/tx_rate_sets.h"

#include <algorithm>

#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/legacy_rate_phy.h"
#include "driver/rate/mgmt_rate_table.h"
#include "driver/usb/register_access.h"

namespace {

// Rate indexes 0-5 and 8 (1, 2, 5.5, 11, 6, 9, 24 Mb/s) are always basic.
constexpr ULONG BASIC_RATE_BITMAP_START = 0x13F;
constexpr UCHAR LEGACY_RATE_11M = 3;
constexpr UCHAR MCAST_WCID = 0;          // the multicast entry
constexpr UCHAR MCS_BITMAP_AUTO = 0xFF;  // byte 0 of the configured MCS bitmap: automatic MCS
constexpr ULONG HT_MCS_LAST_THREE_STREAMS = 23;
constexpr ULONG HT_MCS_1SS_LAST = 7;
// The highest VHT MCS of each value of a VHT MCS map field (0-7, 0-8, 0-9, none).
constexpr UCHAR VHT_MCS_OF_LIMIT[] = {7, 8, 9, 0};

bool LinkIsUp(const QXMPAdapter* pAd) {
    return (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0;
}

bool StationOperation(const QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_STA; }

void CopyPhyWord(const QXMPAdapter* pAd, PhyCfg* to, const PhyCfg* from) {
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, to, READ_PHY_CFG_DOUBLE_WORD(pAd, from));
}

// ---- Legacy side ----

struct DesiredRates {
    UCHAR MaxIndex;
    ULONG Count;
};

// The highest running index over all 12 slots: a slot without a rate keeps the index of the
// last rate met (6 Mb/s before the first).
DesiredRates ScanDesiredRates(const UCHAR (&desired)[12]) {
    DesiredRates out = {0, 0};
    UCHAR running = LEGACY_RATE_6M;
    for (UCHAR rateByte : desired) {
        const UCHAR index = LegacyRateIndexOf(rateByte);
        if (index != LEGACY_RATE_NONE) {
            running = index;
            ++out.Count;
        }
        out.MaxIndex = std::max(out.MaxIndex, running);
    }
    return out;
}

UCHAR CapDesiredRate(const QXMPAdapter* pAd, UCHAR maxDesired) {
    const StaSettings& sta = pAd->Sta.Cfg;
    if (sta.InfrastructureMode == 0 && sta.PhyMode == PHYMODE_B_G && sta.AdhocMode == 0 &&
        maxDesired > LEGACY_RATE_11M && StationOperation(pAd))
        maxDesired = LEGACY_RATE_11M;
    // Channel 14 is CCK only: a cap, never a raise of a lower desired rate.
    if (sta.Ch14BOnly != 0 && sta.Channel.Read() == LAST_2G_CHANNEL) maxDesired = std::min(maxDesired, LEGACY_RATE_11M);
    return maxDesired;
}

struct RateListScan {
    ULONG BasicBitmap;
    UCHAR MaxIndex;
    UCHAR MinIndex;
};

bool AlwaysBasic(UCHAR index) { return index == LEGACY_RATE_6M || index == LEGACY_RATE_12M || index == LEGACY_RATE_24M; }

void ScanRateList(const UCHAR* rates, UCHAR count, ULONG capacity, RateListScan* scan) {
    const ULONG n = std::min<ULONG>(count, capacity);
    for (ULONG i = 0; i < n; ++i) {
        const UCHAR index = LegacyRateIndexOf(rates[i]);
        // A byte that names no rate counts as index 0.
        const UCHAR counted = index == LEGACY_RATE_NONE ? LEGACY_RATE_1M : index;
        if (index != LEGACY_RATE_NONE && ((rates[i] & SUPPORTED_RATE_BASIC) != 0 || AlwaysBasic(index)))
            scan->BasicBitmap |= 1u << index;
        scan->MaxIndex = std::max(scan->MaxIndex, counted);
        scan->MinIndex = std::min(scan->MinIndex, counted);
    }
}

// The configured lists, or the joined BSS's while a link is up.
RateListScan ScanRateLists(const QXMPAdapter* pAd) {
    RateListScan scan = {BASIC_RATE_BITMAP_START, LEGACY_RATE_1M, LEGACY_RATE_54M};
    if (LinkIsUp(pAd)) {
        const LinkParams& link = pAd->Sta.CurrentLinkParams;
        ScanRateList(link.SupRate, link.SupRateLen, std::size(link.SupRate), &scan);
        ScanRateList(link.ExtRate, link.ExtRateLen, std::size(link.ExtRate), &scan);
    } else {
        const StaSettings& sta = pAd->Sta.Cfg;
        ScanRateList(sta.SupRate, sta.SupRateLen, std::size(sta.SupRate), &scan);
        ScanRateList(sta.ExtRate, sta.ExtRateLen, std::size(sta.ExtRate), &scan);
    }
    return scan;
}

void SetAutoRateSwitching(QXMPAdapter* pAd, bool on) {
    if (on)
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_TX_RATE_SWITCH_ENABLED);
    else
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_TX_RATE_SWITCH_ENABLED);
    pAd->Rate.Cfg.AutoRateSwitch = on ? 1 : 0;
}

void SetManagementRates(QXMPAdapter* pAd) {
    RateBlock& rate = pAd->Rate;
    const MgmtRateChoice choice = MgmtRateChoiceOf(pAd->Sta.Cfg.PhyMode, pAd->Sta.Cfg.Channel.Read());
    rate.MgmtRateIndex = choice.MgmtRateIndex;
    rate.RtsRateIndex = choice.RtsRateIndex;
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.MgmtPhyCfg, LegacyRatePhyWord(pAd, choice.MgmtRateIndex));
    // The multicast entry: the management setting, OFDM frames at 24 Mb/s.
    PhyCfg& mcast = pAd->Ap.MacTab.Content[MCAST_WCID].HTPhyMode;
    CopyPhyWord(pAd, &mcast, &rate.MgmtPhyCfg);
    const bool ofdm = READ_PHY_CFG_MODE(pAd, &mcast) == PHYCFG_MODE_OFDM;
    WRITE_PHY_CFG_MCS(pAd, &mcast, ofdm ? LegacyRateMcs[LEGACY_RATE_24M] : 0);
    rate.BasicMgmtRateIndex = rate.MgmtRateIndex;
}

// ---- HT/VHT side ----

bool McsIn(const UCHAR* mcsSet, ULONG mcs) { return (mcsSet[mcs / 8] >> (mcs % 8) & 1) != 0; }
bool McsCommon(const UCHAR* a, const UCHAR* b, ULONG mcs) { return McsIn(a, mcs) && McsIn(b, mcs); }

// The highest MCS of [low, high] in both sets, searched from high down; -1 for none.
LONG HighestCommonMcs(const UCHAR* a, const UCHAR* b, ULONG low, ULONG high) {
    for (LONG mcs = LONG(high); mcs >= LONG(low); --mcs)
        if (McsCommon(a, b, ULONG(mcs))) return mcs;
    return -1;
}

// The HT MCS of the maximum setting: the two-stream search, replaced by a three-stream hit
// when the peer offers three streams; one stream only when neither found one.
LONG HtMaxMcs(const UCHAR* cfg, const UCHAR* peer) {
    LONG mcs = HighestCommonMcs(cfg, peer, 8, 15);
    if (peer[HT_MCS_SET_3SS] != 0) {
        const LONG three = HighestCommonMcs(cfg, peer, 16, HT_MCS_LAST_THREE_STREAMS);
        if (three >= 0) mcs = three;
    }
    if (mcs < 0) mcs = HighestCommonMcs(cfg, peer, 0, HT_MCS_1SS_LAST);
    return mcs;
}

bool VhtStreamsSupported(USHORT map, ULONG streams) { return VhtMcsMapField(map, streams) != VHT_MCS_NOT_SUPPORTED; }

// VHT link: streams and MCS from both sides' basic VHT-MCS-and-NSS sets.
void SetVhtMcsAndStreams(QXMPAdapter* pAd, PhyCfg* max) {
    const USHORT own = pAd->Mlme.Cfg.OwnVhtOperation.BasicMcsMap;
    const USHORT peer = pAd->Sta.CurrentLinkParams.VhtOperation.BasicMcsMap;
    ULONG nss = 0;
    USHORT limit = VHT_MCS_NOT_SUPPORTED;
    for (ULONG streams : {2u, 1u}) {
        if (VhtStreamsSupported(own, streams) && VhtStreamsSupported(peer, streams)) {
            nss = streams - 1;
            limit = std::min(VhtMcsMapField(own, streams), VhtMcsMapField(peer, streams));
            break;
        }
    }
    WRITE_PHY_CFG_MCS(pAd, max, VHT_MCS_OF_LIMIT[limit]);
    WRITE_PHY_CFG_NSS(pAd, max, nss);
}

ULONG VhtWidthSet(ULONG vhtCapInfo) { return (vhtCapInfo & VHT_CAP_WIDTH_SET_MASK) >> VHT_CAP_WIDTH_SET_SHIFT; }

// The bandwidth field of the maximum setting; leaves it alone when the VHT width sets say
// nothing this adapter runs.
void SetBandwidth(QXMPAdapter* pAd, PhyCfg* max, bool linkUp) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    const LinkParams& link = pAd->Sta.CurrentLinkParams;
    // With no link the negotiated HT capabilities are the adapter's own.
    const USHORT negotiated = linkUp ? link.HtCapability.HtCapInfo : cfg.OwnHtCapability.HtCapInfo;
    const ULONG ht40 = (negotiated & HT_CAP_CHANNEL_WIDTH_40) ? PHY_BW_40 : PHY_BW_20;
    if (link.VhtEnable == 1) {
        const ULONG widthSet =
            std::min(VhtWidthSet(cfg.OwnVhtCapability.VhtCapInfo), VhtWidthSet(link.VhtCapability.VhtCapInfo));
        if (widthSet == 0)
            WRITE_PHY_CFG_BW(pAd, max, (!linkUp || link.VhtOperation.ChannelWidth != 0) ? PHY_BW_80 : ht40);
    } else {
        WRITE_PHY_CFG_BW(pAd, max, cfg.CfgHt.Enabled != 0 ? ht40 : PHY_BW_20);
    }
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP)
        WRITE_PHY_CFG_BW(pAd, max, (pAd->Rate.Cfg.HtTransmitSetting.Read() & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT);
}

// Short GI by the bandwidth the word now holds. At 80 MHz both the own and, on a link, the
// peer's VHT short-GI-80 bits.
void SetShortGi(QXMPAdapter* pAd, PhyCfg* max, const HtCapRecord& peer, bool linkUp) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    const USHORT own = cfg.CfgHt.CapBits;
    switch (READ_PHY_CFG_BW(pAd, max)) {
    case PHY_BW_20:
        WRITE_PHY_CFG_SHORT_GI(pAd, max, (own & peer.CapBits & HT_REC_CAP_SGI_20) ? 1 : 0);
        break;
    case PHY_BW_40:
        WRITE_PHY_CFG_SHORT_GI(pAd, max, (own & peer.CapBits & HT_REC_CAP_SGI_40) ? 1 : 0);
        break;
    case PHY_BW_80: {
        bool sgi = (cfg.OwnVhtCapability.VhtCapInfo & VHT_CAP_SGI_80) != 0;
        if (linkUp) sgi = sgi && (pAd->Sta.CurrentLinkParams.VhtCapability.VhtCapInfo & VHT_CAP_SGI_80) != 0;
        WRITE_PHY_CFG_SHORT_GI(pAd, max, sgi ? 1 : 0);
        break;
    }
    default:
        break;
    }
}

ULONG StbcOf(const QXMPAdapter* pAd, bool linkUp) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    if (linkUp)
        return (cfg.CfgHt.CapBits & pAd->Sta.CurrentLinkParams.Ht.CapBits & HT_REC_CAP_TX_STBC) ? 1 : 0;
    const bool paths = AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) >= TX_STBC_PATHS;
    if (cfg.VhtEnabled != 0 && (cfg.OwnVhtCapability.VhtCapInfo & VHT_CAP_TX_STBC) && paths) return 1;
    if (cfg.CfgHt.Enabled != 0 && (cfg.CfgHt.CapBits & HT_REC_CAP_TX_STBC) && paths) return 1;
    return 0;
}

// Station operation with a fixed MCS bitmap: MCS 32 when configured, replaced by the highest
// MCS 0-23 both sides have.
void ApplyFixedMcs(QXMPAdapter* pAd, const HtCapRecord& peer) {
    const HtCapRecord& cfgHt = pAd->Mlme.Cfg.CfgHt;
    RateBlock& rate = pAd->Rate;
    if (cfgHt.McsSet[HT_MCS_SET_MCS32] & 1) {
        WRITE_PHY_CFG_MCS(pAd, &rate.MaxHtPhy, HT_MCS_32);
        WRITE_PHY_CFG_MCS(pAd, &rate.MinHtPhy, HT_MCS_32);
    }
    const LONG mcs = HighestCommonMcs(cfgHt.McsSet, peer.McsSet, 0, HT_MCS_LAST_THREE_STREAMS);
    if (mcs >= 0) {
        WRITE_PHY_CFG_MCS(pAd, &rate.MaxHtPhy, ULONG(mcs));
        WRITE_PHY_CFG_MCS(pAd, &rate.MinHtPhy, ULONG(mcs));
    }
}

// The streams a basic VHT-MCS-and-NSS set allows, minus one, searched from `maxStreams`
// down; `unchanged` when it allows none of them.
UCHAR VhtNssOf(USHORT basicSet, ULONG maxStreams, UCHAR unchanged) {
    for (ULONG streams = maxStreams; streams >= 1; --streams)
        if (VhtStreamsSupported(basicSet, streams)) return UCHAR(streams - 1);
    return unchanged;
}

// E1xx rate adaptation towards a non-VHT peer that takes VHT rates on 2.4 GHz.
void SetEntryVhtLimits(QXMPAdapter* pAd, MacTableEntry* entry) {
    const LinkParams& link = pAd->Sta.CurrentLinkParams;
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    if (link.PeerVhtSeen != 0) {
        entry->VhtMaxNss = VhtNssOf(link.PeerBasicVhtMcsSet, 3, entry->VhtMaxNss);
        entry->VhtMcsMap = link.PeerVhtRxMcsMap;
    } else {
        entry->VhtMaxNss = VhtNssOf(cfg.OwnVhtOperation.BasicMcsMap, 2, entry->VhtMaxNss);
        entry->VhtMcsMap = cfg.OwnVhtCapability.RxMcsMap;
    }
    entry->VhtMaxBw = cfg.ChannelWidth;
}

void UpdateEntry(QXMPAdapter* pAd, MacTableEntry* entry) {
    const RateBlock& rate = pAd->Rate;
    CopyPhyWord(pAd, &entry->HTPhyMode, &rate.Cfg.HtTxPhy);
    CopyPhyWord(pAd, &entry->MaxHTPhyMode, &rate.MaxHtPhy);
    CopyPhyWord(pAd, &entry->MinHTPhyMode, &rate.MinHtPhy);
    if (IS_E1XX_CHIP(pAd) && CHIP_ID_OF(pAd) != CHIP_ID_E1A4) {
        if (pAd->Sta.CurrentLinkParams.VhtEnable == 0 && (entry->ClientFlags.Read() & CLIENT_FLAG_VHT_24G))
            SetEntryVhtLimits(pAd, entry);
    } else {
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &entry->HTPhyMode);
        if (mcs > HT_MCS_1SS_LAST || mcs == HT_MCS_32) WRITE_PHY_CFG_STBC(pAd, &entry->HTPhyMode, 0);
    }
}

}  // namespace

void MlmeUpdateTxRates(QXMPAdapter* pAd, UCHAR linkUp) {
    RateBlock& rate = pAd->Rate;

    const DesiredRates desired = ScanDesiredRates(rate.DesiredRates);
    rate.MaxDesiredRate = CapDesiredRate(pAd, desired.MaxIndex);

    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.Cfg.HtTxPhy, 0);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.MaxHtPhy, 0);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.MinHtPhy, 0);
    SetAutoRateSwitching(pAd, desired.Count > 1);

    const RateListScan lists = ScanRateLists(pAd);
    QXUSBWriteMACRegister(pAd, MAC_REG_LEGACY_BASIC_RATE, lists.BasicBitmap);
    rate.BasicRateBitmap.Write(lists.BasicBitmap);
    // Each rate is acknowledged at the highest basic rate not above it.
    UCHAR ackRate = LEGACY_RATE_1M;
    for (UCHAR i = 0; i < LEGACY_RATE_COUNT; ++i) {
        if (lists.BasicBitmap & (1u << i)) ackRate = i;
        rate.AckRateTable[i].Write(ackRate);   // the send path reads it meanwhile
    }

    rate.MaxTxRate = std::min(lists.MaxIndex, rate.MaxDesiredRate);
    rate.MinTxRate = lists.MinIndex;
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.MaxHtPhy, LegacyRatePhyWord(pAd, rate.MaxTxRate));
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.MinHtPhy, LegacyRatePhyWord(pAd, rate.MinTxRate));
    CopyPhyWord(pAd, &rate.Cfg.HtTxPhy, &rate.MaxHtPhy);

    // A single fixed legacy rate reaches the access point's entry at once.
    MacTableEntry& ap = pAd->Ap.MacTab.Content[STATION_AP_WCID];
    const ULONG apMode = READ_PHY_CFG_MODE(pAd, &ap.HTPhyMode);
    if (rate.Cfg.AutoRateSwitch == 0 && (apMode == PHYCFG_MODE_CCK || apMode == PHYCFG_MODE_OFDM))
        CopyPhyWord(pAd, &ap.HTPhyMode, &rate.Cfg.HtTxPhy);

    if (linkUp == 1 && StationOperation(pAd)) {
        // Link up: the access point's entry takes the settings, keeping its bandwidth.
        const ULONG bw = READ_PHY_CFG_BW(pAd, &ap.HTPhyMode);
        CopyPhyWord(pAd, &ap.HTPhyMode, &rate.Cfg.HtTxPhy);
        CopyPhyWord(pAd, &ap.MaxHTPhyMode, &rate.MaxHtPhy);
        CopyPhyWord(pAd, &ap.MinHTPhyMode, &rate.MinHtPhy);
        WRITE_PHY_CFG_BW(pAd, &ap.HTPhyMode, bw);
        WRITE_PHY_CFG_BW(pAd, &ap.MaxHTPhyMode, bw);
        WRITE_PHY_CFG_BW(pAd, &ap.MinHTPhyMode, bw);
        return;
    }
    SetManagementRates(pAd);
}

void MlmeUpdateHtVhtTxRates(QXMPAdapter* pAd, UCHAR wcid) {
    const bool linkUp = LinkIsUp(pAd);
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    const LinkParams& link = pAd->Sta.CurrentLinkParams;
    // The peer's record: the link's, or with no link the configuration's own.
    const HtCapRecord& peer = linkUp ? link.Ht : cfg.CfgHt;
    if (peer.Enabled == 0) return;

    RateBlock& rate = pAd->Rate;
    PhyCfg* max = &rate.MaxHtPhy;
    WRITE_PHY_CFG_STBC(pAd, max, StbcOf(pAd, linkUp));
    if (cfg.VhtEnabled != 0)
        WRITE_PHY_CFG_MODE(pAd, max, PHYCFG_MODE_VHT);
    else if (peer.CapBits & cfg.CfgHt.CapBits & HT_REC_CAP_GREENFIELD)
        WRITE_PHY_CFG_MODE(pAd, max, PHYCFG_MODE_HTGF);
    else
        WRITE_PHY_CFG_MODE(pAd, max, PHYCFG_MODE_HTMIX);
    SetBandwidth(pAd, max, linkUp);
    SetShortGi(pAd, max, peer, linkUp);

    if (link.VhtEnable == 1) {
        SetVhtMcsAndStreams(pAd, max);
    } else {
        const LONG mcs = HtMaxMcs(cfg.CfgHt.McsSet, peer.McsSet);
        if (mcs >= 0) WRITE_PHY_CFG_MCS(pAd, max, ULONG(mcs));
    }

    PhyCfg* min = &rate.MinHtPhy;
    WRITE_PHY_CFG_BW(pAd, min, PHY_BW_20);
    WRITE_PHY_CFG_MCS(pAd, min, 0);
    WRITE_PHY_CFG_STBC(pAd, min, 0);
    WRITE_PHY_CFG_SHORT_GI(pAd, min, 0);

    if (StationOperation(pAd) && cfg.CfgHt.McsSet[HT_MCS_SET_1SS] != MCS_BITMAP_AUTO) ApplyFixedMcs(pAd, peer);

    CopyPhyWord(pAd, &rate.Cfg.HtTxPhy, max);
    if (link.VhtEnable == 0) WRITE_PHY_CFG_MODE(pAd, &rate.Cfg.HtTxPhy, PHYCFG_MODE_HTMIX);

    if (wcid < MAX_MAC_TABLE_ENTRIES && (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON))
        UpdateEntry(pAd, &pAd->Ap.MacTab.Content[wcid]);

    rate.Cfg.AutoRateSwitch = cfg.CfgHt.McsSet[HT_MCS_SET_1SS] == MCS_BITMAP_AUTO ? 1 : 0;
}
