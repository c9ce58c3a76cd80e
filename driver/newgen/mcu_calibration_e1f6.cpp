/*
 * Turns each calibration request into an MCU command and waits for its done bit. Most requests go
 * through one helper that checks the chip class and builds a two-word payload; the public
 * functions only choose the id and work out the parameter. TSSI compensation and TX shaping build
 * their own payloads, since one needs a third word and a shorter limit and the other has no answer
 * to wait for.
 */
#include "driver/newgen/mcu_calibration_e1f6.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/newgen/mcu_calibration_wait.h"
#include "driver/usb/mcu.h"

namespace {

// Every awaited member is tagged with its id; the answer sets done bit id - 1.
ULONG DoneBitOf(ULONG id) { return id - 1; }

// The id serves as first payload word, as tag and as source of the done bit: id 13 waits on bit
// 12. An id of 0 must not be passed, as id - 1 would wrap.
void CalibrateE1F6(QXMPAdapter* pAd, ULONG id, ULONG parameter) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const ULONG payload[2] = {id, parameter};
    McuCalibrationAwaited(pAd, UCHAR(id), DoneBitOf(id), payload, sizeof(payload), E1F6_CAL_POLLS);
}

}  // namespace

void PerformRCalibrationE1F6(QXMPAdapter* pAd) {
    if (pAd->NewGen.Cfg.ManualCalibrationEnable == 0) return;
    CalibrateE1F6(pAd, CAL_ID_R, 0);
}

void PerformTempSensorCalibrationE1F6(QXMPAdapter* pAd) { CalibrateE1F6(pAd, CAL_ID_TEMP_SENSOR, 0); }

void PerformRxDCOCCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel) { CalibrateE1F6(pAd, CAL_ID_RXDCOC, channel); }

void PerformRCCalibrationE1F6(QXMPAdapter* pAd, UCHAR mode) { CalibrateE1F6(pAd, CAL_ID_RC, mode); }

void PerformLCCalibrationE1F6(QXMPAdapter* pAd) {
    const bool edccaHolds = pAd->TxPower.Cfg.EdccaEnable != 0 && pAd->TxPower.Cfg.EdccaPaStopped == 1;
    // The conditional operator binds more loosely than ||, so either condition alone gives
    // parameter 1.
    CalibrateE1F6(pAd, CAL_ID_LC, pAd->NewGen.Cfg.E1F6LinkActive == 0 || edccaHolds ? 1 : 0);
}

void PerformLOFTCalibrationE1F6(QXMPAdapter* pAd, UCHAR band) { CalibrateE1F6(pAd, CAL_ID_LOFT, band); }

void PerformTXIQCalibrationE1F6(QXMPAdapter* pAd, UCHAR band) { CalibrateE1F6(pAd, CAL_ID_TXIQ, band); }

void PerformTSSICalibrationE1F6(QXMPAdapter* pAd, UCHAR low, UCHAR high) {
    CalibrateE1F6(pAd, CAL_ID_TSSI, ULONG(high) * 256 + low);
}

void PerformTSSICompensationE1F6(QXMPAdapter* pAd, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e, UCHAR f) {
    // This path bypasses CalibrateE1F6, so it has to make the chip check itself.
    if (!IS_E1F6_CLASS_CHIP(pAd) || pAd->TxPower.Cfg.TssiCompEnable == 0) return;
    // The first pair puts a in the high byte: a = 1, b = 2 gives 258. The third word starts with c
    // in its lowest byte.
    const ULONG payload[3] = {CAL_ID_TSSI_COMP, ULONG(a) * 256 + b,
                              ULONG(c) | ULONG(d) << 8 | ULONG(e) << 16 | ULONG(f) << 24};
    McuCalibrationAwaited(pAd, UCHAR(CAL_ID_TSSI_COMP), DoneBitOf(CAL_ID_TSSI_COMP), payload, sizeof(payload),
                          E1F6_TSSI_COMP_POLLS);
}

void PerformDPDCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel) { CalibrateE1F6(pAd, CAL_ID_DPD, channel); }

void PerformRXIQCFIE1F6(QXMPAdapter* pAd, UCHAR band) { CalibrateE1F6(pAd, CAL_ID_RXIQC_FI, band); }

void PerformRXIQCFDE1F6(QXMPAdapter* pAd) { CalibrateE1F6(pAd, CAL_ID_RXIQC_FD, 0); }

void PerformTXSHAPINGE1F6(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const ULONG payload[2] = {CAL_ID_TX_SHAPING, 0};
    // The send is given a wait of 0 because the stalls below supply the whole delay.
    TxPktCmd(pAd, MCU_CMD_CALIBRATION, MCU_TAG_NONE, payload, sizeof(payload), 0);
    for (ULONG i = 0; i < E1F6_TX_SHAPING_STALLS; ++i) QXMPusecStallTxShaping(MCU_DONE_POLL_US);
}
