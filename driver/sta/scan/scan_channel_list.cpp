/*
 * Works out which channels the station scans and keeps them, with their power data, in one shared
 * list guarded by a spin lock. A rebuild picks the bands from the wireless mode and band
 * selection. Within a band a configured mask goes first, then the region code, which selects
 * either a mask from the EEPROM settings or a predefined set. Each candidate goes through Append,
 * and the finished list is copied into the adapter under the lock that reversal and look-ups also
 * take.
 */
#include "driver/sta/scan/scan_channel_list.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/scan/channel_regions.h"
#include "driver/txpower/channel_power_map.h"

namespace {

// Append copies a power entry over a list slot with memcpy; a larger one would run into the next
// slot, or past the array from the last.
static_assert(sizeof(ChannelPowerEntry) <= sizeof(ChannelListEntry), "an entry holds a whole power entry");

constexpr USHORT MASK_24G_CHANNELS = 0x3FFF;   // bits 0-13 = channels 1-14

enum : UCHAR { BAND_SELECT_24G = 0, BAND_SELECT_BOTH = 1, BAND_SELECT_5G = 2 };

bool ModeHas24G(UCHAR mode) { return mode != PHYMODE_A && mode != PHYMODE_A_N && mode != PHYMODE_A_N_AC; }

// Tests for listed modes, while ModeHas24G tests for exclusions: a mode value in neither list
// counts as 2.4 GHz only.
bool ModeHas5G(UCHAR mode) {
    return mode == PHYMODE_A || mode == PHYMODE_A_B_G || mode == PHYMODE_A_B_G_N || mode == PHYMODE_A_N ||
           mode == PHYMODE_A_G_N || mode == PHYMODE_A_B_G_N_AC || mode == PHYMODE_A_N_AC;
}

ULONG CountOf(const ScanChannelList& list) {
    return list.Count < MAX_CHANNEL_LIST_ENTRIES ? list.Count : MAX_CHANNEL_LIST_ENTRIES;
}

// Appends the channel/power entry of `channel` to the list being built. A channel the table
// lacks is skipped: a channel-0 entry inside the list would end the scan walk there.
void Append(QXMPAdapter* pAd, ScanChannelList& list, UCHAR channel) {
    // A full list drops further channels without a trace; 5 GHz channels are appended last, so
    // they are cut first.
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

void AppendMask24G(QXMPAdapter* pAd, ScanChannelList& list, USHORT mask) {
    for (UCHAR b = 0; b < CHANNELS_24G; ++b) {
        // Bit b stands for channel b + 1: mask 0x0421 has bits 0, 5 and 10 set and gives channels
        // 1, 6 and 11.
        if (mask & (1u << b)) Append(pAd, list, static_cast<UCHAR>(b + 1));
    }
}

void AppendRange(QXMPAdapter* pAd, ScanChannelList& list, UCHAR first, UCHAR last) {
    // `last` must stay below 255, or the UCHAR counter wraps to 0 and the loop never ends.
    for (UCHAR c = first; c <= last; ++c) Append(pAd, list, c);
}

void Append24G(QXMPAdapter* pAd, ScanChannelList& list) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    // Only bits 0-13 count: a mask of 0xC000 is treated as not configured and the region decides.
    if (cfg.ChannelMask24 & MASK_24G_CHANNELS) {
        AppendMask24G(pAd, list, cfg.ChannelMask24 & MASK_24G_CHANNELS);
        return;
    }
    const UCHAR region = cfg.CountryRegion & REGION_CODE_MASK;
    if (region == REGION_24G_CUSTOM_MASK) {
        AppendMask24G(pAd, list, pAd->Chip.EepromSettings.ChannelMasks[0] & MASK_24G_CHANNELS);
        return;
    }
    if (region == REGION_24G_CCK_CH14) {
        AppendRange(pAd, list, 1, cfg.PhyMode == PHYMODE_B ? LAST_2G_CHANNEL : CHANNEL_24G_LAST_WITHOUT_CH14);
        return;
    }
    // No break after a match, so a region may own several rows; one without a row adds nothing.
    for (const ChannelRange24G& range : ChannelRanges24G) {
        if (range.Region == region) AppendRange(pAd, list, range.First, range.Last);
    }
}

void Append5G(QXMPAdapter* pAd, ScanChannelList& list) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    UCHAR candidates[MASK_5G_MAX_CHANNELS];
    ULONG count = 0;
    const UCHAR region = cfg.CountryRegionABand & REGION_CODE_MASK;
    if (cfg.ChannelMask5 & MASK_5G_VALID_BITS) {
        count = DecodeChannelMask5G(cfg.ChannelMask5, candidates);
    } else if (region == REGION_5G_CUSTOM_MASK) {
        const USHORT* masks = pAd->Chip.EepromSettings.ChannelMasks;
        // masks[1] is the low half: 0x00FF with masks[2] = 0x0001 gives 0x000100FF. The cast comes
        // first so the shift is unsigned.
        count = DecodeChannelMask5G(static_cast<ULONG>(masks[2]) << 16 | masks[1], candidates);
    } else if (region < REGIONS_5G_FIXED) {
        const ChannelList5G& fixed = ChannelLists5G[region];
        for (ULONG i = 0; i < fixed.Count; ++i) Append(pAd, list, fixed.Channel[i]);
        return;
    }
    // For a region code no branch handles, count is still 0 and the band stays empty.
    for (ULONG i = 0; i < count; ++i) Append(pAd, list, candidates[i]);
}

}  // namespace

// The lock is no part of the adapter's observable state: readers given a const adapter
// take it too.
ChannelListAccess::ChannelListAccess(const QXMPAdapter* pAd)
    : pAd_(const_cast<QXMPAdapter*>(pAd)), list_(&pAd_->Sta.Cfg.ChannelList) {
    NdisAcquireSpinLock(&pAd_->Locks.ChannelListLock);
}

ChannelListAccess::~ChannelListAccess() { NdisReleaseSpinLock(&pAd_->Locks.ChannelListLock); }

ULONG ChannelListAccess::Count() const { return CountOf(*list_); }

void BuildChannelList(QXMPAdapter* pAd) {
    // Built aside and put in place at once, so no reader sees a list half built.
    const StaSettings& cfg = pAd->Sta.Cfg;
    ScanChannelList built{};
    const UCHAR mode = cfg.PhyMode;
    if (ModeHas24G(mode) && (cfg.BandSelect == BAND_SELECT_24G || cfg.BandSelect == BAND_SELECT_BOTH))
        Append24G(pAd, built);
    if (ModeHas5G(mode) && (cfg.BandSelect == BAND_SELECT_BOTH || cfg.BandSelect == BAND_SELECT_5G))
        Append5G(pAd, built);
    {
        // The inner scope drops the lock before the trace, which therefore reads the local copy.
        ChannelListAccess access(pAd);
        access.List() = built;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "scan channel list: %u channels (mode %u, regions %u/%u, band select %u)",
             built.Count, mode, cfg.CountryRegion & REGION_CODE_MASK, cfg.CountryRegionABand & REGION_CODE_MASK,
             cfg.BandSelect);
}

void ReverseChannelList(QXMPAdapter* pAd) {
    ChannelListAccess access(pAd);
    ScanChannelList& list = access.List();
    const ULONG n = access.Count();
    // Five entries swap 0 with 4 and 1 with 3; the middle one stays.
    for (ULONG i = 0; i < n / 2; ++i) {
        const ChannelListEntry held = list.Entry[i];
        list.Entry[i] = list.Entry[n - 1 - i];
        list.Entry[n - 1 - i] = held;
    }
}

UCHAR FirstChannel(QXMPAdapter* pAd) {
    pAd->Sta.Cfg.ScanChannelIndex = 0;
    ChannelListAccess access(pAd);
    return access.Count() != 0 ? access.List().Entry[0].Channel : 0;
}

ULONG ChannelListCount(const QXMPAdapter* pAd) {
    ChannelListAccess access(pAd);
    // The count is a snapshot: the list may be rebuilt as soon as the lock is released, so don't
    // index with it later.
    return access.Count();
}

BOOLEAN ChannelIsInList(const QXMPAdapter* pAd, UCHAR channel) {
    if (channel == 0) return FALSE;
    ChannelListAccess access(pAd);
    const ULONG n = access.Count();
    for (ULONG i = 0; i < n; ++i) {
        if (access.List().Entry[i].Channel == channel) return TRUE;
    }
    return FALSE;
}
