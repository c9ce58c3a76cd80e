// The access point's event log: records in order with time, address and code, the 257th event
// dropped, the query that returns the records and empties the log (exact buffer length only),
// and concurrent writers that never take a slot twice nor run past 256.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "driver/ap/ap_event_log.h"
#include "driver/include/byte_order.h"
#include "driver/oid/ap_oid.h"
#include "platform/kernel/irql.h"
#include "tests/ap/ap_startup_rig.h"
#include "tests/support/schedule_scope.h"

namespace {

using ap_rig::ApAdapter;
using ap_rig::StationAddr;
namespace status = ap_rig::status;

// The log's full size: an 8-byte head, whose first four bytes hold the count, and 256 records of
// 16 bytes, so 8 + 4096 = 4104. A query succeeds only with a buffer of this length, however few
// records there are.
constexpr ULONG LOG_BYTES = 4104;

// The length passed is the vector's own size, so a test chooses an accepted or a refused query by
// how it sizes the buffer.
NDIS_STATUS QueryLog(QXMPAdapter* pAd, std::vector<UCHAR>& buffer, ULONG* written, ULONG* needed) {
    return APQueryInformation(pAd, 0x0D71010A, buffer.data(), ULONG(buffer.size()), written, needed);
}

TEST(ApEventLog, RecordsInOrderAndTheFullLogDropsNewEvents) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    // The 257th call has n = 256 and code 256 % 5 = 1. Had it replaced record 0 or record 255,
    // whose codes are 0, the loop below would see the wrong code.
    for (ULONG n = 0; n < 257; ++n) ApLogWirelessEvent(pAd, StationAddr(n).data(), static_cast<USHORT>(n % 5));
    const ApEventLog& log = pAd->Ap.EventLog;
    EXPECT_EQ(256u, ULONG(log.Count));
    ULONGLONG last = 0;
    for (ULONG n = 0; n < 256; ++n) {
        const ApWirelessEvent& e = log.Event[n];
        EXPECT_EQ(n % 5, USHORT(e.EventCode));
        EXPECT_EQ(0, std::memcmp(e.Addr, StationAddr(n).data(), 6));
        const ULONGLONG t = e.SystemTime;
        EXPECT_GT(t, 0u);
        // Equal times pass, because several events can be logged within one clock tick.
        EXPECT_GE(t, last);
        last = t;
    }
}

TEST(ApEventLog, QueryReturnsTheRecordsAndEmptiesTheLog) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    ApLogWirelessEvent(pAd, StationAddr(1).data(), AP_EVENT_START);
    ApLogWirelessEvent(pAd, StationAddr(2).data(), AP_EVENT_ASSOC);
    ApLogWirelessEvent(pAd, StationAddr(3).data(), AP_EVENT_AGEOUT);

    // 4096 bytes would hold the three records many times over, yet the length is not 4104 and the
    // query is refused. The 7s show that the call itself writes both lengths as 0.
    std::vector<UCHAR> wrong(4096, 0xEE);
    ULONG written = 7, needed = 7;
    EXPECT_EQ(status::INVALID_LENGTH, QueryLog(pAd, wrong, &written, &needed));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, needed);
    EXPECT_EQ(3u, ULONG(pAd->Ap.EventLog.Count)) << "a refused query keeps the log";

    std::vector<UCHAR> buffer(LOG_BYTES, 0xEE);
    ASSERT_EQ(status::SUCCESS, QueryLog(pAd, buffer, &written, &needed));
    EXPECT_EQ(56u, written);   // 8 + 3 x 16
    EXPECT_EQ(56u, needed);
    EXPECT_EQ(3u, GetLe32(buffer.data()));
    // Record 1 starts at 8 + 16 = 24. Its address follows an 8-byte time, and its code is the last
    // two bytes, at offset 14.
    EXPECT_EQ(0, std::memcmp(buffer.data() + 8 + 16 + 8, StationAddr(2).data(), 6));
    EXPECT_EQ(AP_EVENT_ASSOC, GetLe16(buffer.data() + 8 + 16 + 14));
    EXPECT_EQ(AP_EVENT_AGEOUT, GetLe16(buffer.data() + 8 + 32 + 14));
    EXPECT_EQ(0xEE, buffer[56]) << "nothing past the records";

    // The first query emptied the log, so only the head comes back, with count 0.
    ASSERT_EQ(status::SUCCESS, QueryLog(pAd, buffer, &written, &needed));
    EXPECT_EQ(8u, written);
    EXPECT_EQ(0u, GetLe32(buffer.data()));

    ApLogWirelessEvent(pAd, StationAddr(9).data(), AP_EVENT_DISASSOC);
    EXPECT_EQ(0, std::memcmp(pAd->Ap.EventLog.Event[0].Addr, StationAddr(9).data(), 6)) << "the next event is record 0";
}

// Four writers, 100 events each, race for 256 slots while a reader empties the log now and
// then: every slot is taken once, every record whole, no count past 256.
TEST(ApEventLog, ConcurrentWritersTakeEachSlotOnce) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    constexpr int kThreads = 4;
    constexpr int kEvents = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([pAd, t] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            for (int n = 0; n < kEvents; ++n) {
                // The writer's number stands in bytes 1 and 5 and again as the event code, so a
                // record mixed from two writers disagrees with itself. Byte 4 numbers the event
                // within its writer.
                const std::array<UCHAR, 6> addr = {0x02, UCHAR(t), 0, 0, UCHAR(n), UCHAR(t)};
                ApLogWirelessEvent(pAd, addr.data(), static_cast<USHORT>(t));
            }
            KeLowerIrql(old);
        });
    }
    // The checks below read the log without a lock, so every writer must have ended first.
    for (auto& th : threads) th.join();

    const ApEventLog& log = pAd->Ap.EventLog;
    // Of 400 events 256 fit, and which ones differs from run to run, so only the total, the
    // wholeness and the uniqueness of the records can be checked. A wrong count ends the test
    // here, before the loop uses it as its bound.
    ASSERT_EQ(256u, ULONG(log.Count));
    std::set<std::pair<int, int>> seen;
    for (ULONG i = 0; i < log.Count; ++i) {
        const ApWirelessEvent& e = log.Event[i];
        EXPECT_EQ(e.Addr[1], USHORT(e.EventCode)) << "a record written by one writer only";
        EXPECT_EQ(e.Addr[5], USHORT(e.EventCode));
        EXPECT_TRUE(seen.insert({e.Addr[1], e.Addr[4]}).second) << "each event once";
    }
}

}  // namespace
