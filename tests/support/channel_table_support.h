// Channel sets for the channel-list and wireless-mode tests, written from the 802.11
// channel plan: the 2.4 GHz channels 1-14 and the 5 GHz 20 MHz channels in their regulatory
// blocks. FillChannelPowerTable gives an adapter a channel/power table in either numbering
// the EEPROM readers produce, each entry with a recognisable power byte.
#pragma once

#include <initializer_list>
#include <vector>

#include "driver/include/adapter.h"

namespace channel_table {

using Channels = std::vector<UCHAR>;

inline Channels Range(UCHAR first, UCHAR last, UCHAR step = 1) {
    Channels out;
    for (unsigned c = first; c <= last; c += step) out.push_back(static_cast<UCHAR>(c));
    return out;
}

inline Channels Concat(std::initializer_list<Channels> parts) {
    Channels out;
    for (const Channels& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 5 GHz blocks (20 MHz channels).
inline const Channels U_NII_1 = {36, 40, 44, 48};
inline const Channels U_NII_2A = {52, 56, 60, 64};
inline const Channels U_NII_2C = {100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140};
inline const Channels U_NII_3 = {149, 153, 157, 161, 165};
inline const Channels ABOVE_165 = {167, 169, 171, 173};

// Entries of the newer numbering: 1-14 and the 5 GHz channels 36-165 in steps of 4 (no
// channel above 165). The older numbering adds the 40 MHz centre channels and 167-173.
enum class Numbering { NEWER, OLDER };

inline Channels TableChannels(Numbering numbering) {
    if (numbering == Numbering::NEWER) return Concat({Range(1, 14), U_NII_1, U_NII_2A, U_NII_2C, U_NII_3});
    return Concat({Range(1, 14), {36, 38, 40, 44, 46, 48, 52, 54, 56, 60, 62, 64},
                   {100, 102, 104, 108, 110, 112, 116, 118, 120, 124, 126, 128, 132, 134, 136, 140},
                   {149, 151, 153, 157, 159, 161, 165}, ABOVE_165});
}

// The power byte of chain 0 each test entry carries: tells which entry was copied.
inline CHAR PowerOf(UCHAR channel) { return static_cast<CHAR>(channel / 4 + 1); }

inline void FillChannelPowerTable(QXMPAdapter* pAd, Numbering numbering) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    for (ChannelPowerEntry& e : ee.ChannelList) e = {};
    ULONG i = 0;
    for (UCHAR c : TableChannels(numbering)) {
        ee.ChannelList[i].Channel = c;
        ee.ChannelList[i].Power = PowerOf(c);
        ee.ChannelList[i].Power2 = static_cast<CHAR>(PowerOf(c) + 1);
        ++i;
    }
}

// The channels of the first Count entries of the scan list, in order.
inline Channels ListChannels(const QXMPAdapter* pAd) {
    const ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    Channels out;
    for (ULONG i = 0; i < list.Count && i < MAX_CHANNEL_LIST_ENTRIES; ++i) out.push_back(list.Entry[i].Channel);
    return out;
}

}  // namespace channel_table
