// The country power ceilings of the configuration: TxPowerCeiling2G's low byte for the
// 2.4 GHz channels, one byte of TxPowerCeiling5G per 5 GHz channel group (whole dB).
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/txpower/txpower_settings.h"
#include "platform/kernel/nt_types.h"

// The byte of TxPowerCeiling5G that caps a 5 GHz channel group, highest byte first.
struct CeilingGroup5G {
    UCHAR First, Last;
    ULONG Shift;
};
constexpr CeilingGroup5G CEILING_GROUPS_5G[] = {{36, 48, 24}, {52, 64, 16}, {100, 140, 8}, {149, 173, 0}};

// The ceiling byte of a channel; false (and *ceiling untouched) for a channel in no group.
inline bool CeilingByteOf(const TxPowerSettings& cfg, UCHAR channel, UCHAR* ceiling) {
    if (channel <= LAST_2G_CHANNEL) {
        *ceiling = UCHAR(cfg.TxPowerCeiling2G & 0xFF);
        return true;
    }
    for (const CeilingGroup5G& g : CEILING_GROUPS_5G) {
        if (channel >= g.First && channel <= g.Last) {
            *ceiling = UCHAR((cfg.TxPowerCeiling5G >> g.Shift) & 0xFF);
            return true;
        }
    }
    return false;
}
