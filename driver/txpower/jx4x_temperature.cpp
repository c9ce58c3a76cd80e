/*
 * Shares one measurement block between the TSSI detector and the temperature sensor, and turns
 * sensor readings into degrees and a band. InitTemperatureSensorE1XX has to come first: it reads
 * the factory reference and fills SavedSensorRfRegs, which RequestTssiUpdateE1XXTssi writes back
 * before it starts a frame measurement. RequestTemperatureUpdateE1XX stops the block, routes the
 * sensor to it through a SensorRoutingJx4x object, polls for the reading and stores temperature
 * and band in TxPower.Cfg. PeriodicSlotJx4xOf gives the two uses different ticks.
 */
#include "driver/txpower/jx4x_temperature.h"

#include <iterator>

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT EE_NIC_CONFIG2 = 0x42;
constexpr USHORT NIC_CONFIG2_NO_TEMP_SENSOR = 1u << 11;
constexpr USHORT EE_TEMPERATURE_REF = 0xD0;     // high byte

// The routing registers in SavedSensorRfRegs order, with the value that connects the sensor.
struct SensorRoute {
    UCHAR Bank, Register, SensorValue;
};
constexpr SensorRoute SENSOR_ROUTES[4] = {
    {RF_BANK_FILTER, 73, 0x02}, {RF_BANK_FILTER, 28, 0x00}, {RF_BANK_SYNTH, 66, 0x23}, {RF_BANK_SYNTH, 67, 0x01}};
// An index into SENSOR_ROUTES, naming its second entry; if the table is reordered, this changes
// with it.
constexpr ULONG ROUTE_BANK7_R28 = 1;

// Measurement control words.
constexpr ULONG MEAS_SENSOR_START = 0x80055;
constexpr ULONG MEAS_POLLS = 20;
constexpr ULONG MEAS_POLL_US = 300;
// Clears bits 16-19, bits 5-7 and the report selector, so no setting left by a sensor measurement
// survives when MEAS_TSSI_SET and the new selector are ORed in.
constexpr ULONG MEAS_TSSI_KEEP = ~(0xFu << 16 | 1u << 7 | 3u << 5 | BB_TSSI_MEAS_SELECT);
constexpr ULONG MEAS_TSSI_SET = 8u << 16 | 2u << 5 | BB_TSSI_MEAS_BUSY;
constexpr ULONG SELECT_READING_5G = 5;

// ---- The ten-second band ----
constexpr LONG HIGH_ENTER_ABOVE = 50;
constexpr LONG HIGH_LEAVE_BELOW = 40;
constexpr LONG LOW_ENTER_BELOW = 0;
constexpr LONG LOW_LEAVE_ABOVE = 10;

bool IsJx4x(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X; }

void ClearStartBit(QXMPAdapter* pAd) {
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, AsicMacRead(pAd, BB_REG_TSSI_MEAS_CTRL) & ~BB_TSSI_MEAS_BUSY);
}

// When bank 7 R28 is left out, its saved entry keeps what an earlier call stored there.
void ReadRoutes(QXMPAdapter* pAd, bool withBank7R28) {
    for (ULONG i = 0; i < std::size(SENSOR_ROUTES); ++i) {
        if (i == ROUTE_BANK7_R28 && !withBank7R28) continue;
        ReadRfRegExt(pAd, SENSOR_ROUTES[i].Bank, SENSOR_ROUTES[i].Register, &pAd->TxPower.SavedSensorRfRegs[i]);
    }
}

void WriteSavedRoutes(QXMPAdapter* pAd, bool withBank7R28) {
    for (ULONG i = 0; i < std::size(SENSOR_ROUTES); ++i) {
        if (i == ROUTE_BANK7_R28 && !withBank7R28) continue;
        WriteRfRegExt(pAd, SENSOR_ROUTES[i].Bank, SENSOR_ROUTES[i].Register, pAd->TxPower.SavedSensorRfRegs[i]);
    }
}

}  // namespace

LONG TemperatureOfReadingJx4x(CHAR raw, CHAR reference) {
    // The 25 degrees are added before the division, so the sum is what gets truncated: one code
    // below the reference gives (-35 + 250) / 10 = 21, where ThermalTemperatureOfJx4x gives 22.
    constexpr LONG TENTHS_PER_CODE = 35;
    constexpr LONG TENTHS_AT_REFERENCE = 250;
    return ((LONG(raw) - LONG(reference)) * TENTHS_PER_CODE + TENTHS_AT_REFERENCE) / 10;
}

// The gaps between entering and leaving a band stop a temperature near one limit from toggling it:
// once high at 51, the band stays high down to 40. Low and high are reached only from normal, so a
// jump from high to -5 takes two readings to become low.
ULONG NextTemperatureLevelJx4x(ULONG state, LONG t) {
    if (state == TEMPERATURE_LEVEL_NORMAL_JX4X && t > HIGH_ENTER_ABOVE) return TEMPERATURE_LEVEL_HIGH_JX4X;
    if (state == TEMPERATURE_LEVEL_HIGH_JX4X && t < HIGH_LEAVE_BELOW) return TEMPERATURE_LEVEL_NORMAL_JX4X;
    if (state == TEMPERATURE_LEVEL_NORMAL_JX4X && t < LOW_ENTER_BELOW) return TEMPERATURE_LEVEL_LOW_JX4X;
    if (state == TEMPERATURE_LEVEL_LOW_JX4X && t > LOW_LEAVE_ABOVE) return TEMPERATURE_LEVEL_NORMAL_JX4X;
    return state;
}

SensorRoutingJx4x::SensorRoutingJx4x(QXMPAdapter* pAd, bool withBank7R28) : pAd_(pAd), withBank7R28_(withBank7R28) {
    // The save must come before the sensor values are written. For the same reason two of these
    // objects must not overlap: the second would save the sensor's routing as the normal one.
    ReadRoutes(pAd, withBank7R28);
    for (ULONG i = 0; i < std::size(SENSOR_ROUTES); ++i) {
        if (i == ROUTE_BANK7_R28 && !withBank7R28) continue;
        WriteRfRegExt(pAd, SENSOR_ROUTES[i].Bank, SENSOR_ROUTES[i].Register, SENSOR_ROUTES[i].SensorValue);
    }
}

SensorRoutingJx4x::~SensorRoutingJx4x() {
    WriteSavedRoutes(pAd_, withBank7R28_);
    const UCHAR* s = pAd_->TxPower.SavedSensorRfRegs;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "sensor routing restored: %02x %02x %02x %02x", s[0], s[1], s[2], s[3]);
}

bool MeasureTemperatureRawJx4x(QXMPAdapter* pAd, CHAR* raw) {
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, MEAS_SENSOR_START);
    ULONG control = 0;
    for (ULONG poll = 0; poll < MEAS_POLLS; ++poll) {
        control = AsicMacRead(pAd, BB_REG_TSSI_MEAS_CTRL);
        if ((control & BB_TSSI_MEAS_BUSY) == 0) break;
        // Together the polls wait at most 20 x 300 us = 6 ms, besides the register accesses.
        QXMPusecDelay(MEAS_POLL_US);
    }
    if ((control & BB_TSSI_MEAS_BUSY) != 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "temperature measurement still busy after %u polls", MEAS_POLLS);
        // Leaves the block stopped for the next user; *raw is not written on this path.
        QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, control & ~BB_TSSI_MEAS_BUSY);
        return false;
    }
    *raw = CHAR(AsicMacRead(pAd, BB_REG_TSSI_MEAS_RESULT) & 0xFF);
    return true;
}

void InitTemperatureSensorE1XX(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "no E1B3/E1D9 temperature sensor on this chip");
        return;
    }
    if ((QXUSBReadEEPROMWord(pAd, EE_NIC_CONFIG2) & NIC_CONFIG2_NO_TEMP_SENSOR) != 0) pAd->NewGen.Cfg.TempSensorEnable = 0;
    // The high byte is taken as signed, so 0xFF becomes -1, which TempSenserE1XX treats as no
    // reference.
    pAd->TxPower.CalTemperatureRef = CHAR(QXUSBReadEEPROMWord(pAd, EE_TEMPERATURE_REF) >> 8);
    ReadRoutes(pAd, true);
    const UCHAR* s = pAd->TxPower.SavedSensorRfRegs;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "temperature sensor: enable %u, reference %d, routing %02x %02x %02x %02x",
             pAd->NewGen.Cfg.TempSensorEnable, pAd->TxPower.CalTemperatureRef, s[0], s[1], s[2], s[3]);
}

void RequestTssiUpdateE1XXTssi(QXMPAdapter* pAd, UCHAR channel) {
    if (pAd->TxPower.Cfg.InternalTxAlcEnable != 1) return;
    // The block is stopped before its RF routing changes under it, and started again only by the
    // control write below.
    ClearStartBit(pAd);
    WriteSavedRoutes(pAd, true);
    const ULONG select = channel <= LAST_2G_CHANNEL ? 0 : SELECT_READING_5G;
    const ULONG control = (AsicMacRead(pAd, BB_REG_TSSI_MEAS_CTRL) & MEAS_TSSI_KEEP) | MEAS_TSSI_SET | select;
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, control);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI measurement requested on channel %u (0x%08x)", channel, control);
}

void RequestTemperatureUpdateE1XX(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd) || pAd->NewGen.Cfg.TempSensorEnable == 0) return;
    ClearStartBit(pAd);
    // The destructor puts the normal routing back on every way out, the time-out included.
    const SensorRoutingJx4x routing(pAd, true);
    CHAR raw = 0;
    if (!MeasureTemperatureRawJx4x(pAd, &raw)) return;
    TxPowerSettings& cfg = pAd->TxPower.Cfg;
    const LONG t = TemperatureOfReadingJx4x(raw, pAd->TxPower.CalTemperatureRef);
    // TempSenserE1XX stores its own result in the same field and compares its next reading with
    // it, so this write also moves the value that decides between rising and falling there.
    cfg.CurTemperatureJx4x = t;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature %d C (reading %d)", t, raw);
    const ULONG next = NextTemperatureLevelJx4x(cfg.TemperatureStateJx4x, t);
    if (next != cfg.TemperatureStateJx4x) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "temperature band %u -> %u at %d C", cfg.TemperatureStateJx4x, next, t);
        cfg.TemperatureStateJx4x = next;
    }
}

// With the sensor on, tick 110 is a temperature request and 120 the baseband update, while 130 is
// a TSSI request and 140 its adjustment. With the sensor off, 110 and 120 give NONE, since the
// TSSI tests exclude them either way.
PeriodicSlotJx4x PeriodicSlotJx4xOf(ULONG tick, bool temperatureEnabled) {
    const ULONG c10 = tick - 10;
    const ULONG c20 = tick - 20;
    if (c10 % 20 == 0 && c10 % 100 != 0) return PeriodicSlotJx4x::TSSI_REQUEST;
    if (c20 % 20 == 0 && c20 % 100 != 0) return PeriodicSlotJx4x::TSSI_ADJUST;
    if (temperatureEnabled && c10 % 100 == 0) return PeriodicSlotJx4x::TEMPERATURE_REQUEST;
    if (temperatureEnabled && c20 % 100 == 0) return PeriodicSlotJx4x::BB_TEMPERATURE_UPDATE;
    return PeriodicSlotJx4x::NONE;
}
