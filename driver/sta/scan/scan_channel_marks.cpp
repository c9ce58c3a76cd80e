// The coexistence-scan marks of the scan channel list: the byte after each entry's channel
// number. Marked channels get the 20/40 coexistence pass of the beacons heard on them.
#include "driver/sta/scan/scan_engine.h"

#include <cstddef>

#include "driver/include/adapter.h"
#include "driver/include/chip_power_tables.h"
#include "driver/include/ieee80211.h"

namespace {

static_assert(offsetof(ChannelPowerEntry, ScanMark) == 1, "the mark is the byte after the channel number");

constexpr UCHAR COEXIST_MARKED = 1;

UCHAR& ScanMark(ChannelListEntry& entry) { return entry.Detail[0]; }

template <typename Mark>
void ForEachEntry(QXMPAdapter* pAd, Mark mark) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    const ULONG count = list.Count < MAX_CHANNEL_LIST_ENTRIES ? list.Count : MAX_CHANNEL_LIST_ENTRIES;
    for (ULONG i = 0; i < count; ++i) mark(list.Entry[i]);
}

}  // namespace

void MarkBgChannelsFlag(QXMPAdapter* pAd) {
    ForEachEntry(pAd, [](ChannelListEntry& e) {
        if (e.Channel <= LAST_2G_CHANNEL) ScanMark(e) = COEXIST_MARKED;
    });
}

void ClearChannelsFlag(QXMPAdapter* pAd) {
    ForEachEntry(pAd, [](ChannelListEntry& e) { ScanMark(e) = 0; });
}

BOOLEAN ChannelMarkedForCoexistence(const QXMPAdapter* pAd, UCHAR channel) {
    const ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    const ULONG count = list.Count < MAX_CHANNEL_LIST_ENTRIES ? list.Count : MAX_CHANNEL_LIST_ENTRIES;
    for (ULONG i = 0; i < count; ++i) {
        const ChannelListEntry& entry = list.Entry[i];
        if (entry.Channel == channel) return entry.Detail[0] == COEXIST_MARKED ? TRUE : FALSE;
    }
    return FALSE;
}
