// The adapter's system threads: creation order and priorities, the stop order of halt, the
// reset thread's recovery, and the threads' life through initialise and halt.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "platform/kernel/thread.h"
#include "platform/trace/trace.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_cmdq_support.h"

using cmdq::CmdqAdapter;

namespace {

// Captures the trace of thread creation and stopping for the lifetime of the object.
class ThreadTrace {
public:
    ThreadTrace() {
        qx::trace::SetTraceSinkCapture();
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceControl(FLAG_INIT, TRACE_LEVEL_INFORMATION);
    }
    ~ThreadTrace() {
        qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
        qx::trace::SetTraceSinkStderr();
    }
    // The thread names of the lines that end in "<name> thread <what>", in order.
    std::vector<std::string> Names(const std::string& what) {
        static const char* const known[] = {"command", "MLME", "high-traffic", "reset"};
        std::vector<std::string> names;
        for (const std::string& line : qx::trace::CapturedTraceLines())
            for (const char* name : known)
                if (line.find(std::string(" ") + name + " thread " + what) != std::string::npos) names.push_back(name);
        return names;
    }
};

KPRIORITY PriorityOf(HANDLE handle) {
    PVOID object = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr));
    const KPRIORITY priority = KeQueryPriorityThread(static_cast<PKTHREAD>(object));
    ObDereferenceObject(object);
    return priority;
}

HANDLE Handle(const Shared<HANDLE>& slot) { return slot.Read(); }

// The live system threads once those that ended have left the platform.
int LiveThreadsAfterSettling(int expected) {
    qx::platform::WaitForSystemThreadCount(expected, 100);
    return qx::platform::LiveSystemThreadCount();
}

bool SawDeviceReset(qx::sim::SimUsbDevice& device) {
    for (const usbdev::Request& r : usbdev::Requests(device))
        if (r.type == 0x40 && r.request == 0x01 && r.value == 1 && r.index == 0) return true;
    return false;
}

int DeviceResets(qx::sim::SimUsbDevice& device) {
    int resets = 0;
    for (const usbdev::Request& r : usbdev::Requests(device))
        if (r.type == 0x40 && r.request == 0x01 && r.value == 1 && r.index == 0) ++resets;
    return resets;
}

// Wakes the reset thread again while its first recovery runs (when it switches the MAC off).
class WakeDuringRecovery final : public qx::sim::DeviceBehaviour {
public:
    explicit WakeDuringRecovery(QXMPAdapter* pAd) : pAd_(pAd) {}
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t) override {
        if (offset == 0x1004 && device.ReadMac32(0x1004) == 0 && !woken_.exchange(true))
            KeSetEvent(&pAd_->Lifecycle.Threads.ResetEvent, 0, FALSE);
    }

private:
    QXMPAdapter* pAd_;
    std::atomic<bool> woken_{false};
};

}  // namespace

TEST(LifecycleThreads, StartInOrderWithTheirPrioritiesAndStopInHaltsOrder) {
    ThreadTrace trace;
    CmdqAdapter a("E1F6", false);
    a.pAd()->Lifecycle.Threads.SpinCount = 1000;
    const int baseline = qx::platform::LiveSystemThreadCount();
    a.Start();
    a.Settle();
    AdapterThreadBlock& t = a.pAd()->Lifecycle.Threads;
    EXPECT_EQ(baseline + 4, qx::platform::LiveSystemThreadCount());
    EXPECT_EQ((std::vector<std::string>{"command", "MLME", "high-traffic", "reset"}), trace.Names("created"));
    ASSERT_TRUE(Handle(t.CmdThread) && Handle(t.MlmeThread) && Handle(t.HighTrafficThread) && Handle(t.ResetThread));
    EXPECT_EQ(8, PriorityOf(Handle(t.CmdThread)));  // keeps the priority it was created with
    EXPECT_EQ(16, PriorityOf(Handle(t.MlmeThread)));
    EXPECT_EQ(16, PriorityOf(Handle(t.HighTrafficThread)));
    EXPECT_EQ(16, PriorityOf(Handle(t.ResetThread)));

    a.Stop();
    EXPECT_EQ((std::vector<std::string>{"command", "high-traffic", "reset", "MLME"}), trace.Names("stopped"));
    EXPECT_EQ(nullptr, Handle(t.CmdThread));
    EXPECT_EQ(nullptr, Handle(t.MlmeThread));
    EXPECT_EQ(nullptr, Handle(t.HighTrafficThread));
    EXPECT_EQ(nullptr, Handle(t.ResetThread));
    EXPECT_EQ(baseline, LiveThreadsAfterSettling(baseline));
}

// Stopping waits on each thread object: threads that end at once cost no poll interval. Under
// the run token: in parallel a thread may be caught between closing its handle and clearing
// its slot, and that one is polled.
TEST(LifecycleThreads, StopEndsAsSoonAsTheThreadsHaveEnded) {
    ScopedSchedule canonical(qx::platform::ScheduleMode::Token, 0);
    CmdqAdapter a("E1F6", false);
    a.pAd()->Lifecycle.Threads.SpinCount = 1000;
    a.Start();
    a.Settle();
    const qx::platform::Ticks before = qx::platform::ClockNow();
    a.Stop();
    EXPECT_LT(qx::platform::ClockNow() - before, static_cast<qx::platform::Ticks>(THREAD_STOP_POLL_US) * qx::platform::kTicksPerUs);
}

TEST(LifecycleThreads, WithoutSpinCountThereIsNoHighTrafficThread) {
    ThreadTrace trace;
    CmdqAdapter a("E1F6", false);
    const int baseline = qx::platform::LiveSystemThreadCount();
    a.Start();
    a.Settle();
    EXPECT_EQ(baseline + 3, qx::platform::LiveSystemThreadCount());
    EXPECT_EQ(nullptr, Handle(a.pAd()->Lifecycle.Threads.HighTrafficThread));
    a.Stop();
    EXPECT_EQ((std::vector<std::string>{"command", "reset", "MLME"}), trace.Names("stopped"));
    EXPECT_EQ(baseline, LiveThreadsAfterSettling(baseline));
}

// A creation that fails ends the start with a failure and leaves no thread running, whichever
// thread it was.
TEST(LifecycleThreads, FailedCreationLeavesNoThreadRunning) {
    for (int created = 0; created < 4; ++created) {
        SCOPED_TRACE(created);
        CmdqAdapter a("E1F6", false);
        AdapterThreadBlock& t = a.pAd()->Lifecycle.Threads;
        t.SpinCount = 1000;
        const int baseline = qx::platform::LiveSystemThreadCount();
        qx::platform::FailSystemThreadCreationAfter(created);
        EXPECT_EQ(NDIS_STATUS_FAILURE, QXMPCreateSystemThreads(a.pAd()));
        qx::platform::FailSystemThreadCreationAfter(-1);
        EXPECT_EQ(baseline, LiveThreadsAfterSettling(baseline));
        EXPECT_EQ(nullptr, Handle(t.CmdThread));
        EXPECT_EQ(nullptr, Handle(t.MlmeThread));
        EXPECT_EQ(nullptr, Handle(t.HighTrafficThread));
        EXPECT_EQ(nullptr, Handle(t.ResetThread));
    }
}

// A spinning high-traffic thread still ends when it is asked to.
TEST(LifecycleThreads, SpinningHighTrafficThreadStops) {
    CmdqAdapter a("E1F6", false);
    const int baseline = qx::platform::LiveSystemThreadCount();
    AdapterThreadBlock& t = a.pAd()->Lifecycle.Threads;
    t.SpinCount = 100;
    t.OneSecTxCount.Write(HIGH_TRAFFIC_FRAMES);
    a.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_INFRA_ON);
    a.Start();
    KeSetEvent(&t.HighTrafficEvent, 0, FALSE);
    cmdq::SleepMs(20);  // passes only while the spinner pauses
    a.Stop();
    EXPECT_EQ(baseline, LiveThreadsAfterSettling(baseline));
}

TEST(LifecycleThreads, ResetThreadRecoversDeviceAndTransmitPath) {
    struct Case {
        ULONG linkMode;
        ULONG expected2144;  // Ext1 0x2144 preset 0xFFFF
    };
    for (const Case& c : {Case{1, 0xC3FF}, Case{3, 0xFFFF}}) {
        SCOPED_TRACE(c.linkMode);
        CmdqAdapter a("E1F6");
        QXMPAdapter* pAd = a.pAd();
        a.device().WriteExt1_32(0x2800, c.linkMode);
        a.device().WriteExt1_32(0x2144, 0xFFFF);
        a.device().WriteMac32(0x1004, 0x0C);
        a.device().WriteMac32(0x0400, 0x01);
        pAd->Usb.BulkOut.FailedPipeMask.Write(0x3);
        QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
        pAd->Usb.MgmtTx[5].InUse.Write(1);
        pAd->Usb.NullTx.TransferPending.Write(1);
        pAd->Usb.PsPollTx.PsPollStatus[0].Write(0);
        pAd->Usb.PsPollTx.PsPollStatus[1].Write(1);
        pAd->Usb.HtTx[2].WritePosition = 4096;
        pAd->Usb.HtTx[2].AcIndex = 0;
        a.device().ClearControlLog();

        QXMPWakeResetThread(pAd);
        ASSERT_TRUE(cmdq::WaitFor([&] {
            return SawDeviceReset(a.device()) && !QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
        }));
        a.Settle();

        EXPECT_EQ(0x0Cu, a.device().ReadMac32(0x1004));  // transmitter and receiver on again
        EXPECT_EQ(0x01u, a.device().ReadMac32(0x0400));  // pulsed bits back to clear
        EXPECT_EQ(0u, a.device().ReadExt1_32(0x9080));
        EXPECT_EQ(c.expected2144, a.device().ReadExt1_32(0x2144));
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
        EXPECT_EQ(0, pAd->Usb.BulkOut.FailedPipeMask.Read());
        EXPECT_EQ(0, pAd->Usb.MgmtTx[5].InUse.Read());
        EXPECT_EQ(0, pAd->Usb.NullTx.TransferPending.Read());
        EXPECT_EQ(1, pAd->Usb.PsPollTx.PsPollStatus[0].Read());
        EXPECT_EQ(0, pAd->Usb.PsPollTx.PsPollStatus[1].Read());
        EXPECT_EQ(0u, pAd->Usb.HtTx[2].WritePosition);
        EXPECT_EQ(2, pAd->Usb.HtTx[2].AcIndex);
    }
}

// A recovery in the middle of a handshake: the receive path holds an early EAPOL frame and an
// EAP-Identity request, and a management frame waits in the ring for a drain running
// elsewhere. The recovery takes every buffer back, each once: the holders let go first, so the
// buffers the pool hands out next have one user each, and the counts balance.
TEST(LifecycleThreads, RecoveryLeavesEveryMlmeBufferWithOneUser) {
    constexpr ULONG POOL = 6;
    CmdqAdapter a("E1F6");
    QXMPAdapter* pAd = a.pAd();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, POOL, MLME_BUFFER_SIZE));
    RxDataState& rx = pAd->Data.RxData;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &rx.HeldEapol.Buffer));
    rx.HeldEapol.Length = 99;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &rx.EapIdentity.Buffer));
    rx.EapIdentity.Length = 60;
    rx.EapIdentity.Enable = 1;
    PUCHAR queued = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &queued));
    std::memset(queued, 0, HDR_LEN_3ADDR);
    queued[0] = static_cast<UCHAR>(FrameControlOf(FC_TYPE_MGMT, SUBTYPE_AUTH));
    pAd->Data.MgmtRing.Draining = 1;
    MiniportMMRequest(pAd, queued, HDR_LEN_3ADDR);
    ASSERT_EQ(1u, pAd->Data.MgmtRing.QueuedCount.Read());
    ASSERT_EQ(3u, pAd->Mlme.Core.Pool.InUseCount);
    a.device().ClearControlLog();

    QXMPWakeResetThread(pAd);
    ASSERT_TRUE(cmdq::WaitFor([&] {
        return SawDeviceReset(a.device()) && !QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
    }));
    a.Settle();
    pAd->Data.MgmtRing.Draining = 0;

    const MlmeMemoryPool& pool = pAd->Mlme.Core.Pool;
    EXPECT_EQ(0u, pool.InUseCount);
    EXPECT_EQ(POOL, pool.FreeCount);
    EXPECT_EQ(0u, pool.PendingFreeCount);
    EXPECT_EQ(nullptr, rx.HeldEapol.Buffer);
    EXPECT_EQ(0u, rx.HeldEapol.Length);
    EXPECT_EQ(nullptr, rx.EapIdentity.Buffer);
    EXPECT_EQ(0u, rx.EapIdentity.Length);
    EXPECT_EQ(1, rx.EapIdentity.Enable) << "the capture stays armed for the handshake that follows";
    EXPECT_EQ(0u, pAd->Data.MgmtRing.QueuedCount.Read());
    EXPECT_EQ(0, pAd->Data.MgmtRing.Slot[0].InUse.Read());

    // The next users get every buffer, none of them one a holder still points at.
    std::vector<PUCHAR> next(POOL, nullptr);
    for (PUCHAR& b : next) {
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &b));
        EXPECT_NE(b, rx.HeldEapol.Buffer);
        EXPECT_NE(b, rx.EapIdentity.Buffer);
        EXPECT_NE(b, static_cast<PUCHAR>(pAd->Data.MgmtRing.Slot[0].Frame));
    }
    for (PUCHAR b : next) MlmeFreeMemory(pAd, b);
    EXPECT_EQ(POOL, pool.FreeCount);
    a.Stop();
    MlmeFreeMemoryPool(pAd);
}

// Recovery on a chip outside the E1F6 class leaves its link-mode registers alone.
TEST(LifecycleThreads, LinkModeStepOnlyOnE1F6Class) {
    CmdqAdapter a("E1B3");
    a.device().WriteExt1_32(0x2800, 1);
    a.device().WriteExt1_32(0x2144, 0xFFFF);
    a.device().ClearControlLog();
    QXMPWakeResetThread(a.pAd());
    ASSERT_TRUE(cmdq::WaitFor([&] {
        return SawDeviceReset(a.device()) && !QXMPTestFlag(a.pAd(), ADAPTER_FLAG_RESET_IN_PROGRESS);
    }));
    EXPECT_EQ(0xFFFFu, a.device().ReadExt1_32(0x2144));
}

// Wake-ups coalesce: one that arrives while a recovery runs gives exactly one more.
TEST(LifecycleThreads, WakeDuringRecoveryGivesExactlyOneMore) {
    CmdqAdapter a("E1F6");
    a.device().AddBehaviour(std::make_unique<WakeDuringRecovery>(a.pAd()));
    a.device().ClearControlLog();
    QXMPWakeResetThread(a.pAd());
    ASSERT_TRUE(cmdq::WaitFor([&] { return DeviceResets(a.device()) == 2; }));
    cmdq::SleepMs(2000);
    EXPECT_EQ(2, DeviceResets(a.device()));
    EXPECT_FALSE(QXMPTestFlag(a.pAd(), ADAPTER_FLAG_RESET_IN_PROGRESS));
}

// Halt's wake-up ends the reset thread without a recovery: by then the device is gone and the
// MLME resources are released.
TEST(LifecycleThreads, HaltWakeUpRunsNoRecovery) {
    CmdqAdapter a("E1F6");
    a.Settle();
    a.device().ClearControlLog();
    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_HALT_IN_PROGRESS);
    a.Stop();
    EXPECT_TRUE(usbdev::Requests(a.device()).empty());
}

TEST(LifecycleThreads, InitialiseStartsTheThreadsAndHaltStopsThem) {
    driver_test::AssertRecorder asserts;
    const auto pool = qx::platform::OutstandingPool();
    const int baseline = qx::platform::LiveSystemThreadCount();
    {
        adapter_rig::AdapterRig rig("C3D1", adapter_rig::Stage::PLUGGED);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        ASSERT_NE(nullptr, pAd);
        AdapterThreadBlock& t = pAd->Lifecycle.Threads;
        EXPECT_NE(nullptr, Handle(t.CmdThread));
        EXPECT_NE(nullptr, Handle(t.MlmeThread));
        EXPECT_NE(nullptr, Handle(t.ResetThread));
        EXPECT_EQ(baseline + (t.SpinCount != 0 ? 4 : 3), qx::platform::LiveSystemThreadCount());
        // The command thread serves the adapter: a posted command runs.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(pAd, 0x0D7302FF, nullptr, 0));
        EXPECT_TRUE(cmdq::WaitFor([&] { return QXUSBCmdQueueCount(pAd) == 0; }));
        cmdq::SleepMs(10);  // returns once the command thread waits again
        EXPECT_EQ(0x0D7302FFu, pAd->Cmd.CmdThread.CommandHistory[1]);
        rig.Halt();
        EXPECT_EQ(baseline, LiveThreadsAfterSettling(baseline));
    }
    EXPECT_EQ(pool.bytes, qx::platform::OutstandingPool().bytes);
    EXPECT_EQ(pool.allocations, qx::platform::OutstandingPool().allocations);
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

// A thread that cannot be created fails initialise at its last stage; the failure path
// releases everything and leaves no thread behind.
TEST(LifecycleThreads, InitialiseFailsAtStage14WhenAThreadCannotBeCreated) {
    const auto pool = qx::platform::OutstandingPool();
    const int baseline = qx::platform::LiveSystemThreadCount();
    {
        adapter_rig::AdapterRig rig("C3D1", adapter_rig::Stage::PLUGGED);
        qx::platform::FailSystemThreadCreationAfter(2);
        EXPECT_EQ(NDIS_STATUS_FAILURE, rig.Initialize());
        qx::platform::FailSystemThreadCreationAfter(-1);
        EXPECT_EQ(14u, rig.Driver()->InitFailureStage.Read());
        EXPECT_EQ(baseline, LiveThreadsAfterSettling(baseline));
    }
    EXPECT_EQ(pool.bytes, qx::platform::OutstandingPool().bytes);
    EXPECT_EQ(pool.allocations, qx::platform::OutstandingPool().allocations);
}
