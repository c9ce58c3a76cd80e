// The raw RSSI byte of a received frame in dBm, by chip generation, with the EEPROM's LNA
// gain of the tuned channel's band and the receive path's offset. E1B3 and E1D9 take their
// gain by the two 5 GHz group boundaries of their EEPROM (LnaGainJx4xOf).
#include "driver/radio/rssi_convert.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/newgen/switch_channel_b9e4.h"

namespace {

constexpr UCHAR RSSI_OF_ZERO = 157;              // -99 dBm as a signed byte
constexpr UCHAR LAST_5G_LOW_CHANNEL = 64;        // older chips and E1A4: sub-band boundaries
constexpr UCHAR LAST_5G_MID_CHANNEL = 128;
constexpr int OLDER_CHIP_BASE = -12;
constexpr int E1A4_BASE = 8;
constexpr UCHAR E1A4_SIGNAL_HIGH = 0x80;         // signal byte bit 7
constexpr UCHAR E1A4_GAIN_SHIFT = 6;             // raw bits 6-7: gain step, bits 0-5: value
constexpr UCHAR E1A4_VALUE_MASK = 0x3F;

// LnaGain index of a channel on the older chips and E1A4: 0 at 2.4 GHz, then the 5 GHz
// low, middle and high sub-bands.
ULONG OlderGainIndex(UCHAR channel) {
    if (channel <= LAST_2G_CHANNEL) return 0;
    if (channel <= LAST_5G_LOW_CHANNEL) return 1;
    if (channel <= LAST_5G_MID_CHANNEL) return 2;
    return 3;
}

// The E1A4 correction of gain step g (raw bits 6-7).
int E1a4Correction(UCHAR raw, UCHAR signal, bool bw40) {
    static constexpr int LOW_SIGNAL_40[3] = {0, 16, 34};
    static constexpr int HIGH_SIGNAL_40[3] = {-2, 16, 34};
    static constexpr int OTHER[3] = {-2, 15, 33};
    const bool high = (signal & E1A4_SIGNAL_HIGH) != 0;
    const int* table = bw40 ? (high ? HIGH_SIGNAL_40 : LOW_SIGNAL_40) : OTHER;
    const UCHAR step = raw >> E1A4_GAIN_SHIFT;
    return step == 3 ? table[2] : step == 2 ? table[1] : table[0];
}

}  // namespace

CHAR ConvertToRssi(QXMPAdapter* pAd, UCHAR raw, UCHAR path, UCHAR signal, UCHAR) {
    if (raw == 0) return static_cast<CHAR>(RSSI_OF_ZERO);
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const UCHAR channel = pAd->Radio.TunedChannel.Read();
    const ULONG p = path <= 1 ? path : 2;
    const int offset = static_cast<CHAR>(channel > LAST_2G_CHANNEL ? ee.RssiOffset5G[p] : ee.RssiOffset24G[p]);
    const ChipGroup group = CHIP_GROUP_OF(pAd);

    if (group == CHIP_GROUP_E1F6) return static_cast<CHAR>(raw + offset);
    if (group == CHIP_GROUP_JX4X) return static_cast<CHAR>(raw + offset - static_cast<CHAR>(LnaGainJx4xOf(pAd, channel)));
    const int gain = static_cast<CHAR>(ee.LnaGain[OlderGainIndex(channel)]);
    if (group == CHIP_GROUP_E1A4) {
        const int correction = E1a4Correction(raw, signal, pAd->Chip.Asic.Link.Bandwidth == BANDWIDTH_40);
        return static_cast<CHAR>(E1A4_BASE - correction - (raw & E1A4_VALUE_MASK) - gain - offset);
    }
    return static_cast<CHAR>(OLDER_CHIP_BASE - offset - gain - raw);
}
