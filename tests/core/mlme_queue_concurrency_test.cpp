// Producers on several threads at dispatch level fill the MLME queue while the MLME thread and
// a direct caller at dispatch level drain it: every accepted message is handled exactly once
// and in its producer's order, every refused one is counted and never handled.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "driver/core/system_threads.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/thread.h"
#include "tests/support/mlme_support.h"
#include "tests/support/schedule_scope.h"

using namespace mlme_test;

TEST(MlmeQueueConcurrency, ProducersAndTwoDrainersLoseAndRepeatNothing) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);  // producers and drainers truly at once
    constexpr UCHAR PRODUCERS = 4;
    constexpr USHORT ATTEMPTS = 1500;

    MlmeAdapter a;
    a.InstallRecorder(MACHINE_WPA, 1, 5);
    AdapterThreadBlock& t = a.pAd()->Lifecycle.Threads;
    ASSERT_TRUE(NT_SUCCESS(PsCreateSystemThread(PlatformHandleSlot(t.MlmeThread), 0, nullptr, nullptr, nullptr, MlmeThread, a.pAd())));

    std::vector<std::vector<USHORT>> accepted(PRODUCERS);
    std::atomic<ULONG> refused{0};
    std::atomic<int> producing{PRODUCERS};
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (UCHAR p = 0; p < PRODUCERS; ++p) {
            threads.push_back(std::make_unique<qx::platform::HostThread>([&, p] {
                for (USHORT n = 0; n < ATTEMPTS; ++n) {
                    const std::vector<UCHAR> msg = {p, static_cast<UCHAR>(n & 0xFF), static_cast<UCHAR>(n >> 8)};
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    const BOOLEAN queued = MlmeEnqueue(a.pAd(), MACHINE_WPA, n % 5, 3, msg.data());
                    if (queued) KeSetEvent(&t.MlmeEvent, 0, FALSE);
                    KeLowerIrql(old);
                    if (queued)
                        accepted[p].push_back(n);
                    else
                        refused.fetch_add(1);
                }
                producing.fetch_sub(1);
            }));
        }
        // A direct caller drains at dispatch level beside the MLME thread.
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            while (producing.load() > 0 || !MlmeQueueEmpty(&a.Queue())) {
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                MlmeHandler(a.pAd());
                KeLowerIrql(old);
            }
        }));
    }

    size_t total = 0;
    for (const auto& list : accepted) total += list.size();
    EXPECT_EQ(PRODUCERS * ATTEMPTS, total + refused.load());
    for (int i = 0; i < 1000 && Log().Snapshot().size() < total; ++i) NdisMSleep(1000);  // virtual time

    const auto calls = Log().Snapshot();
    ASSERT_EQ(total, calls.size());
    std::vector<std::vector<USHORT>> handled(PRODUCERS);
    for (const Handled& h : calls) {
        ASSERT_EQ(3u, h.Msg.size());
        ASSERT_LT(h.Msg[0], PRODUCERS);
        const USHORT n = static_cast<USHORT>(h.Msg[1] | h.Msg[2] << 8);
        EXPECT_EQ(n % 5u, h.MsgType);
        handled[h.Msg[0]].push_back(n);
    }
    for (UCHAR p = 0; p < PRODUCERS; ++p) EXPECT_EQ(accepted[p], handled[p]) << int(p);
    EXPECT_EQ(0u, a.Queued());

    t.StopFlag.Write(1);
    KeSetEvent(&t.MlmeEvent, 0, FALSE);
    for (int polls = 0; polls < 20 && t.MlmeThread.Read() != nullptr; ++polls) NdisMSleep(THREAD_STOP_POLL_US);
    EXPECT_EQ(nullptr, t.MlmeThread.Read());
    EXPECT_TRUE(qx::platform::WaitForSystemThreadCount(0, 1000));
    EXPECT_EQ(0, a.pAd()->Mlme.HandlerRunning);  // read once the thread has ended
}
