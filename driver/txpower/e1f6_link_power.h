// E1F6-class transmit power of a link, programmed at link up: the initial power of the two
// transmit chains with their power-offset fields, and the eight per-rate power registers
// from the active per-rate table. Half-dB steps; a register field is the low six bits of a
// signed value; every write keeps the register's other bits. PASSIVE_LEVEL, link-up path.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Initial power of both chains for a channel and bandwidth code (0 20, 1 40, 2 80 MHz):
// target, sub-group and bandwidth corrections and the power percentage. A chain whose base
// power is below 20 starts at its correction + 24 and the targets are deferred to the
// periodic work (TxGainRestorePending), which link down cancels.
void AsicAdjustTxPwrGainE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
// The per-rate power registers from ActiveRatePower (nothing while it is null). rateTable is
// the peer's rate-switch table, null with a fixed rate.
void AsicAdjustTxPowerE1F6(QXMPAdapter* pAd, UCHAR channel, const UCHAR* rateTable);
