// E1A4 temperature compensation: the sensor read through the baseband, and three reactions to
// the delta from the factory reading (x 39): a DPD re-run beyond +-450 from the last run, the
// low-temperature RF setting (on below -50, off above 50), and the baseband set (high above
// 400, low at -250 and below, else normal), written as its common list then the list of the
// current bandwidth. Passive level; nothing fails or reports an error.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr LONG DPD_RERUN_DELTA_E1A4 = 450;

// Clears the baseband state, the delta and the RF setting flag (not the DPD delta or reading).
void ResetTemperatureCompensationE1A4(QXMPAdapter* pAd);
// Measures the temperature into *out, or copies the cached reading when
// UseCachedTemperatureE1A4 and the internal ALC are both on. Always TRUE.
BOOLEAN ReadTemperatureE1A4(QXMPAdapter* pAd, CHAR* out);
// The power-on measurement, with the RF test registers 0x504/0x50C set around it.
void ReadTemperatureAtCalibrationE1A4(QXMPAdapter* pAd, CHAR* out);
// Applies the three reactions to CurTemperatureE1A4.
void QYE1A4AsicTemperatureCompensation(QXMPAdapter* pAd);
// The four-second tick of the periodic power work.
void AsicAdjustTxPowerE1A4(QXMPAdapter* pAd);
