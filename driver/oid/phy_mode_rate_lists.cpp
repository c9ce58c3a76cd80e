// The three legacy rate sets: 802.11b/g (CCK rates basic), 802.11b, and 802.11a (6, 12 and
// 24 Mb/s basic).
#include "driver/oid/phy_mode_rate_lists.h"

#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"

namespace {

constexpr LegacyRateLists RATES_BG = {
    "11b/g",
    {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C}, 8,
    {0x0C, 0x18, 0x30, 0x60}, 4,
    {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108},
    false, 0,
};
constexpr LegacyRateLists RATES_B = {
    "11b",
    {0x82, 0x84, 0x8B, 0x96}, 4,
    {}, 0,
    {2, 4, 11, 22},
    true, PHYCFG_MODE_CCK,
};
constexpr LegacyRateLists RATES_A = {
    "11a",
    {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, 8,
    {}, 0,
    {12, 18, 24, 36, 48, 72, 96, 108},
    true, PHYCFG_MODE_OFDM,
};

// By wireless mode 0-12. The 5 GHz VHT mode (12) takes the 11a lists, the rates its band has.
constexpr const LegacyRateLists* RATES_BY_MODE[] = {
    &RATES_BG,   // PHYMODE_B_G
    &RATES_B,    // PHYMODE_B
    &RATES_A,    // PHYMODE_A
    &RATES_BG,   // PHYMODE_A_B_G
    &RATES_BG,   // PHYMODE_G
    &RATES_BG,   // PHYMODE_A_B_G_N
    &RATES_BG,   // PHYMODE_N_24G
    &RATES_BG,   // PHYMODE_G_N
    &RATES_A,    // PHYMODE_A_N
    &RATES_BG,   // PHYMODE_B_G_N
    &RATES_A,    // PHYMODE_A_G_N
    &RATES_BG,   // PHYMODE_A_B_G_N_AC
    &RATES_A,    // PHYMODE_A_N_AC
};
static_assert(sizeof(RATES_BY_MODE) / sizeof(RATES_BY_MODE[0]) == PHYMODE_A_N_AC + 1);

}  // namespace

const LegacyRateLists* LegacyRateListsOfMode(UCHAR mode) { return mode <= PHYMODE_A_N_AC ? RATES_BY_MODE[mode] : nullptr; }
