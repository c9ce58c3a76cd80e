// Shared<T> and SharedBytes<N>: each read-modify-write returns what the field held before and
// leaves the new value; concurrent changes from several threads are never lost.
#include <gtest/gtest.h>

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
