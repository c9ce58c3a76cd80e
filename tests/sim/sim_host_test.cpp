// The simulated host: loads driver instances, initialises and halts adapters.
#include <gtest/gtest.h>

#include "driver/include/adapter.h"
#include "platform/kernel/wdm.h"
#include "sim/device/firmware_images.h"
#include "sim/host/machine.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A firmware folder with one valid file of each kind, as the driver's sandbox while it lives;
// the sandbox is process-wide, so the previous one is restored with the folder's removal.
struct FirmwareSandbox {
    // The old root is saved in the initialiser, before the body replaces it.
    FirmwareSandbox() : previous(qx::platform::FileSandboxRoot()) {
        // A writable array is needed because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/qx-host-fw-XXXXXX";
        folder = mkdtemp(name);
        qx::sim::fw::WriteStandardFirmwareSet(folder.string());
        qx::platform::SetFileSandboxRoot(folder.string());
    }
    ~FirmwareSandbox() {
        // Restoring the root first means the sandbox never points at a deleted folder.
        qx::platform::SetFileSandboxRoot(previous);
        std::filesystem::remove_all(folder);
    }
    std::string previous;
    std::filesystem::path folder;
};

// The name must be in the model table, since a returned reference cannot express a missing model.
const qx::sim::ChipModel& Model(const char* name) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel(name);
    EXPECT_NE(nullptr, model) << name;
    return *model;
}

}  // namespace

TEST(SimHost, LoadsInitialisesAndHaltsWithoutLeaks) {
    FirmwareSandbox firmware;
    // Taken before the machine exists and compared after the inner scope has destroyed it, so
    // whatever the driver load, adapter and halt allocated must be gone by then.
    auto baseline = qx::platform::OutstandingPool();
    {
        qx::sim::Machine machine("station");
        ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver());
        EXPECT_TRUE(machine.DriverRegistered());
        qx::sim::HostAdapter& adapter = machine.AddAdapter(Model("E1F6"));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.Initialize(adapter, {NdisMedium802_5, NdisMediumWan, NdisMedium802_3}));
        // This is an index into the offered array, not a medium value: NdisMedium802_3 is the
        // third entry, hence 2.
        EXPECT_EQ(2u, adapter.selectedMedium);
        auto attributes = adapter.ndis->Attributes();
        EXPECT_TRUE(attributes.set);
        EXPECT_EQ(6u, attributes.checkForHangSeconds);
        machine.Halt(adapter);
        EXPECT_FALSE(adapter.initialized);
    }
    EXPECT_EQ(baseline.bytes, qx::platform::OutstandingPool().bytes);
    // The block count is checked as well as the bytes, as equal byte totals alone could hide a
    // different set of allocations.
    EXPECT_EQ(baseline.allocations, qx::platform::OutstandingPool().allocations);
    // An absolute zero rather than a baseline, so no timer may be left armed by anything earlier
    // in the process either.
    EXPECT_EQ(0, qx::platform::ArmedTimerCount());
}

// No firmware folder is set up here, so the medium refusal has to come out without one.
TEST(SimHost, MediumArrayWithout8023IsRefused) {
    qx::sim::Machine machine("station");
    ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver());
    qx::sim::HostAdapter& adapter = machine.AddAdapter(Model("C3D1"));
    EXPECT_EQ(NDIS_STATUS_UNSUPPORTED_MEDIA, machine.Initialize(adapter, {NdisMedium802_5}));
    EXPECT_FALSE(adapter.initialized);
}

TEST(SimHost, TwoMachinesKeepTheirOwnDriverInstances) {
    FirmwareSandbox firmware;
    auto baseline = qx::platform::OutstandingPool();
    {
        // Both machines are alive together, so state shared between the two driver loads would
        // show up in the instance checks below.
        qx::sim::Machine accessPoint("ap");
        qx::sim::Machine station("sta");
        ASSERT_EQ(STATUS_SUCCESS, accessPoint.LoadDriver());
        ASSERT_EQ(STATUS_SUCCESS, station.LoadDriver());
        auto& apAdapter = accessPoint.AddAdapter(Model("E1B3"));
        auto& staAdapter = station.AddAdapter(Model("C8F1"));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, accessPoint.Initialize(apAdapter));
        // A failure on one machine records its stage in that machine's instance only.
        EXPECT_EQ(NDIS_STATUS_UNSUPPORTED_MEDIA, station.Initialize(staAdapter, {NdisMediumWan}));
        QXDriverInstance* apDriver = QXGetDriverInstance(accessPoint.DriverObject());
        QXDriverInstance* staDriver = QXGetDriverInstance(station.DriverObject());
        ASSERT_NE(nullptr, apDriver);
        ASSERT_NE(nullptr, staDriver);
        EXPECT_NE(apDriver, staDriver);
        // The successful start leaves the stage at 0 while the refused medium records 1. Both are
        // read inside the scope, while the machines that own the driver objects still exist.
        EXPECT_EQ(0u, apDriver->InitFailureStage.Read());
        EXPECT_EQ(1u, staDriver->InitFailureStage.Read());
    }
    // Neither adapter was halted explicitly, so destroying the machines must itself release what
    // the initialised access point held.
    EXPECT_EQ(baseline.bytes, qx::platform::OutstandingPool().bytes);
}
