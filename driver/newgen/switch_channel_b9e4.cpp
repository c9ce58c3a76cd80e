// The two channel switches of E1B3/E1D9 and the steps they share.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/cond_tables_b9e4.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/post_bb_init.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/newgen/switch_channel_b9e4.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/per_rate_power.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

// Bytes of the switch-channel parameter block (MCU command 30).
enum SwitchBlockByte : ULONG {
    SWITCH_BYTE_CHANNEL = 0,
    SWITCH_BYTE_SCAN = 1,
    SWITCH_BYTE_CONFIGURED_CHANNEL = 2,
    SWITCH_BYTE_BANDWIDTH = 3,
    SWITCH_BYTE_CHANNEL_POWER = 4,
    SWITCH_BYTE_PA_CONFIG = 5,
    SWITCH_BYTE_PHY_MODE = 6,
    SWITCH_BYTE_TEMPERATURE = 7,
    SWITCH_BYTE_LNA_GAIN = 8,
    SWITCH_BYTE_LNA_5G_LOW = 9,       // 9-11: LnaGain[1..3]
    SWITCH_BYTE_XO_TRIM = 12,
    SWITCH_BYTE_FLAGS = 13,
};
constexpr UCHAR SWITCH_FLAG_JAPAN_FILTER = 0x01;
constexpr UCHAR SWITCH_FLAG_RX_AGC_TUNING = 0x02;
constexpr UCHAR SWITCH_FLAG_INTERNAL_ALC = 0x08;
// Each poll is one register read with no added delay, so the time allowed is that of ten USB
// transfers.
constexpr ULONG FW_SWITCH_DONE_POLLS = 10;
constexpr UCHAR TEMPERATURE_SWITCH_FLAG = 1;  // the temperature rows as a channel switch applies them

bool IsJx4x(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X; }

UCHAR BandIndex(UCHAR channel) { return channel <= LAST_2G_CHANNEL ? 0 : 1; }

// The power byte of the last channel-list entry of the channel; 0 when there is none.
UCHAR ChannelListPower(QXMPAdapter* pAd, UCHAR channel) {
    UCHAR power = 0;
    for (const ChannelPowerEntry& entry : pAd->Chip.EepromSettings.ChannelList) {
        if (entry.Channel == channel) power = UCHAR(entry.Power);
    }
    return power;
}

// The channel-14 filter follows the channel; TRUE when its state changed.
bool UpdateJapanFilterFlag(QXMPAdapter* pAd, UCHAR channel) {
    // A reference, so the assignments below update the adapter's state. SwitchChannelB9E4 uses the
    // result to load coefficients only on a change; the firmware switch ignores it and sends the
    // state as a flag.
    UCHAR& active = pAd->Radio.JapanTxFilterActive;
    if (active == 0 && channel == LAST_2G_CHANNEL) {
        active = 1;
        return true;
    }
    if (active == 1 && channel != LAST_2G_CHANNEL) {
        active = 0;
        return true;
    }
    return false;
}

// Both switches call this near their end. Without the TSSI block, or with RfOverrideValid other
// than 1, the two trim registers keep what the earlier steps left in them.
void ApplyBandRfTrims(QXMPAdapter* pAd, UCHAR channel) {
    const E1xxTssiBlock* tssi = pAd->Lifecycle.E1xxTssi;
    if (tssi == nullptr || tssi->RfOverrideValid != 1) return;
    const bool on2G = BandIndex(channel) == 0;
    WriteRfRegExt(pAd, RF_BANK_5, RF_R44_BAND_TRIM, on2G ? tssi->Rf2GBank5Reg2C : tssi->Rf5GBank5Reg2C);
    WriteRfRegExt(pAd, RF_BANK_FILTER, RF_R72_BAND_TRIM, on2G ? tssi->Rf2GBank7Reg48 : tssi->Rf5GBank7Reg48);
}

// Firmware-switch done bit (Ext1 0x230 bit 31): written back cleared when found set.
bool ClearSwitchDoneIfSet(QXMPAdapter* pAd) {
    ULONG value = 0;
    const NTSTATUS status = QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, &value);
    // A failed read counts as not done, so the polling loop simply tries again.
    if (!NT_SUCCESS(status) || (value & EXT1_FW_SWITCH_DONE) == 0) return false;
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, value & ~EXT1_FW_SWITCH_DONE);
    return true;
}

}  // namespace

// The group ends come from the EEPROM settings and are inclusive, and the tests expect them in
// ascending order. With ends 64 and 128, channel 64 takes gains[1], channel 100 gains[2] and
// channel 149 gains[3].
UCHAR LnaGainJx4xOf(QXMPAdapter* pAd, UCHAR channel) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const UCHAR* gains = &ee.RssiLnaCopy[RSSI_LNA_COPY_LNA_GAIN];
    if (channel <= LAST_2G_CHANNEL) return gains[0];
    if (channel <= ee.LnaGainGroupEnd[0]) return gains[1];
    if (channel <= ee.LnaGainGroupEnd[1]) return gains[2];
    return gains[3];
}

// The order matters: band, PA and RF set-up come first, the synthesiser is programmed before the
// VCO calibration that has to lock on the new frequency, and the DC-offset calibration closes the
// sequence on the tuned channel. TunedChannel changes only near the end, so until then it still
// names the previous channel.
void SwitchChannelB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR) {
    if (!IsJx4x(pAd)) return;
    UpdateBbBasedOnTemperatureE1D9(pAd, TEMPERATURE_SWITCH_FLAG, channel);
    SelectBandB9E4(pAd, channel);
    SelectPAB9E4(pAd, channel);
    SetAntModeE1D9E2(pAd, channel);
    RfStaticCfgCtrlB9E4(pAd, channel);
    SetRfFilterAfcCtrlB9E4(pAd, pAd->Radio.CurrentBandwidth, channel);
    PerformIQCompensationB9E4(pAd, channel);
    UpdateRfRegistersB9E4(pAd, channel);
    UpdateBbRegistersB9E4(pAd, channel);
    UpdateMacRegistersB9E4(pAd, channel);
    SetGlrtB9E4(pAd, channel, 1);
    TxRxIQCalibrationE1D9E2(pAd, channel, 0);
    TxRxIQCalibrationE1D9E2(pAd, channel, 1);
    SetRfChFreqParametersB9E4(pAd, channel);
    UpdateFrequencyOffsetB9E4(pAd);
    // The coefficients are reloaded only when channel 14 is entered or left; a switch between two
    // other channels skips the transfers.
    if (UpdateJapanFilterFlag(pAd, channel)) BbSetJapanTxFilterCoefficients(pAd, pAd->Radio.JapanTxFilterActive);
    // With tuning enabled this returns the gain to the row's default, so a gain adjusted to the
    // signal on the former channel does not carry over.
    BbUpdateRxAgcVgaForLongDistance(pAd);
    // With the internal ALC on, neither the per-channel nor the per-rate power is written by the
    // driver.
    if (pAd->TxPower.Cfg.InternalTxAlcEnable != 1) {
        SetPerChannelTxPowerE1xx(pAd, channel);
        SetPerRateTxPowerB9E4(pAd, channel);
    }
    EnableVcoCalibrationB9E4(pAd, channel);
    pAd->Radio.TunedChannel.Write(channel);
    ApplyBandRfTrims(pAd, channel);
    EnableFullDcocB9E4(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "switched to channel %u", channel);
}

// Fills the parameter block, hands the switch to the firmware, waits briefly for its done bit,
// then brings the driver's gain row, powers and trims in line with the new channel.
void SwitchChannelB9E4_FW(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning) {
    if (!IsJx4x(pAd)) return;
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    // Zero-filled, so the bytes after the flags go out as 0.
    UCHAR block[MCU_SWITCH_CHANNEL_BLOCK_SIZE] = {};
    block[SWITCH_BYTE_CHANNEL] = channel;
    block[SWITCH_BYTE_SCAN] = scanning;
    // The configured channel, not the target: the two differ while a scan visits other channels.
    block[SWITCH_BYTE_CONFIGURED_CHANNEL] = pAd->Sta.Cfg.Channel.Read();
    block[SWITCH_BYTE_BANDWIDTH] = pAd->Radio.CurrentBandwidth;
    block[SWITCH_BYTE_CHANNEL_POWER] = ChannelListPower(pAd, channel);
    block[SWITCH_BYTE_PA_CONFIG] = UCHAR(ee.E1xxPaConfig);
    block[SWITCH_BYTE_PHY_MODE] = pAd->Sta.Cfg.PhyMode;
    block[SWITCH_BYTE_TEMPERATURE] = UCHAR(pAd->TxPower.Cfg.TemperatureStateJx4x);
    block[SWITCH_BYTE_LNA_GAIN] = LnaGainJx4xOf(pAd, channel);
    // Fills bytes 9-11 from LnaGain[1] to LnaGain[3], whatever the target channel; byte 8 above
    // holds the one gain that applies to it.
    for (ULONG i = 0; i < 3; ++i) block[SWITCH_BYTE_LNA_5G_LOW + i] = ee.LnaGain[1 + i];

    // Must run before the flags are built, because JapanTxFilterActive is read for them a few
    // lines down.
    UpdateJapanFilterFlag(pAd, channel);  // the firmware applies the filter
    block[SWITCH_BYTE_XO_TRIM] = XoTrimInUse(pAd);
    UCHAR flags = 0;
    if (pAd->Radio.JapanTxFilterActive == 1) flags |= SWITCH_FLAG_JAPAN_FILTER;
    if (pAd->NewGen.RxAgcVga.Enabled == 1) flags |= SWITCH_FLAG_RX_AGC_TUNING;
    if (pAd->TxPower.Cfg.InternalTxAlcEnable == 1) flags |= SWITCH_FLAG_INTERNAL_ALC;
    // On channel 14 with AGC tuning enabled and the internal ALC off, the byte is 0x01 | 0x02 =
    // 0x03.
    block[SWITCH_BYTE_FLAGS] = flags;

    // Removes a done bit left from an earlier switch; otherwise the first poll after the command
    // would take it for the answer to this one.
    ClearSwitchDoneIfSet(pAd);
    SendSwitchChannelOperationCMDToVorn(pAd, block);
    bool done = false;
    for (ULONG polls = 0; polls < FW_SWITCH_DONE_POLLS && !done; ++polls) done = ClearSwitchDoneIfSet(pAd);
    // A missing confirmation is only logged. The steps below still run and TunedChannel still
    // takes the new channel.
    if (!done) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "firmware switch to channel %u not confirmed", channel);

    ULONG agc = 0;
    QXUSBReadMACRegister(pAd, BB_REG_AGC_WORD, &agc);
    // The gain now in the hardware becomes both row gains, so later adjustments start from it and
    // not from the former channel's. An AGC word of 0x18303CF8 gives 0x3C, or 60. With no row
    // chosen the value is dropped.
    if (RxAgcVgaGainRow* row = pAd->NewGen.RxAgcVga.Row) {
        row->StrongBaseGain = UCHAR((agc >> BB_AGC_VGA_SHIFT) & BB_AGC_VGA_MASK);
        row->DefaultGain = UCHAR((agc >> BB_AGC_VGA_SHIFT) & BB_AGC_VGA_MASK);
    }
    UpdateBbBasedOnTemperatureE1D9(pAd, TEMPERATURE_SWITCH_FLAG, channel);
    // The per-rate power alone is written here, since the channel's power already went to the
    // firmware in the block.
    if (pAd->TxPower.Cfg.InternalTxAlcEnable != 1) SetPerRateTxPowerB9E4(pAd, channel);
    pAd->Radio.TunedChannel.Write(channel);
    ApplyBandRfTrims(pAd, channel);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "firmware switched to channel %u", channel);
}
