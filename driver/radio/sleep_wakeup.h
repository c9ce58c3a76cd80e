// The chip's sleep between beacons in infrastructure power save, and its immediate wake-up.
// Each chip group sleeps its own way: the older chips through their mailbox, E1B3/E1D9/E1A4
// through the Vorn MCU's power operation, the E1F6 class by switching its radio off and on.
// The hardware wakes the chip by itself at the TBTT MAC 0x1208 names. Both routines block on
// USB transfers (PASSIVE_LEVEL) and take no lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The driver's timer ends a timed sleep this long before the TBTT the chip wakes at.
constexpr ULONG AUTO_WAKEUP_TIMER_EARLY_MS = 15;
// The shortest beacon period (TU) with a timed sleep (radio off and wake-up timer).
constexpr USHORT TIMED_SLEEP_MIN_BEACON_PERIOD = 100;
// PsConfigWord bit 0: the timed radio-off sleep is allowed.
constexpr ULONG PS_CONFIG_TIMED_SLEEP = 0x1;
constexpr ULONG E1F6_SLEEP_SETTLE_US = 10000;

// Puts the chip to sleep for `beaconCount` beacon intervals (0 counts as 1): 0x1208 armed,
// the group's sleep command, OP_STATUS_DOZE set; with PsConfigWord bit 0, no forced connect
// mode and a beacon period of at least 100 TU also the timed sleep (E1F6 class: MAC transmit
// and receive off, radio off, ADAPTER_FLAG_ASLEEP) and AutoWakeupTimer armed to end
// BeaconPeriod x beaconCount - 15 ms after the call (the routine's own waits deducted). Nothing
// at all while PsmHoldOffTicks is non-zero.
void AsicSleepThenAutoWakeup(QXMPAdapter* pAd, USHORT beaconCount);
// The end of the E1F6 class's timed sleep on the host's side: bulk-in transfers refilled up to
// the configured depth, ADAPTER_FLAG_ASLEEP cleared (the bulk-out scheduler runs again).
void AsicEndTimedSleep(QXMPAdapter* pAd);
// Wakes the chip at once: the group's wake command (E1F6 class: radio on, and the MAC's
// transmit and receive back on when it was dozing), 0x1208 off, E1A4's VCO calibration,
// OP_STATUS_DOZE cleared, and a timed sleep's hold ended (AsicEndTimedSleep). Does nothing
// above passive level.
void AsicForceWakeup(QXMPAdapter* pAd);
