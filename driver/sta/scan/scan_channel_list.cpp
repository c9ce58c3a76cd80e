#include "driver/sta/scan/scan_channel_list.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/scan/channel_regions.h"
#include "driver/txpower/channel_power_map.h"

namespace {

static_assert(sizeof(ChannelPowerEntry) <= sizeof(ChannelListEntry), "an entry holds a whole power entry");

constexpr USHORT MASK_24G_CHANNELS = 0x3FFF;   // bits 0-13 = channels 1-14

enum : UCHAR { BAND_SELECT_24G = 0, BAND_SELECT_BOTH = 1, BAND_SELECT_5G = 2 };

bool ModeHas24G(UCHAR mode) { return mode != PHYMODE_A && mode != PHYMODE_A_N && mode != PHYMODE_A_N_AC; }

bool ModeHas5G(UCHAR mode) {
    return mode == PHYMODE_A || mode == PHYMODE_A_B_G || mode == PHYMODE_A_B_G_N || mode == PHYMODE_A_N ||
           mode == PHYMODE_A_G_N || mode == PHYMODE_A_B_G_N_AC || mode == PHYMODE_A_N_AC;
}

ULONG CountOf(const ScanChannelList& list) {
    return list.Count < MAX_CHANNEL_LIST_ENTRIES ? list.Count : MAX_CHANNEL_LIST_ENTRIES;
}

// Appends the channel/power entry of `channel`. A channel the table lacks is skipped: a
// channel-0 entry inside the list would end the scan walk there.
void Append(QXMPAdapter* pAd, UCHAR channel) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    if (list.Count >= MAX_CHANNEL_LIST_ENTRIES) return;
    for (const ChannelPowerEntry& entry : pAd->Chip.EepromSettings.ChannelList) {
        if (entry.Channel != channel) continue;
        std::memcpy(&list.Entry[list.Count], &entry, sizeof(entry));
        ++list.Count;
        return;
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "channel %u has no channel/power entry: left out of the scan list",
             channel);
}

void AppendMask24G(QXMPAdapter* pAd, USHORT mask) {
    for (UCHAR b = 0; b < CHANNELS_24G; ++b) {
        if (mask & (1u << b)) Append(pAd, static_cast<UCHAR>(b + 1));
    }
}

void AppendRange(QXMPAdapter* pAd, UCHAR first, UCHAR last) {
    for (UCHAR c = first; c <= last; ++c) Append(pAd, c);
}

void Append24G(QXMPAdapter* pAd) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    if (cfg.ChannelMask24 & MASK_24G_CHANNELS) {
        AppendMask24G(pAd, cfg.ChannelMask24 & MASK_24G_CHANNELS);
        return;
    }
    const UCHAR region = cfg.CountryRegion & REGION_CODE_MASK;
    if (region == REGION_24G_CUSTOM_MASK) {
        AppendMask24G(pAd, pAd->Chip.EepromSettings.ChannelMasks[0] & MASK_24G_CHANNELS);
        return;
    }
    if (region == REGION_24G_CCK_CH14) {
        AppendRange(pAd, 1, cfg.PhyMode == PHYMODE_B ? LAST_2G_CHANNEL : CHANNEL_24G_LAST_WITHOUT_CH14);
        return;
    }
    for (const ChannelRange24G& range : ChannelRanges24G) {
        if (range.Region == region) AppendRange(pAd, range.First, range.Last);
    }
}

void Append5G(QXMPAdapter* pAd) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    UCHAR candidates[MASK_5G_MAX_CHANNELS];
    ULONG count = 0;
    const UCHAR region = cfg.CountryRegionABand & REGION_CODE_MASK;
    if (cfg.ChannelMask5 & MASK_5G_VALID_BITS) {
        count = DecodeChannelMask5G(cfg.ChannelMask5, candidates);
    } else if (region == REGION_5G_CUSTOM_MASK) {
        const USHORT* masks = pAd->Chip.EepromSettings.ChannelMasks;
        count = DecodeChannelMask5G(static_cast<ULONG>(masks[2]) << 16 | masks[1], candidates);
    } else if (region < REGIONS_5G_FIXED) {
        const ChannelList5G& fixed = ChannelLists5G[region];
        for (ULONG i = 0; i < fixed.Count; ++i) Append(pAd, fixed.Channel[i]);
        return;
    }
    for (ULONG i = 0; i < count; ++i) Append(pAd, candidates[i]);
}

}  // namespace

void BuildChannelList(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    NdisZeroMemory(&cfg.ChannelList, sizeof(cfg.ChannelList));
    const UCHAR mode = cfg.PhyMode;
    if (ModeHas24G(mode) && (cfg.BandSelect == BAND_SELECT_24G || cfg.BandSelect == BAND_SELECT_BOTH)) Append24G(pAd);
    if (ModeHas5G(mode) && (cfg.BandSelect == BAND_SELECT_BOTH || cfg.BandSelect == BAND_SELECT_5G)) Append5G(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "scan channel list: %u channels (mode %u, regions %u/%u, band select %u)",
             cfg.ChannelList.Count, mode, cfg.CountryRegion & REGION_CODE_MASK,
             cfg.CountryRegionABand & REGION_CODE_MASK, cfg.BandSelect);
}

void ReverseChannelList(QXMPAdapter* pAd) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    const ULONG n = CountOf(list);
    for (ULONG i = 0; i < n / 2; ++i) {
        const ChannelListEntry held = list.Entry[i];
        list.Entry[i] = list.Entry[n - 1 - i];
        list.Entry[n - 1 - i] = held;
    }
}

UCHAR FirstChannel(QXMPAdapter* pAd) {
    pAd->Sta.Cfg.ScanChannelIndex = 0;
    return pAd->Sta.Cfg.ChannelList.Count ? pAd->Sta.Cfg.ChannelList.Entry[0].Channel : 0;
}

BOOLEAN ChannelIsInList(const QXMPAdapter* pAd, UCHAR channel) {
    if (channel == 0) return FALSE;
    const ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    const ULONG n = CountOf(list);
    for (ULONG i = 0; i < n; ++i) {
        if (list.Entry[i].Channel == channel) return TRUE;
    }
    return FALSE;
}
