// E1A4 TSSI detector calibration and transmit ALC: the detector's DC level and gain step at
// power-on, the seed of the automatic gain offset (MAC 0x13B4 bits 0-5), and the loop that
// every fourth second compares a sent frame's target power with what the detector saw and
// moves the offset by whole steps. Passive level; nothing reports an error.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Loop errors are fixed point, 4096 per offset step.
constexpr LONG ALC_STEP_E1A4 = 4096;

// Arms a detector measurement of the next sent frame on the gain TssiHighGainSel picks.
void InitTssiReadingE1A4(QXMPAdapter* pAd);
// Power-on: the detector's DC and converted readings on both gains.
void QYE1A4_TssiDcGainCalibration(QXMPAdapter* pAd);
// Power-on with the internal ALC: the loop's EEPROM parameters, the offset seed, and the
// per-rate codes.
void QYE1A4_InitDesiredTSSITable(QXMPAdapter* pAd);
// Reads a completed measurement and the frame's target (4096 per step). FALSE when nothing
// is armed yet (it arms), the measurement is pending, or the frame's rate has no per-rate
// entry (HT MCS above 7, an OFDM code below 8).
BOOLEAN TssiCompensationE1A4(QXMPAdapter* pAd, UCHAR* tssi, LONG* target);
// The four-second loop step.
void QYE1A4_AsicTxAlcGetAutoAgcOffset(QXMPAdapter* pAd);

// The hysteresis against the last accepted error p: TRUE when e is suppressed (set to 0, p
// kept): e and p of opposite signs, both within one step, and e + p >= 0 for e > 0 or
// e + p < 0 for e < 0.
BOOLEAN AlcErrorSuppressedE1A4(LONG e, LONG p);
// Whole steps of an error, halves away from zero.
LONG AlcStepsOf(LONG e);
