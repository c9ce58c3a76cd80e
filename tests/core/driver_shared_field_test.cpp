// Shared<T> and SharedBytes<N>: each read-modify-write returns what the field held before and
// leaves the new value; concurrent changes from several threads are never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Narrow fields wrap as their type does; a handle field holds a pointer.
TEST(SharedField, NarrowFieldsWrapAndHandleFieldsHoldPointers) {
    Shared<UCHAR> byte;
    byte.Write(0xFF);
    EXPECT_EQ(0xFF, byte.Add(1));
    EXPECT_EQ(0, byte.Read());
    UCHAR target = 0;
    Shared<HANDLE> handle;
    handle.Write(&target);
    EXPECT_EQ(static_cast<HANDLE>(&target), handle.Exchange(nullptr));
    EXPECT_EQ(nullptr, handle.Read());
}

// The typed field: the same operations by name, on a field zeroed as raw memory (as the
// adapter record is).
TEST(SharedField, TypedFieldOperationsReturnThePreviousValueAndLeaveTheNewOne) {
    struct Case {
        const char* name;
        ULONG (*apply)(Shared<ULONG>& field);
        ULONG start;
        ULONG returned;
        ULONG after;
    };
    const Case cases[] = {
        {"add", [](Shared<ULONG>& f) { return f.Add(5); }, 10, 10, 15},
        {"sub", [](Shared<ULONG>& f) { return f.Sub(4); }, 10, 10, 6},
        {"or", [](Shared<ULONG>& f) { return f.Or(0x0F00u); }, 0x00F0, 0x00F0, 0x0FF0},
        {"and", [](Shared<ULONG>& f) { return f.And(~0x0010u); }, 0x00F0, 0x00F0, 0x00E0},
        {"exchange", [](Shared<ULONG>& f) { return f.Exchange(7); }, 3, 3, 7},
        {"compare-exchange hit", [](Shared<ULONG>& f) { return f.CompareExchange(3, 9); }, 3, 3, 9},
        {"compare-exchange miss", [](Shared<ULONG>& f) { return f.CompareExchange(4, 9); }, 3, 3, 3},
        {"write", [](Shared<ULONG>& f) { f.Write(0x1234); return ULONG{0}; }, 1, 0, 0x1234},
        {"read", [](Shared<ULONG>& f) { return f.Read(); }, 0xCAFE, 0xCAFE, 0xCAFE},
    };
    for (const Case& c : cases) {
        struct Record {
            UCHAR before;
            Shared<ULONG> field;
        } record;
        std::memset(static_cast<void*>(&record), 0, sizeof(record));
        EXPECT_EQ(0u, record.field.Read()) << c.name;
        record.field.Write(c.start);
        EXPECT_EQ(c.returned, c.apply(record.field)) << c.name;
        EXPECT_EQ(c.after, record.field.Read()) << c.name;
    }
}

TEST(SharedField, TypedBytesCopyZeroAndCompareWholeArrays) {
    const UCHAR first[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const UCHAR other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
    SharedBytes<6> bssid;
    bssid.Zero();
    const UCHAR zero[6] = {};
    EXPECT_TRUE(bssid.Equals(zero));
    bssid.CopyFrom(first);
    EXPECT_TRUE(bssid.Equals(first));
    EXPECT_FALSE(bssid.Equals(other));   // the last byte differs
    UCHAR copy[6] = {};
    bssid.CopyTo(copy);
    EXPECT_EQ(0, std::memcmp(copy, first, 6));
    const auto snapshot = bssid.Snapshot();
    EXPECT_EQ(0, std::memcmp(snapshot.data(), first, 6));
}

TEST(SharedField, ConcurrentTypedChangesAreNeverLost) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    Shared<ULONGLONG> counter;
    counter.Write(0);
    Shared<ULONG> bits;
    bits.Write(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) counter.Add(1);
            bits.Or(1u << t);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ULONGLONG{kThreads * kRounds}, counter.Read());
    EXPECT_EQ(0x0Fu, bits.Read());
}

// A wrapping slot counter and a bit-field replacement, each one step.
TEST(SharedField, WrappingSlotTakesAndWraps) {
    struct Case {
        UCHAR start;
        UCHAR taken;
        UCHAR after;
    };
    const Case cases[] = {
        {0, 0, 1},
        {38, 38, 39},
        {39, 39, 0},   // the last of 40 slots
        {45, 5, 6},    // a counter left past the end counts from its remainder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.start));
        Shared<UCHAR> counter;
        counter.Write(c.start);
        EXPECT_EQ(c.taken, TakeWrappingSlot(counter, 40));
        EXPECT_EQ(c.after, counter.Read());
    }
}

// Two contexts advancing one ring index (a transfer completion and a clean-up): every slot
// is taken exactly once.
TEST(SharedField, RacingTakersShareNoSlot) {
    constexpr int TAKERS = 4;
    constexpr int EACH = 10;   // 40 takes of 40 slots: each slot exactly once
    Shared<UCHAR> counter;
    counter.Write(0);
    std::vector<std::vector<UCHAR>> taken(TAKERS);
    std::vector<std::thread> takers;
    for (int t = 0; t < TAKERS; ++t)
        takers.emplace_back([&counter, &mine = taken[t]] {
            for (int i = 0; i < EACH; ++i) mine.push_back(TakeWrappingSlot(counter, 40));
        });
    for (std::thread& t : takers) t.join();
    std::vector<UCHAR> all;
    for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    for (int slot = 0; slot < TAKERS * EACH; ++slot) EXPECT_EQ(slot, all[slot]);
    EXPECT_EQ(0, counter.Read());
}

TEST(SharedField, ReplaceBitsKeepsOtherWritersBits) {
    Shared<ULONG> word;
    word.Write(0x0000AB21);
    EXPECT_EQ(0x0000AB21u, word.ReplaceBits(0x0000FF00, 0x00005020));
    EXPECT_EQ(0x00005021u, word.Read());

    // One context rewrites a field while another sets and clears its own bit: the flag's
    // last state survives every rewrite.
    word.Write(0);
    std::thread flagger([&word] {
        for (int i = 0; i < 20000; ++i) {
            word.Or(0x1);
            word.And(~ULONG(0x1));
        }
        word.Or(0x1);
    });
    for (ULONG i = 0; i < 20000; ++i) word.ReplaceBits(0xFF00, (i & 0xFF) << 8);
    flagger.join();
    EXPECT_EQ(0x1u, word.Read() & 0x1);
    EXPECT_EQ((19999u & 0xFF) << 8, word.Read() & 0xFF00);
}
