// What the 100 ms tick keeps besides its tick and second counts (those are
// Cmd.Periodic.PeriodicTickCount and PeriodicSecondCount, which the command thread's periodic
// work reads). Written by the tick only, except where a field says otherwise; other contexts
// read them through driver/include/shared_field.h.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct MlmeTickState {
    Shared<ULONG> MlmeUpTime;             // ms: the system up-time of the last tick; the "now" of MLME time-outs
    Shared<ULONG> SecondsWithoutBeacon;   // + 1 a second; zeroed by the beacon handler, the join confirm, link up
    ULONG RxTrafficSnapshot;      // RxTrafficBytes as the receive watchdog last saw it
    ULONG RxStallTicks;           // consecutive ticks in which no byte was received
};
