/*
 * Waits for a number of microseconds, by sleeping at passive level and otherwise by spinning in
 * short stalls.
 */
#include "driver/core/qxmp_delay.h"

#include "platform/ndis/ndis.h"

namespace {

constexpr ULONG STALL_STEP_US = 50;  // the platform stall is meant for short waits

void StallInSteps(ULONG us) {
    // 120 becomes two stalls of 50 and one of 20; 0 does not stall.
    for (ULONG i = 0; i < us / STALL_STEP_US; ++i) KeStallExecutionProcessor(STALL_STEP_US);
    if (us % STALL_STEP_US != 0) KeStallExecutionProcessor(us % STALL_STEP_US);
}

}  // namespace

void QXMPusecDelay(ULONG us) {
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        NdisMSleep(us);
    else
        StallInSteps(us);
}

void QXMPusecStall(ULONG us) { StallInSteps(us); }

void QXMPusecStallTxShaping(ULONG us) { StallInSteps(us); }
