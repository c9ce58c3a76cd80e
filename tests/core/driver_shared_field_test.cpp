// The shared-field helpers: each read-modify-write returns what the field held before and
// leaves the new value; concurrent changes from several threads are never lost.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

TEST(SharedField, EachOperationReturnsThePreviousValueAndLeavesTheNewOne) {
    struct Case {
        const char* name;
        ULONG (*apply)(ULONG& field);
        ULONG start;
        ULONG returned;
        ULONG after;
    };
    const Case cases[] = {
        {"add", [](ULONG& f) { return AddShared(f, 5); }, 10, 10, 15},
        {"sub", [](ULONG& f) { return SubShared(f, 4); }, 10, 10, 6},
        {"or", [](ULONG& f) { return OrShared(f, 0x0F00u); }, 0x00F0, 0x00F0, 0x0FF0},
        {"and", [](ULONG& f) { return AndShared(f, ~0x0010u); }, 0x00F0, 0x00F0, 0x00E0},
        {"exchange", [](ULONG& f) { return ExchangeShared(f, 7); }, 3, 3, 7},
        {"compare-exchange hit", [](ULONG& f) { return CompareExchangeShared(f, 3, 9); }, 3, 3, 9},
        {"compare-exchange miss", [](ULONG& f) { return CompareExchangeShared(f, 4, 9); }, 3, 3, 3},
        {"write", [](ULONG& f) { WriteShared(f, 0x1234); return ULONG{0}; }, 1, 0, 0x1234},
        {"read", [](ULONG& f) { return ReadShared(f); }, 0xCAFE, 0xCAFE, 0xCAFE},
    };
    for (const Case& c : cases) {
        ULONG field = c.start;
        EXPECT_EQ(c.returned, c.apply(field)) << c.name;
        EXPECT_EQ(c.after, field) << c.name;
    }

    // Narrow fields wrap as their type does.
    UCHAR byte = 0xFF;
    EXPECT_EQ(0xFF, AddShared(byte, 1));
    EXPECT_EQ(0, byte);
    HANDLE handle = &byte;
    WriteShared(handle, nullptr);
    EXPECT_EQ(nullptr, ReadShared(handle));
}

TEST(SharedField, ConcurrentChangesAreNeverLost) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    ULONGLONG counter = 0;
    ULONG bits = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) AddShared(counter, 1);
            OrShared(bits, 1u << t);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ULONGLONG{kThreads * kRounds}, counter);
    EXPECT_EQ(0x0Fu, bits);
}
