// AFC capacitor and shift values of the E1B3/E1D9 RF filters, by band and channel bandwidth.
// The bandwidth switch's RF filter set-up writes them into RF bank 7. Each look-up answers 0 on
// any other chip and for a bandwidth code above 2 (0 = 20, 1 = 40, 2 = 80 MHz); channels up to
// 14 are 2.4 GHz, the others 5 GHz. Any level; no register is touched.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

UCHAR FilterAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
UCHAR RxFilter1AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
UCHAR RxFilter2AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
UCHAR TxFilterAfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
