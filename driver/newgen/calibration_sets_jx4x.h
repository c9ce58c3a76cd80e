// The power-on and link-up calibration sequences of E1B3/E1D9 and E1A4, built from the
// calibration commands of calibration_jx4x.h. Every routine takes the adapter first, runs at
// passive level, takes no lock, reports nothing and does nothing on a chip it does not serve.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The power-on set (initialisation and the re-initialisation after radio on) of E1A4, E1B3
// and E1D9; leaves the MAC enables (MAC 0x1004) as it found them.
void PowerOnFullCalibration(QXMPAdapter* pAd);
// E1B3/E1D9: the single full-calibration command with FullCalSingleCmd, else R, VCO, one
// receive DC offset and the steps CalibrationMaskJx4x selects.
void FullCalibrationE1D9(QXMPAdapter* pAd);
// E1B3/E1D9: one full calibration at each of channels 1, 36, 100 and 137 (ends on 137).
void FullCalibrationE1D9_SingleCmd(QXMPAdapter* pAd);
// Reads the calibration result registers for the trace; leaves MAC 0x2CF0 = 15.
void DumpCalibrationRegistersE1D9(QXMPAdapter* pAd, UCHAR channel);
void FullCalibrationE1A4(QXMPAdapter* pAd);
// E1B3/E1D9 with FullCalSingleCmd: one full calibration of the centre channel at the current
// bandwidth. Every caller passes powerOn 0.
void LinkUpFullCalibration(QXMPAdapter* pAd, UCHAR powerOn);
// Nothing while the device is gone; otherwise AsicVCOCalibration.
void PerformVCOCalibrationJx4x(QXMPAdapter* pAd);

// CalibrationMaskJx4x bits: the optional steps of the E1B3/E1D9 power-on set.
constexpr ULONG CAL_MASK_LC_TANK = 1u << 0;
constexpr ULONG CAL_MASK_TX_GROUP_DELAY = 1u << 4;
constexpr ULONG CAL_MASK_LOFT = 1u << 8;
constexpr ULONG CAL_MASK_TXIQ = 1u << 12;
constexpr ULONG CAL_MASK_RX_GROUP_DELAY = 1u << 16;
constexpr ULONG CAL_MASK_RXIQ = 1u << 20;
constexpr ULONG CAL_MASK_SECOND_RXDCOC = 1u << 28;
// The code of a full calibration by centre channel and power-on flag.
UCHAR FullCalibrationCode(UCHAR centralChannel, UCHAR powerOn);
