// The band ceiling and the write bounds of the older chips' per-rate power words.
#include "driver/radio/tx_power_words.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/txpower/power_ceiling.h"

namespace {

constexpr LONG CEILING_UNSET_ABOVE = 80;
constexpr LONG NO_CAP = 255;
constexpr LONG NIBBLE_MAX = 12;
constexpr LONG NIBBLE_MAX_ALC = 14;

// Nibbles that may reach NIBBLE_MAX_ALC with the internal ALC on, one bit per nibble per word
// 0x1314 ... 0x1324.
constexpr UCHAR ALC_HIGH_NIBBLES[5] = {0xFF, 0xF0, 0xF2, 0x02, 0x00};

}  // namespace

bool TxPowerCeiling(QXMPAdapter* pAd, bool withOverride, PowerCeiling* out) {
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const USHORT maxPower = pAd->Chip.EepromSettings.EepromTxPowerWord;
    const TxPowerSettings& cfg = pAd->TxPower.Cfg;
    LONG base = channel > LAST_2G_CHANNEL ? maxPower >> 8 : maxPower & 0xFF;
    if (withOverride && cfg.MaxTxPowerOverride != 0) base = cfg.MaxTxPowerOverride;
    LONG cap = NO_CAP;
    if (UCHAR byte = 0; CeilingByteOf(cfg, channel, &byte)) cap = byte;
    out->Base = base;
    out->Cap = cap;
    return base <= CEILING_UNSET_ABOVE && cap <= CEILING_UNSET_ABOVE;
}

LONG TxPowerNibbleBound(const QXMPAdapter* pAd, USHORT reg, ULONG j) {
    if (pAd->TxPower.Cfg.InternalTxAlcEnable != 1) return NIBBLE_MAX;
    if (reg < MAC_REG_TX_PWR_CFG_0 || reg > MAC_REG_TX_PWR_CFG_0 + 16 || (reg & 3) != 0) return NIBBLE_MAX;
    return (ALC_HIGH_NIBBLES[(reg - MAC_REG_TX_PWR_CFG_0) / 4] >> j) & 1 ? NIBBLE_MAX_ALC : NIBBLE_MAX;
}

LONG ClampedPowerNibble(const QXMPAdapter* pAd, USHORT reg, ULONG j, LONG value) {
    const LONG bound = TxPowerNibbleBound(pAd, reg, j);
    return value < 0 ? 0 : value > bound ? bound : value;
}
