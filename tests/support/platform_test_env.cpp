// The test runner's main thread is known to the clock from the start, so virtual time never
// moves while a test body runs. The schedule comes from QX_SCHED_MODE and QX_SCHED_SEED; a
// failing test prints it so that the run can be replayed.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/kernel/clock.h"

namespace {

class ScheduleReport : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Failed()) return;
        std::printf("schedule of the failed run: QX_SCHED_MODE=%s QX_SCHED_SEED=%llu\n",
                    qx::platform::CurrentScheduleMode() == qx::platform::ScheduleMode::Token ? "token" : "free",
                    static_cast<unsigned long long>(qx::platform::RunSeed()));
    }
};

bool PrepareSchedule() {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScheduleReport);
    return true;
}

const bool gScheduleReady = PrepareSchedule();

}  // namespace
