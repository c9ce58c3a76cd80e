// Runs the enclosing scope under a given schedule: the free (parallel) one for the few tests
// of true parallelism, or the run token under a chosen seed; the run's own schedule comes
// back at the end of the scope.
#pragma once

#include "platform/kernel/clock.h"

class ScopedSchedule {
public:
    explicit ScopedSchedule(qx::platform::ScheduleMode mode, uint64_t seed = qx::platform::RunSeed())
        : mode_(qx::platform::CurrentScheduleMode()), seed_(qx::platform::RunSeed()) {
        qx::platform::SetSchedule(mode, seed);
    }
    ~ScopedSchedule() { qx::platform::SetSchedule(mode_, seed_); }
    ScopedSchedule(const ScopedSchedule&) = delete;
    ScopedSchedule& operator=(const ScopedSchedule&) = delete;

private:
    qx::platform::ScheduleMode mode_;
    uint64_t seed_;
};
