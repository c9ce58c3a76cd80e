// The channel switch of E1A4 and its VCO calibration and filter bandwidth steps.
#include "driver/newgen/switch_channel_e1a4.h"

#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/per_rate_power.h"
#include "driver/newgen/pll_table_e1a4.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/txpower/single_sku_e1a4.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR TX_POWER_LIMIT_SINGLE_SKU = 2;
// The limits of a signed 6-bit field, which is what the register holds in two's complement.
constexpr LONG SKU_OFFSET_MIN = -32;
constexpr LONG SKU_OFFSET_MAX = 31;
constexpr ULONG SKU_OFFSET_MASK = 0x3F;          // MAC 0x13B4 bits 0-5
constexpr UCHAR LNA_GROUP_END_LOW = 64;          // E1A4 LnaGain groups: up to 64, up to 128, above
constexpr UCHAR LNA_GROUP_END_MID = 128;
constexpr UCHAR VCO_CAL_R4 = 0x0A;
constexpr UCHAR VCO_CAL_R5 = 0x20;
constexpr UCHAR CCK_REDUCTION = 2;               // channel 14 at 20 MHz: CCK powers lowered by 2
constexpr ULONG RATE_POWER_FIELD = 0x3F;
constexpr UCHAR BBP_R4_CH14_CCK = 0x60;
constexpr UCHAR BBP_R4_JAPAN_FILTER = 0x20;
constexpr UCHAR BBP_R178_CH14 = 0x00;
constexpr UCHAR BBP_R178_NORMAL = 0xFF;
constexpr UCHAR FILTER_BW_R8[2] = {0x00, 0x04};  // RF bank 5 R8 for 20, 40 MHz
constexpr ULONG BW_CAL_PARAMETER_BASE = 0x00010001;  // 1 in bits 0-7 and 16-23, bandwidth in 8-15

bool IsE1A4(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4; }

// The bounds are inclusive: channel 14 takes gains[0], 64 takes gains[1], 128 takes gains[2] and
// anything above gains[3].
UCHAR LnaGainOf(QXMPAdapter* pAd, UCHAR channel) {
    const UCHAR* gains = pAd->Chip.EepromSettings.LnaGain;
    if (channel <= LAST_2G_CHANNEL) return gains[0];
    if (channel <= LNA_GROUP_END_LOW) return gains[1];
    if (channel <= LNA_GROUP_END_MID) return gains[2];
    return gains[3];
}

// Single SKU: the channel's minimum into the channel list (internal ALC) or as the power
// offset of MAC 0x13B4 bits 0-5 below the SKU base power.
void ApplySkuMinimum(QXMPAdapter* pAd, UCHAR channel, CHAR minimum) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    // With the internal ALC the minimum replaces the power of the first list entry for the
    // channel, and the offset register is left alone.
    if (pAd->TxPower.Cfg.InternalTxAlcEnable == 1) {
        for (ChannelPowerEntry& entry : ee.ChannelList) {
            if (entry.Channel == channel) {
                entry.Power = minimum;
                break;
            }
        }
        return;
    }
    const LONG base = ee.BasePowerE1A4;
    // The offset only ever lowers the power: a minimum at or above the base gives 0. Base 20 and
    // minimum 14 give -6, stored as 0x3A; base 40 and minimum 0 give -40, which is held at -32 and
    // stored as 0x20.
    LONG offset = base > minimum ? minimum - base : 0;
    if (offset < SKU_OFFSET_MIN) offset = SKU_OFFSET_MIN;
    if (offset > SKU_OFFSET_MAX) offset = SKU_OFFSET_MAX;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_ALC_CFG, &value);
    value = (value & ~SKU_OFFSET_MASK) | (ULONG(offset) & SKU_OFFSET_MASK);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_ALC_CFG, value);
}

// The per-rate word of MAC 0x1314 with both CCK powers (bytes 0 and 1) lowered.
ULONG ReducedCckWord(ULONG word) {
    // Works on the low six bits of each byte and clears the two above them; the upper half of the
    // word passes through. A low half of 0x0A0C becomes 0x080A.
    const UCHAR low = UCHAR((word & RATE_POWER_FIELD) - CCK_REDUCTION);
    const UCHAR high = UCHAR((word >> 8 & RATE_POWER_FIELD) - CCK_REDUCTION);
    return (word & 0xFFFF0000) | ULONG(high) << 8 | low;
}

}  // namespace

// Order of the switch: SKU limit, synthesiser, channel power, receive bias, VCO calibration, then
// the CCK filter and the per-rate power.
void SwitchChannelE1A4(QXMPAdapter* pAd, UCHAR channel, UCHAR) {
    if (!IsE1A4(pAd)) return;
    // Rejected before any register or state is touched, so the chip stays on its former channel
    // and TunedChannel remains correct.
    if (channel > LAST_2G_CHANNEL) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1A4 has no channel %u", channel);
        return;
    }
    const bool singleSku = pAd->TxPower.Cfg.TxPowerLimitMode == TX_POWER_LIMIT_SINGLE_SKU;
    const CHAR skuMinimum = singleSku ? CHAR(GetMinSkuPowerOfChannel(pAd, channel)) : 0;
    // Comes before SetPerChannelTxPowerE1xx because it may change the power held in the channel
    // list.
    if (singleSku) ApplySkuMinimum(pAd, channel, skuMinimum);

    SetRfChFreqParametersE1A4(pAd, channel);
    SetPerChannelTxPowerE1xx(pAd, channel);
    // The receive gain follows the band of the channel tuned before this switch.
    const UCHAR bias = UCHAR(AGC_BIAS_BASE - LnaGainOf(pAd, pAd->Radio.TunedChannel.Read()));
    QXUSBWriteBBPRegister(pAd, BBP_R62_AGC_BIAS, bias);
    QXUSBWriteBBPRegister(pAd, BBP_R62_AGC_BIAS + 1, bias);
    QXUSBWriteBBPRegister(pAd, BBP_R62_AGC_BIAS + 2, bias);
    // Started after the PLL registers have been loaded, since the calibration has to settle on the
    // new frequency.
    EnableVcoCalibrationE1A4(pAd);

    // A reference into the stored settings, so the assignments below also change the kept word.
    // Both branches derive it from E1A4RefPerRateWord, which keeps repeated switches to channel 14
    // from lowering the CCK powers by 2 each time.
    ULONG& rateWord = pAd->Chip.EepromSettings.TxPwrPerRate[TX_PWR_20M_24G][0];
    if (pAd->Radio.CurrentBandwidth == 0 && channel == LAST_2G_CHANNEL) {
        rateWord = ReducedCckWord(pAd->NewGen.E1A4RefPerRateWord);
        // Written as a whole value here, while the other branch changes a single bit of the same
        // register and so has to read it first.
        QXUSBWriteBBPRegister(pAd, BBP_R4_BW_CTRL, BBP_R4_CH14_CCK);
        QXUSBWriteBBPRegister(pAd, BBP_R178_CCK_FILTER, BBP_R178_CH14);
    } else {
        UCHAR r4 = 0;
        QXUSBReadBBPRegister(pAd, BBP_R4_BW_CTRL, &r4);
        QXUSBWriteBBPRegister(pAd, BBP_R4_BW_CTRL, UCHAR(r4 & ~BBP_R4_JAPAN_FILTER));
        QXUSBWriteBBPRegister(pAd, BBP_R178_CCK_FILTER, BBP_R178_NORMAL);
        rateWord = pAd->NewGen.E1A4RefPerRateWord;
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PWR_CFG_0, rateWord);
    // Runs after the plain per-rate word has been written, so that write cannot undo the SKU
    // limits it applies.
    if (singleSku) UpdateSkuRatePwr(pAd, channel, pAd->Radio.CurrentBandwidth, skuMinimum);
    // The next switch reads this to choose its receive bias, so it must not change before the bias
    // above is computed.
    pAd->Radio.TunedChannel.Write(channel);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "E1A4 switched to channel %u", channel);
}

// Loads the four PLL registers R17 to R20 from the table row of the channel. The search goes on
// after a match, so with duplicate rows the last would stand; a channel without a row leaves the
// synthesiser as it was.
void SetRfChFreqParametersE1A4(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsE1A4(pAd)) return;
    for (const RfChFreqRowE1A4& row : RfChFreqTableE1A4) {
        if (row.Channel != channel) continue;
        WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R17_PLL_E1A4, row.R17);
        WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R17_PLL_E1A4 + 1, row.R18);
        WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R17_PLL_E1A4 + 2, row.R19);
        WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R17_PLL_E1A4 + 3, row.R20);
    }
}

// Both registers get their calibration values first, and the start bit is then added to R4 as read
// back. Setting it in the last write means the calibration begins with R5 already in place.
void EnableVcoCalibrationE1A4(QXMPAdapter* pAd) {
    if (!IsE1A4(pAd)) return;
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R4_VCO_CAL_E1A4, VCO_CAL_R4);
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R5_VCO_CAL_E1A4, VCO_CAL_R5);
    UCHAR r4 = 0;
    ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R4_VCO_CAL_E1A4, &r4);
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R4_VCO_CAL_E1A4, UCHAR(r4 | RF_R4_VCO_CAL_START));
}

void SetRfFilterAfcCtrlE1A4(QXMPAdapter* pAd, UCHAR bandwidth) {
    // The table has one byte per entry, so sizeof equals the entry count and bandwidths 0 and 1
    // pass; any larger value would index past the end.
    if (!IsE1A4(pAd) || bandwidth >= sizeof(FILTER_BW_R8)) return;
    WriteRfRegExt(pAd, RF_BANK_5, RF_R8_FILTER_BW_E1A4, FILTER_BW_R8[bandwidth]);
    // The filter width is set before its calibration runs. The bandwidth goes into bits 8-15 of
    // the parameter, so 40 MHz gives 0x00010101.
    PerformBWCalibrationJx4x(pAd, BW_CAL_PARAMETER_BASE | ULONG(bandwidth) << 8);
}
