#include "driver/radio/channel_legacy_rf.h"

#include <algorithm>

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG SERIAL_BURST_GAP_US = 200;
constexpr ULONG W2_ONE_TX_PATH = 0x00004000;
constexpr ULONG W2_TWO_RX_PATHS = 0x00000040;
constexpr ULONG W2_ONE_RX_PATH = 0x00020040;
constexpr ULONG W3_POWER_KEEP = 0xFFFFC1FF;   // power field bits 9-13
constexpr ULONG W3_LATCH = 0x00000004;        // the RF takes the words on its falling edge
constexpr ULONG W4_POWER_TRIM_KEEP = 0xFFE0783F;  // power bits 6-10, crystal trim bits 15-20
constexpr ULONG W4_TRIM_MASK = 0x3F;
constexpr ULONG W4_BW40 = 0x00200000;
constexpr ULONG POWER_5G_POSITIVE = 0x1;      // flag of a power of 0 or more at 5 GHz

// The 5 GHz power field: four bits from bit `shift`, and the positive flag just below it.
ULONG Power5G(CHAR power, ULONG shift) {
    if (power >= -7 && power < 0) return static_cast<ULONG>(std::min(power + 7, 15)) << shift;
    const ULONG p = static_cast<ULONG>(std::min<int>(power, 15)) & 0x0F;
    return (p << shift) | (POWER_5G_POSITIVE << (shift - 1));
}

}  // namespace

// The oldest chips: four serial words per channel, sent three times with the latch bit of
// R3 clear, set and clear again.
void ProgramChannelSerial(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    const UCHAR rfIc = pAd->Chip.EepromSettings.RfIcType;
    const RfSerialEntry* row = nullptr;
    if (rfIc >= 1 && rfIc <= 4) {
        for (const RfSerialEntry& candidate : RfSerialTable) {
            if (candidate.Channel == channel) {
                row = &candidate;
                break;
            }
        }
    }
    ULONG* latched = pAd->Radio.LatchedRfWords;
    if (row != nullptr) {
        const UCHAR tx = BoardTxPaths(pAd);
        const UCHAR rx = BoardRxPaths(pAd);
        ULONG w2 = row->R2;
        if (tx == 1) w2 |= W2_ONE_TX_PATH;
        if (rx == 2) w2 |= W2_TWO_RX_PATHS;
        else if (rx == 1) w2 |= W2_ONE_RX_PATH;

        // The crystal trim has six bits in W4; a wider EEPROM value must not reach bit 21
        // (the 40 MHz filter) or above.
        const ULONG trim = (pAd->Chip.EepromSettings.FreqOffset & W4_TRIM_MASK) << 15;
        ULONG w3 = row->R3 & W3_POWER_KEEP;
        ULONG w4 = (row->R4 & W4_POWER_TRIM_KEEP) | trim;
        if (channel <= LAST_2G_CHANNEL) {
            w3 |= (static_cast<ULONG>(static_cast<UCHAR>(powers.P0)) & 0x1F) << 9;
            w4 |= (static_cast<ULONG>(static_cast<UCHAR>(powers.P1)) & 0x1F) << 6;
        } else {
            w3 |= Power5G(powers.P0, 10);
            w4 |= Power5G(powers.P1, 7);
        }
        if (scanning == 0 && pAd->Radio.CurrentBandwidth == BANDWIDTH_40) w4 |= W4_BW40;
        pAd->Radio.TunedChannel.Write(channel);
        latched[0] = row->R1;
        latched[1] = w2;
        latched[2] = w3;
        latched[3] = w4;
    }

    const ULONG latchSteps[3] = {latched[2] & ~W3_LATCH, latched[2] | W3_LATCH, latched[2] & ~W3_LATCH};
    for (ULONG burst = 0; burst < 3; ++burst) {
        QXUSBWriteRFSerialWord(pAd, latched[0]);
        QXUSBWriteRFSerialWord(pAd, latched[1]);
        QXUSBWriteRFSerialWord(pAd, latchSteps[burst]);
        QXUSBWriteRFSerialWord(pAd, latched[3]);
        if (burst < 2) QXMPusecStall(SERIAL_BURST_GAP_US);
    }
}
