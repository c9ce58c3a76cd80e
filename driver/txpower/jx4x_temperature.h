// Temperature sensing of the E1B3/E1D9 and the start of their TSSI measurements. One
// measurement block (0x2088 control, 0x208C result) serves the TSSI detector and the
// temperature sensor; four RF registers route the sensor to it. Passive level, command thread
// (the sensor set-up: initialise); nothing reports a failure.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The ten-second temperature band (TxPower.Cfg.TemperatureStateJx4x) that the baseband
// temperature update reads.
enum TemperatureLevelJx4x : ULONG {
    TEMPERATURE_LEVEL_NORMAL_JX4X = 0,
    TEMPERATURE_LEVEL_HIGH_JX4X = 1,
    TEMPERATURE_LEVEL_LOW_JX4X = 2,
};

// E1B3/E1D9 only (traced elsewhere): EEPROM word 0x42 bit 11 (no sensor) clears
// EnableTemperatureSensor; the factory reference (word 0xD0 high byte) and the normal routing
// registers are kept.
void InitTemperatureSensorE1XX(QXMPAdapter* pAd);
// With InternalTxAlcEnable 1: the normal routing back and a TSSI measurement of the next frame
// started (report selector 0 up to channel 14, 5 above).
void RequestTssiUpdateE1XXTssi(QXMPAdapter* pAd, UCHAR channel);
// The ten-second temperature (EnableTemperatureSensor on, E1B3/E1D9): CurTemperatureJx4x and
// its band; a measurement that stays busy leaves both.
void RequestTemperatureUpdateE1XX(QXMPAdapter* pAd);

// ---- Pieces shared with the thermal protection ----
// Degrees Celsius of a sensor reading against the factory reference, the ten-second way:
// ((raw - reference) x 35 + 250) / 10, truncated toward zero.
LONG TemperatureOfReadingJx4x(CHAR raw, CHAR reference);
// The band after a reading of `t` degrees in band `state`: 0 -> 1 above 50, 1 -> 0 below 40,
// 0 -> 2 below 0, 2 -> 0 above 10; else it stays.
ULONG NextTemperatureLevelJx4x(ULONG state, LONG t);

// The sensor routed to the measurement block for this object's life: the routing registers
// saved into SavedSensorRfRegs and set to the sensor's values; all four with `withBank7R28`,
// else all but bank 7 R28. The destructor restores the saved values.
class SensorRoutingJx4x {
public:
    SensorRoutingJx4x(QXMPAdapter* pAd, bool withBank7R28);
    ~SensorRoutingJx4x();
    SensorRoutingJx4x(const SensorRoutingJx4x&) = delete;
    SensorRoutingJx4x& operator=(const SensorRoutingJx4x&) = delete;

private:
    QXMPAdapter* pAd_;
    bool withBank7R28_;
};
// Starts a measurement (0x2088 = 0x80055) and polls the busy bit up to 20 times, 300 us apart:
// true with the reading; on a time-out the start bit is cleared and false returned (traced).
bool MeasureTemperatureRawJx4x(QXMPAdapter* pAd, CHAR* raw);

// ---- The once-a-second slots ----
// Which step the once-a-second work runs at tick count `tick` (unsigned arithmetic, so the
// counter may wrap): a TSSI request 10 ticks after each multiple of 20 and its adjustment 10
// later, the temperature request and the baseband temperature update (only with
// EnableTemperatureSensor) in their place 10 and 20 ticks after each multiple of 100.
enum class PeriodicSlotJx4x : UCHAR { NONE, TSSI_REQUEST, TSSI_ADJUST, TEMPERATURE_REQUEST, BB_TEMPERATURE_UPDATE };
PeriodicSlotJx4x PeriodicSlotJx4xOf(ULONG tick, bool temperatureEnabled);
