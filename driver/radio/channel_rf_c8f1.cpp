// C8F1: channel programming by its firmware (a parameter block and mailbox command 0x68)
// or by the driver, both from RfFreqTableC8F1, and the closing RF steps that run always.
#include "driver/radio/channel_families.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/radio/channel_legacy_rf.h"
#include "driver/radio/channel_rf_common.h"
#include "driver/radio/rf_family_tables.h"
#include "driver/usb/mailbox.h"

namespace {

constexpr UCHAR RF_IC_C8F1 = 13;                 // the only RF this programming serves
constexpr UCHAR BBP_R25_5G = 0x09;
constexpr UCHAR BBP_R26_5G = 0xFF;
constexpr UCHAR BBP_R75_2G_ALT = 0x46;           // with NicConfig1 bit 2 (NIC_CFG1_EXT_LNA)
constexpr UCHAR BBP_R75_2G = 0x50;
constexpr UCHAR BBP_R77 = 0x98;
constexpr UCHAR BBP_R82_2G = 0x62;
constexpr UCHAR BBP_R82_5G_MODE1 = 0x62;
constexpr UCHAR BBP_R82_5G = 0x82;
constexpr UCHAR BBP_R83_2G = 0x8A;
constexpr UCHAR BBP_R83_5G = 0x9A;

// Both programming paths take R39 and R45 from this one look-up, so the parameter block and the
// direct register writes cannot disagree about the sub-band.
struct RfR39R45 {
    UCHAR R39;
    UCHAR R45;
};
// The ranges are tested in order and the last return takes whatever they miss: channels 132 and
// 149 get 0x30/0x9B, and so would a number in a gap, such as 0 or 70.
RfR39R45 SubBandRfValues(UCHAR channel) {
    if (channel >= 1 && channel <= LAST_2G_CHANNEL) return {0x23, 0xBB};
    if (channel >= 36 && channel <= 64) return {0x36, 0xEB};
    if (channel >= 100 && channel <= 128) return {0x32, 0xB3};
    return {0x30, 0x9B};
}

// R1 from the path counts: 0x03, the transmit paths' bits, then the receive paths' bits.
UCHAR PathConfigR1(UCHAR txPaths, UCHAR rxPaths) {
    // Transmit paths use bits 3, 5 and 7, receive paths bits 2, 4 and 6, so the two groups cannot
    // disturb one another. Two by two gives 0x03 | 0x28 = 0x2B, then 0x2B | 0x14 = 0x3F; three by
    // three gives 0xFF. A count outside 1 to 3 adds no bits.
    UCHAR v = 0x03;
    if (txPaths == 1) v = (v & 0x5F) | 0x08;
    if (txPaths == 2) v = (v & 0x7F) | 0x28;
    if (txPaths == 3) v = v | 0xA8;
    if (rxPaths == 1) v = (v & 0xAF) | 0x04;
    if (rxPaths == 2) v = (v & 0xBF) | 0x14;
    if (rxPaths == 3) v = v | 0x54;
    return v;
}

// Packs two four-bit values, the first path in the low nibble. Extra bytes 0x05 and 0x03 give 0x35
// with two or three transmit paths, but 0x05 with one, as the high nibble then stays zero.
UCHAR ExtraPowerByte01(const ChannelListPowers& powers, UCHAR txPaths) {
    UCHAR v = powers.Extra[0] & 0x0F;
    if (txPaths >= 2) v |= static_cast<UCHAR>((powers.Extra[1] & 0x0F) << 4);
    return v;
}

void FirmwareSwitch(QXMPAdapter* pAd, UCHAR channel, const RfFreqEntry& row, UCHAR scanning,
                    const ChannelListPowers& powers) {
    C8F1ChannelParams params;
    BuildC8F1ChannelParams(pAd, row, scanning, powers, &params);
    // The block has to be written before the mailbox command, because the command itself carries
    // only zero arguments and no channel data.
    QXUSBMultiWrite(pAd, MAC_REG_C8F1_CHANNEL_PARAMS, &params, sizeof(params));
    AsicSendCommandToMcu(pAd, MCU_MB_CHANNEL_SWITCH, MCU_TOKEN_ANY, 0, 0);
    CrystalTrimStep(pAd, RF_TRIM_REGISTER_D4, TRIM_BY_MAILBOX);
    // Must stay after the block is built: BuildC8F1ChannelParams reads TunedChannel for the gain
    // of the channel being left, and an earlier write would give it the new channel instead.
    pAd->Radio.TunedChannel.Write(channel);
}

void DriverSwitch(QXMPAdapter* pAd, UCHAR channel, const RfFreqEntry& row, UCHAR scanning,
                  const ChannelListPowers& powers) {
    const bool band5 = Is5GhzChannel(channel);
    const UCHAR txPaths = BoardTxPaths(pAd);

    QXUSBWriteBBPRegister(pAd, 109, ExtraPowerByte01(powers, txPaths));
    if (txPaths == 3) AsicBbpUpdate(pAd, 110, 0x0F, static_cast<UCHAR>((powers.Extra[2] & 0x0F) << 4));
    // At 2.4 GHz the saved values go back into R25 and R26; without that, the fixed 5 GHz pair of
    // an earlier switch would stay in force.
    QXUSBWriteBBPRegister(pAd, 25, band5 ? BBP_R25_5G : pAd->Chip.Asic.SavedBbpR25);
    QXUSBWriteBBPRegister(pAd, 26, band5 ? BBP_R26_5G : pAd->Chip.Asic.SavedBbpR26);

    QXUSBWriteRFReg(pAd, 8, static_cast<UCHAR>(row.D));
    QXUSBWriteRFReg(pAd, 9, static_cast<UCHAR>(row.R & 0x0F));
    // R11 is shared. This update replaces bits 0-1 with K, and the next one replaces only bits 2,
    // 3 and 6, so K survives it.
    AsicRfUpdate(pAd, 11, 0xFC, static_cast<UCHAR>(row.K & 0x03));
    AsicRfUpdate(pAd, 11, 0xB3, band5 ? 0x48 : 0x44);
    // The registers do not follow the order of the powers: P1 goes to R55 and P2 to R54.
    QXUSBWriteRFReg(pAd, 53, CodeC8F1Power(powers.P0, channel));
    QXUSBWriteRFReg(pAd, 55, CodeC8F1Power(powers.P1, channel));
    QXUSBWriteRFReg(pAd, 54, CodeC8F1Power(powers.P2, channel));
    QXUSBWriteRFReg(pAd, 1, PathConfigR1(txPaths, BoardRxPaths(pAd)));
    CrystalTrimStep(pAd, RF_TRIM_REGISTER_D4, TRIM_BY_MAILBOX);
    SetRfR30FilterBits(pAd, FilterCodeBit5(ChannelFilterCode(pAd, scanning)));

    // Fixed per-band values, in this order.
    AsicRfUpdate(pAd, 36, 0x7F, band5 ? 0x00 : 0x80);
    QXUSBWriteRFReg(pAd, 34, band5 ? 0x20 : 0x3C);
    QXUSBWriteRFReg(pAd, 12, band5 ? 0x12 : 0x1A);
    AsicRfUpdate(pAd, 30, 0xE7, 0x10);
    QXUSBWriteRFReg(pAd, 13, band5 ? 0x12 : 0x23);
    // The three updates split R51 into bits 0-1, 2-4 and 5-7 and so set the whole register: 0x75
    // at 2.4 GHz, 0x51 at 5 GHz.
    AsicRfUpdate(pAd, 51, 0xFC, 0x01);
    AsicRfUpdate(pAd, 51, 0xE3, band5 ? 0x10 : 0x14);
    AsicRfUpdate(pAd, 51, 0x1F, band5 ? 0x40 : 0x60);
    AsicRfUpdate(pAd, 49, 0xE3, band5 ? 0x08 : 0x0C);
    AsicRfUpdate(pAd, 50, 0xDF, 0x00);
    AsicRfUpdate(pAd, 57, 0x03, band5 ? 0x3C : 0x6C);
    QXUSBWriteRFReg(pAd, 44, band5 ? 0x9B : 0x93);
    QXUSBWriteRFReg(pAd, 52, band5 ? 0x05 : 0x45);
    QXUSBWriteRFReg(pAd, 3, band5 ? 0xBE : 0x80);

    const RfR39R45 sub = SubBandRfValues(channel);
    QXUSBWriteRFReg(pAd, 39, sub.R39);
    QXUSBWriteRFReg(pAd, 45, sub.R45);
    pAd->Radio.TunedChannel.Write(channel);
}

}  // namespace

// Only the low five bits of the power count, and nothing is clamped: -1 becomes 0x1F at 2.4 GHz.
// At 5 GHz bits 3-4 move up one place, bit 3 stays clear and bit 6 is set, so 0x15 becomes 0x40 |
// 0x20 | 0x05 = 0x65.
UCHAR CodeC8F1Power(CHAR power, UCHAR channel) {
    const auto p = static_cast<UCHAR>(power);
    if (!Is5GhzChannel(channel)) return p & 0x1F;
    return static_cast<UCHAR>(0x40 | ((p & 0x18) << 1) | (p & 0x07));
}

void BuildC8F1ChannelParams(QXMPAdapter* pAd, const RfFreqEntry& row, UCHAR scanning,
                            const ChannelListPowers& powers, C8F1ChannelParams* params) {
    const UCHAR channel = row.Channel;
    const bool band5 = Is5GhzChannel(channel);
    const UCHAR txPaths = BoardTxPaths(pAd);
    const UCHAR filter = ChannelFilterCode(pAd, scanning);
    // The gain of the channel tuned before this switch (the previous band after a band change).
    const UCHAR gainChannel = pAd->Radio.TunedChannel.Read();
    const int g = BandLnaGain(pAd, gainChannel);

    // Clearing first gives a defined zero to the fields that are filled conditionally below:
    // BbpR75 at 5 GHz and ExtraPower2 with fewer than three transmit paths.
    NdisZeroMemory(params, sizeof(*params));
    params->Channel = channel;
    params->Bandwidth = pAd->Radio.CurrentBandwidth;
    params->TxPaths = txPaths;
    params->RxPaths = BoardRxPaths(pAd);
    params->DividerLow = static_cast<UCHAR>(row.D);
    params->DividerHigh = static_cast<UCHAR>(row.D >> 8);
    params->FractionR = static_cast<UCHAR>(row.R & 0x0F);
    params->FractionK = static_cast<UCHAR>(row.K);
    const RfR39R45 sub = SubBandRfValues(channel);
    params->RfR39 = sub.R39;
    params->RfR45 = sub.R45;
    params->PowerP0 = CodeC8F1Power(powers.P0, channel);
    params->PowerP2 = CodeC8F1Power(powers.P2, channel);
    params->PowerP1 = CodeC8F1Power(powers.P1, channel);
    // The filter code is split over two fields: 0x2B gives FilterBit5 = 1 and FilterLow = 0x0B.
    params->FilterBit5 = FilterCodeBit5(filter);
    params->FilterLow = filter & 0x1F;
    params->BbpR25 = band5 ? BBP_R25_5G : pAd->Chip.Asic.SavedBbpR25;
    params->BbpR26 = band5 ? BBP_R26_5G : pAd->Chip.Asic.SavedBbpR26;
    for (UCHAR& bias : params->AgcWeightingBias) bias = static_cast<UCHAR>(AGC_BIAS_BASE - g);
    if (!band5)
        params->BbpR75 = (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_EXT_LNA) ? BBP_R75_2G_ALT : BBP_R75_2G;
    params->BbpR77 = BBP_R77;
    params->BbpR82 = !band5 ? BBP_R82_2G : pAd->Radio.Cfg.ChipModeCfg == 1 ? BBP_R82_5G_MODE1 : BBP_R82_5G;
    params->BbpR83 = band5 ? BBP_R83_5G : BBP_R83_2G;
    params->ExtraPower01 = ExtraPowerByte01(powers, txPaths);
    if (txPaths == 3) params->ExtraPower2 = powers.Extra[2];
    // The formula follows the band of gainChannel, not of the new channel; a TunedChannel of 0
    // counts as 2.4 GHz. A gain of 6 gives 2 * 6 + 28 = 40 or 6 * 5 / 3 + 34 = 44. Multiplying
    // before the integer division matters: 4 * 5 / 3 is 6, whereas 4 / 3 * 5 would be 5.
    params->InitialRxGain = static_cast<UCHAR>(gainChannel <= LAST_2G_CHANNEL ? 2 * g + 28 : g * 5 / 3 + 34);
}

void ProgramChannelC8F1(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    if (AsicChipOf(pAd) != CHIP_ID_C8F1) return;
    const RfFreqEntry* row = pAd->Chip.EepromSettings.RfIcType == RF_IC_C8F1
                                 ? FindRfFreqEntry(RfFreqTableC8F1, RF_FREQ_TABLE_C8F1_ROWS, channel)
                                 : nullptr;
    // Without a row neither path runs and TunedChannel keeps its old value, so a later
    // AsicSwitchChannel call for this channel is not dismissed as already tuned.
    if (row != nullptr) {
        if (pAd->Chip.Fw.C8F1FwMode == 1)
            FirmwareSwitch(pAd, channel, *row, scanning, powers);
        else
            DriverSwitch(pAd, channel, *row, scanning, powers);
    }
    AsicRfUpdate(pAd, 6, 0x3F, 0x80);
    StartSynthesiserCalibration(pAd);
}
