// Channel switch of E1B3/E1D9: driver-side and through the microcontroller, band and PA
// select, PLL tables, the RF filter and crystal trim. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void SwitchChannelB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
void SwitchChannelB9E4_FW(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
void SetRfFilterAfcCtrlB9E4(QXMPAdapter* pAd, UCHAR bandwidth, UCHAR channel);
void ApplyResultFromBWcalibration(QXMPAdapter* pAd);
