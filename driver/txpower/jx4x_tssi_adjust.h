// The closed transmit-power loop of the E1B3/E1D9: one second after a TSSI measurement was
// started, the active per-rate set is rewritten, the measured frame's target and the power the
// detector saw are compared in Q12 power steps (4096 a step), and the difference moves the
// gain offset (MAC 0x13B4 bits 0-5); MAC 0x13B0 bits 0-5 get the band's base power. Command
// thread; nothing reports a failure.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The periodic step (E1B3/E1D9 with InternalTxAlcEnable 1, radio on, no scan); holds
// TxPower.PowerSetLock while it writes the active set and reads the TSSI table.
void AdjustE1XXTssi(QXMPAdapter* pAd);
// The measurement (+128 on 5 GHz), the measured frame's power (0x13B0 base + its RatePower
// slot), PA mode and type. FALSE when the frame's rate has no slot (an HT MCS above 7 other
// than 32, a VHT MCS above 9): no target that round (traced).
BOOLEAN GetCurrentTargetPowerE1XXTssi(QXMPAdapter* pAd, SHORT* tssi, UCHAR* power, UCHAR* paMode, UCHAR* frameType);
// Adds the correction in whole steps to *stepsOut, which is then held to [-31, 31]; updates
// PrevPowerDelta.
void TargetPowerEstimationE1XXTssi(QXMPAdapter* pAd, CHAR power, UCHAR paMode, UCHAR frameType, SHORT tssi, LONG* stepsOut);
// MAC 0x13B0 bits 0-5: the band's target power with its bandwidth delta, less its adjustment.
void AdjustBW204080TxPowerE1XXTssi(QXMPAdapter* pAd);
// MAC 0x13B4 bits 0-5 (signed) moved by `steps`, held to [-32, 31].
void AdjustTxPowerTemperatureCompensationE1XXTssi(QXMPAdapter* pAd, CHAR steps);

// ---- Pieces of the estimation ----
// Opposite signs within one step: the error e is dropped (the last one kept) when e > 0 and
// e + p <= 0, or e < 0 and e + p > 0.
bool PowerErrorSuppressedJx4x(LONG e, LONG p);
// Whole steps of a Q12 error: half a step away from zero, truncated toward zero.
LONG PowerErrorStepsJx4x(LONG e);
// The RatePower slot of a measured frame on a band, from its information and rate bytes;
// false without one.
bool RatePowerSlotOfJx4x(UCHAR frameInfo, UCHAR rateByte, bool on5G, ULONG* slot);
