// The one clock of the platform. Every time source, wait, sleep, stall and timer reads it.
//
// Virtual mode (the default): time stands still while any platform-known thread can run;
// when all of them are blocked in a platform wait, the clock jumps to the earliest
// deadline and wakes what is due. A stall advances the clock by its length.
// Real-time mode (for interactive qxsim runs): the clock follows the machine's clock.
#pragma once

#include <vector>

#include "platform/kernel/nt_types.h"

// System time in 100 ns units since 1601-01-01.
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
// Performance counter; the frequency is 10 MHz.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
// Busy-waits; on the virtual clock it moves time forward by the given microseconds.
void KeStallExecutionProcessor(ULONG microSeconds);
// Blocks the calling thread (passive level). interval < 0: relative, in 100 ns units.
NTSTATUS KeDelayExecutionThread(UCHAR waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

namespace qx::platform {

using Ticks = int64_t;  // 100 ns units since the clock started
constexpr Ticks kTicksPerUs = 10;
constexpr Ticks kTicksPerMs = 10000;
constexpr Ticks kTicksPerSecond = 10000000;

// Time since the clock started, in 100 ns units.
Ticks ClockNow();
// Switches between the virtual clock and real time. Call before any platform thread runs.
void SetRealTime(bool realTime);
bool IsRealTime();

// How the threads known to the clock take turns in virtual mode.
//   Token: one run token; exactly one known thread runs at a time. Seed 0 is the canonical
//          schedule; any other seed preempts and picks among ready threads, repeatably.
//   Free:  known threads run in parallel between clock advances (ThreadSanitizer runs).
// Real-time mode has no token. Set before any platform thread runs.
enum class ScheduleMode { Token, Free };
void SetSchedule(ScheduleMode mode, uint64_t seed);
ScheduleMode CurrentScheduleMode();
// The run's seed: it drives the schedule and the virtual-mode random bytes.
uint64_t RunSeed();
// Scheduling decisions taken so far (a run replays when its seed and this count agree).
uint64_t ScheduleDecisionCount();
// Reads QX_SCHED_MODE ("token" or "free") and QX_SCHED_SEED from the environment, when set.
void SetScheduleFromEnvironment();

// Makes the calling thread known to the clock. Threads the platform creates are known
// from their creation; any other thread becomes known at its first platform call. A known
// thread that is not blocked in a platform wait keeps virtual time from moving.
void RegisterCurrentThread();

// Number of threads currently known to the clock, and how many of them may run.
int KnownThreadCount();
int RunnableThreadCount();

// Records the lengths of the stalls the calling thread makes while it exists (for tests that
// check how a delay is split into stall calls).
class StallRecorder {
public:
    StallRecorder();
    ~StallRecorder();
    StallRecorder(const StallRecorder&) = delete;
    StallRecorder& operator=(const StallRecorder&) = delete;
    const std::vector<ULONG>& Calls() const { return calls_; }

private:
    std::vector<ULONG> calls_;
    std::vector<ULONG>* previous_;
};

}  // namespace qx::platform
