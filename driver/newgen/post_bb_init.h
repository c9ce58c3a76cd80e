// Post-baseband initialisation of the E1xx chips and the temperature-driven re-application of
// the E1B3/E1D9 baseband temperature rows. Passive level; no lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// After the generic baseband set-up: E1B3/E1D9 their register table and the detector rows,
// E1A4 its BBP pairs, the E1F6 class and the older chips nothing.
void PostBbInitializationJx4x(QXMPAdapter* pAd);
void PostBbInitializationB9E4(QXMPAdapter* pAd);
void BbpInitE1A4(QXMPAdapter* pAd);

// E1B3/E1D9 while the temperature sensor is enabled and the radio on: re-applies the
// temperature rows of the baseband table for the channel and level. switchFlag 1 (channel
// switch) takes 20 MHz and writes the AGC row's corrected gain; 0 (periodic work) takes the
// bandwidth from the baseband and keeps the gain the register holds. Rows other than the AGC
// row are written only with BbTempUpdateAllRegs.
void UpdateBbBasedOnTemperatureE1D9(QXMPAdapter* pAd, UCHAR switchFlag, UCHAR channel);
