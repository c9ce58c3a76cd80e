/*
 * Tunes the C5xx/C6B8 2.4 GHz RF and decodes the board's path counts, which the other RF families
 * and the band switch use too. The channel step writes the synthesiser words, chain powers, path
 * bits, crystal trim and filter codes, then sets the calibration bit in R7 and records the channel
 * last. A channel without a table row returns before the first write.
 */
#include "driver/radio/channel_legacy_rf.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/radio/tx_power_comp.h"

namespace {

constexpr UCHAR RF_R7_SYNTH_CALIBRATE = 0x01;

}  // namespace

UCHAR BoardTxPaths(const QXMPAdapter* pAd) {
    return static_cast<UCHAR>((pAd->Chip.EepromSettings.AntennaWord & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT);
}

UCHAR BoardRxPaths(const QXMPAdapter* pAd) {
    return static_cast<UCHAR>(pAd->Chip.EepromSettings.AntennaWord & ANTENNA_RX_PATH_MASK);
}

// One transmit and two receive paths give 0xA0 | 0x40 = 0xE0; two of each give 0xC0. Any other
// count, 0 included, sets no bits, just like three paths. Callers keep bits 0-1 of R1 and replace
// the rest.
UCHAR RfR1PathBits(const QXMPAdapter* pAd) {
    const UCHAR tx = BoardTxPaths(pAd);
    const UCHAR rx = BoardRxPaths(pAd);
    const UCHAR t = tx == 1 ? 0xA0 : tx == 2 ? 0x80 : 0x00;
    const UCHAR x = rx == 1 ? 0x50 : rx == 2 ? 0x40 : 0x00;
    return static_cast<UCHAR>(t | x);
}

// C5A1, C5A3 and C6B8 with the 2.4 GHz RF (RF IC 5, 6, 7, 8, 11).
void ProgramChannelC5xx(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    const RfFreqEntry* row = FindRfFreqEntry(RfFreqTable2G, RF_FREQ_TABLE_2G_ROWS, channel);
    if (row == nullptr) return;
    const bool c6b8 = AsicChipOf(pAd) == CHIP_ID_C6B8;

    QXUSBWriteRFReg(pAd, 2, static_cast<UCHAR>(row->D));
    AsicRfUpdate(pAd, 3, 0xF0, static_cast<UCHAR>(row->R & 0x0F));
    AsicRfUpdate(pAd, 6, 0xFC, static_cast<UCHAR>(row->K));
    if (c6b8) {
        AsicRfDacExt(pAd, powers.P0, channel);
    } else {
        AsicRfUpdate(pAd, 12, 0xE0, static_cast<UCHAR>(powers.P0));
    }
    AsicRfUpdate(pAd, 13, 0xE0, static_cast<UCHAR>(powers.P1));
    AsicRfUpdate(pAd, 1, 0x03, RfR1PathBits(pAd));
    CrystalTrimStep(pAd, 23, c6b8 ? TRIM_BY_MAILBOX : TRIM_DIRECT);

    // The filter code; C5A3 may narrow the filter on channel 14.
    UCHAR r24 = 0;
    // If the read fails, R24 is not written, since its bits 6-7 would be lost. The low six bits
    // come from the filter code alone, so R31 below can still use them.
    const bool r24Read = NT_SUCCESS(QXUSBReadRFReg(pAd, 24, &r24));
    r24 = static_cast<UCHAR>((r24 & 0xC0) | (ChannelFilterCode(pAd, scanning) & 0x3F));
    if (pAd->Radio.Cfg.Channel14Restrict != 0 && channel == LAST_2G_CHANNEL && AsicChipOf(pAd) == CHIP_ID_C5A3)
        r24 &= 0xF0;
    if (r24Read) QXUSBWriteRFReg(pAd, 24, r24);

    // R31 takes the code of R24, with the channel 14 cut if it applied. C6B8 uses its calibration
    // result instead, and scanning counts as 20 MHz whatever the current bandwidth.
    UCHAR r31Code = r24;
    if (c6b8) {
        const bool bw40 = scanning == 0 && pAd->Radio.CurrentBandwidth == BANDWIDTH_40;
        r31Code = pAd->Chip.Asic.FilterCalResult[bw40 ? FILTER_CAL_R31_BW40 : FILTER_CAL_R31_BW20];
    }
    AsicRfUpdate(pAd, 31, 0xC0, static_cast<UCHAR>(r31Code & 0x3F));
    // Mask 0xFF keeps all of R7 and adds bit 0. It comes after the synthesiser and filter writes
    // so that it acts on the new channel's values.
    AsicRfUpdate(pAd, 7, 0xFF, RF_R7_SYNTH_CALIBRATE);
    pAd->Radio.TunedChannel.Write(channel);
}
