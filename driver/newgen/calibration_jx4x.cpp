/*
 * Turns each calibration request into one MCU command or, for receive DC offset on E1A4, into a
 * register procedure. An entry point first checks chip and device presence, then picks its row of
 * the form table and a parameter, and SendCalibration decides from the row, the chip group and
 * CalWaitForDone whether to poll for completion or to sleep a fixed time. No outcome is passed
 * back, so a timeout looks the same to the caller as success.
 */
#include "driver/newgen/calibration_jx4x.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/mcu_calibration_wait.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

// On which chips a calibration is awaited when CalWaitForDone is 1.
enum class AwaitOn : UCHAR { NEVER, JX4X_ONLY, ANY_CHIP };

// One row of the family: the tag and done bit of the awaited form, and the fixed delay of the
// untagged one.
struct Jx4xCalForm {
    UCHAR tag;
    ULONG doneBit;
    AwaitOn await;
    // Microseconds handed to TxPktCmd on the untagged path; the awaited path ignores it.
    ULONG delayUs;
};

// No fixed delay here, because PerformRCalibrationJx4x does its own waiting by watching an RF
// register.
constexpr Jx4xCalForm R_CAL = {3, 1, AwaitOn::JX4X_ONLY, 0};
constexpr Jx4xCalForm RXDCOC_CAL = {5, 3, AwaitOn::JX4X_ONLY, 1010};
constexpr Jx4xCalForm LC_TANK_CAL = {6, 4, AwaitOn::ANY_CHIP, 8950};
constexpr Jx4xCalForm LOFT_CAL = {7, 5, AwaitOn::JX4X_ONLY, 61010};
constexpr Jx4xCalForm TXIQ_CAL = {8, 6, AwaitOn::JX4X_ONLY, 71280};
constexpr Jx4xCalForm OTHER_IQ_CAL = {10, 8, AwaitOn::JX4X_ONLY, 7030};
constexpr Jx4xCalForm TX_GROUP_DELAY_CAL = {9, 7, AwaitOn::ANY_CHIP, 14060};
constexpr Jx4xCalForm OTHER_GROUP_DELAY_CAL = {11, 9, AwaitOn::ANY_CHIP, 14060};
// Rows marked NEVER take the untagged path whatever CalWaitForDone holds, so their zero tag and
// done bit are not used.
constexpr Jx4xCalForm TXDCOC_CAL = {0, 0, AwaitOn::NEVER, 100};
constexpr Jx4xCalForm BW_CAL = {0, 0, AwaitOn::NEVER, 1000};
constexpr Jx4xCalForm DPD_CAL = {0, 0, AwaitOn::NEVER, 3070};

// The R check: the RF register that reflects the result, read up to ten times 100 us apart.
constexpr UCHAR R_CAL_RF_BANK = 0;
constexpr UCHAR R_CAL_RF_REG_E1A4 = 7;
constexpr UCHAR R_CAL_RF_REG_JX4X = 14;
constexpr ULONG R_CAL_CHECKS = 10;
constexpr ULONG R_CAL_CHECK_US = 100;

// The E1A4 receive DC-offset procedure through the indirect baseband pair R158 (index) and
// R159 (data).
constexpr UCHAR BBP_R158_INDEX = 158;
constexpr UCHAR BBP_R159_DATA = 159;
constexpr ULONG SYS_CTRL_RX_ONLY = 0x8;
constexpr ULONG DCOC_POLLS_E1A4 = 10;
constexpr ULONG DCOC_POLL_US_E1A4 = 300;
constexpr UCHAR DCOC_DONE_E1A4 = 0x0C;

constexpr UCHAR LC_PARAM_2G = 0;
constexpr UCHAR LC_PARAM_5G_HIGH_PA = 1;   // PaConfig above 2
constexpr UCHAR LC_PARAM_5G = 2;
constexpr USHORT LC_HIGH_PA_CONFIG = 2;

bool Present(QXMPAdapter* pAd) { return !QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST); }
bool IsE1A4(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4; }
bool IsJx4x(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X; }
bool IsE1A4OrJx4x(QXMPAdapter* pAd) { return IsE1A4(pAd) || IsJx4x(pAd); }

ULONG BandParameter(UCHAR band) { return band == 1 ? 1 : 0; }

// Awaiting needs both CalWaitForDone equal to 1 and a row that allows this chip. With it set,
// LOFT_CAL on the JX4X group goes out with tag 7 and done bit 5; on E1A4 the same row is
// JX4X_ONLY, so it goes untagged with 61010 us of delay. LC_TANK_CAL would be awaited on both.
void SendCalibration(QXMPAdapter* pAd, const Jx4xCalForm& form, ULONG id, ULONG parameter) {
    const ULONG payload[2] = {id, parameter};
    const bool awaited = pAd->Usb.Mcu.CalWaitForDone.Read() == 1 &&
                         (form.await == AwaitOn::ANY_CHIP || (form.await == AwaitOn::JX4X_ONLY && IsJx4x(pAd)));
    if (awaited)
        McuCalibrationAwaited(pAd, form.tag, form.doneBit, payload, sizeof(payload), JX4X_CAL_POLLS);
    else
        TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload), form.delayUs);
}

// Leaves MAC_REG_SYS_CTRL at 0, so the caller has to save the register before and restore it
// after. The polling lasts at most 10 times 300 us, 3 ms plus the register transfers, and the
// closing writes run whether or not the done value was seen.
void RxDcocE1A4(QXMPAdapter* pAd) {
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_RX_ONLY);
    QXUSBWriteBBPRegister(pAd, BBP_R158_INDEX, 0x8D);
    QXUSBWriteBBPRegister(pAd, BBP_R159_DATA, 0xFC);
    QXUSBWriteBBPRegister(pAd, BBP_R158_INDEX, 0x8C);
    QXUSBWriteBBPRegister(pAd, BBP_R159_DATA, 0x4C);
    for (ULONG poll = 0; poll < DCOC_POLLS_E1A4; ++poll) {
        QXMPusecDelay(DCOC_POLL_US_E1A4);
        // R159 gives access to whatever entry R158 selects, so the index is written again ahead of
        // each read.
        QXUSBWriteBBPRegister(pAd, BBP_R158_INDEX, 0x8C);
        // Starts from 0 in each round, so a read that stores nothing cannot be taken for the done
        // value.
        UCHAR value = 0;
        QXUSBReadBBPRegister(pAd, BBP_R159_DATA, &value);
        if (value == DCOC_DONE_E1A4) break;
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, 0);
    QXUSBWriteBBPRegister(pAd, BBP_R158_INDEX, 0x8D);
    QXUSBWriteBBPRegister(pAd, BBP_R159_DATA, 0xE0);
}

}  // namespace

void PerformRCalibrationJx4x(QXMPAdapter* pAd) {
    if (!IsE1A4OrJx4x(pAd) || !Present(pAd)) return;
    const UCHAR reg = IsE1A4(pAd) ? R_CAL_RF_REG_E1A4 : R_CAL_RF_REG_JX4X;
    // Has to be read before the command is sent; afterwards the register might already show the
    // new result and no change would be noticed.
    UCHAR before = 0;
    ReadRfRegExt(pAd, R_CAL_RF_BANK, reg, &before);
    SendCalibration(pAd, R_CAL, JX4X_CAL_R, 0);
    // A result equal to the old value cannot be told from no result, so that case runs through all
    // ten checks, about 1 ms, and then returns in the same way.
    for (ULONG check = 0; check < R_CAL_CHECKS; ++check) {
        QXMPusecDelay(R_CAL_CHECK_US);
        // Seeded with the old value so that a read that stores nothing counts as unchanged.
        UCHAR now = before;
        ReadRfRegExt(pAd, R_CAL_RF_BANK, reg, &now);
        if (now != before) return;
    }
}

void PerformRxDCOCCalibrationJx4x(QXMPAdapter* pAd, UCHAR band) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive DC-offset calibration, band %u", band);
    ULONG sysCtrl = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_SYS_CTRL, &sysCtrl);
    if (IsE1A4(pAd))
        RxDcocE1A4(pAd);
    else if (IsJx4x(pAd))
        SendCalibration(pAd, RXDCOC_CAL, JX4X_CAL_RXDCOC, BandParameter(band));
    // Needed above all after RxDcocE1A4, which ends with this register at 0.
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, sysCtrl);
}

void PerformLCTankCalibrationJx4x(QXMPAdapter* pAd) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    ULONG parameter = LC_PARAM_2G;
    // The band comes from the tuned channel and not from an argument, so the channel must be set
    // first. Channel 36 with PaConfig 3 sends 1, with PaConfig 2 it sends 2, and channel 6 sends 0
    // whatever PaConfig is.
    if (pAd->Radio.TunedChannel.Read() > LAST_2G_CHANNEL)
        parameter = pAd->Chip.EepromSettings.E1xxPaConfig > LC_HIGH_PA_CONFIG ? LC_PARAM_5G_HIGH_PA : LC_PARAM_5G;
    SendCalibration(pAd, LC_TANK_CAL, JX4X_CAL_LC, parameter);
}

void PerformLOFTCalibrationJx4x(QXMPAdapter* pAd, UCHAR band) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    SendCalibration(pAd, LOFT_CAL, JX4X_CAL_LOFT, BandParameter(band));
}

void PerformIQCalibrationJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    // Suppresses the receive step only; a TX IQ request on the same chip still goes out with this
    // option set.
    if (id == JX4X_CAL_RXIQ && IsE1A4(pAd) && (pAd->NewGen.Cfg.E1A4CalOptions & E1A4_CAL_OPTION_NO_RXIQ) != 0) return;
    SendCalibration(pAd, id == JX4X_CAL_TXIQ ? TXIQ_CAL : OTHER_IQ_CAL, id, BandParameter(band));
}

void PerformGroupDelayJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    // The two rows share the 14060 us delay and differ in tag and done bit, so the id must pick
    // the right row for the awaited form to watch the right bit.
    SendCalibration(pAd, id == JX4X_CAL_TX_GROUP_DELAY ? TX_GROUP_DELAY_CAL : OTHER_GROUP_DELAY_CAL, id,
                    BandParameter(band));
}

void PerformTXDCOCCalibrationJx4x(QXMPAdapter* pAd, ULONG id) {
    if (!IsE1A4OrJx4x(pAd) || !Present(pAd)) return;
    SendCalibration(pAd, TXDCOC_CAL, id, 0);
}

void PerformBWCalibrationJx4x(QXMPAdapter* pAd, ULONG parameter) {
    if (!IsE1A4(pAd) || !Present(pAd)) return;
    SendCalibration(pAd, BW_CAL, JX4X_CAL_BW, parameter);
}

// The parameter is a signed delta carried in a ULONG: -5 travels as 0xFFFFFFFB, and the cast in
// the trace shows it as -5 again. The skip option is looked at on E1A4 alone.
void DPDCalibrationE1A4(QXMPAdapter* pAd, ULONG parameter) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    if (IsE1A4(pAd) && (pAd->NewGen.Cfg.E1A4CalOptions & E1A4_CAL_OPTION_NO_DPD) != 0) return;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "DPD calibration, parameter %d", static_cast<LONG>(parameter));
    SendCalibration(pAd, DPD_CAL, JX4X_CAL_DPD, parameter);
}

void PerformFunctionSet(QXMPAdapter* pAd, ULONG function) {
    if (!IS_E1XX_CHIP(pAd) || !Present(pAd)) return;
    const ULONG payload[2] = {function, 1};
    TxPktCmd(pAd, MCU_CMD_FUNCTION_SELECT, MCU_TAG_NONE, payload, sizeof(payload), 0);
}
