// The group owner's own absence (notice of absence announced for a scan): its state and the
// absence byte that goes with it. The state machine restart ends an absence in progress.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG P2P_GO_ABSENCE_NONE = 31;
constexpr ULONG P2P_GO_ABSENCE_FOR_SCAN = 33;       // announced while the group owner scans
constexpr ULONG P2P_GO_ABSENCE_SWITCHED = 34;       // the timer switched the schedule

struct P2pGoAbsence {
    Shared<ULONG> State;                       // P2P_GO_ABSENCE_*
    UCHAR Absent;                      // 1 while the announced absence is in force
    ULONG Duration;                    // notice-of-absence duration; 0: no absence schedule
};
