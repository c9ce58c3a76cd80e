// Driver entry, and the initialise and halt built so far, through the simulated host.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "driver/lifecycle/miniport.h"
#include "platform/ndis/ndis_host.h"
#include "platform/trace/trace.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/lifecycle_support.h"

using qx::platform::FailPoolAllocationAfter;
using qx::platform::FailPoolAllocationsWithTag;
using qx::platform::OutstandingPool;
using qx::platform::PoolUsage;
using namespace qx::platform::ndis;

namespace {

// One simulated machine: a loaded driver instance and one adapter NDIS found for it, on a
// simulated device (with the firmware it needs in the file sandbox).
struct Machine {
    // Declared before the device, so it is ready when the device is built and is destroyed after
    // it.
    lifecycle_test::Sandbox sandbox;
    DRIVER_OBJECT driverObject{};
    DEVICE_OBJECT pdo{};
    DEVICE_OBJECT fdo{};
    qx::sim::SimUsbDevice device{lifecycle_test::Model("C3D1")};
    // Refers into the device above, so the device must stay declared first.
    DEVICE_OBJECT& lower = *device.LowerDeviceObject();
    UNICODE_STRING registryPath{};
    NTSTATUS entryStatus = STATUS_UNSUCCESSFUL;
    std::unique_ptr<MiniportAdapter> adapter;

    // Runs DriverEntry but only stores its status, so tests of a failing entry can still build a
    // Machine. Without a lower device, only the adapter setup gets null; the device object itself
    // stays attached.
    explicit Machine(bool withLowerDevice = true) {
        RtlInitUnicodeString(&registryPath, u"\\Registry\\Machine\\System\\qxwlan");
        fdo.DriverObject = &driverObject;
        fdo.AttachedDevice = &lower;
        entryStatus = DriverEntry(&driverObject, &registryPath);
        AdapterSetup setup;
        setup.driverObject = &driverObject;
        setup.physicalDeviceObject = &pdo;
        setup.functionalDeviceObject = &fdo;
        setup.nextDeviceObject = withLowerDevice ? &lower : nullptr;
        setup.name = "wlan0";
        adapter = std::make_unique<MiniportAdapter>(setup);
    }
    // The adapter goes first, by hand: as a member it would be destroyed only after this body,
    // when the driver object's extensions are already freed.
    ~Machine() {
        adapter.reset();
        qx::trace::TraceCleanup(&driverObject);
        ForgetDriverRegistration(&driverObject);
        qx::platform::FreeDriverObjectExtensions(&driverObject);
    }
    QXDriverInstance* Driver() { return QXGetDriverInstance(&driverObject); }
    // Reads the stage from this machine's driver instance, so DriverEntry must have created one. 0
    // means that no step failed.
    ULONG Stage() { return Driver()->InitFailureStage.Read(); }
};

struct DriverLifecycle : testing::Test {
    // Lifts both kinds of injected failure even when an ASSERT ended the test before it could do
    // so.
    void TearDown() override {
        FailPoolAllocationAfter(-1);
        FailPoolAllocationsWithTag(0);
    }
};

void ExpectPoolEqual(const PoolUsage& a, const PoolUsage& b) {
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.allocations, b.allocations);
}

}  // namespace

// Reads back what DriverEntry handed to NDIS. The null handlers matter as much as the others,
// since they tell NDIS which calls this driver does not take.
TEST_F(DriverLifecycle, DriverEntryRegistersAnNdis51MiniportWithItsOwnInstance) {
    Machine m;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, m.entryStatus);
    std::optional<DriverRegistration> reg = FindDriverRegistration(&m.driverObject);
    ASSERT_TRUE(reg && reg->registered);
    const NDIS51_MINIPORT_CHARACTERISTICS& c = reg->characteristics;
    EXPECT_EQ(5, c.MajorNdisVersion);
    EXPECT_EQ(1, c.MinorNdisVersion);
    EXPECT_EQ(sizeof(NDIS51_MINIPORT_CHARACTERISTICS), reg->characteristicsLength);
    // No interrupt, single-packet send or return-packet handler.
    EXPECT_EQ(nullptr, c.ISRHandler);
    EXPECT_EQ(nullptr, c.HandleInterruptHandler);
    EXPECT_EQ(nullptr, c.SendHandler);
    EXPECT_EQ(nullptr, c.ReturnPacketHandler);
    EXPECT_EQ(nullptr, c.CancelSendPacketsHandler);
    EXPECT_NE(nullptr, c.SendPacketsHandler);
    EXPECT_NE(nullptr, c.TransferDataHandler);
    EXPECT_NE(nullptr, c.PnPEventNotifyHandler);
    EXPECT_NE(nullptr, c.AdapterShutdownHandler);

    QXDriverInstance* driver = m.Driver();
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(&m.driverObject, driver->DriverObject);
    EXPECT_EQ(reg->wrapperHandle, driver->WrapperHandle);

    // Built while the first machine is still alive, so a single instance shared by all driver
    // objects would be noticed.
    Machine other;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, other.entryStatus);
    EXPECT_NE(driver, other.Driver());
}

TEST_F(DriverLifecycle, DriverEntryFailures) {
    {
        // Must be armed before the Machine, whose constructor runs DriverEntry. The block destroys
        // this machine before the next failure is set up.
        FailNextWrapperInitialization();
        Machine m;
        EXPECT_EQ(NDIS_STATUS_FAILURE, m.entryStatus);
    }
    {
        FailNextMiniportRegistration(NDIS_STATUS_BAD_CHARACTERISTICS);
        Machine m;
        EXPECT_EQ(NDIS_STATUS_BAD_CHARACTERISTICS, m.entryStatus);
        std::optional<DriverRegistration> reg = FindDriverRegistration(&m.driverObject);
        ASSERT_TRUE(reg);
        // A failed registration has to undo what came before it: the wrapper is terminated and
        // tracing is unregistered, while the status reaches the caller unchanged.
        EXPECT_TRUE(reg->wrapperTerminated);
        EXPECT_FALSE(qx::trace::TraceRegistered(&m.driverObject));
    }
}

TEST_F(DriverLifecycle, InitialiseAndHaltReleaseEverything) {
    driver_test::AssertRecorder asserts;
    Machine m;
    // Taken after DriverEntry, so the driver's own memory belongs to the baseline and only what
    // Initialize adds must be gone after Halt.
    const PoolUsage before = OutstandingPool();
    UINT selected = 0;
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              m.adapter->Initialize({NdisMedium802_5, NdisMediumWan, NdisMedium802_3, NdisMedium802_3}, &selected));
    // The index of the first 802.3 entry; the duplicate at index 3 is not chosen.
    EXPECT_EQ(2u, selected);
    EXPECT_EQ(0u, m.Stage());

    AdapterAttributes attributes = m.adapter->Attributes();
    EXPECT_TRUE(attributes.set);
    EXPECT_EQ(6u, attributes.checkForHangSeconds);
    EXPECT_EQ(NDIS_ATTRIBUTE_DESERIALIZE, attributes.flags);
    EXPECT_EQ(NdisInterfaceInternal, attributes.interfaceType);
    auto* pAd = static_cast<QXMPAdapter*>(attributes.adapterContext);
    ASSERT_NE(nullptr, pAd);
    EXPECT_EQ(m.Driver(), pAd->Lifecycle.Driver);
    EXPECT_EQ(&m.lower, pAd->Usb.Device.LowerDeviceObject);
    EXPECT_NE(nullptr, pAd->Mlme.BssIEStore);
    EXPECT_EQ(1, pAd->Lifecycle.AdapterReady);

    m.adapter->Halt();
    ExpectPoolEqual(before, OutstandingPool());
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

TEST_F(DriverLifecycle, RequestsNotBuiltYetAreRefusedAsUnsupportedAndResetNeverFails) {
    Machine m;
    UINT selected = 0;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, m.adapter->Initialize({NdisMedium802_3}, &selected));
    // The counts start at 7 so that a later 0 or 4 can only have been written by the call.
    ULONG value = 0, done = 7, needed = 7;
    // OID_GEN_PROTOCOL_OPTIONS is answered by no handler.
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, m.adapter->QueryInformation(0x00010112, &value, sizeof(value), &done, &needed));
    EXPECT_EQ(0u, done);
    // The link speed is answered by the query front itself.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, m.adapter->QueryInformation(0x00010107, &value, sizeof(value), &done, &needed));
    EXPECT_EQ(4u, done);
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, m.adapter->SetInformation(0x0001010E, &value, sizeof(value), &done, &needed));
    // Starts as TRUE, so FALSE afterwards shows that the reset path wrote it.
    BOOLEAN addressingReset = TRUE;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, m.adapter->Reset(&addressingReset));
    EXPECT_FALSE(addressingReset);  // the driver never sets it
    EXPECT_FALSE(m.adapter->CheckForHang());
    m.adapter->Halt();
}

// Each failing step records its stage, returns its status and leaves nothing allocated.
TEST_F(DriverLifecycle, InitialiseFailureStagesUnwindCompletely) {
    struct Case {
        const char* name;
        std::vector<NDIS_MEDIUM> media;
        bool lowerDevice;
        // Picks the step by counting allocations from the start of Initialize: 0 hits the adapter
        // context, 2 the calibration block, 900 a reordering slot. Adding or moving allocations in
        // Initialize can shift a case to another step and so to another stage.
        int64_t failAfter;      // -1: no injected failure
        // Selects by tag instead of by count, so this failure does not depend on how many
        // allocations precede it.
        const char* failTag;    // nullptr: none
        NDIS_STATUS status;
        ULONG stage;
    };
    // Ordered by stage. Steps that share a stage can fail at different depths, as with counts 60
    // and 900, and both must unwind.
    const Case cases[] = {
        {"no 802.3 medium", {NdisMedium802_5, NdisMediumFddi}, true, -1, nullptr, NDIS_STATUS_UNSUPPORTED_MEDIA, 1},
        {"empty medium array", {}, true, -1, nullptr, NDIS_STATUS_UNSUPPORTED_MEDIA, 1},
        {"adapter context", {NdisMedium802_3}, true, 0, nullptr, NDIS_STATUS_FAILURE, 2},
        {"E1F6 calibration block", {NdisMedium802_3}, true, 2, nullptr, NDIS_STATUS_FAILURE, 2},
        {"no lower device object", {NdisMedium802_3}, false, -1, nullptr, NDIS_STATUS_FAILURE, 3},
        {"a management context", {NdisMedium802_3}, true, 60, nullptr, NDIS_STATUS_RESOURCES, 4},
        {"a reordering slot", {NdisMedium802_3}, true, 900, nullptr, NDIS_STATUS_RESOURCES, 4},
        {"BSS element store", {NdisMedium802_3}, true, -1, "C3Em", NDIS_STATUS_RESOURCES, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_test::AssertRecorder asserts;
        Machine m(c.lowerDevice);
        const PoolUsage before = OutstandingPool();
        // Armed after the machine and the baseline, so allocations made by DriverEntry are neither
        // counted nor failed.
        if (c.failAfter >= 0) FailPoolAllocationAfter(c.failAfter);
        if (c.failTag) FailPoolAllocationsWithTag(QX_TAG("C3Em"));
        UINT selected = 0xFFFF;
        EXPECT_EQ(c.status, m.adapter->Initialize(c.media, &selected));
        // Lifted before the checks, so that nothing after Initialize can run into the failure.
        FailPoolAllocationAfter(-1);
        FailPoolAllocationsWithTag(0);
        EXPECT_EQ(c.stage, m.Stage());
        // No Halt is called after a failed Initialize, so Initialize itself must have released
        // everything.
        ExpectPoolEqual(before, OutstandingPool());
        EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
    }
}

// The station fails before the access point succeeds. With one shared stage value the two
// expectations, 1 and 0, could not both hold.
TEST_F(DriverLifecycle, TwoMachinesKeepTheirOwnDriverWideState) {
    Machine station;
    Machine accessPoint;
    UINT selected = 0;
    EXPECT_EQ(NDIS_STATUS_UNSUPPORTED_MEDIA, station.adapter->Initialize({NdisMediumWan}, &selected));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, accessPoint.adapter->Initialize({NdisMedium802_3}, &selected));
    EXPECT_EQ(1u, station.Stage());
    EXPECT_EQ(0u, accessPoint.Stage());
    auto* pAd = static_cast<QXMPAdapter*>(accessPoint.adapter->Attributes().adapterContext);
    EXPECT_EQ(accessPoint.Driver(), pAd->Lifecycle.Driver);
    // Only the access point is halted, because the station's Initialize failed.
    accessPoint.adapter->Halt();
}
