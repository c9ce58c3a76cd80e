// MLME start-up and halt: every machine gets its table, every timer of the management plane
// is created with its routine and nothing is armed but the carrier-detect timer while carrier
// detection is on; halt cancels every MLME timer (also the
// scan-resume, group power-save flush and SA Query timers), resets the queue, waits 500 ms
// and releases the pool; a start that cannot make its buffers undoes what it did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/ap/ap_ps_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_timer.h"
#include "driver/mlme/mlme_init.h"
#include "driver/mlme/mlme_tick.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/radio/carrier_detect.h"
#include "driver/radio/rx_antenna.h"
#include "driver/security/pmf.h"
#include "driver/sta/scan/sync_machine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/lifecycle_support.h"

namespace {

uint64_t TagAllocations(ULONG tag) {
    auto byTag = qx::platform::OutstandingPoolByTag();
    auto it = byTag.find(qx::platform::TagName(tag));
    return it == byTag.end() ? 0 : it->second.allocations;
}

// The timers start-up creates, as the design lists them: record, routine, periodic.
struct TimerCase {
    const char* name;
    QXMPTimer* (*record)(QXMPAdapter*);
    PNDIS_TIMER_FUNCTION routine;
    bool periodic;
};
const std::vector<TimerCase>& DesignTimers() {
    static const std::vector<TimerCase> timers = {
        {"tick", [](QXMPAdapter* a) { return &a->Mlme.Core.PeriodicTimer; }, MlmePeriodicExecTimer, true},
        {"auto wake-up", [](QXMPAdapter* a) { return &a->Mlme.Core.AutoWakeupTimer; }, AutoWakeupTimeout, false},
        {"force sleep", [](QXMPAdapter* a) { return &a->Mlme.Core.ForceSleepTimer; }, ForceSleepTimeOut, false},
        {"group PS flush", [](QXMPAdapter* a) { return &a->Ap.Thread.McastPsFlushTimer; }, ApMcastPsFlushTimer, false},
        {"scan resume", [](QXMPAdapter* a) { return &a->Mlme.Core.ScanResumeTimer; }, ScanResumeTimeout, false},
        {"antenna evaluation", [](QXMPAdapter* a) { return &a->Mlme.Core.RxAntEvalTimer; }, AsicRxAntEvalTimeout, false},
        {"carrier detect", [](QXMPAdapter* a) { return &a->Mlme.Core.CarrierDetectTimer; }, CarrierDetectTimerExpired, true},
        {"link up", [](QXMPAdapter* a) { return &a->Mlme.Core.LinkUpTimer; }, LinkUpExec, false},
        {"USB switch", [](QXMPAdapter* a) { return &a->Usb.Mcu.UsbSwitchTimer; }, CancelUSBSwitchExec, false},
        {"media disconnect", [](QXMPAdapter* a) { return &a->Mlme.Core.MediaDisconnectTimer; }, MediaDisconnectExec, false},
        {"USB 1.1 connect", [](QXMPAdapter* a) { return &a->Mlme.Core.UsbV1ConnectTimer; }, USBv1ConnectionTimeout, false},
        {"P2P stop GO", [](QXMPAdapter* a) { return &a->Mlme.Core.P2pStopGoTimer; }, P2PStopGoTimer, false},
        {"P2P CTWindow", [](QXMPAdapter* a) { return &a->Mlme.Core.P2pCtWindowTimer; }, P2PCTWindowTimer, false},
        {"P2P connect", [](QXMPAdapter* a) { return &a->Mlme.Core.P2pConnectTimeoutTimer; }, P2pConnectTimeoutTimer, false},
        {"P2P WPS", [](QXMPAdapter* a) { return &a->Mlme.Core.P2pWpsTimeoutTimer; }, P2pWpsTimeoutTimer, false},
        {"P2P NoA switch", [](QXMPAdapter* a) { return &a->Mlme.Core.P2pNoaSwitchTimer; }, P2pNoaSwitchTimer, false},
        {"P2P pre-absence", [](QXMPAdapter* a) { return &a->Mlme.Core.P2pPreAbsenceTimer; }, P2pPreAbsenceTimer, false},
        {"SA Query retry", [](QXMPAdapter* a) { return &a->Mlme.Core.PmfSaQueryRetryTimer; }, PmfSaQueryRetryTimeout, true},
        {"SA Query", [](QXMPAdapter* a) { return &a->Mlme.Core.PmfSaQueryTimer; }, PmfSaQueryTimeout, true},
    };
    return timers;
}

bool Armed(const QXMPTimer* t) { return t->Timer.Timer.Inserted != 0; }

// The adapter context with its resources, short of the MLME; the test runs MlmeInit itself.
struct MlmeStartRig {
    MlmeStartRig() : rig("E1F6", adapter_rig::Stage::RESOURCES_CREATED) {}
    QXMPAdapter* pAd() { return rig.Ad(); }
    // As halt does: nothing may be armed any more, then the MLME goes.
    void Halt() {
        QXMPSetFlag(pAd(), ADAPTER_FLAG_HALT_IN_PROGRESS);
        MlmeHalt(pAd());
    }
    adapter_rig::AdapterRig rig;
};

}  // namespace

TEST(MlmeInit, CreatesEveryTimerWithItsRoutineAndArmsNone) {
    MlmeStartRig r;
    const int armedBefore = qx::platform::ArmedTimerCount();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeInit(r.pAd()));
    for (const TimerCase& c : DesignTimers()) {
        SCOPED_TRACE(c.name);
        const QXMPTimer* t = c.record(r.pAd());
        EXPECT_EQ(1, t->Valid.Read());
        EXPECT_EQ(c.periodic ? 1 : 0, t->Repeat.Read());
        EXPECT_EQ(c.routine, t->Timer.MiniportTimerFunction);
        EXPECT_EQ(r.pAd(), t->Timer.MiniportTimerContext);
        EXPECT_FALSE(Armed(t));
    }
    EXPECT_EQ(armedBefore, qx::platform::ArmedTimerCount());
    r.Halt();
}

// With carrier detection on, start-up arms its timer alone, periodic at 10 ms.
TEST(MlmeInit, ArmsTheCarrierDetectTimerWhileCarrierDetectionIsOn) {
    for (const UCHAR enable : {UCHAR(0), UCHAR(1)}) {
        SCOPED_TRACE(testing::Message() << "CarrierDetect " << int(enable));
        MlmeStartRig r;
        r.pAd()->Radio.Cfg.CarrierDetectEnable = enable;
        const int armedBefore = qx::platform::ArmedTimerCount();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeInit(r.pAd()));
        const QXMPTimer& timer = r.pAd()->Mlme.Core.CarrierDetectTimer;
        EXPECT_EQ(enable == 1, Armed(&timer));
        EXPECT_EQ(armedBefore + enable, qx::platform::ArmedTimerCount());
        if (enable == 1) {
            EXPECT_EQ(10u, timer.Period.Read());
            EXPECT_EQ(1, timer.Repeat.Read());
        }
        r.Halt();
        EXPECT_FALSE(Armed(&timer));
    }
}

// Every machine of the design's table has its dimensions, its message base and state 0;
// connect control has no table and starts idle.
TEST(MlmeInit, EveryMachineStartsInStateZeroWithItsTable) {
    struct Case {
        ULONG machine;
        ULONG states;
        ULONG messages;
        ULONG base;
    };
    const Case cases[] = {
        {MACHINE_ASSOC, 4, 11, 0},    {MACHINE_AUTH, 3, 3, 0},        {MACHINE_AUTH_RSP, 2, 3, 0},
        {MACHINE_SYNC, 4, 11, 0},     {MACHINE_WPA, 1, 5, 0},         {MACHINE_CCX, 3, 4, 0},
        {MACHINE_DLS, 1, 5, 0},       {MACHINE_ACTION, 1, 23, 0},     {MACHINE_WMM_TSPEC, 1, 4, 0},
        {MACHINE_TDLS, 1, 3, 0},      {MACHINE_P2P, 1, 12, 0},        {MACHINE_WSC, 2, 5, 34},
        {MACHINE_AP_ASSOC, 1, 5, 0},  {MACHINE_AP_AUTH, 1, 2, 0},     {MACHINE_AP_AUTH_RSP, 1, 3, 0},
        {MACHINE_AP_SYNC, 1, 3, 0},   {MACHINE_AP_WPA, 1, 8, 0},      {MACHINE_WAPI_AE, 1, 4, 0},
        {MACHINE_WAPI_ASUE, 1, 2, 0}, {MACHINE_PMF, 2, 4, 0},
    };
    MlmeStartRig r;
    // Stale state from before start-up must not survive it.
    for (StateMachine& sm : r.pAd()->Mlme.Machines.Record) sm.CurrState.Write(7);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeInit(r.pAd()));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "machine " << c.machine);
        const StateMachine& sm = r.pAd()->Mlme.Machines.Record[c.machine];
        EXPECT_EQ(c.states, sm.NrState);
        EXPECT_EQ(c.messages, sm.NrMsg);
        EXPECT_EQ(c.base, sm.Base);
        EXPECT_EQ(0u, sm.CurrState.Read());
        ASSERT_NE(nullptr, sm.ActionTable);
        for (ULONG i = 0; i < c.states * c.messages; ++i) EXPECT_NE(nullptr, sm.ActionTable[i]) << "entry " << i;
    }
    const StateMachine& cntl = r.pAd()->Mlme.Machines.Record[MACHINE_CNTL];
    EXPECT_EQ(CNTL_IDLE, cntl.CurrState.Read());
    EXPECT_EQ(nullptr, cntl.ActionTable);
    EXPECT_NE(0u, r.pAd()->Mlme.Core.LfsrState.Read()) << "the authentication responders seed the jitter register";
    r.Halt();
}

// Halt cancels every timer of the table, armed or not, waits 500 ms on the clock and releases
// the pool; nothing fires afterwards.
TEST(MlmeHalt, CancelsEveryTimerWaitsAndReleasesThePool) {
    MlmeStartRig r;
    QXMPAdapter* pAd = r.pAd();
    const int armedBefore = qx::platform::ArmedTimerCount();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeInit(pAd));
    EXPECT_EQ(uint64_t{MLME_POOL_BUFFERS}, TagAllocations(QX_TAG_MLME_BUFFER));
    for (const TimerCase& c : DesignTimers()) QXMPSetTimer(pAd, c.record(pAd), 60000);
    EXPECT_EQ(armedBefore + static_cast<int>(DesignTimers().size()), qx::platform::ArmedTimerCount());
    ASSERT_TRUE(MlmeEnqueue(pAd, MACHINE_SYNC, SYNC_MSG_PEER_BEACON, 0, nullptr));

    const qx::platform::Ticks start = qx::platform::ClockNow();
    r.Halt();
    EXPECT_GE(qx::platform::ClockNow() - start, MLME_HALT_SLEEP_US * qx::platform::kTicksPerUs);
    for (const TimerCase& c : DesignTimers()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Armed(c.record(pAd)));
        EXPECT_EQ(1, c.record(pAd)->Cancelled.Read());
    }
    EXPECT_EQ(armedBefore, qx::platform::ArmedTimerCount());
    EXPECT_EQ(0u, pAd->Mlme.Queue.Num);
    EXPECT_EQ(0u, TagAllocations(QX_TAG_MLME_NODE));
    EXPECT_EQ(0u, TagAllocations(QX_TAG_MLME_BUFFER));

    // A second halt finds nothing to do: no second wait.
    const qx::platform::Ticks again = qx::platform::ClockNow();
    MlmeHalt(pAd);
    EXPECT_EQ(again, qx::platform::ClockNow());
}

// Without buffers the start fails with the pool's status, leaves the queue reset, nothing
// allocated and no timer created; a halt afterwards does nothing (no wait).
TEST(MlmeInit, AFailedPoolUndoesTheStart) {
    for (ULONG tag : {QX_TAG_MLME_NODE, QX_TAG_MLME_BUFFER}) {
        SCOPED_TRACE(qx::platform::TagName(tag));
        MlmeStartRig r;
        QXMPAdapter* pAd = r.pAd();
        qx::platform::FailPoolAllocationsWithTag(tag);
        EXPECT_EQ(NDIS_STATUS_RESOURCES, MlmeInit(pAd));
        qx::platform::FailPoolAllocationsWithTag(0);
        EXPECT_EQ(0u, pAd->Mlme.Queue.Num);
        EXPECT_EQ(0u, TagAllocations(QX_TAG_MLME_NODE));
        EXPECT_EQ(0u, TagAllocations(QX_TAG_MLME_BUFFER));
        for (const TimerCase& c : DesignTimers()) EXPECT_EQ(0, c.record(pAd)->Valid.Read()) << c.name;
        const qx::platform::Ticks start = qx::platform::ClockNow();
        r.Halt();
        EXPECT_EQ(start, qx::platform::ClockNow());
    }
}

// A whole adapter: initialise, every MLME timer armed (the ones halt used to leave armed
// among them), NDIS halt: no timer stays armed and nothing is left allocated.
TEST(MlmeHalt, AdapterHaltLeavesNoTimerArmedAndNothingAllocated) {
    lifecycle_test::Sandbox sandbox;
    const lifecycle_test::Outstanding before = lifecycle_test::Outstanding::Now();
    {
        adapter_rig::AdapterRig rig("E1B3", adapter_rig::Stage::PLUGGED);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        for (const TimerCase& c : DesignTimers())
            if (!Armed(c.record(pAd))) QXMPSetTimer(pAd, c.record(pAd), 60000);
        rig.Halt();
    }
    lifecycle_test::ExpectNothingLeft(before);
}
