// Initialise failures: a fault at each stage fails initialise with that stage and status and
// leaves nothing behind (pool, threads, timers, files); a failure while threads run stops them
// first; a hundred starts and halts of one chip leak nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/lifecycle/miniport.h"
#include "driver/pending/mlme.h"
#include "driver/usb/usb_config.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/lifecycle_support.h"
#include "sim/device/config_read_departure.h"
#include "sim/device/usb_fault.h"
#include "sim/device/vorn_fw_loader.h"

using lifecycle_test::ExpectNothingLeft;
using lifecycle_test::Outstanding;
using lifecycle_test::Rig;
using lifecycle_test::Sandbox;

namespace {

struct StageCase {
    ULONG stage;
    NDIS_STATUS status;
    std::vector<const char*> chips;
    std::string registry;
    bool attachLowerDevice = true;
    std::vector<NDIS_MEDIUM> media{NdisMedium802_3};
    std::function<void(Rig&, Sandbox&)> arm;  // before initialise
};

void Disarm() {
    qx::platform::FailPoolAllocationsWithTag(0);
    qx::platform::FailPoolAllocationAfter(-1);
    qx::platform::FailSystemThreadCreationAfter(-1);
}

const std::vector<StageCase>& StageCases() {
    static const std::vector<StageCase> cases = [] {
        std::vector<StageCase> c;
        const std::vector<const char*> both = {"C8F1", "E1F6"};
        c.push_back({1, NDIS_STATUS_UNSUPPORTED_MEDIA, both, "", true, {NdisMediumWan, NdisMedium802_5}, {}});
        c.push_back({2, NDIS_STATUS_FAILURE, both, "", true, {NdisMedium802_3},
                     [](Rig&, Sandbox&) { qx::platform::FailPoolAllocationsWithTag(QX_TAG("C3Ek")); }});
        c.push_back({3, NDIS_STATUS_FAILURE, both, "", false, {NdisMedium802_3}, {}});
        c.push_back({4, NDIS_STATUS_RESOURCES, both, "", true, {NdisMedium802_3},
                     [](Rig&, Sandbox&) { qx::platform::FailPoolAllocationsWithTag(QX_TAG("NDpp")); }});  // packet pool
        c.push_back({5, NDIS_STATUS_ADAPTER_NOT_FOUND, both, "", true, {NdisMedium802_3}, [](Rig& rig, Sandbox&) {
                         rig.Device().InjectFault(qx::sim::UsbFault::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE)
                                                      .Fail(STATUS_UNSUCCESSFUL)
                                                      .Always());
                     }});
        c.push_back({6, NDIS_STATUS_RESOURCES, both, "", true, {NdisMedium802_3},
                     [](Rig&, Sandbox&) { qx::platform::FailPoolAllocationsWithTag(QX_TAG("C3Em")); }});
        c.push_back({7, NDIS_STATUS_RESOURCES, both, "", true, {NdisMedium802_3},
                     [](Rig& rig, Sandbox&) { rig.Ndis().FailOpenConfiguration(NDIS_STATUS_RESOURCES); }});
        // The E1A4 USB 2.0 check: its mode-control write fails, or the mode bit contradicts
        // the high-speed packets the device enumerated with.
        c.push_back({8, NDIS_STATUS_FAILURE, {"E1A4"}, "USB20_SWPatch = 1\n", true, {NdisMedium802_3},
                     [](Rig& rig, Sandbox&) {
                         rig.Device().InjectFault(
                             qx::sim::UsbFault::ControlRequest(0x46).WithIndex(0x0008).Fail(STATUS_UNSUCCESSFUL).Always());
                     }});
        c.push_back({9, STATUS_USB_SPEED_MISMATCH, {"E1A4"}, "USB20_SWPatch = 1\n", true, {NdisMedium802_3},
                     [](Rig& rig, Sandbox&) { rig.Device().WriteExt1_32(0x000C, 0x00010000); }});
        // The firmware: the E1F6 class without its file; the chips with a built-in image when
        // their program write fails (older chips) or the MCU never takes a chunk (the others).
        c.push_back({10, NDIS_STATUS_FAILURE, {"C8F1", "E1F6", "E1B3", "E1A4"}, "", true, {NdisMedium802_3},
                     [](Rig& rig, Sandbox& sandbox) {
                         const qx::sim::ChipGroup group = rig.Device().Model().group;
                         if (group == qx::sim::ChipGroup::LEGACY)
                             rig.Device().InjectFault(qx::sim::UsbFault::ControlRequest(0x02)
                                                          .WithIndex(0x3000)
                                                          .Fail(STATUS_UNSUCCESSFUL)
                                                          .Always());
                         else if (group == qx::sim::ChipGroup::E1F6)
                             sandbox.Remove(qx::sim::fw::VORN_FILE_E1F6);
                         else
                             rig.Device().FindBehaviour<qx::sim::SimVornFwLoader>()->WithholdChunkDone(-1);
                     }});
        c.push_back({12, NDIS_STATUS_FAILURE, both, "", true, {NdisMedium802_3}, [](Rig& rig, Sandbox&) {
                         rig.Device().AddBehaviour(
                             std::make_unique<qx::sim::ConfigReadDeparture>(rig.Device().Model()));
                     }});
        c.push_back({13, NDIS_STATUS_RESOURCES, both, "", true, {NdisMedium802_3},
                     [](Rig&, Sandbox&) { qx::platform::FailPoolAllocationsWithTag(QX_TAG_MLME_POOL); }});
        for (int started = 0; started < 3; ++started) {
            c.push_back({14, NDIS_STATUS_FAILURE, both, "", true, {NdisMedium802_3},
                         [started](Rig&, Sandbox&) { qx::platform::FailSystemThreadCreationAfter(started); }});
        }
        return c;
    }();
    return cases;
}

}  // namespace

// NICInitializeAsic cannot fail (its waits end silently), so stage 11 has no fault.
TEST(LifecycleInitFailure, EachStageFailsWithItsStatusAndLeavesNothing) {
    for (const StageCase& c : StageCases()) {
        for (const char* chip : c.chips) {
            SCOPED_TRACE(testing::Message() << "stage " << c.stage << " on " << chip);
            Sandbox sandbox;
            driver_test::AssertRecorder asserts;
            const Outstanding before = Outstanding::Now();
            {
                Rig rig(chip, c.registry, {}, c.attachLowerDevice);
                if (c.arm) c.arm(rig, sandbox);
                const NDIS_STATUS status = rig.Initialize(c.media);
                Disarm();
                EXPECT_EQ(c.status, status);
                EXPECT_EQ(c.stage, rig.Stage());
                EXPECT_FALSE(rig.adapter->initialized);
            }
            ExpectNothingLeft(before);
            EXPECT_TRUE(asserts.Messages().empty()) << asserts.Messages().front();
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
        if (stage14) qx::platform::FailSystemThreadCreationAfter(0);
        else qx::platform::FailPoolAllocationsWithTag(QX_TAG_MLME_POOL);
        // Time from the MLME set-up to the return: only the unwind differs.
        const qx::platform::Ticks start = qx::platform::ClockNow();
        rig.Initialize();
        took[i] = qx::platform::ClockNow() - start;
        Disarm();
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
