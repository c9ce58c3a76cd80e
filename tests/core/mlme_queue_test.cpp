// The MLME queue and its handler: sizes and refusals, the in-use slot at Tail, one drain at a
// time, dispatch by machine id, the restart message, the flags that stop a drain, the
// emptying after a channel switch, and the MLME thread's end at halt.
#include <gtest/gtest.h>

#include <numeric>

#include "driver/core/system_threads.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/thread.h"
#include "tests/support/mlme_support.h"

using namespace mlme_test;

namespace {

Bytes Pattern(size_t length) {
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), static_cast<UCHAR>(7));
    return bytes;
}

void FillQueue(MlmeAdapter& a, ULONG count) {
    for (ULONG i = 0; i < count; ++i) ASSERT_TRUE(a.Enqueue(MACHINE_WPA, 0, {static_cast<UCHAR>(i)})) << i;
}

}  // namespace

TEST(MlmeQueue, MessageLengthLimit) {
    struct Case {
        ULONG length;
        bool queued;
    };
    const Case cases[] = {{0, true}, {1, true}, {2048, true}, {2049, false}, {4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        MlmeAdapter a;
        const Bytes msg = Pattern(c.length);
        EXPECT_EQ(c.queued, a.Enqueue(MACHINE_SYNC, 1, msg) == TRUE);
        ASSERT_EQ(c.queued ? 1u : 0u, a.Queued());
        if (!c.queued) continue;
        MlmeQueueElem* e = nullptr;
        ASSERT_TRUE(MlmeDequeue(&a.Queue(), &e));
        EXPECT_EQ(MACHINE_SYNC, e->Machine);
        EXPECT_EQ(1u, e->MsgType);
        EXPECT_EQ(c.length, e->MsgLen);
        EXPECT_EQ(msg, Bytes(e->Msg, e->Msg + e->MsgLen));
        EXPECT_EQ(1, e->Occupied);  // until the handler releases it
    }
}

TEST(MlmeQueue, TheTwoHundredthIsQueuedAndTheNextRefusedWithTheEventSet) {
    MlmeAdapter a;
    FillQueue(a, 199);
    EXPECT_FALSE(a.MlmeEventSet());  // enqueue does not wake the thread
    EXPECT_TRUE(a.Enqueue(MACHINE_WPA, 0));
    EXPECT_FALSE(a.MlmeEventSet());
    EXPECT_TRUE(MlmeQueueFull(&a.Queue()));
    EXPECT_FALSE(a.Enqueue(MACHINE_WPA, 0));
    EXPECT_TRUE(a.MlmeEventSet());
    EXPECT_EQ(200u, a.Queued());
}

// The slot an action works on stays in use: with one element in hand the queue takes 199.
TEST(MlmeQueue, SlotInUseAtTailRefusesAlthoughNumIs199) {
    MlmeAdapter a;
    FillQueue(a, 200);
    MlmeQueueElem* inHand = nullptr;
    ASSERT_TRUE(MlmeDequeue(&a.Queue(), &inHand));
    EXPECT_EQ(&a.Queue().Entry[0], inHand);
    EXPECT_EQ(199u, a.Queued());
    EXPECT_TRUE(MlmeQueueFull(&a.Queue()));
    EXPECT_FALSE(a.Enqueue(MACHINE_WPA, 0, {0xEE}));
    EXPECT_EQ(0, inHand->Msg[0]);  // the element in hand is untouched
    MlmeQueueRelease(&a.Queue(), inHand);
    EXPECT_FALSE(MlmeQueueFull(&a.Queue()));
    EXPECT_TRUE(a.Enqueue(MACHINE_WPA, 0, {0xEE}));
    EXPECT_EQ(0xEE, a.Queue().Entry[0].Msg[0]);
}

TEST(MlmeQueue, RefusedWhileHaltingOrDraining) {
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_MLME_QUEUE_DRAIN}) {
        SCOPED_TRACE(flag);
        MlmeAdapter a;
        QXMPSetFlag(a.pAd(), flag);
        EXPECT_FALSE(a.Enqueue(MACHINE_WPA, 0));
        const Bytes beacon = Mgmt(SUBTYPE_PROBE_RESP);
        EXPECT_FALSE(MlmeEnqueueForRecv(a.pAd(), 1, 0, 0, 0, 0, static_cast<ULONG>(beacon.size()), beacon.data()));
        EXPECT_EQ(0u, a.Queued());
        EXPECT_FALSE(a.MlmeEventSet());
    }
}

// Head and Tail wrap from 199 to 0; elements come out in the order they went in.
TEST(MlmeQueue, RingWrapsAndKeepsOrder) {
    MlmeAdapter a;
    a.InstallRecorder(MACHINE_WPA, 1, 5);
    for (ULONG round = 0; round < 3; ++round) {
        for (ULONG i = 0; i < 150; ++i) ASSERT_TRUE(a.Enqueue(MACHINE_WPA, i % 5, {static_cast<UCHAR>(i)}));
        MlmeHandler(a.pAd());
    }
    const auto calls = Log().Snapshot();
    ASSERT_EQ(450u, calls.size());
    for (ULONG n = 0; n < calls.size(); ++n) {
        EXPECT_EQ((n % 150) % 5, calls[n].MsgType);
        EXPECT_EQ(Bytes{static_cast<UCHAR>(n % 150)}, calls[n].Msg);
    }
    EXPECT_EQ(450 % MAX_LEN_OF_MLME_QUEUE, a.Queue().Head);
    EXPECT_EQ(a.Queue().Head, a.Queue().Tail);
    for (const MlmeQueueElem& e : a.Queue().Entry) {
        EXPECT_EQ(0, e.Occupied);
        EXPECT_EQ(0u, e.MsgLen);
    }
}

// Every id of the Part's table: the ids with a machine reach its table, the others are
// dropped (and freed) even when a record was filled for them.
TEST(MlmeHandler, DispatchByMachineId) {
    struct Case {
        ULONG id;
        bool dispatched;
    };
    const Case cases[] = {
        {0, false},  {1, true},   {2, true},   {3, true},   {4, true},   {6, true},   {7, true},
        {8, true},   {9, true},   {10, true},  {11, true},  {12, true},  {13, true},  {14, true},
        {15, true},  {16, false}, {17, true},  {18, true},  {19, true},  {20, true},  {21, false},
        {22, false}, {23, false}, {24, false}, {25, false}, {26, false}, {27, true},  {28, true},
        {29, false}, {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MlmeAdapter a;
        for (ULONG id = 0; id < MLME_MACHINE_RECORDS; ++id)
            if (id != MACHINE_CNTL) a.InstallRecorder(id, 1, 1);
        ASSERT_TRUE(a.Enqueue(c.id, 0, {1, 2}));
        MlmeHandler(a.pAd());
        const auto calls = Log().Snapshot();
        EXPECT_EQ(c.dispatched ? 1u : 0u, calls.size());
        if (c.dispatched && !calls.empty()) EXPECT_EQ(c.id, calls[0].Machine);
        EXPECT_EQ(0u, a.Queued());
        EXPECT_EQ(0, a.Queue().Entry[0].Occupied);
    }
}

namespace {

MlmeAdapter* gNested = nullptr;
ULONG gQueuedInsideAction = 0;

// An action that queues a message for its own machine and calls the handler again.
void ReenteringAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    RecordAction(pAd, elem);
    if (elem->MsgType != 0) return;
    EXPECT_TRUE(gNested->Enqueue(MACHINE_WPA, 1));
    const ULONG before = gNested->Queued();
    MlmeHandler(pAd);  // a drain runs: returns at once
    gQueuedInsideAction = gNested->Queued();
    EXPECT_EQ(before, gQueuedInsideAction);
}

}  // namespace

TEST(MlmeHandler, SecondCallDuringADrainReturnsAndTheDrainHandlesItsMessage) {
    MlmeAdapter a;
    gNested = &a;
    a.InstallRecorder(MACHINE_WPA, 1, 5);
    StateMachineSetAction(&a.Record(MACHINE_WPA), 0, 0, ReenteringAction);
    ASSERT_TRUE(a.Enqueue(MACHINE_WPA, 0));
    ASSERT_TRUE(a.Enqueue(MACHINE_WPA, 2));
    MlmeHandler(a.pAd());
    const auto calls = Log().Snapshot();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(2u, gQueuedInsideAction);  // message 2 and the action's own, none taken by the nested call
    EXPECT_EQ(0u, calls[0].MsgType);
    EXPECT_EQ(2u, calls[1].MsgType);     // queued first, handled first
    EXPECT_EQ(1u, calls[2].MsgType);
    EXPECT_EQ(0, a.pAd()->Mlme.HandlerRunning);
    gNested = nullptr;
}

TEST(MlmeHandler, FlagsStopTheDrainAndKeepTheElements) {
    const ULONG flags[] = {ADAPTER_FLAG_ASLEEP, ADAPTER_FLAG_MLME_RESET, ADAPTER_FLAG_HALT_IN_PROGRESS,
                           ADAPTER_FLAG_MLME_QUEUE_DRAIN, ADAPTER_FLAG_NIC_NOT_EXIST};
    for (ULONG flag : flags) {
        SCOPED_TRACE(flag);
        MlmeAdapter a;
        a.InstallRecorder(MACHINE_SYNC, 1, 11);
        for (ULONG i = 0; i < 3; ++i) ASSERT_TRUE(a.Enqueue(MACHINE_SYNC, i));
        QXMPSetFlag(a.pAd(), flag);
        MlmeHandler(a.pAd());
        EXPECT_TRUE(Log().Snapshot().empty());
        EXPECT_EQ(3u, a.Queued());
        QXMPClearFlag(a.pAd(), flag);
        MlmeHandler(a.pAd());
        const auto calls = Log().Snapshot();
        ASSERT_EQ(3u, calls.size());
        for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(i, calls[i].MsgType);
    }
}

// The restart message is never dispatched; the ten connection-related machines end in state
// 0 and the others keep theirs.
TEST(MlmeHandler, RestartMessageResetsTheConnectionMachines) {
    MlmeAdapter a;
    for (ULONG id = 0; id < MLME_MACHINE_RECORDS; ++id) {
        if (id != MACHINE_CNTL) a.InstallRecorder(id, 8, 1);
        a.Record(id).CurrState.Write(5);
    }
    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    a.pAd()->P2p.GoAbsence.State.Write(P2P_GO_ABSENCE_FOR_SCAN);
    a.pAd()->P2p.GoAbsence.Absent = 1;
    ASSERT_TRUE(a.Enqueue(MACHINE_ASSOC, MLME_RESTART_MSG));
    ASSERT_TRUE(a.Enqueue(MACHINE_WPA, MLME_RESTART_MSG));
    MlmeHandler(a.pAd());
    EXPECT_TRUE(Log().Snapshot().empty());
    const ULONG reset[] = {MACHINE_CNTL, MACHINE_ASSOC, MACHINE_AUTH,   MACHINE_AUTH_RSP, MACHINE_SYNC,
                           MACHINE_DLS,  MACHINE_ACTION, MACHINE_TDLS, MACHINE_P2P,      MACHINE_PMF};
    const ULONG kept[] = {MACHINE_WPA,      MACHINE_WMM_TSPEC, MACHINE_CCX,    MACHINE_WSC,
                          MACHINE_AP_ASSOC, MACHINE_AP_AUTH,   MACHINE_AP_AUTH_RSP, MACHINE_AP_SYNC,
                          MACHINE_AP_WPA,   MACHINE_WAPI_AE,   MACHINE_WAPI_ASUE};
    for (ULONG id : reset) EXPECT_EQ(0u, a.Record(id).CurrState.Read()) << id;
    for (ULONG id : kept) EXPECT_EQ(5u, a.Record(id).CurrState.Read()) << id;
    EXPECT_FALSE(QXMPTestFlag(a.pAd(), ADAPTER_FLAG_MLME_RESET | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
    EXPECT_EQ(P2P_GO_ABSENCE_NONE, a.pAd()->P2p.GoAbsence.State.Read());
    EXPECT_EQ(0, a.pAd()->P2p.GoAbsence.Absent);
    EXPECT_EQ(0u, a.Queued());
}

TEST(MlmeQueue, DrainDiscardsEverythingAndLeavesTheFlagClear) {
    MlmeAdapter a;
    a.InstallRecorder(MACHINE_SYNC, 1, 11);
    FillQueue(a, 5);
    MlmeQueueDrain(a.pAd(), &a.Queue());
    EXPECT_EQ(0u, a.Queued());
    EXPECT_FALSE(QXMPTestFlag(a.pAd(), ADAPTER_FLAG_MLME_QUEUE_DRAIN));
    for (const MlmeQueueElem& e : a.Queue().Entry) EXPECT_EQ(0, e.Occupied);
    MlmeHandler(a.pAd());
    EXPECT_TRUE(Log().Snapshot().empty());
    EXPECT_TRUE(a.Enqueue(MACHINE_SYNC, 0));
}

// After a channel switch the queue is emptied under its lock; an element the handler holds
// stays in use until it is released, so no producer overwrites it.
TEST(MlmeQueue, ClearAllFreesQueuedElementsButNotTheOneInHand) {
    MlmeAdapter a;
    FillQueue(a, 3);
    MlmeQueueElem* inHand = nullptr;
    ASSERT_TRUE(MlmeDequeue(&a.Queue(), &inHand));  // slot 0
    FillQueue(a, 2);                                // slots 3, 4
    MlmeQueueClearAll(&a.Queue());
    EXPECT_EQ(0u, a.Queued());
    EXPECT_EQ(0u, a.Queue().Head);
    EXPECT_EQ(0u, a.Queue().Tail);
    EXPECT_EQ(1, inHand->Occupied);
    for (ULONG i = 1; i < MAX_LEN_OF_MLME_QUEUE; ++i) EXPECT_EQ(0, a.Queue().Entry[i].Occupied) << i;
    EXPECT_FALSE(a.Enqueue(MACHINE_WPA, 0, {0xEE}));  // Tail is the slot in hand
    EXPECT_EQ(0, inHand->Msg[0]);
    MlmeQueueRelease(&a.Queue(), inHand);
    EXPECT_TRUE(a.Enqueue(MACHINE_WPA, 0, {0xEE}));
    EXPECT_EQ(1u, a.Queued());
}

TEST(MlmeQueue, ResetKeepsOccupiedFlags) {
    MlmeAdapter a;
    FillQueue(a, 4);
    MlmeQueueReset(&a.Queue());
    EXPECT_EQ(0u, a.Queued());
    EXPECT_EQ(0u, a.Queue().Head);
    EXPECT_EQ(0u, a.Queue().Tail);
    for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(1, a.Queue().Entry[i].Occupied);
}

// The MLME thread: an element handled after its event; asleep, the elements wait; halt's stop
// flag and event end the thread with elements still queued.
TEST(MlmeThread, HandlesOnItsEventAndEndsAtHaltWithElementsQueued) {
    MlmeAdapter a;
    a.InstallRecorder(MACHINE_ASSOC, 4, 11);
    AdapterThreadBlock& t = a.pAd()->Lifecycle.Threads;
    ASSERT_TRUE(NT_SUCCESS(PsCreateSystemThread(PlatformHandleSlot(t.MlmeThread), 0, nullptr, nullptr, nullptr, MlmeThread, a.pAd())));

    auto waitForCalls = [&](size_t count) {
        for (int i = 0; i < 100 && Log().Snapshot().size() < count; ++i) NdisMSleep(1000);  // virtual time
        return Log().Snapshot().size();
    };
    ASSERT_TRUE(a.Enqueue(MACHINE_ASSOC, 4));
    KeSetEvent(&t.MlmeEvent, 0, FALSE);
    EXPECT_EQ(1u, waitForCalls(1));

    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_ASLEEP);
    ASSERT_TRUE(a.Enqueue(MACHINE_ASSOC, 5));
    ASSERT_TRUE(a.Enqueue(MACHINE_ASSOC, 6));
    KeSetEvent(&t.MlmeEvent, 0, FALSE);
    EXPECT_EQ(1u, waitForCalls(2));
    EXPECT_EQ(2u, a.Queued());

    QXMPClearFlag(a.pAd(), ADAPTER_FLAG_ASLEEP);
    KeSetEvent(&t.MlmeEvent, 0, FALSE);
    EXPECT_EQ(3u, waitForCalls(3));

    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_ASLEEP);
    ASSERT_TRUE(a.Enqueue(MACHINE_ASSOC, 7));
    // Halt: the stop flag, then the event; it polls the thread's reference every 50 ms.
    t.StopFlag.Write(1);
    KeSetEvent(&t.MlmeEvent, 0, FALSE);
    for (int polls = 0; polls < 20 && t.MlmeThread.Read() != nullptr; ++polls) NdisMSleep(THREAD_STOP_POLL_US);
    EXPECT_EQ(nullptr, t.MlmeThread.Read());
    EXPECT_TRUE(qx::platform::WaitForSystemThreadCount(0, 1000));
    EXPECT_EQ(1u, a.Queued());
    EXPECT_EQ(3u, Log().Snapshot().size());
}
