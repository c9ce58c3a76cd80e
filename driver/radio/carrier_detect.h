// Carrier detection: watches for continuous interference through the MAC's detection windows
// (interrupt status bit 2) and the false CCA counter. Three busy windows in a row while a link
// is up declare the carrier: the transmit paths then refuse frames, the older chips' firmware
// goes into its carrier mode and an access point stops its beacons; the quiet window that finds
// the hit count at 1 releases it.
//
// The timer routine only posts INTCMD_CARRIER_DETECT; the step runs in the command thread at
// passive level and shares the false CCA count with the once-a-second work of that thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The MLME initialisation arms CarrierDetectTimer periodic at this while CarrierDetectEnable
// is 1.
constexpr ULONG CARRIER_DETECT_TIMER_MS = 10;
// A detection window with at least this many false CCAs is busy.
constexpr ULONG CARRIER_DETECT_BUSY_FALSE_CCA = 150;
// Busy windows that declare the carrier (the hit count's ceiling).
constexpr UCHAR CARRIER_DETECT_HITS = 3;

// Timer routine (context: the adapter): posts INTCMD_CARRIER_DETECT, no argument.
void CarrierDetectTimerExpired(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                               PVOID systemSpecific3);
// One detection step (command thread).
void CarrierDetectTimeoutAction(QXMPAdapter* pAd);
