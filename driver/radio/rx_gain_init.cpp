// Initial receive gain of the older chips and E1A4, the strongest receive path's RSSI, and the
// gain register writes the tuning shares.
#include "driver/radio/rx_gain.h"

#include "driver/chip/asic_access.h"
#include "driver/include/shared_field.h"
#include "driver/radio/channel_switch_steps.h"

namespace {

constexpr UCHAR BBP_R195_INDEX = 195;        // indirect baseband register number
// The register number must go to R195 before each access to R196, because R196 reads and writes
// whichever register R195 names.
constexpr UCHAR BBP_R196_VALUE = 196;        // indirect baseband register value
constexpr UCHAR BBP_INDIRECT_AGC_E1A4 = 135;  // E1A4: second gain register
constexpr CHAR NO_PATH_RSSI = -100;

}  // namespace

// Derives the starting gain from the band's LNA gain alone, without looking at signal strength. A
// larger LNA gain gives a larger register value.
void QXMPSetAgcInitValue(QXMPAdapter* pAd, UCHAR bandwidth) {
    const UCHAR channel = pAd->Radio.TunedChannel.Read();
    const LONG g = BandLnaGain(pAd, channel);
    if (pAd->Chip.HwVersion.BbpGen == 2) {
        // Other chips of this baseband generation return with nothing written.
        if (AsicChipOf(pAd) != CHIP_ID_E1A4) return;
        // An LNA gain of 10 gives 24 here and 28 in the second register, which stays 4 above R66.
        QXUSBWriteBBPRegister(pAd, BBP_R66, static_cast<UCHAR>(2 * g + 4));
        RxGainWriteE1A4Second(pAd, static_cast<UCHAR>(2 * g + 8));
        return;
    }
    const bool perPath = AsicChipIsOneOf(pAd, {CHIP_ID_C8D3, CHIP_ID_C8F1, CHIP_ID_D4BC, CHIP_ID_D6BC});
    LONG value = 0;
    if (channel <= LAST_2G_CHANNEL) {
        // For g = 10 this is 48 on the C5xx family and 56 on the others.
        value = AsicIsC5xxFamily(pAd) ? 2 * g + 28 : g + 46;
    } else if (AsicChipOf(pAd) == CHIP_ID_D6BC) {
        value = 2 * g + 36;
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_C8D3, CHIP_ID_C8F1})) {
        value = RxGainFiveThirds(g) + 34;
    } else {
        // For g = 10 the scaled gain is 50 / 3 = 16, giving 66 at 20 MHz and 74 at 40 MHz.
        value = RxGainFiveThirds(g) + (bandwidth == 0 ? 50 : 58);
    }
    RxGainWriteR66(pAd, static_cast<UCHAR>(value), perPath);
}

CHAR QXMPMaxRssi(QXMPAdapter* pAd, CHAR rssi0, CHAR rssi1, CHAR rssi2) {
    const ULONG paths = AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord);
    if (paths == 0) return NO_PATH_RSSI;
    if (paths == 1) return rssi0;
    const CHAR best = rssi0 > rssi1 ? rssi0 : rssi1;
    // The third value counts only with exactly three paths; for other counts it is ignored even if
    // it is the strongest.
    if (paths == 3 && rssi2 > best) return rssi2;
    return best;
}

RxAgcThresholds RxAgcThresholdsOf(const QXMPAdapter* pAd) {
    const ULONG word = pAd->Radio.Cfg.RxAgcThresholdWord != 0 ? pAd->Radio.Cfg.RxAgcThresholdWord
                                                              : RX_AGC_THRESHOLD_WORD_DEFAULT;
    // Each cast keeps the low byte and reads it as signed, so 0xC4 becomes 196 - 256 = -60.
    return {static_cast<CHAR>(word >> 24), static_cast<CHAR>(word >> 16), static_cast<CHAR>(word >> 8),
            static_cast<CHAR>(word)};
}

void RxGainWriteR66(QXMPAdapter* pAd, UCHAR value, bool perPath) {
    if (perPath)
        AsicWriteBBPR66(pAd, value);
    else
        QXUSBWriteBBPRegister(pAd, BBP_R66, value);
}

UCHAR RxGainReadE1A4Second(QXMPAdapter* pAd) {
    QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX, BBP_INDIRECT_AGC_E1A4);
    // Starts at 0, so a read that stores nothing yields 0 and not a random value.
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, BBP_R196_VALUE, &value);
    return value;
}

void RxGainWriteE1A4Second(QXMPAdapter* pAd, UCHAR value) {
    QXUSBWriteBBPRegister(pAd, BBP_R195_INDEX, BBP_INDIRECT_AGC_E1A4);
    QXUSBWriteBBPRegister(pAd, BBP_R196_VALUE, value);
}
