// The coexistence-scan marks of the scan channel list: the byte after each entry's channel
// number. Marked channels get the 20/40 coexistence pass of the beacons heard on them.
#include "driver/sta/scan/scan_engine.h"

#include <cstddef>

#include "driver/include/adapter.h"
#include "driver/include/chip_power_tables.h"
#include "driver/include/ieee80211.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

static_assert(offsetof(ChannelPowerEntry, ScanMark) == 1, "the mark is the byte after the channel number");

constexpr UCHAR COEXIST_MARKED = 1;

UCHAR& ScanMark(ChannelListEntry& entry) { return entry.Detail[0]; }

template <typename Mark>
void ForEachEntry(QXMPAdapter* pAd, Mark mark) {
    ChannelListAccess access(pAd);
    for (ULONG i = 0; i < access.Count(); ++i) mark(access.List().Entry[i]);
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
    ChannelListAccess access(pAd);
    for (ULONG i = 0; i < access.Count(); ++i) {
        const ChannelListEntry& entry = access.List().Entry[i];
        if (entry.Channel == channel) return entry.Detail[0] == COEXIST_MARKED ? TRUE : FALSE;
    }
    return FALSE;
}
