// Channel programming of D4B8 and D4BC (2.4 GHz only, table RfFreqTable2G).
#include "driver/radio/channel_families.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/include/shared_field.h"
#include "driver/radio/channel_rf_common.h"

namespace {

// RF R55 and R59 by channel; NOT_WRITTEN leaves the register alone.
constexpr int NOT_WRITTEN = -1;
// The fields are int so that NOT_WRITTEN (-1) stays distinct from the register bytes 0x00-0xFF;
// the caller must test for it before narrowing to UCHAR.
struct D4b8BandRegs {
    int R55;
    int R59;
};

// The order of the tests matters: D4BC leaves first, and a board option of zero decides before the
// revision is looked at. A D4B8 with option zero on channel 6 gets R55 = 0x13 and R59 = 0x07.
D4b8BandRegs BandRegsD4B8(QXMPAdapter* pAd, UCHAR channel) {
    if (AsicChipOf(pAd) == CHIP_ID_D4BC) return {NOT_WRITTEN, channel <= 11 ? 0x0F : 0x0B};
    const USHORT boardOption = pAd->Chip.EepromSettings.AntennaWord & ANTENNA_BOARD_OPTION_MASK;
    if (boardOption == 0) {
        const int r55 = channel <= 4 ? 0x23 : channel <= 6 ? 0x13 : 0x03;
        const int r59 = channel <= 10 ? 0x07 : channel == 11 ? 0x06 : channel == 12 ? 0x05 : 0x04;
        return {r55, r59};
    }
    if (AsicRevisionOf(pAd) < D4B8_TABLE_B_PATCH_REVISION) return {NOT_WRITTEN, NOT_WRITTEN};
    return {channel <= 11 ? 0x43 : 0x23, channel <= 11 ? 0x0F : channel == 12 ? 0x0D : 0x0B};
}

}  // namespace

void ProgramChannelD4B8(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    const bool d4bc = AsicChipOf(pAd) == CHIP_ID_D4BC;
    if (!d4bc && AsicChipOf(pAd) != CHIP_ID_D4B8) return;
    const RfFreqEntry* row = FindRfFreqEntry(RfFreqTable2G, RF_FREQ_TABLE_2G_ROWS, channel);
    // Leaves before the first register write, so an unlisted channel keeps both the radio and
    // TunedChannel as they were.
    if (row == nullptr) return;

    QXUSBWriteRFReg(pAd, 8, static_cast<UCHAR>(row->D));
    QXUSBWriteRFReg(pAd, 9, static_cast<UCHAR>(row->R & 0x0F));
    AsicRfUpdate(pAd, 11, 0xFC, static_cast<UCHAR>(row->K & 0x03));
    // The clamp keeps the power inside bits 0-5, the part of R49 replaced here: 0x2A becomes 0x27,
    // and so does -1, whose low six bits are 0x3F.
    AsicRfUpdate(pAd, 49, 0xC0, ClampedChainPower(powers.P0));
    if (d4bc) AsicRfUpdate(pAd, 50, 0xC0, ClampedChainPower(powers.P1));
    if (d4bc)
        AsicRfUpdate(pAd, 1, 0xC0, 0x3F);
    else
        AsicRfUpdate(pAd, 1, 0xF0, 0x0F);
    CrystalTrimStep(pAd, RF_TRIM_REGISTER_D4, TRIM_BY_MAILBOX);

    const UCHAR filterBit5 = FilterCodeBit5(ChannelFilterCode(pAd, scanning));
    const D4b8BandRegs regs = BandRegsD4B8(pAd, channel);
    if (regs.R55 != NOT_WRITTEN) QXUSBWriteRFReg(pAd, 55, static_cast<UCHAR>(regs.R55));
    if (regs.R59 != NOT_WRITTEN) QXUSBWriteRFReg(pAd, 59, static_cast<UCHAR>(regs.R59));
    SetRfR30FilterBits(pAd, filterBit5);
    AsicRfUpdate(pAd, 30, 0xE7, 0x10);
    // Comes after the divider words and the trim, so that the calibration works on the new
    // channel's settings rather than the old ones.
    StartSynthesiserCalibration(pAd);
    pAd->Radio.TunedChannel.Write(channel);
}
