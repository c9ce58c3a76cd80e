// Spin locks know their owner: QX_ASSERT_HELD passes on the holder and fails a platform
// assertion on any other thread, for kernel and NDIS spin locks alike.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/ndis/ndis.h"
#include "tests/support/assert_recorder.h"
#include "tests/support/schedule_scope.h"

namespace {

std::vector<std::string>& gAsserts = AssertRecorder::Messages();

// Holds a lock on a system thread: the thread takes it, asserts it as its holder, then
// stalls (legal at dispatch level) until `whileHeld` has run on the calling thread.
template <typename Acquire, typename Release, typename WhileHeld>
void HoldOnAnotherThread(Acquire acquire, Release release, WhileHeld whileHeld) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);  // both threads run at once
    std::atomic<bool> held{false}, checked{false};
    auto holder = [&] {
        acquire();
        held = true;
        while (!checked) KeStallExecutionProcessor(10);
        release();
    };
    struct Box {
        decltype(holder)* body;
        static void Start(PVOID context) { (*static_cast<Box*>(context)->body)(); }
    } box{&holder};
    HANDLE handle;
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr,
                                                   nullptr, &Box::Start, &box));
    PVOID thread;
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
    ZwClose(handle);
    LARGE_INTEGER pause;
    pause.QuadPart = -10 * 1000;  // 1 ms
    while (!held) KeDelayExecutionThread(KernelMode, FALSE, &pause);
    whileHeld();
    checked = true;
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
    ObDereferenceObject(thread);
}

// One assertion per call, naming the lock expression.
void ExpectHeldFails(const char* lockName) {
    ASSERT_EQ(1u, gAsserts.size());
    EXPECT_NE(std::string::npos, gAsserts[0].find(lockName)) << gAsserts[0];
    EXPECT_NE(std::string::npos, gAsserts[0].find("not held")) << gAsserts[0];
    gAsserts.clear();
}

}  // namespace

TEST(SpinLockOwner, KernelLockAssertsOnlyOnItsHolder) {
    AssertRecorder recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);

    QX_ASSERT_HELD(&lock);  // nobody holds it
    ExpectHeldFails("&lock");

    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    QX_ASSERT_HELD(&lock);
    EXPECT_TRUE(gAsserts.empty()) << "the holder passes";
    KeReleaseSpinLock(&lock, old);

    QX_ASSERT_HELD(&lock);  // released: the owner is gone
    ExpectHeldFails("&lock");

    KIRQL holderOld;
    HoldOnAnotherThread([&] { KeAcquireSpinLock(&lock, &holderOld); QX_ASSERT_HELD(&lock); },
                        [&] { KeReleaseSpinLock(&lock, holderOld); },
                        [&] {
                            EXPECT_TRUE(gAsserts.empty()) << "the holder thread passes";
                            QX_ASSERT_HELD(&lock);  // another thread holds it
                        });
    ExpectHeldFails("&lock");

    // Taken at dispatch level the same way.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeAcquireSpinLockAtDpcLevel(&lock);
    QX_ASSERT_HELD(&lock);
    EXPECT_TRUE(gAsserts.empty());
    KeReleaseSpinLockFromDpcLevel(&lock);
    KeLowerIrql(old);
}

TEST(SpinLockOwner, NdisLockAssertsOnlyOnItsHolder) {
    AssertRecorder recorder;
    NDIS_SPIN_LOCK lock;
    NdisAllocateSpinLock(&lock);

    QX_ASSERT_HELD(&lock);
    ExpectHeldFails("&lock");

    NdisAcquireSpinLock(&lock);
    QX_ASSERT_HELD(&lock);
    EXPECT_TRUE(gAsserts.empty()) << "the holder passes";
    NdisReleaseSpinLock(&lock);

    HoldOnAnotherThread([&] { NdisAcquireSpinLock(&lock); QX_ASSERT_HELD(&lock); },
                        [&] { NdisReleaseSpinLock(&lock); },
                        [&] {
                            EXPECT_TRUE(gAsserts.empty()) << "the holder thread passes";
                            QX_ASSERT_HELD(&lock);  // another thread holds it
                        });
    ExpectHeldFails("&lock");

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NdisDprAcquireSpinLock(&lock);
    QX_ASSERT_HELD(&lock);
    EXPECT_TRUE(gAsserts.empty());
    NdisDprReleaseSpinLock(&lock);
    KeLowerIrql(old);
    QX_ASSERT_HELD(&lock);
    ExpectHeldFails("&lock");
    NdisFreeSpinLock(&lock);
}
