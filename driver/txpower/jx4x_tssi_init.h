// The TSSI state of the E1B3/E1D9, built at every power-on calibration: the detector's DC on
// each band, the EEPROM's TSSI slope, offset, target-power and bandwidth-delta words, the
// per-band RF values, the TSSI compensation table and the per-channel power sets, and the
// first active set. Passive level (synchronous register, RF and EEPROM access); nothing
// reports a failure.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// MAC 0x13B4 bits 0-5 on E1B3/E1D9 (0x38 with InternalTxAlcEnable 1, else 0); with it 1, the
// whole E1xxTssiBlock. Leaves the radio on channel 36.
void InitE1XXTssi(QXMPAdapter* pAd);
// Measures the detector's DC on channel 1 (band2G 1, into TssiDc2G) or 36 (0, TssiDc5G) and
// restores the registers it borrowed.
void DcCalibrationE1XXTssi(QXMPAdapter* pAd, UCHAR band2G);

// ---- EEPROM decodings ----
// A delta byte: bit 7 valid (0xFF none), bit 6 the sign (1 plus), bits 0-5 the size, held to
// -4..4; 0 when not valid.
CHAR Jx4xDeltaOf(UCHAR b);
// A TSSI offset byte: h - 256 from 0x40 up.
SHORT Jx4xOffsetOf(UCHAR h);
// A 6-bit target-power adjustment: v - 64 above 32.
CHAR Jx4xAdjustmentOf(UCHAR v);
