// C6B8 channel switch: the channel's power goes to the RF DAC (RF R12) and the five per-rate
// words of the new band are rewritten under the band's ceiling, moved by the DAC row's delta.
#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/radio/tx_power_comp.h"
#include "driver/radio/tx_power_words.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR RF_R12 = 12;
// The mask keeps the top three bits of RF R12, so the table row supplies only the low five.
constexpr UCHAR RF_R12_KEEP = 0xE0;
constexpr LONG CCK_EXTRA = 4;

}  // namespace

void AsicRfDacExt(QXMPAdapter* pAd, CHAR channelPower, UCHAR channel) {
    const ChannelPowerDacRow* row = nullptr;
    for (const ChannelPowerDacRow& r : ChannelPowerDacTable)
        if (r.ChannelPower == channelPower) {
            row = &r;
            break;
        }
    // A power without a row ends here, before any write, so R12 and the rate registers keep their
    // contents.
    if (row == nullptr) return;
    AsicRfUpdate(pAd, RF_R12, RF_R12_KEEP, row->RfR12);

    const bool band5 = channel > LAST_2G_CHANNEL;
    const bool bw40 = pAd->Radio.CurrentBandwidth == 1;
    const ULONG group = bw40 ? (band5 ? TX_PWR_40M_5G : TX_PWR_40M_24G) : (band5 ? TX_PWR_20M_5G : TX_PWR_20M_24G);
    ULONG words[TX_PWR_PER_RATE_WORDS];
    // Working on a copy keeps the EEPROM values intact, so limits and deltas do not pile up from
    // one channel switch to the next.
    for (ULONG i = 0; i < TX_PWR_PER_RATE_WORDS; ++i) words[i] = pAd->Chip.EepromSettings.TxPwrPerRate[group][i];

    PowerCeiling ceiling = {};
    if (TxPowerCeiling(pAd, false, &ceiling)) {
        // Read before the loop, because the loop may lower this very nibble while later rates are
        // still measured against it.
        const LONG reference = PowerNibble(words[0], 4);
        for (ULONG i = 0; i < TX_PWR_PER_RATE_WORDS; ++i) {
            if (words[i] == UNUSED_POWER_WORD) continue;
            for (ULONG j = 0; j < POWER_NIBBLES; ++j) {
                const LONG v = PowerNibble(words[i], j);
                const LONG target = ceiling.Base + (v - reference) + (i == 0 && j < CCK_NIBBLES ? CCK_EXTRA : 0);
                // Takes the excess over the cap off the nibble, stopping at 0. With base 30,
                // reference 8, cap 32 and a nibble of 12 outside the CCK ones, the target is 34
                // and the nibble becomes 10.
                if (target > ceiling.Cap) words[i] = WithPowerNibble(words[i], j, v > target - ceiling.Cap ? v - (target - ceiling.Cap) : 0);
            }
        }
    }
    for (ULONG i = 0; i < TX_PWR_PER_RATE_WORDS; ++i) {
        // An unused word is not written, so its register stays as it was.
        if (words[i] == UNUSED_POWER_WORD) continue;
        const USHORT reg = static_cast<USHORT>(MAC_REG_TX_PWR_CFG_0 + 4 * i);
        ULONG word = words[i];
        for (ULONG j = 0; j < POWER_NIBBLES; ++j)
            word = WithPowerNibble(word, j, ClampedPowerNibble(pAd, reg, j, PowerNibble(word, j) + row->Delta));
        QXUSBWriteMACRegister(pAd, reg, word);
    }
}
