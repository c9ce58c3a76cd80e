// The MLME buffer pool, the frame builders and the random byte sources: hand-out order,
// exhaustion, deferred frees (and their bound), recovery, release; the field-list copier and
// the management header; the jitter shift register and the cryptographic byte source;
// concurrent allocation and free at dispatch level.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/random_byte.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/random.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/schedule_scope.h"

namespace {

// Start-up builds its pool with these two figures and a larger request is cut down to kBuffers, so
// both must follow the driver's own values. The deferral tests also rely on kBuffers deferred
// frees fitting into the slots.
constexpr ULONG kBuffers = 20;
constexpr ULONG kSize = 2048;

// A tag with no entry in the map counts as zero allocations and zero bytes, so callers can compare
// figures before and after without a special case. The lookup takes no adapter: the figures cover
// whatever is outstanding under that tag.
qx::platform::PoolUsage TagUsage(ULONG tag) {
    auto byTag = qx::platform::OutstandingPoolByTag();
    auto it = byTag.find(qx::platform::TagName(tag));
    return it == byTag.end() ? qx::platform::PoolUsage{} : it->second;
}

// A fresh context with its locks and a pool of `count` buffers.
struct PoolAdapter {
    // The locks come first because the pool's calls use them. The result is stored rather than
    // checked here, so that a test of a failing start can still build the object and look at it.
    explicit PoolAdapter(ULONG count = kBuffers) : ad(driver_test::ZeroAdapter()) {
        AdapterLocksInitialize(&ad->Locks);
        status = MlmeInitMemoryPool(ad.get(), count, kSize);
    }
    // Runs after a failed start as well, and with buffers still handed out. The body executes
    // before the members are destroyed, so the context is still alive while the pool is released.
    ~PoolAdapter() { MlmeFreeMemoryPool(ad.get()); }
    QXMPAdapter* pAd() { return ad.get(); }
    MlmeMemoryPool& pool() { return ad->Mlme.Core.Pool; }
    // EXPECT is used because an ASSERT cannot return from a function with a result. When the
    // allocation fails the test is marked failed and the caller gets null, since nothing was
    // written to the variable.
    PUCHAR Take() {
        PUCHAR buffer = nullptr;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd(), &buffer));
        return buffer;
    }
    std::unique_ptr<QXMPAdapter> ad;
    NDIS_STATUS status;
};

// The buffers on the free list, head first.
std::vector<PUCHAR> FreeOrder(const MlmeMemoryPool& pool) {
    // The walk takes no lock, so call it only while no other thread uses the pool. Comparing its
    // length with FreeCount shows whether the list and the counter agree.
    std::vector<PUCHAR> out;
    for (const MlmeMemoryNode* n = pool.FreeHead; n != nullptr; n = n->Next) out.push_back(n->Buffer);
    return out;
}

struct MlmePool : testing::Test {
    // The injected failure outlives a single test body. Clearing it here keeps a test that stops
    // early on an ASSERT from making the following ones fail.
    void TearDown() override { qx::platform::FailPoolAllocationsWithTag(0); }
};

}  // namespace

TEST_F(MlmePool, MakesZeroedBuffersAndReleasesEveryNodeAndBuffer) {
    const auto nodesBefore = TagUsage(QX_TAG_MLME_NODE).allocations;
    const auto buffersBefore = TagUsage(QX_TAG_MLME_BUFFER).allocations;
    {
        // The enclosing block ends this adapter's life, so the counts after it are read once the
        // destructor has released the pool.
        PoolAdapter a;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, a.status);
        EXPECT_EQ(kBuffers, a.pool().TotalCount);
        EXPECT_EQ(kBuffers, a.pool().FreeCount);
        EXPECT_EQ(0u, a.pool().InUseCount);
        EXPECT_EQ(kBuffers, TagUsage(QX_TAG_MLME_NODE).allocations - nodesBefore);
        EXPECT_EQ(kBuffers, TagUsage(QX_TAG_MLME_BUFFER).allocations - buffersBefore);
        // 20 * 2048 = 40960 bytes. Unlike the two counts before it this is no difference, so it
        // holds only while no other pool has buffers outstanding under the tag.
        EXPECT_EQ(uint64_t{kBuffers} * kSize, TagUsage(QX_TAG_MLME_BUFFER).bytes);
        for (PUCHAR b : FreeOrder(a.pool())) {
            std::array<UCHAR, kSize> zero{};
            EXPECT_EQ(0, std::memcmp(zero.data(), b, kSize));
        }
        a.Take();  // one in use at release: it goes too
    }
    EXPECT_EQ(nodesBefore, TagUsage(QX_TAG_MLME_NODE).allocations);
    EXPECT_EQ(buffersBefore, TagUsage(QX_TAG_MLME_BUFFER).allocations);
}

// Start-up makes the pool of twenty 2048-byte buffers and seeds the jitter register; halt
// releases the pool.
TEST_F(MlmePool, InitialiseMakesThePoolAndHaltReleasesIt) {
    adapter_rig::AdapterRig rig("E1B3", adapter_rig::Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    const MlmeMemoryPool& pool = rig.Ad()->Mlme.Core.Pool;
    EXPECT_EQ(kBuffers, pool.TotalCount);
    // An initialised adapter may have buffers in hand at this moment, so the split between free
    // and in use is left open and just the sum is fixed.
    EXPECT_EQ(kBuffers, pool.FreeCount + pool.InUseCount);
    EXPECT_EQ(kSize, pool.BufferSize);
    // The seed is random, so nonzero is all that can be checked. State 0 would have no bit left to
    // feed back and the register would stay there.
    EXPECT_NE(0u, rig.Ad()->Mlme.Core.LfsrState.Read());
    EXPECT_EQ(uint64_t{kBuffers}, TagUsage(QX_TAG_MLME_BUFFER).allocations);
    rig.Halt();
    EXPECT_EQ(0u, TagUsage(QX_TAG_MLME_NODE).allocations);
    EXPECT_EQ(0u, TagUsage(QX_TAG_MLME_BUFFER).allocations);
}

TEST_F(MlmePool, ARequestAboveTwentyMakesTwenty) {
    PoolAdapter a(25);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, a.status);
    EXPECT_EQ(kBuffers, a.pool().TotalCount);
}

TEST_F(MlmePool, BuffersThatCannotBeMadeFailTheStartAndLeaveNothingAfterRelease) {
    // An entry needs both a node and a buffer. Failing one tag at a time covers both halves, and
    // the counts at the end show that whichever half had been made is given back.
    for (ULONG tag : {QX_TAG_MLME_NODE, QX_TAG_MLME_BUFFER}) {
        SCOPED_TRACE(qx::platform::TagName(tag));
        qx::platform::FailPoolAllocationsWithTag(tag);
        {
            PoolAdapter a;
            EXPECT_EQ(NDIS_STATUS_RESOURCES, a.status);
            EXPECT_EQ(0u, a.pool().TotalCount);
            // A marker that is neither null nor a buffer and is never dereferenced. It tells an
            // untouched output apart from one that was set to null.
            PUCHAR out = reinterpret_cast<PUCHAR>(0x1);
            EXPECT_EQ(NDIS_STATUS_RESOURCES, MlmeAllocateMemory(a.pAd(), &out));
            EXPECT_EQ(reinterpret_cast<PUCHAR>(0x1), out);
        }
        qx::platform::FailPoolAllocationsWithTag(0);
        EXPECT_EQ(0u, TagUsage(QX_TAG_MLME_NODE).allocations);
        EXPECT_EQ(0u, TagUsage(QX_TAG_MLME_BUFFER).allocations);
    }
}

TEST_F(MlmePool, TwentyFirstAllocationFindsNoneAndAFreedBufferComesBack) {
    PoolAdapter a;
    std::set<PUCHAR> handed;
    // The set drops duplicates: if one buffer were handed out twice, it would hold 19 entries
    // instead of 20.
    for (ULONG i = 0; i < kBuffers; ++i) handed.insert(a.Take());
    EXPECT_EQ(kBuffers, handed.size()) << "each buffer handed out once";
    EXPECT_EQ(kBuffers, a.pool().InUseCount);
    EXPECT_EQ(0u, a.pool().FreeCount);

    PUCHAR untouched = reinterpret_cast<PUCHAR>(0x1);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, MlmeAllocateMemory(a.pAd(), &untouched));
    EXPECT_EQ(reinterpret_cast<PUCHAR>(0x1), untouched) << "a failed allocation writes nothing";

    // The set sorts by address, so this is simply some buffer from the middle, not the eighth
    // handed out. The free list is empty when it goes back, which makes it the one buffer the next
    // allocation can return.
    PUCHAR returned = *std::next(handed.begin(), 7);
    MlmeFreeMemory(a.pAd(), returned);
    EXPECT_EQ(returned, a.Take());
}

TEST_F(MlmePool, FreeBuffersAreHandedOutOldestReturnedFirst) {
    // Two buffers are enough to show the order. The list starts as x, y; taking x leaves y;
    // freeing x appends it and gives y, x. A last-in, first-out list would hand out x again at
    // once.
    PoolAdapter a(2);
    const std::vector<PUCHAR> order = FreeOrder(a.pool());
    ASSERT_EQ(2u, order.size());
    const PUCHAR x = order[0];
    const PUCHAR y = order[1];
    EXPECT_EQ(x, a.Take());
    MlmeFreeMemory(a.pAd(), x);
    EXPECT_EQ(y, a.Take());
    EXPECT_EQ(x, a.Take());
}

TEST_F(MlmePool, AllocationWhileBusyFailsAtOnce) {
    PoolAdapter a;
    a.pool().Busy = 1;  // another caller works on the lists
    PUCHAR out = reinterpret_cast<PUCHAR>(0x1);
    // Busy has its own status: FAILURE here, although 20 buffers are free, against RESOURCES when
    // none is left. A caller can tell contention from exhaustion.
    EXPECT_EQ(NDIS_STATUS_FAILURE, MlmeAllocateMemory(a.pAd(), &out));
    EXPECT_EQ(reinterpret_cast<PUCHAR>(0x1), out);
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    a.pool().Busy = 0;
}

TEST_F(MlmePool, FreeWhileBusyIsDeferredAndDoneInOrderByTheNextFree) {
    PoolAdapter a;
    const PUCHAR first = a.Take();
    const PUCHAR second = a.Take();
    const PUCHAR third = a.Take();

    a.pool().Busy = 1;
    // The third buffer is freed before the first so that deferral order differs from hand-out
    // order; otherwise the final check could not tell the two apart.
    MlmeFreeMemory(a.pAd(), third);
    MlmeFreeMemory(a.pAd(), first);
    EXPECT_EQ(2u, a.pool().PendingFreeCount);
    EXPECT_EQ(3u, a.pool().InUseCount) << "nothing moves while another caller holds the lists";
    EXPECT_EQ(kBuffers - 3, a.pool().FreeCount);
    a.pool().Busy = 0;

    // Busy is clear now, so this call works off the two slots before its own buffer: pending goes
    // from 2 to 0, in use from 3 to 0, free from 17 to 20.
    MlmeFreeMemory(a.pAd(), second);
    EXPECT_EQ(0u, a.pool().PendingFreeCount);
    EXPECT_EQ(0u, a.pool().InUseCount);
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    const std::vector<PUCHAR> order = FreeOrder(a.pool());
    const std::vector<PUCHAR> tail(order.end() - 3, order.end());
    EXPECT_EQ((std::vector<PUCHAR>{third, first, second}), tail) << "deferred frees first, in deferral order";
    // The zero counter does not prove this. A pointer left behind in a slot could name a buffer
    // that has a new holder by the time it is looked at again.
    for (PVOID slot : a.pool().PendingFree) EXPECT_EQ(nullptr, slot);
}

// Every slot holds a deferred buffer: a further deferral (a repeat or a pointer that is no
// pool buffer) writes no slot, and every buffer still comes back.
TEST_F(MlmePool, DeferredFreesBeyondTheSlotsLoseNoBuffer) {
    PoolAdapter a;
    std::vector<PUCHAR> all;
    for (ULONG i = 0; i < kBuffers; ++i) all.push_back(a.Take());
    a.pool().Busy = 1;
    // Twenty different buffers fill the twenty slots exactly. Because a repeat takes no further
    // slot, the pool's own buffers can never need more than that.
    for (PUCHAR b : all) MlmeFreeMemory(a.pAd(), b);
    EXPECT_EQ(kBuffers, a.pool().PendingFreeCount);

    UCHAR foreign[16] = {};
    MlmeFreeMemory(a.pAd(), all[3]);   // a repeat
    MlmeFreeMemory(a.pAd(), foreign);  // no pool buffer
    EXPECT_EQ(kBuffers, a.pool().PendingFreeCount);
    a.pool().Busy = 0;

    // The foreign pointer returns nothing itself, so all 20 buffers that come back here come from
    // the slots.
    MlmeFreeMemory(a.pAd(), foreign);  // the next free that obtains the lists
    EXPECT_EQ(0u, a.pool().PendingFreeCount);
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    EXPECT_EQ(0u, a.pool().InUseCount);
    // The buffers were taken from the head and deferred in that same order, so the list ends up
    // exactly as it began, with none missing or linked twice.
    EXPECT_EQ(all, FreeOrder(a.pool()));
}

TEST_F(MlmePool, RepeatedDeferralOfOneBufferReturnsItOnce) {
    PoolAdapter a;
    const PUCHAR b = a.Take();
    a.pool().Busy = 1;
    MlmeFreeMemory(a.pAd(), b);
    MlmeFreeMemory(a.pAd(), b);
    EXPECT_EQ(1u, a.pool().PendingFreeCount);
    a.pool().Busy = 0;
    MlmeFreeMemory(a.pAd(), b);  // not in use any more by then: changes nothing
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    // The list is walked as well as the counter read, since linking a buffer twice need not show
    // in the counter.
    EXPECT_EQ(kBuffers, FreeOrder(a.pool()).size());
}

TEST_F(MlmePool, UnknownAndNullPointersChangeNothing) {
    PoolAdapter a;
    const PUCHAR b = a.Take();
    UCHAR foreign[8] = {};
    MlmeFreeMemory(a.pAd(), foreign);
    MlmeFreeMemory(a.pAd(), nullptr);
    // Of the pointers passed so far neither names a buffer in use, so the counts stay at 1 and 19.
    // The valid free that follows moves one buffer, and its repeat moves none.
    EXPECT_EQ(1u, a.pool().InUseCount);
    EXPECT_EQ(kBuffers - 1, a.pool().FreeCount);
    MlmeFreeMemory(a.pAd(), b);
    MlmeFreeMemory(a.pAd(), b);  // already free
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    EXPECT_EQ(kBuffers, FreeOrder(a.pool()).size());
}

TEST_F(MlmePool, ReclaimReturnsEveryHandedOutBufferOldestFirstAndDropsDeferredFrees) {
    PoolAdapter a;
    std::vector<PUCHAR> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(a.Take());
    a.pool().Busy = 1;
    MlmeFreeMemory(a.pAd(), taken[2]);
    a.pool().Busy = 0;

    MlmeReclaimAllMemory(a.pAd());
    EXPECT_EQ(0u, a.pool().InUseCount);
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    EXPECT_EQ(0u, a.pool().PendingFreeCount);
    EXPECT_EQ(0, a.pool().Busy);
    const std::vector<PUCHAR> order = FreeOrder(a.pool());
    // The deferred buffer, taken[2], keeps its place in the middle. Had the reclaim carried out
    // the deferred free first, it would stand ahead of the other four.
    EXPECT_EQ(taken, std::vector<PUCHAR>(order.end() - 5, order.end()));
    for (ULONG i = 0; i < kBuffers; ++i) a.Take();  // every buffer can be had again
}

// The recovery path waits (on the virtual clock) while another caller holds the lists, and
// runs once it lets go.
TEST_F(MlmePool, ReclaimWaitsForTheCallerThatHoldsTheLists) {
    PoolAdapter a;
    a.Take();
    // The test stands in for another caller: it holds Busy as the pool's users do.
    auto setBusy = [&](UCHAR value) {
        // Here a second thread looks at Busy at the same time, unlike in the single-threaded
        // tests, so the plain field has to be written under the pool's lock to avoid a data race.
        NdisAcquireSpinLock(&a.pAd()->Locks.MlmePoolLock);
        a.pool().Busy = value;
        NdisReleaseSpinLock(&a.pAd()->Locks.MlmePoolLock);
    };
    setBusy(1);
    std::atomic<bool> done{false};
    qx::platform::HostThread reset([&] {
        MlmeReclaimAllMemory(a.pAd());
        done = true;
    });
    // Fifty milliseconds of virtual time let the other thread reach the pool and find it held.
    // Without this pause, done could be false merely because that thread had not started.
    NdisMSleep(50 * 1000);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(1u, a.pool().InUseCount) << "nothing moved while the lists were held";
    // This must come before the Join: the reclaim cannot finish while Busy is set, so joining
    // first would wait for ever.
    setBusy(0);
    reset.Join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(0u, a.pool().InUseCount);
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
}

// Several dispatch-level threads allocate and free at once: no buffer is handed to two
// holders, none is lost.
TEST_F(MlmePool, ConcurrentAllocationAndFreeAtDispatchLevelLoseNothing) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    PoolAdapter a;
    // Taken before any thread starts, this snapshot gives a buffer its fixed index into holders. A
    // pointer that is not found yields all.size(), which is counted as foreign.
    std::vector<PUCHAR> all = FreeOrder(a.pool());
    std::array<std::atomic<int>, kBuffers> holders{};
    auto indexOf = [&](PUCHAR b) { return static_cast<size_t>(std::find(all.begin(), all.end(), b) - all.begin()); };
    std::atomic<int> twice{0};
    std::atomic<int> foreign{0};
    std::atomic<int> handed{0};
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // shared by reference and outlives the threads, which are joined before the end of the
        // test.
        threads.emplace_back([&, t] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            std::vector<PUCHAR> mine;
            for (int r = 0; r < kRounds; ++r) {
                PUCHAR b = nullptr;
                // A refusal is normal here, as another thread may be working on the lists. The
                // round then goes on without a new buffer.
                if (MlmeAllocateMemory(a.pAd(), &b) == NDIS_STATUS_SUCCESS) {
                    const size_t i = indexOf(b);
                    if (i >= all.size()) {
                        foreign++;
                    } else {
                        // The exchange marks the buffer as held and returns the previous mark in
                        // one step. A 1 coming back means that another holder has not let go yet.
                        if (holders[i].exchange(1) != 0) twice++;
                        b[0] = static_cast<UCHAR>(t);
                        mine.push_back(b);
                        handed++;
                    }
                }
                // The limit cycles through 0, 1, 2 and 3, which varies how long buffers are kept.
                // A thread has at most 4 in hand before this check and at most 3 after it, so the
                // four threads together hold no more than 16 of the 20.
                if (mine.size() > static_cast<size_t>(r % 4)) {
                    PUCHAR back = mine.front();
                    mine.erase(mine.begin());
                    // The mark is cleared before the free. Once freed, the buffer may go to
                    // another thread at once, which would then find a stale 1, or have its own
                    // mark wiped out.
                    holders[indexOf(back)] = 0;
                    MlmeFreeMemory(a.pAd(), back);
                }
            }
            for (PUCHAR back : mine) {
                holders[indexOf(back)] = 0;
                MlmeFreeMemory(a.pAd(), back);
            }
            KeLowerIrql(old);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, twice.load());
    EXPECT_EQ(0, foreign.load());
    EXPECT_GT(handed.load(), 0);
    // A free deferred at the very end waits for the next free.
    UCHAR notPool[4] = {};
    MlmeFreeMemory(a.pAd(), notPool);
    EXPECT_EQ(0u, a.pool().PendingFreeCount);
    EXPECT_EQ(0u, a.pool().InUseCount);
    EXPECT_EQ(kBuffers, a.pool().FreeCount);
    // The threads' interleaving decides the final order, so the buffers are compared as sets.
    EXPECT_EQ(std::set<PUCHAR>(all.begin(), all.end()), [&] {
        auto order = FreeOrder(a.pool());
        return std::set<PUCHAR>(order.begin(), order.end());
    }());
}

// ---- frame building ----

TEST(MlmeFrameBuild, FieldsAreConcatenatedAndCounted) {
    const UCHAR header[24] = {0xA0, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    const UCHAR reason[2] = {0x04, 0x00};
    const UCHAR element[5] = {0xDD, 0x03, 0x11, 0x22, 0x33};
    struct Case {
        const char* name;
        std::initializer_list<FrameField> fields;
        ULONG expected;
    };
    const Case cases[] = {
        {"header and body", {{24, header}, {2, reason}}, 26},
        {"a zero-length field copies nothing", {{24, header}, {0, nullptr}, {2, reason}}, 26},
        {"three pieces", {{24, header}, {2, reason}, {5, element}}, 31},
        {"no pieces", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<UCHAR, 64> buffer;
        // The filler value occurs in none of the fields, so the byte right after the expected
        // length shows an overrun. With no pieces that is byte 0.
        buffer.fill(0xEE);
        // Starts at a value no case expects, so a length that was never written is noticed, even
        // where the result is 0.
        ULONG length = 0xFFFF;
        EXPECT_EQ(c.expected, MakeOutgoingFrame(buffer.data(), &length, c.fields));
        EXPECT_EQ(c.expected, length);
        std::vector<UCHAR> want;
        for (const FrameField& f : c.fields) {
            auto* p = static_cast<const UCHAR*>(f.Data);
            if (f.Length) want.insert(want.end(), p, p + f.Length);
        }
        // With no pieces the vector is empty and its data pointer may be null, which memcmp must
        // not be given.
        if (!want.empty()) EXPECT_EQ(0, std::memcmp(want.data(), buffer.data(), want.size()));
        EXPECT_EQ(0xEE, buffer[c.expected]) << "nothing written past the fields";
    }
}

TEST(MlmeFrameBuild, NullBufferBuildsNothing) {
    const UCHAR header[24] = {};
    ULONG length = 77;
    // The length is set to 0 even without a buffer, so a caller that looks just at the length does
    // not go on with the old 77.
    EXPECT_EQ(0u, MakeOutgoingFrame(nullptr, &length, {{24, header}, {2, header}}));
    EXPECT_EQ(0u, length);
}

TEST(MlmeFrameBuild, ManagementHeader) {
    auto ad = driver_test::ZeroAdapter();
    // The three addresses differ from one another, so a header with two of them swapped fails the
    // comparisons.
    const UCHAR own[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(ad->Chip.Cfg.CurrentAddress, own, 6);
    const UCHAR station[6] = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    const UCHAR bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    struct Case {
        UCHAR subtype;
        UCHAR toDs;
        UCHAR fc0;
        UCHAR fc1;
    };
    // Frame control: type 0 with the subtype in bits 4-7; To-DS is bit 8 (bit 0 of byte 1).
    const Case cases[] = {
        {10, 0, 0xA0, 0x00},  // disassociation
        {11, 0, 0xB0, 0x00},  // authentication
        {13, 1, 0xD0, 0x01},  // action, to the DS
        {0x1C, 2, 0xC0, 0x00},  // only the low 4 bits of the subtype and bit 0 of to-DS count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.subtype));
        std::array<UCHAR, 32> h;
        // A nonzero filler proves that the builder itself writes the zeros in the duration field
        // (bytes 2 and 3) and the sequence control field (bytes 22 and 23), rather than relying on
        // a cleared buffer.
        h.fill(0x5A);
        // Subtype 13 moves up four bits to 0xD0. For 0x1C the low four bits are 0xC, giving 0xC0,
        // and a to-DS value of 2 has bit 0 clear, so byte 1 stays 0.
        MgtMacHeaderInit(ad.get(), h.data(), c.subtype, c.toDs, station, bssid);
        EXPECT_EQ(c.fc0, h[0]);
        EXPECT_EQ(c.fc1, h[1]);
        EXPECT_EQ(0, h[2]);
        EXPECT_EQ(0, h[3]);
        EXPECT_EQ(0, std::memcmp(station, &h[4], 6));
        EXPECT_EQ(0, std::memcmp(own, &h[10], 6));
        EXPECT_EQ(0, std::memcmp(bssid, &h[16], 6));
        EXPECT_EQ(0, h[22]);
        EXPECT_EQ(0, h[23]);
        EXPECT_EQ(0x5A, h[24]) << "24 bytes only";
    }
}

// ---- random bytes ----

TEST(MlmeRandom, ShiftRegisterSeedZeroBecomesOneAndItsFirstBitIsFeedback) {
    auto ad = driver_test::ZeroAdapter();
    LfsrInit(ad.get(), 0);
    EXPECT_EQ(1u, ad->Mlme.Core.LfsrState.Read());
    // The byte is filled from the top: the first step's output lands in bit 7, which is why 0x80
    // is tested.
    const UCHAR first = LfsrRandomByte(ad.get());
    EXPECT_EQ(0x80, first & 0x80) << "bit 0 of the state is 1: the first step feeds back";
    LfsrInit(ad.get(), 0x12345678);
    EXPECT_EQ(0x12345678u, ad->Mlme.Core.LfsrState.Read());
}

// Each step puts its output bit into bit 31 of the state, so after a byte bit 31 of the
// state is the byte's last bit; and the state never becomes 0.
TEST(MlmeRandom, ShiftRegisterStepsShiftTheirOutputIntoTheTopBit) {
    auto ad = driver_test::ZeroAdapter();
    // The seeds cover the replaced zero, a lone bit at either end of the register, all bits set
    // and a mixed pattern. Each runs for 4096 bytes, that is 32768 steps.
    for (ULONG seed : {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
        SCOPED_TRACE(seed);
        LfsrInit(ad.get(), seed);
        for (int i = 0; i < 4096; ++i) {
            const UCHAR b = LfsrRandomByte(ad.get());
            // ASSERT stops at the first bad step, since a wrong state would make the thousands of
            // later checks fail as well.
            ASSERT_EQ(b & 1u, ad->Mlme.Core.LfsrState.Read() >> 31);
            ASSERT_NE(0u, ad->Mlme.Core.LfsrState.Read());
        }
    }
    LfsrInit(ad.get(), 2);  // bit 0 clear: the first step only shifts
    EXPECT_EQ(0, LfsrRandomByte(ad.get()) & 0x80);
}

TEST(MlmeRandom, RandomByteDrawsFromThePlatformGeneratorAndNotTheShiftRegister) {
    auto ad = driver_test::ZeroAdapter();
    const std::vector<UCHAR> injected = {0x00, 0x7F, 0x80, 0xFF, 0x3C, 0xC3};
    size_t next = 0;
    // The position advances per byte delivered, not per call. If RandomByte drew more than one
    // byte or discarded one, the values compared below would fall out of step.
    qx::platform::ScopedRandomSource source([&](void* buffer, size_t length) {
        for (size_t i = 0; i < length; ++i) static_cast<UCHAR*>(buffer)[i] = injected[next++ % injected.size()];
        return true;
    });
    // A known starting state makes even a single step of the register visible afterwards.
    LfsrInit(ad.get(), 1);
    for (UCHAR want : injected) EXPECT_EQ(want, RandomByte(ad.get()));
    EXPECT_EQ(1u, ad->Mlme.Core.LfsrState.Read()) << "RandomByte leaves the shift register alone";
}

TEST(MlmeRandom, RandomByteIsReproducibleUnderASeededSourceAndDiffersFromTheShiftRegister) {
    auto ad = driver_test::ZeroAdapter();
    // A new generator is built on each call, so the same seed restarts the same 32 bytes. The
    // source is replaced just for the duration of the call.
    auto draw = [&](uint64_t seed) {
        qx::platform::SeededRandom seeded(seed);
        qx::platform::ScopedRandomSource source([&](void* b, size_t n) {
            seeded.Fill(b, n);
            return true;
        });
        std::vector<UCHAR> out;
        for (int i = 0; i < 32; ++i) out.push_back(RandomByte(ad.get()));
        return out;
    };
    const auto first = draw(42);
    EXPECT_EQ(first, draw(42));
    EXPECT_NE(first, draw(43));
    std::vector<UCHAR> lfsr;
    LfsrInit(ad.get(), 0);
    for (int i = 0; i < 32; ++i) lfsr.push_back(LfsrRandomByte(ad.get()));
    EXPECT_NE(lfsr, first);
}

TEST(MlmeRandom, SeedingTheShiftRegisterUsesThePlatformGenerator) {
    auto ad = driver_test::ZeroAdapter();
    struct Case {
        ULONG drawn;
        ULONG state;
    };
    for (const Case c : {Case{0x01020304, 0x01020304}, Case{0, 1}}) {
        qx::platform::ScopedRandomSource source([&](void* b, size_t n) {
            // The seed is expected as one request for a whole ULONG. The copy then fills it in the
            // machine's own byte order, so the state can be compared directly with the drawn
            // value; a drawn 0 becomes 1, as with LfsrInit.
            EXPECT_EQ(sizeof(ULONG), n);
            std::memcpy(b, &c.drawn, sizeof(c.drawn));
            return true;
        });
        LfsrSeedRandom(ad.get());
        EXPECT_EQ(c.state, ad->Mlme.Core.LfsrState.Read());
    }
}

TEST(MlmeRandom, RandomLocalAddressIsIndividualAndLocallyAdministered) {
    auto ad = driver_test::ZeroAdapter();
    struct Case {
        UCHAR fill;
        UCHAR first;
    };
    // First byte: bit 0 (group) cleared, bit 1 (local) set; the other five as drawn.
    for (const Case c : {Case{0x00, 0x02}, Case{0xFF, 0xFE}, Case{0x01, 0x02}, Case{0xFC, 0xFE}, Case{0x55, 0x56}}) {
        SCOPED_TRACE(int(c.fill));
        qx::platform::ScopedRandomSource source([&](void* b, size_t n) {
            std::memset(b, c.fill, n);
            return true;
        });
        // The seventh byte is a guard behind the six-byte address; it must still be 0x99
        // afterwards.
        UCHAR address[7] = {0, 0, 0, 0, 0, 0, 0x99};
        MacAddrRandomLocal(ad.get(), address);
        // For 0x55, clearing bit 0 gives 0x54 and setting bit 1 gives 0x56. For 0xFF, bit 1 is
        // already set, so clearing bit 0 is the whole change and gives 0xFE.
        EXPECT_EQ(c.first, address[0]);
        for (int i = 1; i < 6; ++i) EXPECT_EQ(c.fill, address[i]);
        EXPECT_EQ(0x99, address[6]);
    }
}
