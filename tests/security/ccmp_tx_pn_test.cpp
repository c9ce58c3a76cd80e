// The transmit packet number of a key: the frame takes the stored number, the key keeps the
// next one (48 bits, low byte first, wrapping to 0), and runners sending with one key at the
// same moment never take the same number.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "driver/include/cipher_key.h"
#include "driver/security/tx_pn.h"
#include "platform/kernel/wdm.h"
#include "tests/support/schedule_scope.h"

namespace {

using Tsc = std::array<UCHAR, 6>;

CipherKey KeyWith(const Tsc& tsc) {
    CipherKey key{};
    std::copy(tsc.begin(), tsc.end(), key.TxTsc);
    return key;
}

Tsc TscOf(const CipherKey& key) {
    Tsc tsc;
    std::copy(key.TxTsc, key.TxTsc + 6, tsc.begin());
    return tsc;
}

TEST(CcmpTxPn, TakesStoredNumberAndKeepsTheNext) {
    struct Case {
        const char* name;
        Tsc start;
        ULONGLONG used;
        Tsc stored;
    };
    const Case cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0}, 0, {1, 0, 0, 0, 0, 0}},
        {"installed_key_starts_at_one", {1, 0, 0, 0, 0, 0}, 1, {2, 0, 0, 0, 0, 0}},
        {"low_byte_first", {0x34, 0x12, 0, 0, 0, 0}, 0x1234, {0x35, 0x12, 0, 0, 0, 0}},
        {"carry_pn0_to_pn1", {0xFF, 0x00, 0, 0, 0, 0}, 0xFF, {0x00, 0x01, 0, 0, 0, 0}},
        {"carry_into_pn5", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 0x07FFFFFFFFFFULL, {0, 0, 0, 0, 0, 0x08}},
        {"all_ones_wraps_to_zero", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFULL, {0, 0, 0, 0, 0, 0}},
        {"upper_bytes_kept", {0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, 0xDDCCBBAA0010ULL, {0x11, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}},
    };
    for (const Case& c : cases) {
        CipherKey key = KeyWith(c.start);
        EXPECT_EQ(c.used, TxPnNext(key)) << c.name;
        EXPECT_EQ(c.stored, TscOf(key)) << c.name;
    }
}

// A frame protected outside the key's own numbering (the chip's counter ran ahead) raises
// the counter; a lower number never takes it back.
TEST(CcmpTxPn, AtLeastOnlyRaises) {
    struct Case {
        const char* name;
        Tsc start;
        ULONGLONG floor;
        Tsc stored;
    };
    const Case cases[] = {
        {"raised", {5, 0, 0, 0, 0, 0}, 0x0109, {0x09, 0x01, 0, 0, 0, 0}},
        {"lower_kept", {5, 0, 0, 0, 0, 1}, 0x0109, {5, 0, 0, 0, 0, 1}},
        {"equal_kept", {9, 1, 0, 0, 0, 0}, 0x0109, {9, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CipherKey key = KeyWith(c.start);
        TxPnAtLeast(key, c.floor);
        EXPECT_EQ(c.stored, TscOf(key)) << c.name;
    }
}

TEST(CcmpTxPn, TouchesOnlyTheCounter) {
    CipherKey key{};
    std::fill(reinterpret_cast<UCHAR*>(&key), reinterpret_cast<UCHAR*>(&key) + sizeof(key), 0x5A);
    const CipherKey before = key;
    TxPnNext(key);
    const auto* a = reinterpret_cast<const UCHAR*>(&before);
    const auto* b = reinterpret_cast<const UCHAR*>(&key);
    for (size_t i = 0; i < sizeof(key); ++i) {
        const bool inCounter = i >= offsetof(CipherKey, TxTsc) && i < offsetof(CipherKey, TxTsc) + 6;
        if (!inCounter) EXPECT_EQ(a[i], b[i]) << "byte " << i;
    }
}

// Two system threads take numbers from one key at once (free schedule: truly parallel).
// Every number is taken exactly once and the key ends past all of them.
TEST(CcmpTxPn, ParallelRunnersNeverShareANumber) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    constexpr int kPerThread = 100000;
    CipherKey key = KeyWith({0xF0, 0xFF, 0xFF, 0, 0, 0});   // carries across three bytes early on
    const ULONGLONG first = 0xFFFFF0;
    struct Runner {
        CipherKey* key;
        std::vector<ULONGLONG> taken;
        static void Run(PVOID context) {
            auto* r = static_cast<Runner*>(context);
            for (int i = 0; i < kPerThread; ++i) r->taken.push_back(TxPnNext(*r->key));
        }
    };
    Runner runners[2] = {{&key, {}}, {&key, {}}};
    std::vector<PVOID> threads;
    for (Runner& r : runners) {
        HANDLE handle;
        ASSERT_EQ(STATUS_SUCCESS,
                  PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, &Runner::Run, &r));
        PVOID thread;
        ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
        ZwClose(handle);
        threads.push_back(thread);
    }
    for (PVOID thread : threads) {
        EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
        ObDereferenceObject(thread);
    }
    std::vector<ULONGLONG> all = runners[0].taken;
    all.insert(all.end(), runners[1].taken.begin(), runners[1].taken.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(2u * kPerThread, all.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(first + i, all[i]) << "a number taken twice or skipped";
    const ULONGLONG end = first + 2 * kPerThread;
    EXPECT_EQ(TxPnNext(key), end);
}

}  // namespace
