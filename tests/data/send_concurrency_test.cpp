// Several send handlers at dispatch level at once, beside dequeue DPCs and a completion-context
// runner, while the hard transmit answers with every result it has: every protocol packet
// is completed to NDIS exactly once and none stays pending.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "driver/data/dequeue.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/tx_send_support.h"

using namespace tx_send_test;

namespace {

void RunSendStorm() {
    constexpr int SENDERS = 4;
    constexpr int BATCHES = 60;
    constexpr int BATCH = 3;

    TxAdapter a;
    TxSeamDouble seams;
    QXMPAdapter* pAd = a.pAd();
    a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE | OP_STATUS_PIGGYBACK_IN_USE);
    pAd->Data.PiggyBackSwitch.Write(1);
    pAd->Data.OneSecTrafficCount.Write(2000);
    WRITE_PHY_CFG_MODE(pAd, &pAd->Ap.MacTab.Content[1].HTPhyMode, PHYCFG_MODE_OFDM);
    std::vector<NDIS_STATUS> script;
    for (int i = 0; i < 150; ++i)
        for (NDIS_STATUS s : {NDIS_STATUS_SUCCESS, NDIS_STATUS_RESOURCES, NDIS_STATUS_NOT_COPIED,
                              NDIS_STATUS_ADAPTER_NOT_READY, NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE})
            script.push_back(s);
    seams.Script(script);

    // Packets of every class, built before the threads start.
    std::vector<std::vector<PNDIS_PACKET>> packets(SENDERS);
    for (int s = 0; s < SENDERS; ++s)
        for (int i = 0; i < BATCHES * BATCH; ++i)
            packets[s].push_back(a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(static_cast<UCHAR>((i % 8) << 5)))));

    std::atomic<int> sending{SENDERS};
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (int s = 0; s < SENDERS; ++s) {
            threads.push_back(std::make_unique<qx::platform::HostThread>([&, s] {
                for (int b = 0; b < BATCHES; ++b) {
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    QXMPSendPackets(pAd, &packets[s][static_cast<size_t>(b * BATCH)], BATCH);
                    KeLowerIrql(old);
                }
                sending.fetch_sub(1);
            }));
        }
        // The dequeue DPC and a bulk-out completion runner of one class, at dispatch level.
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            while (sending.load() > 0) {
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                QXMPDeQueueDpc(nullptr, pAd, nullptr, nullptr);
                KeLowerIrql(old);
                KeStallExecutionProcessor(1);   // a scheduling point even when every queue is empty
            }
        }));
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            for (ULONG ac = 0; sending.load() > 0; ac = (ac + 1) % NUM_ACCESS_CLASSES) {
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                QXMPDeQueuePacket(pAd, ac);
                KeLowerIrql(old);
                KeStallExecutionProcessor(1);
            }
        }));
    }
    // Whatever was put back waits for a trigger: the DPC, until the queues are empty.
    for (int round = 0; round < 1000; ++round) {
        bool empty = true;
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) empty = empty && a.Queue(ac).empty();
        if (empty) break;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        QXMPDeQueueDpc(nullptr, pAd, nullptr, nullptr);
        KeLowerIrql(old);
    }

    const auto done = a.Completions();
    size_t total = 0;
    for (const auto& list : packets) {
        for (PNDIS_PACKET p : list) {
            ++total;
            const auto it = done.find(p);
            ASSERT_NE(done.end(), it) << "a packet was never completed";
            EXPECT_EQ(1u, it->second.size()) << "a packet was completed more than once";
        }
    }
    EXPECT_EQ(total, a.CompletionCount());
    EXPECT_EQ(0, pAd->Data.PendingSendCount.Read());
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        EXPECT_TRUE(a.Queue(ac).empty());
        EXPECT_EQ(0, pAd->Data.AcQueue[ac].DequeueRunning);
    }
}

}  // namespace

TEST(SendConcurrency, EveryPacketIsCompletedExactlyOnceInParallel) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    RunSendStorm();
}

TEST(SendConcurrency, EveryPacketIsCompletedExactlyOnceUnderSeeds) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ScopedSchedule seeded(qx::platform::ScheduleMode::Token, seed);
        RunSendStorm();
    }
}
