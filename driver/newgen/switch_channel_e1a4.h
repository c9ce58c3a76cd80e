// Channel switch of E1A4: single-SKU power offset, PLL rows, channel-14 CCK reduction and
// VCO calibration. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void SwitchChannelE1A4(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
void EnableVcoCalibrationE1A4(QXMPAdapter* pAd);
void SetRfFilterAfcCtrlE1A4(QXMPAdapter* pAd, UCHAR bandwidth);
