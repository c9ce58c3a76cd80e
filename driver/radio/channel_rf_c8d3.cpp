/*
 * Tunes the dual-band C8D3 RF. One pass writes the baseband pair R25/R26, the synthesiser words,
 * chain powers, path bits, trim and filter, then the fixed per-band table and the GPIO band bits.
 * Setting R7 bit 0 and a settling wait close the sequence, and only then is TunedChannel recorded.
 * The path counts, filter code and crystal trim come from helpers shared with the other RF
 * families.
 */
#include "driver/radio/channel_legacy_rf.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"

namespace {

constexpr ULONG C8D3_SYNTH_SETTLE_US = 2000;
constexpr ULONG GPIO_CTRL_BIT_15 = 0x8000;
constexpr ULONG GPIO_CTRL_BIT_7 = 0x0080;

// Fixed RF values of the C8D3 per band; R7 at 5 GHz is a read-modify-write (keep 0x37, set 0x14).
struct C8D3BandRow {
    UCHAR Register;
    UCHAR At24;
    UCHAR UpTo64;
    UCHAR UpTo128;
    UCHAR Above128;
};
// clang-format off
constexpr C8D3BandRow C8D3_BAND_ROWS[] = {
    {7,  0xD8, 0x14, 0x14, 0x14},
    {9,  0xC3, 0xC0, 0xC0, 0xC0},
    {10, 0xF1, 0xF1, 0xF1, 0xF1},
    {11, 0xB9, 0x00, 0x00, 0x00},
    {15, 0x53, 0x43, 0x43, 0x43},
    {16, 0x48, 0x78, 0x78, 0x78},   // with the board's R16 bits of the band
    {17, 0x23, 0x23, 0x23, 0x23},
    {19, 0x93, 0xB7, 0x74, 0x72},
    {20, 0xB3, 0xF6, 0xF4, 0xF3},
    {25, 0x15, 0x3D, 0x01, 0x01},
    {26, 0x85, 0x87, 0x87, 0x87},
    {27, 0x00, 0x01, 0x01, 0x01},
    {29, 0x9B, 0x9F, 0x9F, 0x9F},
};
// clang-format on

UCHAR BandValue(const C8D3BandRow& row, UCHAR channel) {
    // The limits are inclusive: channel 64 still takes UpTo64, 100 takes UpTo128 and 132 takes
    // Above128.
    if (channel <= LAST_2G_CHANNEL) return row.At24;
    if (channel <= 64) return row.UpTo64;
    if (channel <= 128) return row.UpTo128;
    return row.Above128;
}

// The chain power at 5 GHz: bits 0-1 stay, bits 2-3 move up one place.
UCHAR Power5G(CHAR power) {
    // A power of 0x0B becomes 0xE0 | 0x03 | 0x10 = 0xF3. Bits 4 and up of the power are dropped.
    const UCHAR p = static_cast<UCHAR>(power);
    return static_cast<UCHAR>(0xE0 | (p & 0x03) | ((p & 0x0C) << 1));
}

}  // namespace

void ProgramChannelC8D3(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    const RfFreqEntry* row = FindRfFreqEntry(RfFreqTableC8D3, RF_FREQ_TABLE_C8D3_ROWS, channel);
    if (row == nullptr) return;
    const bool at24 = channel <= LAST_2G_CHANNEL;

    // 5 GHz overwrites both registers with fixed values, so the way back to 2.4 GHz needs the
    // saved ones. They must have been filled in before the first 2.4 GHz channel is programmed.
    QXUSBWriteBBPRegister(pAd, 25, at24 ? pAd->Chip.Asic.SavedBbpR25 : 0x09);
    QXUSBWriteBBPRegister(pAd, 26, at24 ? pAd->Chip.Asic.SavedBbpR26 : 0xFF);

    QXUSBWriteRFReg(pAd, 2, static_cast<UCHAR>(row->D));
    QXUSBWriteRFReg(pAd, 3, static_cast<UCHAR>(row->R));
    // The band also goes into the low half of R6, next to K: bit 3 for 2.4 GHz, bit 2 for 5 GHz.
    // R5 marks it the other way round, with bit 2 for 2.4 GHz and bit 3 for 5 GHz.
    AsicRfUpdate(pAd, 6, 0xF0, static_cast<UCHAR>(row->K | (at24 ? 0x08 : 0x04)));
    AsicRfUpdate(pAd, 5, 0xF3, at24 ? 0x04 : 0x08);

    // R12 and R13 are read first; their old values are not used.
    const CHAR chain[2] = {powers.P0, powers.P1};
    for (ULONG i = 0; i < 2; ++i) {
        const UCHAR reg = static_cast<UCHAR>(12 + i);
        UCHAR unused = 0;
        QXUSBReadRFReg(pAd, reg, &unused);
        // At 2.4 GHz the power goes in unshifted under 0x60, so 0x0B becomes 0x6B.
        QXUSBWriteRFReg(pAd, reg, at24 ? static_cast<UCHAR>(static_cast<UCHAR>(chain[i]) | 0x60) : Power5G(chain[i]));
    }

    AsicRfUpdate(pAd, 1, 0x03, RfR1PathBits(pAd));
    CrystalTrimStep(pAd, 23, TRIM_BY_MAILBOX);
    const UCHAR filter = ChannelFilterCode(pAd, scanning);
    QXUSBWriteRFReg(pAd, 24, filter);
    QXUSBWriteRFReg(pAd, 31, filter);

    for (const C8D3BandRow& band : C8D3_BAND_ROWS) {
        UCHAR value = BandValue(band, channel);
        // Merged, not overwritten: an old value of 0xD8 keeps 0x10 under the mask and ends as
        // 0x14.
        if (band.Register == 7 && !at24) {
            AsicRfUpdate(pAd, 7, 0x37, value);
            continue;
        }
        // The board's bits are ORed in, so they can add to the table value but not clear any of
        // it.
        if (band.Register == 16) value |= at24 ? pAd->Chip.EepromSettings.RfR16Bits2G : pAd->Chip.EepromSettings.RfR16Bits5G;
        QXUSBWriteRFReg(pAd, band.Register, value);
    }

    // Both bits are cleared first; bit 7 returns at 2.4 GHz only, and bit 15 ends as 0 on either
    // band.
    AsicMacUpdate(pAd, MAC_REG_GPIO_CTRL, ~(GPIO_CTRL_BIT_15 | GPIO_CTRL_BIT_7), at24 ? GPIO_CTRL_BIT_7 : 0);
    // Must follow the table loop: its 2.4 GHz row writes R7 whole as 0xD8, which would clear bit 0
    // again.
    AsicRfUpdate(pAd, 7, 0xFF, 0x01);
    // The 2 ms wait comes before the channel is recorded, so TunedChannel does not name it while
    // the synthesiser is still settling.
    QXMPusecStall(C8D3_SYNTH_SETTLE_US);
    pAd->Radio.TunedChannel.Write(channel);
}
