// The adapter context and its transfer resources: allocation failure at every site, the
// retries, the receive rotation's start, the release wait and releasing twice.
#include <gtest/gtest.h>

#include "driver/lifecycle/adapter_resources.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/driver_test_support.h"

using qx::platform::ClockNow;
using qx::platform::FailPoolAllocationAfter;
using qx::platform::FailPoolAllocationsWithTag;
using qx::platform::kTicksPerMs;
using qx::platform::OutstandingPool;
using qx::platform::PoolAllocationCalls;
using qx::platform::PoolUsage;
using qx::platform::Ticks;

namespace {

void ExpectPoolBack(const PoolUsage& before) {
    const PoolUsage now = OutstandingPool();
    EXPECT_EQ(before.bytes, now.bytes);
    EXPECT_EQ(before.allocations, now.allocations);
}

// Allocation of the context and its resources, as initialise does it.
struct SetUpResult {
    NDIS_STATUS allocStatus = NDIS_STATUS_FAILURE;
    NDIS_STATUS resourcesStatus = NDIS_STATUS_FAILURE;
    QXMPAdapter* adapter = nullptr;
};

SetUpResult SetUpAdapter(DEVICE_OBJECT* lower) {
    SetUpResult r;
    r.allocStatus = QXMPAllocAdapterBlock(&r.adapter);
    if (r.allocStatus == NDIS_STATUS_SUCCESS) {
        r.adapter->Usb.Device.LowerDeviceObject = lower;
        r.resourcesStatus = NICInitResources(r.adapter);
    }
    return r;
}

// Releases whatever exists of an adapter, as the release path does.
void Release(QXMPAdapter* adapter) {
    if (adapter != nullptr) NICFreeAdapterResources(adapter);
}

struct ResourcesFixture : testing::Test {
    void SetUp() override { before = OutstandingPool(); }
    void TearDown() override {
        FailPoolAllocationAfter(-1);
        FailPoolAllocationsWithTag(0);
    }
    DEVICE_OBJECT lower = driver_test::MakeLowerDevice();
    PoolUsage before;
};

using DriverResources = ResourcesFixture;

}  // namespace

TEST_F(DriverResources, FullSetUpAndReleaseLeaveNothingBehind) {
    driver_test::AssertRecorder asserts;
    SetUpResult r = SetUpAdapter(&lower);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.allocStatus);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.resourcesStatus);
    auto byTag = qx::platform::OutstandingPoolByTag();
    EXPECT_EQ(sizeof(QXMPAdapter), byTag["C3Ek"].bytes);
    EXPECT_EQ(1u, byTag["E1xl"].allocations);
    Release(r.adapter);
    ExpectPoolBack(before);
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

// Fails each allocation of a successful set-up in turn; the set-up must report the failure
// and the release path must leave no byte and no block behind.
TEST_F(DriverResources, AllocationFailureAtEverySiteIsReportedAndReleased) {
    driver_test::AssertRecorder asserts;
    const uint64_t callsBefore = PoolAllocationCalls();
    SetUpResult ok = SetUpAdapter(&lower);
    const uint64_t sites = PoolAllocationCalls() - callsBefore;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, ok.resourcesStatus);
    Release(ok.adapter);
    ExpectPoolBack(before);
    ASSERT_GT(sites, 1000u);  // context, side blocks, contexts, IRPs, rings, pools, 800 slots

    for (uint64_t k = 1; k <= sites; ++k) {
        FailPoolAllocationAfter(static_cast<int64_t>(k - 1));
        SetUpResult r = SetUpAdapter(&lower);
        FailPoolAllocationAfter(-1);
        const bool failed = r.allocStatus != NDIS_STATUS_SUCCESS || r.resourcesStatus != NDIS_STATUS_SUCCESS;
        // Allocations 4-8 are the scratch buffers and the lookaside header, which retry
        // once, so failing their first attempt still succeeds; everything else must fail.
        EXPECT_EQ(k >= 4 && k <= 8, !failed) << "failing allocation " << k;
        if (k == 1) {
            EXPECT_EQ(nullptr, r.adapter);
        }
        if (k == 2 || k == 3) {
            EXPECT_NE(NDIS_STATUS_SUCCESS, r.allocStatus) << k;
            EXPECT_NE(nullptr, r.adapter) << k;
        }
        Release(r.adapter);
        const PoolUsage now = OutstandingPool();
        ASSERT_EQ(before.bytes, now.bytes) << "after failing allocation " << k;
        ASSERT_EQ(before.allocations, now.allocations) << "after failing allocation " << k;
    }
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

TEST_F(DriverResources, AdapterBlockFailureCases) {
    struct Case {
        const char* name;
        int64_t skip;
        bool contextReturned;
    };
    const Case cases[] = {
        {"adapter context", 0, false},
        {"E1xx TSSI block", 1, true},
        {"E1F6 calibration block", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailPoolAllocationAfter(c.skip);
        QXMPAdapter* pAd = reinterpret_cast<QXMPAdapter*>(0x1);
        NDIS_STATUS status = QXMPAllocAdapterBlock(&pAd);
        FailPoolAllocationAfter(-1);
        EXPECT_NE(NDIS_STATUS_SUCCESS, status);
        EXPECT_EQ(c.contextReturned, pAd != nullptr);
        Release(pAd);
        ExpectPoolBack(before);
    }
}

TEST_F(DriverResources, ScratchBufferAndLookasideHeaderAreTriedTwice) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Usb.Device.LowerDeviceObject = &lower;
    // One successful run to count its allocations.
    uint64_t calls = PoolAllocationCalls();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NICInitTransmit(pAd.get()));
    const uint64_t sites = PoolAllocationCalls() - calls;
    FreeNICTransmit(pAd.get());
    ExpectPoolBack(before);

    // Allocations 0-3 are the scratch buffers, 4 the lookaside header: a single failure of
    // each is absorbed by one more attempt.
    for (int64_t skip = 0; skip <= 4; ++skip) {
        SCOPED_TRACE(testing::Message() << "first attempt of allocation " << skip << " fails");
        FailPoolAllocationAfter(skip);
        calls = PoolAllocationCalls();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitTransmit(pAd.get()));
        EXPECT_EQ(sites + 1, PoolAllocationCalls() - calls);
        EXPECT_NE(nullptr, pAd->Lifecycle.CmdElemLookaside);
        for (auto* scratch : pAd->Data.AcScratchBuffer) EXPECT_NE(nullptr, scratch);
        FailPoolAllocationAfter(-1);
        FreeNICTransmit(pAd.get());
        ExpectPoolBack(before);
    }

    // Both attempts failing ends the set-up with the resources status.
    FailPoolAllocationsWithTag(QX_TAG("C3E4"));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, NICInitTransmit(pAd.get()));
    FailPoolAllocationsWithTag(0);
    FreeNICTransmit(pAd.get());
    ExpectPoolBack(before);
}

TEST_F(DriverResources, ReceiveRotationStartsAtContextZeroAndContext31IsTheJoinBuffer) {
    SetUpResult r = SetUpAdapter(&lower);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.resourcesStatus);
    QXMPAdapter* pAd = r.adapter;
    // The post advances the index before use, modulo the 31 posted contexts.
    EXPECT_EQ(0u, (pAd->Usb.NextRxIndex + 1u) % RX_POSTED_CONTEXT_COUNT);
    EXPECT_EQ(0u, pAd->Usb.PendingBulkIns.Read());
    for (ULONG i = 0; i < RX_CONTEXT_COUNT; ++i) {
        const RxContext& ctx = pAd->Usb.Rx[i];
        EXPECT_EQ(i, ctx.Index);
        EXPECT_EQ(pAd, ctx.Adapter);
        ASSERT_NE(nullptr, ctx.TransferBuffer);
        ASSERT_NE(nullptr, ctx.Irp);
        EXPECT_EQ(lower.StackSize + 1, ctx.Irp->StackCount);
        EXPECT_EQ(i == 31 ? 0x30000u : 0x6000u, ctx.TransferBufferSize) << i;
    }
    // The last byte of the join buffer is addressable and zeroed.
    EXPECT_EQ(0, pAd->Usb.Rx[31].TransferBuffer[0x30000 - 1]);
    for (const auto& store : pAd->Mlme.BaReorder)
        for (const auto& slot : store.Slot) {
            EXPECT_EQ(BA_REORDER_FRAME_SIZE, slot.BufferSize);
            EXPECT_NE(nullptr, slot.Buffer);
        }
    Release(pAd);
    ExpectPoolBack(before);
}

TEST_F(DriverResources, TransmitContextsAreSetUpForTheirPipes) {
    SetUpResult r = SetUpAdapter(&lower);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.resourcesStatus);
    QXMPAdapter* pAd = r.adapter;
    for (UCHAR ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        const HtTxContext& ctx = pAd->Usb.HtTx[ac];
        EXPECT_EQ(ac, ctx.AcIndex);
        EXPECT_EQ(pAd, ctx.Adapter);
        ASSERT_NE(nullptr, ctx.TransferRing);
        EXPECT_EQ(0, ctx.TransferRing[0] | ctx.TransferRing[1] | ctx.TransferRing[2] | ctx.TransferRing[3]);
        EXPECT_NE(ctx.Irp[0], ctx.Irp[1]);
    }
    EXPECT_EQ(MCU_CMD_BUFFER_SIZE, pAd->Usb.McuCmdTx.TransferBufferSize);
    EXPECT_EQ(TX_BUFFER_SIZE, pAd->Usb.MgmtTx[39].TransferBufferSize);
    EXPECT_NE(nullptr, pAd->Lifecycle.PacketPool);
    EXPECT_NE(nullptr, pAd->Lifecycle.BufferPool);
    Release(pAd);
    ExpectPoolBack(before);
}

TEST_F(DriverResources, ReleasingTwiceReleasesNothingTwice) {
    driver_test::AssertRecorder asserts;
    SetUpResult r = SetUpAdapter(&lower);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.resourcesStatus);
    QXMPAdapter* pAd = r.adapter;
    // A held-back receive frame and a left-over command element are released too.
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&pAd->Data.HeldRxFrameBuffer), HELD_RX_FRAME_SIZE,
                                        QX_TAG("C3E4")));
    auto* elem = static_cast<InternalCmdElem*>(ExAllocateFromNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside));
    ASSERT_NE(nullptr, elem);
    *elem = InternalCmdElem{};
    elem->Command = 0x0D730201;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NdisAllocateMemoryWithTag(&elem->Buffer, 100, QX_TAG("C3E4")));
    elem->BufferLength = 100;
    pAd->Cmd.CmdQueue.Head = pAd->Cmd.CmdQueue.Tail = elem;
    pAd->Cmd.CmdQueue.Count = 1;

    const PoolUsage adapterOnly{sizeof(QXMPAdapter) + sizeof(E1xxTssiBlock) + sizeof(E1F6CalBlock), 3};
    for (int round = 0; round < 2; ++round) {
        FreeNICTransmit(pAd);
        NICFreeRecv(pAd);
        QXMPFreeBssIEStore(pAd);
        const PoolUsage now = OutstandingPool();
        EXPECT_EQ(before.bytes + adapterOnly.bytes, now.bytes) << round;
        EXPECT_EQ(before.allocations + adapterOnly.allocations, now.allocations) << round;
    }
    EXPECT_EQ(nullptr, pAd->Lifecycle.CmdElemLookaside);
    EXPECT_EQ(0u, pAd->Cmd.CmdQueue.Count);
    Release(pAd);
    ExpectPoolBack(before);
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

// A by-reference query carries the caller's NDIS buffer: the release must not free it.
TEST_F(DriverResources, LeftOverByReferenceQueryKeepsTheCallersBuffer) {
    driver_test::AssertRecorder asserts;
    SetUpResult r = SetUpAdapter(&lower);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.resourcesStatus);
    QXMPAdapter* pAd = r.adapter;
    UCHAR callersBuffer[200] = {};
    auto* elem = static_cast<InternalCmdElem*>(ExAllocateFromNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside));
    ASSERT_NE(nullptr, elem);
    *elem = InternalCmdElem{};
    elem->Command = OID_802_11_STATISTICS;
    elem->FromNdis = 1;
    elem->Buffer = callersBuffer;
    elem->BufferLength = sizeof(callersBuffer);
    pAd->Cmd.CmdQueue.Head = pAd->Cmd.CmdQueue.Tail = elem;
    pAd->Cmd.CmdQueue.Count = 1;
    Release(pAd);
    ExpectPoolBack(before);
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

// With the drain-wait setting on and the MCU command stuck, release waits 362 polls of
// 500 ms with two recovery steps (each followed by 500 ms) between the phases, then goes on.
TEST_F(DriverResources, ReleaseWaitForAStuckMcuCommandIsBounded) {
    struct Case {
        UCHAR drainWait;
        Ticks expected;
        ULONG polls;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, (362 + 2) * 500 * kTicksPerMs, 362},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "drain wait " << int(c.drainWait));
        // The recovery steps of the wait go to the device: a simulated one answers them.
        qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("E1F6"));
        SetUpResult r = SetUpAdapter(device.LowerDeviceObject());
        ASSERT_EQ(NDIS_STATUS_SUCCESS, r.resourcesStatus);
        QXDriverInstance driver{};
        r.adapter->Lifecycle.Driver = &driver;
        r.adapter->Lifecycle.DrainWaitSetting = c.drainWait;
        r.adapter->Usb.McuCmdTx.TransferPending.Write(1);
        const Ticks start = ClockNow();
        FreeNICTransmit(r.adapter);
        EXPECT_EQ(c.expected, ClockNow() - start);
        EXPECT_EQ(c.polls, driver.ReleasePollCounter.Read());
        EXPECT_EQ(nullptr, r.adapter->Usb.McuCmdTx.TransferBuffer);
        EXPECT_EQ(0u, QXMPReadFlags(r.adapter) & (ADAPTER_FLAG_PIPE_RESET | ADAPTER_FLAG_PORT_RESET));
        Release(r.adapter);
        ExpectPoolBack(before);
    }
}
