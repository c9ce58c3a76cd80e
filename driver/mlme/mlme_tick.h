// The 100 ms tick: the callback of the driver's only periodic timer (Mlme.Core.PeriodicTimer),
// armed by the end of a successful initialise and cancelled by MlmeHalt.
//
// It runs at dispatch level in the timer context and takes no lock of its own. It keeps the
// two time bases of the periodic work (Cmd.Periodic.PeriodicTickCount, + 1 each tick, and
// PeriodicSecondCount, + 1 each tick whose new count is a multiple of 10; link up, link down
// and access-point start zero both), samples the up-time every MLME time-out compares with
// (Mlme.Tick.MlmeUpTime), and schedules the rest: everything that needs the device is posted
// to the command thread (a refused post is ignored), the MLME thread is woken through its
// event. It never blocks, never touches a register and allocates only command elements.
#pragma once

#include "platform/ndis/ndis.h"

// The tick (function context: the adapter). The four arguments are passed on unchanged to
// BARecReorderTimeoutCheck.
void MlmePeriodicExecTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                           PVOID systemSpecific3);

// Ticks of the schedule.
constexpr ULONG TICKS_PER_SECOND = 10;
constexpr ULONG RADIO_POLL_SECONDS_E1B5 = 2;
constexpr ULONG RADIO_POLL_SECONDS = 3;
constexpr ULONG HIGH_TRAFFIC_WAKE_TICKS = 3;
constexpr ULONG BULKIN_STALL_CHECK_TICKS = 3;
constexpr ULONG TXBF_SOUNDING_TICKS = 5;
// Receive watchdog: consecutive ticks without a received byte before the receiver is
// recovered (INTCMD_CHANNEL_FIXUP).
constexpr ULONG RX_STALL_TICKS_ASSOCIATED = 20;      // infrastructure link, empty scan table: more than this
constexpr ULONG RX_STALL_TICKS_GROUP_OWNER = 10;     // group owner, empty scan table: more than this
constexpr ULONG RX_STALL_TICKS_IDLE_FIRST = 600;     // no link: more than this ...
constexpr ULONG RX_STALL_TICKS_IDLE_LAST = 700;      // ... and less than this
