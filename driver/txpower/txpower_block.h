// Block of newer-generation transmit-power control in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/txpower/txpower_settings.h"
#include "platform/kernel/nt_types.h"

struct TxPowerBlock {
    TxPowerSettings Cfg;         // power-limit, thermal, EDCCA and TSSI configuration
    UCHAR TemperatureLevelE1A4;  // E1A4 temperature compensation: 0 normal, 1 low, 2 high temperature
    // E1A4 temperatures and the DPD parameter derived from them: set by every power-on
    // calibration, then kept by the temperature compensation.
    CHAR E1A4CalTemperature;     // read at the power-on calibration
    CHAR E1A4RefTemperature;     // the board's reference (the EEPROM read leaves it 0 until it reads one)
    LONG E1A4TempDelta;          // (E1A4CalTemperature - E1A4RefTemperature) x 39
    LONG E1A4DpdTempDelta;       // E1A4TempDelta at the last DPD calibration
    // EDCCA and receive gain moving together: MAC 0x2320 when EDCCA was set up, the tuning runs
    // it stays unused for, and (E1F6 class) the energy-detect level of the last threshold
    // computation and of the tuning run before.
    ULONG EdccaSavedAgc;
    UCHAR EdccaSettleCount;
    ULONG EdccaLevel;
    ULONG EdccaPrevLevel;
};

// The DPD parameter of two E1A4 temperatures (signed).
inline LONG E1A4TempDeltaOf(CHAR calTemperature, CHAR refTemperature) {
    constexpr LONG E1A4_TEMP_DELTA_SCALE = 39;
    return (LONG(calTemperature) - LONG(refTemperature)) * E1A4_TEMP_DELTA_SCALE;
}
