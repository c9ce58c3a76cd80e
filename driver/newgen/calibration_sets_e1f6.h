// The E1F6 class's two fixed calibration sets, built from the MCU calibrations of
// mcu_calibration_e1f6.h. Both do nothing on a chip outside the class or while the device is
// gone, report nothing, take no lock and run at passive level; a member that gets no answer costs its full poll and the set
// goes on, so the power-up set still restores the MAC enables and energy detection.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The power-up set: after the firmware runs and the configured channel is set, and again in
// the re-initialisation after radio on. Leaves the radio on channel 1, the MAC enables (MAC
// 0x1004) as they were and energy detection re-enabled; rewrites TempSensorRefE1F6.
void PerformPowerUpCalibration(QXMPAdapter* pAd);
// The link-up set, run by the command thread some seconds after a link comes up: LOFT, TX IQ,
// (TSSI, DPD,) RX IQ with transmit and receive off, then TSSI compensation with them back on.
void LinkUpCalibrationE1F6(QXMPAdapter* pAd);

// The temperature-sensor reference an EEPROM byte gives (the thermal check's 0..127 scale):
// a byte with bit 7 set, other than 0xFF, carries the reference in its low seven bits; any
// other byte gives the default.
constexpr LONG TEMP_SENSOR_REF_DEFAULT_E1F6 = 50;
LONG TempSensorRefFromEepromE1F6(UCHAR eepromByte);
