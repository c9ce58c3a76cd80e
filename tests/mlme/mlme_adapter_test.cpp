// The MLME queue of an initialised adapter: start-up created it with the handler's lock, the
// MLME thread drains what a producer queues and wakes it for, and halt ends with elements
// still queued.
#include <gtest/gtest.h>

#include "tests/support/adapter_rig.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/mlme_support.h"

using namespace mlme_test;

TEST(MlmeAdapter, InitialisedAdapterDrainsOnItsMlmeThread) {
    driver_test::AssertRecorder asserts;
    Log().Clear();
    adapter_rig::AdapterRig rig("C3D1", adapter_rig::Stage::PLUGGED);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    MlmeQueue& q = pAd->Mlme.Queue;
    EXPECT_EQ(0u, q.Num);
    EXPECT_EQ(0, pAd->Mlme.HandlerRunning);
    // Start-up gave the sync machine its 4 x 11 table; with none of its actions installed yet,
    // a message for it is dropped and freed.
    EXPECT_EQ(4u, pAd->Mlme.Machines.Record[MACHINE_SYNC].NrState);
    EXPECT_EQ(11u, pAd->Mlme.Machines.Record[MACHINE_SYNC].NrMsg);

    StateMachineFunc table[4 * 11];
    StateMachineInit(&pAd->Mlme.Machines.Record[MACHINE_ASSOC], table, 4, 11, RecordAction, 0, 0);
    ASSERT_TRUE(MlmeEnqueue(pAd, MACHINE_SYNC, SYNC_MSG_PEER_BEACON, 0, nullptr));
    ASSERT_TRUE(MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_PEER_ASSOC_RSP, 2, "\x01\x02"));
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    for (int i = 0; i < 100 && Log().Snapshot().empty(); ++i) NdisMSleep(1000);  // virtual time
    const auto calls = Log().Snapshot();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(MACHINE_ASSOC, calls[0].Machine);
    EXPECT_EQ(ASSOC_MSG_PEER_ASSOC_RSP, calls[0].MsgType);
    EXPECT_EQ((Bytes{1, 2}), calls[0].Msg);

    // Asleep, the next element stays queued through halt.
    QXMPSetFlag(pAd, ADAPTER_FLAG_ASLEEP);
    ASSERT_TRUE(MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_PEER_ASSOC_RSP, 0, nullptr));
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    NdisMSleep(10000);
    EXPECT_EQ(1u, Log().Snapshot().size());
    rig.Halt();
    EXPECT_EQ(1u, Log().Snapshot().size());
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}
