// Channel switch of E1A4 (2.4 GHz only): single-SKU power offset, PLL rows, channel-14 CCK
// reduction and VCO calibration. Every routine does nothing on a chip other than E1A4.
// Callers: the channel-switch dispatch, the generic VCO calibration entry, the bandwidth
// switch. Passive level only (USB register transfers); no lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// A channel above 14 is refused without any register access. The scan flag is not used.
void SwitchChannelE1A4(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
// RF bank 0 R17-R20 from every PLL row of the channel; none: nothing programmed.
void SetRfChFreqParametersE1A4(QXMPAdapter* pAd, UCHAR channel);
// RF bank 0 R4 = 0x0A, R5 = 0x20, then R4 bit 7 starts the calibration; nothing waits.
void EnableVcoCalibrationE1A4(QXMPAdapter* pAd);
// Bandwidth 0 or 1: RF bank 5 R8 and the bandwidth calibration; other values: nothing.
void SetRfFilterAfcCtrlE1A4(QXMPAdapter* pAd, UCHAR bandwidth);
