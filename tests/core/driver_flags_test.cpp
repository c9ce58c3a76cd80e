// AdapterFlags: concurrent single-bit changes of different bits never lose each other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/driver_test_support.h"
#include "tests/support/schedule_scope.h"

// Sets, tests and clears adapter flags, first from three threads that each own one bit of the
// shared word, then singly against masks of several bits. The threads spin on a start signal so
// that their rounds overlap, and count each time their own bit is not as they left it.
TEST(DriverFlags, ConcurrentChangesOfDifferentBitsAreNeverLost) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);  // truly simultaneous changes
    auto adapter = driver_test::ZeroAdapter();
    QXMPAdapter* pAd = adapter.get();
    // A bit that stays set throughout must survive every concurrent change of the others.
    QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);

    constexpr int kRounds = 200000;
    std::atomic<int> lost{0};
    std::atomic<bool> go{false};
    auto toggler = [&](ULONG bit) {
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i) {
            QXMPSetFlag(pAd, bit);
            // Nobody else changes this bit, so a wrong reading means another thread wrote back an
            // old copy of the word.
            if (!QXMPTestFlag(pAd, bit)) lost++;
            QXMPClearFlag(pAd, bit);
            if (QXMPTestFlag(pAd, bit)) lost++;
        }
    };
    std::thread a(toggler, ADAPTER_FLAG_BULKOUT_RESET);
    std::thread b(toggler, ADAPTER_FLAG_BULKIN_RESET);
    std::thread c(toggler, ADAPTER_FLAG_ASLEEP);
    go = true;
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, lost.load());
    // Every thread ends with a clear, so only the bit set at the start may remain.
    EXPECT_EQ(ADAPTER_FLAG_RADIO_OFF, QXMPReadFlags(pAd));
}

// The two masks differ on the scan bit, while the reset bit alone is enough to match the kick
// mask.
TEST(DriverFlags, TestFlagMeansAnyBitOfTheSet) {
    auto adapter = driver_test::ZeroAdapter();
    QXMPAdapter* pAd = adapter.get();
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_REFUSE_KICK_BULKOUT));
    QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_REFUSE_KICK_BULKOUT));  // a scan alone does not stop the kick
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_REFUSE_START_DEQUEUE));
    QXMPSetFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_REFUSE_KICK_BULKOUT));
    QXMPClearFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_REFUSE_KICK_BULKOUT));
    EXPECT_EQ(ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, QXMPReadFlags(pAd));
}
