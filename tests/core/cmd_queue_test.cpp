// The internal command queue on its own (no command thread running): posting, argument
// ownership, refusal, the statuses of deferred requests, and the release of elements.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_cmdq_support.h"

using cmdq::CmdqAdapter;

namespace {

// Posts commands to the adapter's queue and plays the part of the command thread by hand: a test
// takes elements with QXUSBTakeCmd, checks what they carry and gives them back with
// QXUSBFreeCmdElem. Internal posts and requests from NDIS enter through different functions but
// come out of the same queue. Pool figures and injected allocation failures belong to the platform
// and not to an adapter, so leak checks compare with figures taken earlier in the same test, where
// needed after one post and release has warmed the lookaside list.
constexpr InternalCmdCode NO_SUCH_COMMAND = 0x0D7302FF;

// A tag with nothing outstanding may be absent from the map; it then counts as zero bytes, so
// callers can compare before and after without a special case. The array type admits just four
// characters and the terminator.
qx::platform::PoolUsage TagUsage(const char (&tag)[5]) {
    auto byTag = qx::platform::OutstandingPoolByTag();
    auto it = byTag.find(qx::platform::TagName(QX_TAG(tag)));
    return it == byTag.end() ? qx::platform::PoolUsage{} : it->second;
}

// Counts up from first, so Bytes(4, 10) is 10, 11, 12, 13 and a test can rebuild the expected
// bytes from the same arguments. Long runs wrap from 255 to 0.
std::vector<UCHAR> Bytes(size_t length, UCHAR first = 1) {
    std::vector<UCHAR> bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

struct UsbCmdqQueue : testing::Test {
    // Runs even when a failed ASSERT leaves the test early, so an armed allocation failure cannot
    // reach the next test.
    void TearDown() override { qx::platform::FailPoolAllocationsWithTag(0); }
};

}  // namespace

TEST_F(UsbCmdqQueue, InternalCommandsKeepTheirOrderAndOwnACopyOfTheirArgument) {
    CmdqAdapter a("E1F6", false);
    std::vector<UCHAR> first = Bytes(4, 10);
    std::vector<UCHAR> second = Bytes(100, 50);
    // The lengths 4 and 100 lie on either side of the 64-byte limit, so both kinds of argument
    // copy are checked.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(a.pAd(), INTCMD_SET_LED, first.data(), 4));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(a.pAd(), INTCMD_PEER_KEY, second.data(), 100));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(a.pAd(), INTCMD_PERIODIC_EXEC, nullptr, 0));
    // The caller's bytes may change or go once the post returned.
    std::fill(first.begin(), first.end(), 0);
    // Had the queue kept the caller's pointers, the comparisons below would find zeros instead of
    // 10 and 50 onwards.
    std::fill(second.begin(), second.end(), 0);
    EXPECT_EQ(3u, QXUSBCmdQueueCount(a.pAd()));

    InternalCmdElem* e1 = QXUSBTakeCmd(a.pAd());
    InternalCmdElem* e2 = QXUSBTakeCmd(a.pAd());
    InternalCmdElem* e3 = QXUSBTakeCmd(a.pAd());
    // Stops before the null elements would be dereferenced; the take after it must find the queue
    // empty.
    ASSERT_TRUE(e1 && e2 && e3);
    EXPECT_EQ(nullptr, QXUSBTakeCmd(a.pAd()));
    EXPECT_EQ(INTCMD_SET_LED, e1->Command);
    EXPECT_EQ(INTCMD_PEER_KEY, e2->Command);
    EXPECT_EQ(INTCMD_PERIODIC_EXEC, e3->Command);
    EXPECT_EQ(Bytes(4, 10), std::vector<UCHAR>(static_cast<UCHAR*>(e1->Buffer), static_cast<UCHAR*>(e1->Buffer) + 4));
    EXPECT_EQ(Bytes(100, 50),
              std::vector<UCHAR>(static_cast<UCHAR*>(e2->Buffer), static_cast<UCHAR*>(e2->Buffer) + 100));
    EXPECT_EQ(nullptr, e3->Buffer);
    // Internal posts carry neither mark. The elements are freed last because their argument copies
    // go with them.
    for (InternalCmdElem* e : {e1, e2, e3}) {
        EXPECT_EQ(0, e->FromNdis);
        EXPECT_EQ(0, e->IsSet);
        QXUSBFreeCmdElem(a.pAd(), e);
    }
}

// Copies up to 64 bytes are lookaside blocks; longer ones tagged memory of exactly their size,
// released with the element.
TEST_F(UsbCmdqQueue, ArgumentCopySizes) {
    struct Case {
        ULONG length;
        bool nullData;
        bool expectBuffer;
        // Growth of the C3E4 usage expected while the element exists. It stays 0 for lookaside
        // blocks, so 64 expects 0 and 65 expects 65.
        uint64_t taggedBytes;
    };
    const Case cases[] = {
        {0, false, false, 0},   // a pointer with no bytes queues no argument
        {0, true, false, 0},
        {1, false, true, 0},
        {64, false, true, 0},
        {65, false, true, 65},
        {2312, false, true, 2312},
    };
    CmdqAdapter a("E1F6", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The extra byte keeps data() non-null for length 0; otherwise the first case could turn
        // into the second, which passes a null pointer.
        std::vector<UCHAR> data = Bytes(c.length + 1);
        const auto before = TagUsage("C3E4");
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBEnqueueInternalCmd(a.pAd(), INTCMD_WCID_ATTRIBUTE, c.nullData ? nullptr : data.data(), c.length));
        // Measured before the element is taken and freed, while the copy is still held.
        EXPECT_EQ(before.bytes + c.taggedBytes, TagUsage("C3E4").bytes);
        InternalCmdElem* e = QXUSBTakeCmd(a.pAd());
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.expectBuffer, e->Buffer != nullptr);
        EXPECT_EQ(c.expectBuffer ? c.length : 0u, e->BufferLength);
        if (c.expectBuffer) {
            EXPECT_EQ(0, std::memcmp(e->Buffer, data.data(), c.length));
        }
        QXUSBFreeCmdElem(a.pAd(), e);
        EXPECT_EQ(before.bytes, TagUsage("C3E4").bytes);
    }
}

// The refusals are judged by their traces: queue count, free lookaside blocks, pool bytes and the
// thread's event must all be as they were before the posts.
TEST_F(UsbCmdqQueue, ClosedQueueRefusesBothPostsAndKeepsNothing) {
    CmdqAdapter a("E1F6", false);
    // Warm the lookaside list so that its free blocks can be counted.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_LED, {1}));
    QXUSBFreeCmdElem(a.pAd(), QXUSBTakeCmd(a.pAd()));
    const USHORT freeBlocks = a.pAd()->Lifecycle.CmdElemLookaside->FreeCount;
    const auto pool = qx::platform::OutstandingPool();
    // The warming post has signalled the event. Unless it is cleared here, the check after the
    // refusals could not tell whether one of them woke the thread.
    KeClearEvent(&a.pAd()->Lifecycle.Threads.CmdEvent);

    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
    std::vector<UCHAR> big = Bytes(200);
    // The four posts cover a small copy, a tagged copy, a request that would be copied and one
    // that would keep the caller's buffer. The key set would return pending on an open queue, but
    // refusal comes first.
    EXPECT_EQ(NDIS_STATUS_RESOURCES, a.Post(INTCMD_SET_LED, {1}));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXUSBEnqueueInternalCmd(a.pAd(), INTCMD_PEER_KEY, big.data(), 200));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_802_11_ADD_KEY, 1, big.data(), 200));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_EEPROM_READ, 0, big.data(), 200));
    EXPECT_EQ(0u, QXUSBCmdQueueCount(a.pAd()));
    // An element taken from the list for a refused post has to be back on it.
    EXPECT_EQ(freeBlocks, a.pAd()->Lifecycle.CmdElemLookaside->FreeCount);
    EXPECT_EQ(pool.bytes, qx::platform::OutstandingPool().bytes);
    EXPECT_EQ(0, KeReadStateEvent(&a.pAd()->Lifecycle.Threads.CmdEvent));

    // Closing is reversible: with the flag gone the same post succeeds and signals the event
    // again.
    QXMPClearFlag(a.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_LED, {1}));
    EXPECT_EQ(1, KeReadStateEvent(&a.pAd()->Lifecycle.Threads.CmdEvent));
}

TEST_F(UsbCmdqQueue, ArgumentThatCannotBeCopiedIsRefusedWithoutLeaks) {
    CmdqAdapter a("E1F6", false);
    // 300 bytes exceed the lookaside limit, so the copy needs the tagged memory that is made to
    // fail below.
    std::vector<UCHAR> big = Bytes(300);
    // Warm the lookaside list: the element of a refused post goes back to it.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_LED, {1}));
    QXUSBFreeCmdElem(a.pAd(), QXUSBTakeCmd(a.pAd()));
    const auto pool = qx::platform::OutstandingPool();
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("C3E4"));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXUSBEnqueueInternalCmd(a.pAd(), INTCMD_PEER_KEY, big.data(), 300));
    // The EEPROM write is used because its argument is copied; an EEPROM read keeps the caller's
    // buffer and would need no such allocation.
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_EEPROM_WRITE, 0, big.data(), 300));
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(0u, QXUSBCmdQueueCount(a.pAd()));
    EXPECT_EQ(pool.bytes, qx::platform::OutstandingPool().bytes);
    EXPECT_EQ(pool.allocations, qx::platform::OutstandingPool().allocations);
}

// What NDIS is told: a query and the three key sets wait for the command thread's completion;
// any other set has succeeded when it is queued.
TEST_F(UsbCmdqQueue, DeferredRequestStatuses) {
    struct Case {
        InternalCmdCode oid;
        UCHAR isSet;
        NDIS_STATUS expected;
    };
    // INTCMD_SET_KEY appears as set and as query: the first waits because it is a key set, the
    // second because it is a query. Removing a key is not among the waiting sets.
    const Case cases[] = {
        {OID_802_11_ADD_KEY, 1, NDIS_STATUS_PENDING},
        {OID_QXC_ADD_KEY, 1, NDIS_STATUS_PENDING},
        {INTCMD_SET_KEY, 1, NDIS_STATUS_PENDING},
        {INTCMD_SET_KEY, 0, NDIS_STATUS_PENDING},
        {OID_802_11_REMOVE_KEY, 1, NDIS_STATUS_SUCCESS},
        {OID_QX_TX_PREAMBLE_SET, 1, NDIS_STATUS_SUCCESS},
        {OID_QX_DEVICE_REQUEST_01, 0, NDIS_STATUS_PENDING},
        {OID_QX_EEPROM_READ, 0, NDIS_STATUS_PENDING},
    };
    CmdqAdapter a("E1F6", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << " set " << int(c.isSet));
        UCHAR buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(c.expected, QXUSBEnqueueCmdFromNdis(a.pAd(), c.oid, c.isSet, buffer, sizeof(buffer)));
        // Pending or success, the request must be in the queue; the status only decides what NDIS
        // is told.
        InternalCmdElem* e = QXUSBTakeCmd(a.pAd());
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(1, e->FromNdis);
        EXPECT_EQ(c.isSet, e->IsSet);
        QXUSBFreeCmdElem(a.pAd(), e);
    }
}

// The nine large queries keep the caller's buffer (the result goes straight into it) and the
// time they were queued; every other request owns a copy.
TEST_F(UsbCmdqQueue, ByReferenceQueriesKeepTheCallersBuffer) {
    CmdqAdapter a("E1F6", false);
    const InternalCmdCode byReference[] = {OID_QX_HARDWARE_REGISTER, OID_QX_MAC_BLOCK_READ, OID_QX_EEPROM_READ,
                                           OID_802_11_STATISTICS,    OID_QXC_WLAN_COUNTERS, OID_QX_RSSI_1,
                                           OID_QXC_RSSI_1,           OID_QX_RSSI_2,         OID_QXC_RSSI_2};
    std::vector<UCHAR> buffer = Bytes(200);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_LED, {1}));  // warms the lookaside list
    QXUSBFreeCmdElem(a.pAd(), QXUSBTakeCmd(a.pAd()));
    const auto pool = qx::platform::OutstandingPool();
    for (InternalCmdCode oid : byReference) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        LARGE_INTEGER now;
        // Read just before the post and compared exactly below, so the clock must not move between
        // the two.
        KeQuerySystemTime(&now);
        ASSERT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), oid, 0, buffer.data(), 200));
        InternalCmdElem* e = QXUSBTakeCmd(a.pAd());
        ASSERT_NE(nullptr, e);
        // The same address, not merely equal bytes, proves that no copy was made.
        EXPECT_EQ(buffer.data(), e->Buffer);
        EXPECT_EQ(200u, e->BufferLength);
        EXPECT_EQ(static_cast<ULONGLONG>(now.QuadPart), e->EnqueueTime);
        // Must free the element alone: the same buffer serves the next round and is compared after
        // the loop.
        QXUSBFreeCmdElem(a.pAd(), e);
    }
    EXPECT_EQ(pool.bytes, qx::platform::OutstandingPool().bytes);
    EXPECT_EQ(Bytes(200), buffer);  // never released, never written by the queue

    // Also a query with a pending status, yet copied, so being a query is not enough to keep the
    // caller's buffer.
    ASSERT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_EEPROM_WRITE, 0, buffer.data(), 200));
    InternalCmdElem* copied = QXUSBTakeCmd(a.pAd());
    ASSERT_NE(nullptr, copied);
    EXPECT_NE(buffer.data(), copied->Buffer);
    EXPECT_EQ(0, std::memcmp(buffer.data(), copied->Buffer, 200));
    QXUSBFreeCmdElem(a.pAd(), copied);

    // A request without a buffer has no argument; one with an empty buffer gets a block.
    ASSERT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_DEVICE_REQUEST_01, 0, nullptr, 0));
    // Differs from the internal post, where a pointer with length 0 queues no argument at all.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_OP_MODE_SET, 1, buffer.data(), 0));
    // Both requests are queued before either is taken, so order alone tells the two elements
    // apart.
    InternalCmdElem* none = QXUSBTakeCmd(a.pAd());
    InternalCmdElem* empty = QXUSBTakeCmd(a.pAd());
    ASSERT_TRUE(none && empty);
    EXPECT_EQ(nullptr, none->Buffer);
    EXPECT_NE(nullptr, empty->Buffer);
    EXPECT_NE(buffer.data(), empty->Buffer);
    EXPECT_EQ(0u, empty->BufferLength);
    QXUSBFreeCmdElem(a.pAd(), none);
    QXUSBFreeCmdElem(a.pAd(), empty);
}

// Uses a local queue and linked elements on the stack, so nothing here is allocated or may be
// freed.
TEST_F(UsbCmdqQueue, DequeueKeepsTheQueueConsistent) {
    InternalCmdQueue queue;
    QXUSBInitializeCmdQ(&queue);
    InternalCmdElem elems[2] = {};
    elems[0].Next = &elems[1];
    queue.Head = &elems[0];
    queue.Tail = &elems[1];
    queue.Count = 2;
    InternalCmdElem* out = nullptr;
    QXUSBDequeueCmd(&queue, &out);
    EXPECT_EQ(&elems[0], out);
    EXPECT_EQ(1u, queue.Count);
    EXPECT_EQ(&elems[1], queue.Head);
    // With one element left, both ends point to it.
    EXPECT_EQ(&elems[1], queue.Tail);
    QXUSBDequeueCmd(&queue, &out);
    EXPECT_EQ(&elems[1], out);
    EXPECT_EQ(0u, queue.Count);
    EXPECT_EQ(nullptr, queue.Head);
    // The last removal must clear the tail too, or it would still name an element that has left
    // the queue.
    EXPECT_EQ(nullptr, queue.Tail);
    // out still holds the second element, so null afterwards shows that an empty queue writes it.
    // The count must stay 0 and not wrap.
    QXUSBDequeueCmd(&queue, &out);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, queue.Count);
}

// Posts from several threads at once: every element arrives exactly once, each producer's
// elements in its own order.
TEST_F(UsbCmdqQueue, ConcurrentProducersLoseNothing) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);  // producers post truly at once
    CmdqAdapter a("E1F6", false);
    constexpr int PRODUCERS = 4;
    constexpr int POSTS = 200;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&a, p] {
            for (int n = 0; n < POSTS; ++n) {
                // Producer in the upper 16 bits, sequence number in the lower: producer 2, post 5
                // gives 0x00020005. POSTS must stay within 16 bits.
                ULONG tag = static_cast<ULONG>(p << 16 | n);
                // A refused post is repeated with the same tag, so refusals leave no gaps. Reusing
                // the local variable is fine because the queue copies it.
                while (QXUSBEnqueueInternalCmd(a.pAd(), NO_SUCH_COMMAND, &tag, sizeof(tag)) != NDIS_STATUS_SUCCESS) {
                }
            }
        });
    }
    // With the producers finished, an empty queue in the loop below means the end and not a pause.
    for (auto& t : producers) t.join();
    int next[PRODUCERS] = {};
    int total = 0;
    for (InternalCmdElem* e = QXUSBTakeCmd(a.pAd()); e != nullptr; e = QXUSBTakeCmd(a.pAd())) {
        ULONG tag = 0;
        std::memcpy(&tag, e->Buffer, sizeof(tag));
        const int p = static_cast<int>(tag >> 16);
        // Guards the index into next, since a damaged tag could name a producer that does not
        // exist.
        ASSERT_LT(p, PRODUCERS);
        EXPECT_EQ(next[p], static_cast<int>(tag & 0xFFFF));
        // Follows the number received, so one gap is reported once: expecting 5 and getting 7
        // fails, then 8 is expected.
        next[p] = static_cast<int>(tag & 0xFFFF) + 1;
        ++total;
        QXUSBFreeCmdElem(a.pAd(), e);
    }
    EXPECT_EQ(PRODUCERS * POSTS, total);
}
