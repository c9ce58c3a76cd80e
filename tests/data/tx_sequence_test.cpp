// The management and Null frames' sequence counter: one number per call, modulo 4096, never
// lost or given twice when senders on several threads take numbers at once.
#include "driver/data/tx_sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/sync.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_bulk_support.h"

namespace {

TEST(TxSequence, AdvancesByOneAndWrapsAt4096) {
    bulk_test::BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Data.TxSequence.Write(4094);
    EXPECT_EQ(4095, QXMPNextTxSequence(pAd));
    EXPECT_EQ(0, QXMPNextTxSequence(pAd));
    EXPECT_EQ(1, QXMPNextTxSequence(pAd));
    EXPECT_EQ(1, pAd->Data.TxSequence.Read());
}

void TakeNumbersAtOnce(QXMPAdapter* pAd) {
    constexpr int TAKERS = 4;
    constexpr int EACH = 1000;   // 4,000 numbers: distinct within one turn of the counter
    pAd->Data.TxSequence.Write(3000);   // the run crosses the wrap
    std::vector<std::vector<USHORT>> taken(TAKERS);
    KEVENT start;
    KeInitializeEvent(&start, NotificationEvent, FALSE);
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (int t = 0; t < TAKERS; ++t) {
            threads.push_back(std::make_unique<qx::platform::HostThread>([pAd, &taken, &start, t] {
                KeWaitForSingleObject(&start, Executive, KernelMode, FALSE, nullptr);
                for (int i = 0; i < EACH; ++i) taken[t].push_back(QXMPNextTxSequence(pAd));
            }));
        }
        KeSetEvent(&start, 0, FALSE);   // all take their numbers at once
    }
    std::set<USHORT> numbers;
    for (const auto& list : taken) {
        for (USHORT n : list) {
            EXPECT_LT(n, 4096);
            numbers.insert(n);
        }
    }
    EXPECT_EQ(size_t{TAKERS * EACH}, numbers.size()) << "a number was given twice";
    EXPECT_EQ((3000 + TAKERS * EACH) % 4096, pAd->Data.TxSequence.Read());
}

TEST(TxSequence, ConcurrentTakersGetDistinctNumbers) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    bulk_test::BulkRig rig("E1F6");
    for (int round = 0; round < 5; ++round) TakeNumbersAtOnce(rig.Ad());
}

}  // namespace
