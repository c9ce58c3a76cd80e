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

void ReadTxPowerCfgB9E4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "Jx4x transmit powers not read yet");
}

void ReadTxPowerPerRateE1A4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 per-rate powers not read yet");
}

void PerformPowerUpCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "power-up calibration not built yet"); }

void PowerOnFullCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "power-on calibration not built yet"); }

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

void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern) {
    constexpr ULONG PATTERN_NONE = 0xFF;
    if (pattern == PATTERN_NONE || !IS_E1XX_CHIP(pAd) || ReadShared(pAd->Wps.Ctl.WscLedCmdHold)) return;
    const ULONG payload[2] = {ledIndex, pattern};
    TxPktCmd(pAd, MCU_CMD_LED, MCU_TAG_NONE, payload, sizeof(payload), LED_CMD_DELAY_US);

    ULONG holdMs = 0;
    if (pattern == 1 && ledState == 18) holdMs = 1000;
    else if (pattern == 5 && ledState == 17) holdMs = 120000;
    else if (pattern == 18) holdMs = 6000;
    if (holdMs != 0) {
        WriteShared(pAd->Wps.Ctl.WscLedCmdHold, 1);
        QXMPSetTimer(pAd, &pAd->Wps.Ctl.WscSkipTurnOffLedTimer, holdMs);
    }
}

void PerformTXSHAPINGE1F6(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "transmit-shaping calibration not built yet");
}

// ---- Steps of the E1B3/E1D9 and E1A4 channel switches ----
namespace {

constexpr ULONG BW_CAL_WAIT_US = 1000;

}  // namespace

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
    if (pAd->Radio.TunedChannel > LAST_2G_CHANNEL)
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
