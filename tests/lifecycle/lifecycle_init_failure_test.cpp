// Initialise failures: a fault at each stage fails initialise with that stage and status and
// leaves nothing behind (pool, threads, timers, files); a failure while threads run stops them
// first; a hundred starts and halts of one chip leak nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/lifecycle/miniport.h"
#include "driver/mlme/mlme_init.h"
#include "driver/usb/usb_config.h"
#include "sim/host/stage_faults.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/lifecycle_support.h"

using lifecycle_test::ExpectNothingLeft;
using lifecycle_test::Outstanding;
using lifecycle_test::Rig;
using lifecycle_test::Sandbox;

namespace {

// The status each stage fails with, on chips where its fault can happen.
struct StageCase {
    ULONG stage;
    NDIS_STATUS status;
    std::vector<const char*> chips;
};

const std::vector<const char*> BOTH = {"C8F1", "E1F6"};

const StageCase STAGE_CASES[] = {
    {1, NDIS_STATUS_UNSUPPORTED_MEDIA, BOTH},
    {2, NDIS_STATUS_FAILURE, BOTH},
    {3, NDIS_STATUS_FAILURE, BOTH},
    {4, NDIS_STATUS_RESOURCES, BOTH},
    {5, NDIS_STATUS_ADAPTER_NOT_FOUND, BOTH},
    {6, NDIS_STATUS_RESOURCES, BOTH},
    {7, NDIS_STATUS_RESOURCES, BOTH},
    // The E1A4 USB 2.0 check: its mode-control write fails, or the mode bit contradicts the
    // high-speed packets the device enumerated with.
    {8, NDIS_STATUS_FAILURE, {"E1A4"}},
    {9, STATUS_USB_SPEED_MISMATCH, {"E1A4"}},
    // The firmware: the E1F6 class without its file; the chips with a built-in image when
    // their program write fails (older chips) or the MCU never takes a chunk (the others).
    {10, NDIS_STATUS_FAILURE, {"C8F1", "E1F6", "E1B3", "E1A4"}},
    {12, NDIS_STATUS_FAILURE, BOTH},
    {13, NDIS_STATUS_RESOURCES, BOTH},
    {14, NDIS_STATUS_FAILURE, BOTH},
};

// Initialises an adapter of `chip` with the natural fault of `stage` armed (then `arm`, which
// may refine it) and expects the failure and nothing left behind.
void ExpectStageFailure(ULONG stage, NDIS_STATUS status, const char* chip, const std::function<void()>& arm = {}) {
    const qx::sim::StageFault* fault = qx::sim::FindStageFault(stage);
    ASSERT_NE(nullptr, fault);
    ASSERT_EQ(nullptr, qx::sim::StageFaultNotApplicable(*fault, lifecycle_test::Model(chip)));
    Sandbox sandbox;
    driver_test::AssertRecorder asserts;
    const Outstanding before = Outstanding::Now();
    {
        Rig rig(chip, fault->setup.registry, {}, fault->setup.attachLowerDevice);
        qx::sim::ArmStageFault(*fault, *rig.host, sandbox.Folder());
        if (arm) arm();
        const NDIS_STATUS result = rig.Initialize(fault->setup.media);
        qx::sim::DisarmStageFaults(sandbox.Folder());
        EXPECT_EQ(status, result);
        EXPECT_EQ(stage, rig.Stage());
        EXPECT_FALSE(rig.Initialized());
    }
    ExpectNothingLeft(before);
    EXPECT_TRUE(asserts.Messages().empty()) << asserts.Messages().front();
}

}  // namespace

// NICInitializeAsic cannot fail (its waits end silently), so stage 11 has no fault.
TEST(LifecycleInitFailure, EachStageFailsWithItsStatusAndLeavesNothing) {
    for (const StageCase& c : STAGE_CASES) {
        for (const char* chip : c.chips) {
            SCOPED_TRACE(testing::Message() << "stage " << c.stage << " on " << chip);
            ExpectStageFailure(c.stage, c.status, chip);
        }
    }
}

// The thread start fails with no thread or two threads already running (one: the stage's own
// fault, above).
TEST(LifecycleInitFailure, ThreadStartFailsAfterAnyNumberOfThreads) {
    for (int started : {0, 2}) {
        for (const char* chip : BOTH) {
            SCOPED_TRACE(testing::Message() << started << " threads started on " << chip);
            ExpectStageFailure(INIT_STAGE_SYSTEM_THREADS, NDIS_STATUS_FAILURE, chip,
                               [started] { qx::platform::FailSystemThreadCreationAfter(started); });
        }
    }
}

// A failure at stage 14 runs MlmeHalt (its 500 ms wait shows on the clock), one at stage 13
// does not; both stop every thread the start created.
TEST(LifecycleInitFailure, MlmeHaltRunsOnlyWhenMlmeInitSucceeded) {
    Sandbox sandbox;
    qx::platform::Ticks took[2] = {};
    for (int i = 0; i < 2; ++i) {
        const bool stage14 = i == 1;
        Rig rig("E1B3");
        qx::sim::ArmStageFault(*qx::sim::FindStageFault(stage14 ? 14 : 13), *rig.host, sandbox.Folder());
        // Time from the MLME set-up to the return: only the unwind differs.
        const qx::platform::Ticks start = qx::platform::ClockNow();
        rig.Initialize();
        took[i] = qx::platform::ClockNow() - start;
        qx::sim::DisarmStageFaults(sandbox.Folder());
        EXPECT_EQ(stage14 ? 14u : 13u, rig.Stage());
    }
    EXPECT_GE(took[1] - took[0], MLME_HALT_SLEEP_US * qx::platform::kTicksPerUs);
}

TEST(LifecycleInitFailure, AHundredStartsAndHaltsLeakNothing) {
    Sandbox sandbox;
    Rig rig("E1B3");
    const Outstanding before = Outstanding::Now();
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize()) << "cycle " << cycle;
        lifecycle_test::RunFor(300);
        rig.Halt();
    }
    ExpectNothingLeft(before);
}
