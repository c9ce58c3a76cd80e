/*
 * Turns the chip's temperature reading into register changes on a slow periodic tick.
 * AsicAdjustTxPowerE1A4 refreshes CurTemperatureE1A4 when the internal ALC is off, then the
 * compensation step derives a delta from the factory reading and compares it with what was applied
 * last. That memory lives in the adapter's TxPower block (DPD delta, RF flag, baseband set), so
 * the hardware is written only when a threshold is crossed. The measurement is one start and one
 * finish step, shared by the normal read and the power-on read, which also sets up and restores
 * the RF test registers.
 */
#include "driver/newgen/temperature_compensation_e1a4.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/e1a4_detector_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/bb_pair_tables_e1a4.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG SENSOR_BUSY_READS = 100;
constexpr ULONG REPORT_WAIT_US = 500;
constexpr ULONG TICK_PERIOD = 4;
// The gap between the two thresholds is a hysteresis: a delta of -60 switches the setting on, a
// return to 0 leaves it on, and only a delta above 50 switches it off again.
constexpr LONG LOW_RF_ON_BELOW = -50;
constexpr LONG LOW_RF_OFF_ABOVE = 50;
constexpr LONG HIGH_SET_ABOVE = 400;
constexpr LONG LOW_SET_AT_OR_BELOW = -250;
constexpr UCHAR RF_R4_COLD = 6;
constexpr UCHAR RF_R10_FIELD = 0x30;
constexpr UCHAR RF_R10_NORMAL = 0x10;
constexpr UCHAR BBP_R21_SENSOR_RESET = 0x02;
constexpr UCHAR BBP_R22_SENSOR = 0x40;

UCHAR ReadBbp(QXMPAdapter* pAd, UCHAR id) {
    // Starts at 0, so a read that stores nothing yields 0, which the busy poll below takes as
    // finished.
    UCHAR v = 0;
    QXUSBReadBBPRegister(pAd, id, &v);
    return v;
}

// Polls the busy bit up to SENSOR_BUSY_READS times, selects the temperature report and reads it.
CHAR FinishTemperatureMeasurement(QXMPAdapter* pAd) {
    UCHAR v = ReadBbp(pAd, BBP_R47_MEASURE);
    // The read above counts as the first, hence the start at 1 and at most 100 reads in all.
    // Running out is not reported; the last value read is used for the next write.
    for (ULONG reads = 1; reads < SENSOR_BUSY_READS && (v & BBP_R47_BUSY) != 0; ++reads) v = ReadBbp(pAd, BBP_R47_MEASURE);
    // The low three bits are cleared before the report selector goes in, and the upper five keep
    // the value just read.
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, UCHAR((v & 0xF8) | MEASURE_REPORT_TEMPERATURE));
    QXMPusecDelay(REPORT_WAIT_US);
    // The report byte is signed: 0xF6 becomes -10.
    return CHAR(ReadBbp(pAd, BBP_R49_REPORT));
}

// Setting the busy bit starts the sensor; FinishTemperatureMeasurement must follow, as it waits
// for that bit to clear and fetches the result.
void StartMeasurement(QXMPAdapter* pAd) {
    QXUSBWriteBBPRegister(pAd, BBP_R47_MEASURE, UCHAR((ReadBbp(pAd, BBP_R47_MEASURE) & BBP_R47_KEEP) | BBP_R47_BUSY));
}

// Callers compare TempLowRfE1A4 first, so this runs only on a change. R4 is written whole, while
// in R10 only bits 4-5 change: an old 0x9C becomes 0x8C when switched on and 0x9C again when
// switched off.
void SetLowTemperatureRf(QXMPAdapter* pAd, bool on) {
    pAd->TxPower.TempLowRfE1A4 = on ? 1 : 0;
    WriteRfRegExt(pAd, RF_BANK_E1A4_RX, RF_R4_LOW_TEMPERATURE, on ? RF_R4_COLD : 0);
    UCHAR r10 = 0;
    ReadRfRegExt(pAd, RF_BANK_E1A4_RX, RF_R10_LOW_TEMPERATURE, &r10);
    WriteRfRegExt(pAd, RF_BANK_E1A4_RX, RF_R10_LOW_TEMPERATURE, UCHAR((r10 & ~RF_R10_FIELD) | (on ? 0 : RF_R10_NORMAL)));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1A4 low-temperature RF setting %s", on ? "on" : "off");
}

// The edges differ: 400 is still normal, but -250 is already low.
UCHAR BasebandSetOf(LONG delta) {
    if (delta > HIGH_SET_ABOVE) return E1A4_TEMPERATURE_HIGH;
    if (delta <= LOW_SET_AT_OR_BELOW) return E1A4_TEMPERATURE_LOW;
    return E1A4_TEMPERATURE_NORMAL;
}

}  // namespace

// Touches no register. The next compensation pass skips the baseband lists while the set stays
// normal, so the hardware has to hold the normal set when this is called.
void ResetTemperatureCompensationE1A4(QXMPAdapter* pAd) {
    TxPowerBlock& p = pAd->TxPower;
    p.TempGainStateE1A4 = E1A4_TEMPERATURE_NORMAL;
    p.TempDeltaE1A4 = 0;
    p.TempLowRfE1A4 = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 factory temperature reading %d", p.CalTemperatureRef);
}

BOOLEAN ReadTemperatureE1A4(QXMPAdapter* pAd, CHAR* out) {
    const TxPowerBlock& p = pAd->TxPower;
    // The tick calls this only with the ALC off, so from there it takes a fresh measurement.
    if (p.Cfg.UseCachedTemperatureE1A4 == 1 && p.Cfg.InternalTxAlcEnable == 1) {
        *out = p.CurTemperatureE1A4;
        return TRUE;
    }
    StartMeasurement(pAd);
    *out = FinishTemperatureMeasurement(pAd);
    return TRUE;
}

void ReadTemperatureAtCalibrationE1A4(QXMPAdapter* pAd, CHAR* out) {
    ULONG savedMode = 0, savedCtrl = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_RF_TEST_MODE, &savedMode);
    QXUSBReadMACRegister(pAd, MAC_REG_RF_TEST_CTRL, &savedCtrl);
    // Control is zeroed before the mode changes and set again afterwards; the restore at the end
    // keeps the same order, with the saved control value written last.
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_CTRL, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_MODE, 0x10);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_CTRL, 0x10);
    StartMeasurement(pAd);
    QXUSBWriteBBPRegister(pAd, BBP_R22_TEST_TONE, BBP_R22_SENSOR);
    *out = FinishTemperatureMeasurement(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "E1A4 temperature at calibration %d", *out);
    QXUSBWriteBBPRegister(pAd, BBP_R22_TEST_TONE, 0);
    // Read once for both writes, so the pulse on bit 1 leaves the other bits alone. The bit ends
    // clear even if it was set before.
    const UCHAR r21 = ReadBbp(pAd, BBP_R21_RESET);
    QXUSBWriteBBPRegister(pAd, BBP_R21_RESET, UCHAR(r21 | BBP_R21_SENSOR_RESET));
    QXUSBWriteBBPRegister(pAd, BBP_R21_RESET, UCHAR(r21 & ~BBP_R21_SENSOR_RESET));
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_CTRL, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_MODE, savedMode);
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_TEST_CTRL, savedCtrl);
}

void QYE1A4AsicTemperatureCompensation(QXMPAdapter* pAd) {
    TxPowerBlock& p = pAd->TxPower;
    const LONG delta = TempDeltaE1A4Of(p.CurTemperatureE1A4, p.CalTemperatureRef);
    p.TempDeltaE1A4 = delta;

    // Measured from the last DPD run, not the last tick, so slow drift adds up. After a run at 468
    // the next comes above 918 or below 18.
    const LONG moved = delta - p.DpdTempDeltaE1A4;
    if (moved > DPD_RERUN_DELTA_E1A4 || moved < -DPD_RERUN_DELTA_E1A4) {
        p.DpdTempDeltaE1A4 = delta;
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1A4 DPD re-run at temperature delta %d", delta);
        // The cast keeps the bit pattern of a negative delta: -468 is passed as 0xFFFFFE2C.
        DPDCalibrationE1A4(pAd, ULONG(delta));
    }

    if (delta < LOW_RF_ON_BELOW && p.TempLowRfE1A4 == 0) SetLowTemperatureRf(pAd, true);
    else if (delta > LOW_RF_OFF_ABOVE && p.TempLowRfE1A4 == 1) SetLowTemperatureRf(pAd, false);

    const UCHAR set = BasebandSetOf(delta);
    // Only the set is compared, so a change of bandwidth alone writes nothing here.
    if (set == p.TempGainStateE1A4) return;
    p.TempGainStateE1A4 = set;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "E1A4 baseband set %u at temperature delta %d", set, delta);
    WriteBbPairTableE1A4(pAd, BbCommonTableE1A4For(set));
    const UCHAR bw = pAd->Radio.CurrentBandwidth;
    if (bw > 1) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "E1A4 bandwidth %u has no baseband list", bw);
        return;
    }
    WriteBbPairTableE1A4(pAd, BbPairTableE1A4For(bw == 1, set));
}

void AsicAdjustTxPowerE1A4(QXMPAdapter* pAd) {
    if (pAd->Cmd.Periodic.PeriodicSecondCount.Read() % TICK_PERIOD != 0) return;
    // With the ALC on nothing is measured here, and the compensation works on whatever
    // CurTemperatureE1A4 already holds.
    if (pAd->TxPower.Cfg.InternalTxAlcEnable == 0) ReadTemperatureE1A4(pAd, &pAd->TxPower.CurTemperatureE1A4);
    QYE1A4AsicTemperatureCompensation(pAd);
}
