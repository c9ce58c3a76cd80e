// Thermal protection of the E1B3/E1D9 ("ThermalEnable"): every fourth second the die
// temperature picks one of three levels, which reprograms MAC 0x1030 and throttles the
// best-effort EDCA (MAC 0x1300 TXOP and CWmin). Command thread; nothing reports a failure.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

enum ThermalLevelJx4x : UCHAR {
    THERMAL_LEVEL_NORMAL_JX4X,
    THERMAL_LEVEL_WARM_JX4X,
    THERMAL_LEVEL_HOT_JX4X,
};

// MAC 0x1030 of each level.
constexpr ULONG THERMAL_1030_NORMAL_JX4X = 0xBAA99887;
constexpr ULONG THERMAL_1030_WARM_JX4X = 0x77663333;
constexpr ULONG THERMAL_1030_HOT_JX4X = 0x55544444;
// ThermalThresholds 0: hot above 100 and warm above 90 when rising, normal below 85 and warm
// below 95 when falling (signed bytes 3 to 0).
constexpr ULONG THERMAL_THRESHOLDS_BUILT_IN_JX4X = 0x645A555F;

// The level a change from `previous` to `t` degrees picks under a thresholds word; false when
// the temperature did not move (nothing is written then).
bool ThermalLevelOfJx4x(LONG previous, LONG t, ULONG thresholds, ThermalLevelJx4x* level);
// Degrees Celsius of a reading the protection's way: (raw - reference) x 35 / 10 + 25,
// truncated toward zero, as a signed byte.
CHAR ThermalTemperatureOfJx4x(CHAR raw, CHAR reference);

// The protection step (E1B3/E1D9, seconds that are multiples of 4, a factory reference).
void TempSenserE1XX(QXMPAdapter* pAd);
