#include "driver/pending/newgen.h"

#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

void PerformFunctionSet(QXMPAdapter* pAd, ULONG function) {
    const ULONG payload[2] = {function, 1};
    TxPktCmd(pAd, MCU_CMD_FUNCTION_SELECT, MCU_TAG_NONE, payload, sizeof(payload), 0);
}

namespace {

constexpr ULONG E1F6_CAL_POLLS = 3000;

void CalibrateE1F6(QXMPAdapter* pAd, ULONG id, ULONG parameter) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const ULONG payload[2] = {id, parameter};
    // An id beyond the tag field goes untagged: nothing to wait for.
    const UCHAR tag = id <= MCU_TAG_MAX ? static_cast<UCHAR>(id) : MCU_TAG_NONE;
    McuSendCmdWaitDone(pAd, MCU_CMD_CALIBRATION, tag, payload, sizeof(payload), E1F6_CAL_POLLS);
}

}  // namespace

void PerformRxDCOCCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel) { CalibrateE1F6(pAd, CAL_ID_RXDCOC, channel); }

void PerformLCCalibrationE1F6(QXMPAdapter* pAd) {
    const bool edccaHolds = pAd->TxPower.Cfg.EdccaEnable != 0 && pAd->TxPower.Cfg.EdccaPaStopped == 1;
    CalibrateE1F6(pAd, CAL_ID_LC, pAd->NewGen.Cfg.E1F6LinkActive == 0 || edccaHolds ? 1 : 0);
}

void PerformRCCalibrationE1F6(QXMPAdapter* pAd, ULONG parameter) { CalibrateE1F6(pAd, CAL_ID_RC, parameter); }
void PerformLOFTCalibrationE1F6(QXMPAdapter* pAd, UCHAR band) { CalibrateE1F6(pAd, CAL_ID_LOFT, band); }
void PerformTXIQCalibrationE1F6(QXMPAdapter* pAd, UCHAR band) { CalibrateE1F6(pAd, CAL_ID_TXIQ, band); }
void PerformTSSICalibrationE1F6(QXMPAdapter* pAd, UCHAR band, UCHAR second) {
    CalibrateE1F6(pAd, CAL_ID_TSSI, band | ULONG(second) << 16);
}
void PerformDPDCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel) { CalibrateE1F6(pAd, CAL_ID_DPD, channel); }
void PerformRXIQCFIE1F6(QXMPAdapter* pAd, UCHAR band) { CalibrateE1F6(pAd, CAL_ID_RXIQC_FI, band); }
void PerformRXIQCFDE1F6(QXMPAdapter* pAd) { CalibrateE1F6(pAd, CAL_ID_RXIQC_FD, 0); }

void EnableE1F6VHTTxBFer(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "VHT beamformer set-up not built yet"); }

void PerformRCalibrationE1F6(QXMPAdapter* pAd) {
    if (pAd->NewGen.Cfg.ManualCalibrationEnable == 0) return;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "R calibration not built yet");
}

void LinkUpCalibrationE1F6(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "link-up calibration not built yet"); }

void ReadIQCompensationConfiguraiton(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "IQ compensation settings not read yet");
}

void ReadTxPowerCfgB9E4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "Jx4x transmit powers not read yet");
}

void ReadTxPowerPerRateE1A4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 per-rate powers not read yet");
}

void BbWaitStable(QXMPAdapter* pAd) {
    if (AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1A4 || pAd->Chip.HwVersion.BbpGen == 2) return;
    UCHAR value = 0;
    for (ULONG i = 0; i < 4; ++i) {
        value = 0;
        QXUSBReadBBPRegister(pAd, 0, &value);
        if (value != 0x00 && value != 0xFF) return;
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "baseband not answering (R0 0x%02x)", value);
}

void InitFce(QXMPAdapter* pAd) {
    ULONG value = 0;
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_FCE_CTRL, &value)))
        QXUSBWriteMACRegister(pAd, MAC_REG_FCE_CTRL, value & ~FCE_CTRL_BIT4);
}

void BbSetRxAntByRxPath(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "receive path set-up not built yet"); }

void BbSetTxDacCtrlByTxPath(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "transmit DAC set-up not built yet"); }

void BbSetTxDacCtrl(QXMPAdapter*, UCHAR value) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "transmit DAC %u: not built yet", value);
}

void BbSetMldFor2Stream(QXMPAdapter*, UCHAR enable) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "two-stream detector %u: not built yet", enable);
}

void BbAdjustAdcDacDynamicCtrl(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "ADC/DAC control not built yet"); }

void PostBbInitializationJx4x(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "newer baseband set-up not built yet"); }

void PerformPowerUpCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "power-up calibration not built yet"); }

void PowerOnFullCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "power-on calibration not built yet"); }

void EnableFullDcocB9E4(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "full DC-offset calibration not built yet"); }

void SetRadioOnOffE1F6(QXMPAdapter* pAd, UCHAR on) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const ULONG payload = on == 1 ? MCU_POWER_RADIO_ON : MCU_POWER_RADIO_OFF;
    TxPktCmd(pAd, MCU_CMD_POWER, MCU_TAG_NONE, &payload, sizeof(payload), 0);
    QXMPusecDelay(E1F6_RADIO_SWITCH_WAIT_US);
}

void LoadCROperationE1F6(QXMPAdapter* pAd, UCHAR selector) {
    const ULONG payload = selector;
    TxPktCmd(pAd, MCU_CMD_LOAD_CR, MCU_TAG_NONE, &payload, sizeof(payload), 0);
}

void ShowHwBwCfgB9E4(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "bandwidth register dump not built yet"); }

void UpdateBbBasedOnTemperatureE1D9(QXMPAdapter*, UCHAR, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "temperature baseband update (channel %u) not built yet", channel);
}

void BbSetTxRxBwCtrl(QXMPAdapter*, ULONG bandwidth) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "baseband bandwidth %u not built yet", bandwidth);
}

void BbSetRxAgcWeightingBias(QXMPAdapter*, UCHAR r62, UCHAR r63, UCHAR r64) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "AGC weighting bias %u %u %u not built yet", r62, r63, r64);
}

void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern) {
    constexpr ULONG PATTERN_NONE = 0xFF;
    if (pattern == PATTERN_NONE || !IS_E1XX_CHIP(pAd) || pAd->Wps.Ctl.WscLedCmdHold.Read()) return;
    const ULONG payload[2] = {ledIndex, pattern};
    TxPktCmd(pAd, MCU_CMD_LED, MCU_TAG_NONE, payload, sizeof(payload), LED_CMD_DELAY_US);

    ULONG holdMs = 0;
    if (pattern == 1 && ledState == 18) holdMs = 1000;
    else if (pattern == 5 && ledState == 17) holdMs = 120000;
    else if (pattern == 18) holdMs = 6000;
    if (holdMs != 0) {
        pAd->Wps.Ctl.WscLedCmdHold.Write(1);
        QXMPSetTimer(pAd, &pAd->Wps.Ctl.WscSkipTurnOffLedTimer, holdMs);
    }
}

void PerformTXSHAPINGE1F6(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "transmit-shaping calibration not built yet");
}

// ---- Steps of the E1B3/E1D9 and E1A4 channel switches ----
namespace {

bool IsJx4xGroup(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X; }

constexpr USHORT MAC_REG_NEWBB_CTRL = MAC_REG_NEWBB_CTRL_JX4X;  // the newer baseband's control word
constexpr ULONG NEWBB_JAPAN_FILTER_BIT = 1u << 5;
constexpr UCHAR BBP_R4_JAPAN_FILTER_BIT = 1u << 5;
constexpr UCHAR VCO_CAL_TAG = 4;
constexpr ULONG VCO_CAL_POLLS = 3000;
constexpr ULONG VCO_CAL_WAIT_US = 2210;
constexpr ULONG BW_CAL_WAIT_US = 1000;

}  // namespace

void SetAntModeE1D9E2(QXMPAdapter*, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "antenna mode for channel %u not programmed yet", channel);
}

void TxRxIQCalibrationE1D9E2(QXMPAdapter*, UCHAR channel, UCHAR direction) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "IQ correction %u for channel %u not programmed yet", direction, channel);
}

void EnableVcoCalibrationB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsJx4xGroup(pAd)) return;
    const ULONG payload[2] = {JX4X_CAL_VCO, channel};
    if (pAd->Usb.Mcu.CalWaitForDone.Read() == 1) {
        McuSendCmdWaitDone(pAd, MCU_CMD_CALIBRATION, VCO_CAL_TAG, payload, sizeof(payload), VCO_CAL_POLLS);
        return;
    }
    TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload), VCO_CAL_WAIT_US);
}

void UpdateRfRegistersB9E4(QXMPAdapter*, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "RF table rows not written yet"); }
void UpdateBbRegistersB9E4(QXMPAdapter*, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "baseband table rows not written yet"); }
void UpdateMacRegistersB9E4(QXMPAdapter*, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "MAC table rows not written yet"); }
void SetGlrtB9E4(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "detector table rows not written yet"); }

void BbSetJapanTxFilterCoefficients(QXMPAdapter* pAd, UCHAR on) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "channel-14 transmit filter %u", on);
    if (pAd->Chip.HwVersion.BbpGen == 2 && CHIP_ID_OF(pAd) != CHIP_ID_E1A4) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_NEWBB_CTRL, &value);
        value = on == 1 ? (value | NEWBB_JAPAN_FILTER_BIT) : (value & ~NEWBB_JAPAN_FILTER_BIT);
        QXUSBWriteMACRegister(pAd, MAC_REG_NEWBB_CTRL, value);
        return;
    }
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, BBP_R4, &value);
    value = on == 1 ? UCHAR(value | BBP_R4_JAPAN_FILTER_BIT) : UCHAR(value & ~BBP_R4_JAPAN_FILTER_BIT);
    QXUSBWriteBBPRegister(pAd, BBP_R4, value);
}

void SetPerChannelTxPowerE1xx(QXMPAdapter* pAd, UCHAR channel) {
    if (!IS_E1XX_CHIP(pAd)) return;
    for (const ChannelPowerEntry& entry : pAd->Chip.EepromSettings.ChannelList) {
        if (entry.Channel != channel) continue;
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_GAIN_CFG, &value);
        const ULONG keep = CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? 0xFFFFC0C0 : 0xFFFFFFC0;
        value = (value & keep) | (UCHAR(entry.Power) & 0x3F);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_GAIN_CFG, value);
        return;
    }
}

void SetPerRateTxPowerB9E4(QXMPAdapter*, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "per-rate powers for channel %u not programmed yet", channel);
}

void PerformBWCalibrationJx4x(QXMPAdapter* pAd, ULONG parameter) {
    if (CHIP_ID_OF(pAd) != CHIP_ID_E1A4 || QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return;
    const ULONG payload[2] = {JX4X_CAL_BW, parameter};
    TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload), BW_CAL_WAIT_US);
}

void LinkUpFullCalibration(QXMPAdapter*, ULONG parameter) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "full calibration (%u) not built yet", parameter);
}

void DPDCalibrationE1A4(QXMPAdapter*, ULONG temperature) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "DPD calibration (%d) not built yet", static_cast<LONG>(temperature));
}

void PerformRxDCOCCalibrationJx4x(QXMPAdapter*, ULONG parameter) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive DC-offset calibration (%u) not built yet", parameter);
}

namespace {

constexpr ULONG LC_TANK_CAL_WAIT_US = 8950;
constexpr ULONG LOFT_CAL_WAIT_US = 61010;
constexpr ULONG IQ_TX_CAL_WAIT_US = 71280;
constexpr ULONG IQ_OTHER_CAL_WAIT_US = 7030;
constexpr ULONG GROUP_DELAY_CAL_WAIT_US = 14060;

void Jx4xCalibration(QXMPAdapter* pAd, ULONG id, ULONG parameter, ULONG waitUs) {
    if (!IS_E1XX_CHIP(pAd) || QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return;
    const ULONG payload[2] = {id, parameter};
    TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload), waitUs);
}

}  // namespace

void PerformLCTankCalibrationJx4x(QXMPAdapter* pAd) {
    ULONG parameter = 0;
    if (pAd->Radio.TunedChannel.Read() > LAST_2G_CHANNEL)
        parameter = pAd->Chip.EepromSettings.E1xxPaConfig > 2 ? 1 : 2;
    Jx4xCalibration(pAd, JX4X_CAL_LC_TANK, parameter, LC_TANK_CAL_WAIT_US);
}

void PerformLOFTCalibrationJx4x(QXMPAdapter* pAd, UCHAR band) {
    Jx4xCalibration(pAd, JX4X_CAL_LOFT, band, LOFT_CAL_WAIT_US);
}

void PerformIQCalibrationJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band) {
    Jx4xCalibration(pAd, id, band, id == JX4X_CAL_IQ_TX ? IQ_TX_CAL_WAIT_US : IQ_OTHER_CAL_WAIT_US);
}

void PerformGroupDelayJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band) {
    Jx4xCalibration(pAd, id, band, GROUP_DELAY_CAL_WAIT_US);
}
