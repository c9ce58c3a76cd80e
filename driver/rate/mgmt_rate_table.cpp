#include "driver/rate/mgmt_rate_table.h"

#include "driver/data/rate_airtime.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"

namespace {

constexpr UCHAR RTS_11M = 3;   // LegacyRateIndex of 11 Mb/s

constexpr ULONG MODE_BITS = 32;   // modes a row's mask can name
constexpr ULONG ModeBit(UCHAR mode) { return 1u << mode; }

struct MgmtRateRow {
    ULONG Modes;               // ModeBit of each wireless mode of the row
    MgmtRateChoice Band24G;    // channels 1-14
    MgmtRateChoice Band5G;     // channels above 14
};

// A 5 GHz channel always takes an OFDM RTS rate, whatever the mode.
constexpr MgmtRateRow MGMT_RATE_ROWS[] = {
    // 802.11b rates on 2.4 GHz.
    {ModeBit(PHYMODE_B_G) | ModeBit(PHYMODE_B) | ModeBit(PHYMODE_B_G_N),
     {LEGACY_RATE_1M, RTS_11M}, {LEGACY_RATE_1M, LEGACY_RATE_6M}},
    // OFDM only.
    {ModeBit(PHYMODE_A) | ModeBit(PHYMODE_G) | ModeBit(PHYMODE_N_24G) | ModeBit(PHYMODE_G_N) |
         ModeBit(PHYMODE_A_N) | ModeBit(PHYMODE_A_G_N),
     {LEGACY_RATE_6M, LEGACY_RATE_6M}, {LEGACY_RATE_6M, LEGACY_RATE_6M}},
    // Both bands: by channel.
    {ModeBit(PHYMODE_A_B_G) | ModeBit(PHYMODE_A_B_G_N) | ModeBit(PHYMODE_A_B_G_N_AC),
     {LEGACY_RATE_1M, RTS_11M}, {LEGACY_RATE_6M, LEGACY_RATE_6M}},
};
// PHYMODE_A_N_AC and above.
constexpr MgmtRateRow MGMT_RATE_OTHER = {0, {LEGACY_RATE_6M, RTS_11M}, {LEGACY_RATE_6M, LEGACY_RATE_6M}};

}  // namespace

MgmtRateChoice MgmtRateChoiceOf(UCHAR phyMode, UCHAR channel) {
    const MgmtRateRow* row = &MGMT_RATE_OTHER;
    if (phyMode < MODE_BITS) {
        for (const MgmtRateRow& r : MGMT_RATE_ROWS)
            if (r.Modes & ModeBit(phyMode)) row = &r;
    }
    return channel > LAST_2G_CHANNEL ? row->Band5G : row->Band24G;
}
