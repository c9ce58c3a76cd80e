// Packet and buffer pools, buffer chains and the packet queries.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/platform_ndis_support.h"

using namespace qx::platform::ndis;
using qx_ndis_test::AssertRecorder;

namespace {

// Exercises the packet and buffer pool calls through the NDIS functions and checks them against
// the pool accounting, which counts live allocations by tag. A pool is created, descriptors are
// taken from it, linked into packets or freed, and the pool goes last, because freeing a packet
// pool that still has descriptors out trips an assertion. The accounting and the injected
// allocation failures belong to no single pool, so a test gives back what it took and turns an
// injected failure off before it goes on. The lookup here reads a missing tag as zero allocations.
uint64_t TagAllocations(const char* tag) {
    auto all = qx::platform::OutstandingPoolByTag();
    auto it = all.find(tag);
    return it == all.end() ? 0 : it->second.allocations;
}

}  // namespace

TEST(NdisPackets, PoolHandsOutAtMostItsDescriptorsAndAccountsThem) {
    // The totals are taken before the first allocation, so the comparison at the end holds
    // whatever else is outstanding at this point.
    auto before = qx::platform::OutstandingPool();
    NDIS_STATUS status;
    NDIS_HANDLE pool;
    NdisAllocatePacketPool(&status, &pool, 3, 32);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_EQ(1u, TagAllocations("NDpp"));

    // Three of the four slots get a packet; the fourth request meets a full pool and must report a
    // lack of resources with a null packet.
    PNDIS_PACKET p[4] = {};
    for (int i = 0; i < 3; ++i) {
        NdisAllocatePacket(&status, &p[i], pool);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, status) << i;
        // The whole protocol-reserved area the pool asked for is usable.
        std::memset(p[i]->ProtocolReserved, 0xEE, 32);
        std::memset(p[i]->MiniportReserved, 0xDD, sizeof p[i]->MiniportReserved);
    }
    EXPECT_EQ(3u, TagAllocations("NDpk"));
    EXPECT_EQ(3u, NdisPacketPoolUsage(pool));
    NdisAllocatePacket(&status, &p[3], pool);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, status);
    EXPECT_EQ(nullptr, p[3]);

    // Freeing one packet gives its place back to the full pool. The reserved bytes were filled
    // with 0xEE above, so a zero there shows that a new packet does not carry over the last
    // owner's data.
    NdisFreePacket(p[1]);
    NdisAllocatePacket(&status, &p[1], pool);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NDIS_GET_PACKET_STATUS(p[1]));  // a fresh packet is clean
    EXPECT_EQ(0, p[1]->ProtocolReserved[0]);
    EXPECT_EQ(nullptr, p[1]->Private.Head);

    for (int i = 0; i < 3; ++i) NdisFreePacket(p[i]);
    NdisFreePacketPool(pool);
    EXPECT_EQ(before.allocations, qx::platform::OutstandingPool().allocations);
    EXPECT_EQ(before.bytes, qx::platform::OutstandingPool().bytes);
}

TEST(NdisPackets, BufferPoolExhaustionAndAllocatorFailure) {
    NDIS_STATUS status;
    NDIS_HANDLE pool;
    NdisAllocateBufferPool(&status, &pool, 2);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    UCHAR data[8];
    PNDIS_BUFFER a, b, c;
    NdisAllocateBuffer(&status, &a, pool, data, 8);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);

    // A failed descriptor allocation does not use up a place in the pool.
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("NDbf"));
    NdisAllocateBuffer(&status, &b, pool, data, 8);
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, status);
    EXPECT_EQ(nullptr, b);

    // The pool holds two: a has one place and the failed call took none, so b still fits and c is
    // the one refused.
    NdisAllocateBuffer(&status, &b, pool, data, 8);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    NdisAllocateBuffer(&status, &c, pool, data, 8);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, status);
    NdisFreeBuffer(a);
    NdisFreeBuffer(b);
    NdisFreeBufferPool(pool);
    EXPECT_EQ(0u, TagAllocations("NDbf"));
    EXPECT_EQ(0u, TagAllocations("NDbp"));
}

TEST(NdisPackets, PoolAllocationFailureReportsResources) {
    NDIS_STATUS status;
    // The non-null start value lets the check below prove that the failing call itself writes
    // null.
    NDIS_HANDLE pool = reinterpret_cast<NDIS_HANDLE>(1);
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("NDpp"));
    NdisAllocatePacketPool(&status, &pool, 256, 32);
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, status);
    EXPECT_EQ(nullptr, pool);
}

TEST(NdisPackets, FreeingAPoolWithPacketsOutTripsAndKeepsThePool) {
    NDIS_STATUS status;
    NDIS_HANDLE pool;
    NdisAllocatePacketPool(&status, &pool, 2, 16);
    PNDIS_PACKET packet;
    NdisAllocatePacket(&status, &packet, pool);
    {
        // The recorder captures the assertion so that the test can go on; one NDpp allocation
        // afterwards shows that the refused call left the pool in place.
        AssertRecorder recorder;
        NdisFreePacketPool(pool);
        EXPECT_TRUE(recorder.Saw("descriptors still allocated"));
    }
    EXPECT_EQ(1u, TagAllocations("NDpp"));
    NdisFreePacket(packet);  // still valid
    NdisFreePacketPool(pool);
    EXPECT_EQ(0u, TagAllocations("NDpp"));
}

TEST(NdisPackets, ChainsAndQueries) {
    NDIS_STATUS status;
    NDIS_HANDLE packetPool, bufferPool;
    NdisAllocatePacketPool(&status, &packetPool, 1, 32);
    NdisAllocateBufferPool(&status, &bufferPool, 4);
    PNDIS_PACKET packet;
    NdisAllocatePacket(&status, &packet, packetPool);

    // An empty packet.
    PNDIS_BUFFER first = reinterpret_cast<PNDIS_BUFFER>(1);
    PVOID va = reinterpret_cast<PVOID>(1);
    // The nines, like the non-null pointers above, are marks: an output the call left unwritten
    // would still hold one.
    UINT firstLength = 9, total = 9, count = 9, physical = 9;
    NdisGetFirstBufferFromPacketSafe(packet, &first, &va, &firstLength, &total, NormalPagePriority);
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(nullptr, va);
    EXPECT_EQ(0u, firstLength);
    EXPECT_EQ(0u, total);

    // Page alignment makes the page count exact. a lies in the first page, b covers offsets 4090
    // to 4189 and so touches two, c lies in the first: 1 + 2 + 1 = 4 physical buffers. The lengths
    // add up to 14 + 100 + 6 = 120.
    alignas(4096) static UCHAR page[8192];
    PNDIS_BUFFER a, b, c;
    NdisAllocateBuffer(&status, &a, bufferPool, page, 14);
    NdisAllocateBuffer(&status, &b, bufferPool, page + 4090, 100);  // spans two pages
    NdisAllocateBuffer(&status, &c, bufferPool, page + 200, 6);
    NdisChainBufferAtBack(packet, a);
    NdisChainBufferAtBack(packet, b);
    NdisChainBufferAtFront(packet, c);  // c, a, b

    NdisQueryPacket(packet, &physical, &count, &first, &total);
    EXPECT_EQ(3u, count);
    EXPECT_EQ(4u, physical);
    EXPECT_EQ(c, first);
    EXPECT_EQ(120u, total);
    PNDIS_BUFFER next;
    NdisGetNextBuffer(c, &next);
    EXPECT_EQ(a, next);
    NdisGetNextBuffer(b, &next);
    EXPECT_EQ(nullptr, next);

    // The total follows the buffer's present length: 6 + 10 + 100 = 116.
    NdisAdjustBufferLength(a, 10);
    NdisQueryPacketLength(packet, &total);
    EXPECT_EQ(116u, total);

    // A buffer that cannot be mapped: the safe forms report no address.
    c->MapFails = 1;
    NdisGetFirstBufferFromPacketSafe(packet, &first, &va, &firstLength, &total, NormalPagePriority);
    EXPECT_EQ(nullptr, va);
    EXPECT_EQ(6u, firstLength);
    EXPECT_EQ(116u, total);
    // The forms without Safe still give the address while MapFails is set.
    NdisGetFirstBufferFromPacket(packet, &first, &va, &firstLength, &total);
    EXPECT_EQ(page + 200, va);
    UINT length;
    NdisQueryBufferSafe(c, &va, &length, NormalPagePriority);
    EXPECT_EQ(nullptr, va);
    NdisQueryBuffer(c, &va, &length);
    EXPECT_EQ(page + 200, va);
    EXPECT_EQ(nullptr, NdisBufferVirtualAddressSafe(c, NormalPagePriority));
    c->MapFails = 0;

    PNDIS_BUFFER out;
    NdisUnchainBufferAtBack(packet, &out);
    EXPECT_EQ(b, out);
    EXPECT_EQ(nullptr, out->Next);
    NdisUnchainBufferAtFront(packet, &out);
    EXPECT_EQ(c, out);
    // Outputs that are not wanted may be null. With both ends gone, a is head and tail at once.
    NdisQueryPacket(packet, nullptr, &count, &first, &total);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(a, first);
    EXPECT_EQ(a, packet->Private.Tail);
    NdisUnchainBufferAtFront(packet, &out);
    EXPECT_EQ(a, out);
    EXPECT_EQ(nullptr, packet->Private.Tail);
    NdisUnchainBufferAtFront(packet, &out);
    EXPECT_EQ(nullptr, out);

    // Chaining a chain at the back keeps the tail at its last buffer.
    a->Next = b;
    NdisChainBufferAtBack(packet, a);
    NdisChainBufferAtBack(packet, c);
    NdisQueryPacket(packet, nullptr, &count, nullptr, nullptr);
    EXPECT_EQ(3u, count);
    EXPECT_EQ(c, packet->Private.Tail);
    // Reinitialising empties the packet's chain but does not free the buffers, which the test
    // still holds and frees itself below.
    NdisReinitializePacket(packet);
    NdisQueryPacket(packet, nullptr, &count, nullptr, &total);
    EXPECT_EQ(0u, count);

    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
    EXPECT_EQ(NDIS_STATUS_PENDING, NDIS_GET_PACKET_STATUS(packet));

    a->Next = nullptr;
    b->Next = nullptr;
    NdisFreeBuffer(a);
    NdisFreeBuffer(b);
    NdisFreeBuffer(c);
    NdisFreePacket(packet);
    NdisFreeBufferPool(bufferPool);
    NdisFreePacketPool(packetPool);
}
