// The data bulk-out ring: closing zones, the room test of both kinds, and the writer's
// reserve / commit / close rules (gap, move, padding, segment bookkeeping).
#include "driver/data/tx_ring.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/include/tx_info.h"
#include "tests/support/usb_bulk_support.h"

namespace {

using bulk_test::BulkRig;
using bulk_test::GetLe32;

TEST(TxRingZone, ClosingZonesHaveExclusiveBounds) {
    struct Case {
        ULONG position;
        ULONG zone;
    };
    const Case cases[] = {
        {0, 16},      {8, 16},       {26624, 16},  {26625, 1},   {26700, 1},   {30719, 1},
        {30720, 16},  {57344, 16},   {57345, 2},   {61439, 2},   {61440, 16},  {430079, 14},
        {430080, 16}, {452609, 16},  {456704, 16}, {456705, 15}, {460800, 15},
        {425984, 16}, {425985, 14},
    };
    for (const Case& c : cases) EXPECT_EQ(QXUSBGetBulkSegmentZone(c.position), c.zone) << "position " << c.position;
}

struct Positions {
    ULONG w, r, c;
};

void SetPositions(QXMPAdapter* pAd, UCHAR ring, Positions p) {
    HtTxContext& ctx = pAd->Usb.HtTx[ring];
    ctx.WritePosition = p.w;
    ctx.BulkOutStart = p.r;
    ctx.NextBulkOutPosition = p.c;
}

TEST(TxRingRoom, DataKindFollowsPositions) {
    struct Case {
        Positions pos;
        bool room;
        bool pendingSet;
    };
    const Case cases[] = {
        {{0, 0, 0}, true, false},                 // empty after reset
        {{399359, 0, 0}, true, false},            // just below 460,800 - 61,440
        {{399360, 0, 0}, false, false},           // not below it
        {{400000, 0, 0}, false, false},
        {{10000, 80000, 80000}, true, true},      // after a wrap, far behind the scheduler
        {{10000, 71440, 71440}, false, false},    // exactly 61,440 behind: no room
        {{10000, 71441, 71441}, true, true},
        {{10000, 40000, 40000}, false, false},
    };
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    for (const Case& c : cases) {
        SetPositions(pAd, 2, c.pos);
        QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_DATA(2));
        const NTSTATUS st = QXUSBCheckFreeTxResource(pAd, TX_RESOURCE_DATA, 2, 1);
        EXPECT_EQ(st, c.room ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL) << "W " << c.pos.w << " R " << c.pos.r;
        EXPECT_EQ(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(2)) != 0, c.pendingSet) << "W " << c.pos.w;
    }
    SetPositions(pAd, 2, {0, 0, 0});
}

TEST(TxRingRoom, ManagementKindCountsConsecutiveFreeContextsAndOtherKindsHaveNone) {
    struct Case {
        UCHAR fillIndex;
        int busyContext;   // -1: none
        ULONG count;
        bool room;
    };
    const Case cases[] = {
        {0, -1, 1, true},  {0, -1, 40, true},  {5, 5, 1, false}, {5, 7, 2, true},
        {5, 7, 3, false},  {38, 0, 2, true},   {38, 0, 3, false}, {39, 39, 1, false},
    };
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    for (const Case& c : cases) {
        for (auto& ctx : pAd->Usb.MgmtTx) ctx.InUse.Write(0);
        if (c.busyContext >= 0) pAd->Usb.MgmtTx[c.busyContext].InUse.Write(1);
        pAd->Usb.MgmtFillIndex.Write(c.fillIndex);
        EXPECT_EQ(QXUSBCheckFreeTxResource(pAd, TX_RESOURCE_MGMT, 0, c.count), c.room ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL)
            << "fill " << int(c.fillIndex) << " busy " << c.busyContext << " count " << c.count;
    }
    for (auto& ctx : pAd->Usb.MgmtTx) ctx.InUse.Write(0);
    pAd->Usb.MgmtFillIndex.Write(0);
    EXPECT_EQ(QXUSBCheckFreeTxResource(pAd, 11, 0, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QXUSBCheckFreeTxResource(pAd, 0, 0, 1), STATUS_UNSUCCESSFUL);
}

TEST(TxRingReserve, RefusesNearTheSchedulerOrWhenBusyAndTakesTheGapOfAnEmptyBatch) {
    struct Case {
        Positions pos;
        bool busy;
        NDIS_STATUS status;
        bool pendingSet;
        ULONG composeAt;     // ring position of the record
        ULONG nextBulkAfter; // C after the reserve
    };
    const Case cases[] = {
        {{0, 0, 0}, false, NDIS_STATUS_SUCCESS, false, 8, 8},            // empty: the gap
        {{1000, 0, 500}, false, NDIS_STATUS_SUCCESS, false, 1008, 500},  // batch open: composed behind the gap, C kept
        {{1000, 20000, 20000}, false, NDIS_STATUS_RESOURCES, true, 0, 20000},
        {{1000, 33767, 33767}, false, NDIS_STATUS_RESOURCES, true, 0, 33767},   // 1000 + 32768 > R
        {{1000, 33768, 1000}, false, NDIS_STATUS_SUCCESS, false, 1008, 1008},
        {{430081, 30719, 430081}, false, NDIS_STATUS_RESOURCES, true, 0, 430081},
        {{430081, 30720, 430081}, false, NDIS_STATUS_SUCCESS, false, 430089, 430089},
        {{8, 32775, 8}, false, NDIS_STATUS_RESOURCES, true, 0, 8},       // after a wrap
        {{8, 32776, 8}, false, NDIS_STATUS_SUCCESS, false, 16, 16},
        {{1000, 0, 500}, true, NDIS_STATUS_RESOURCES, false, 0, 500},    // another writer
    };
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    HtTxContext& ctx = pAd->Usb.HtTx[1];
    for (const Case& c : cases) {
        SetPositions(pAd, 1, c.pos);
        ctx.RingWriteBusy.Write(c.busy ? 1 : 0);
        QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_DATA(1));
        TxRingSlot slot{};
        EXPECT_EQ(TxRingReserve(pAd, 1, &slot), c.status) << "W " << c.pos.w << " R " << c.pos.r;
        EXPECT_EQ(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(1)) != 0, c.pendingSet) << "W " << c.pos.w;
        EXPECT_EQ(ctx.NextBulkOutPosition, c.nextBulkAfter) << "W " << c.pos.w;
        if (c.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(ctx.RingWriteBusy.Read(), 1);
            EXPECT_EQ(slot.Record, ctx.TransferRing + DATA_RING_HEAD_SIZE + c.composeAt);
        } else {
            EXPECT_EQ(ctx.RingWriteBusy.Read(), c.busy ? 1 : 0);
        }
    }
    ctx.RingWriteBusy.Write(0);
    SetPositions(pAd, 1, {0, 0, 0});
}

// A packet's records: room for all of them is tested before the first (each taken at its
// largest, 8,188 bytes of ring), and the ring stays the writer's from record to record.
TEST(TxRingReservePacket, RoomForEveryRecordAndTheRingHeldBetweenThem) {
    struct Case {
        Positions pos;
        ULONG records;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {{1000, 0, 500}, 10, NDIS_STATUS_SUCCESS},            // scheduler behind the writer
        {{1000, 42060, 1000}, 1, NDIS_STATUS_SUCCESS},        // one record: as TxRingReserve
        {{1000, 42060, 1000}, 2, NDIS_STATUS_SUCCESS},        // 9,188 + 32,768 <= 42,060
        {{1000, 42060, 1000}, 3, NDIS_STATUS_RESOURCES},      // 17,376 + 32,768 > 42,060
        {{420000, 20000, 420000}, 2, NDIS_STATUS_SUCCESS},    // the second closes segment 14
        {{420000, 20000, 420000}, 3, NDIS_STATUS_RESOURCES},  // the third starts past 430,080
        {{420000, 40000, 420000}, 3, NDIS_STATUS_SUCCESS},
        {{450000, 40000, 450000}, 2, NDIS_STATUS_SUCCESS},    // the second wraps to 8
        {{450000, 40000, 450000}, 3, NDIS_STATUS_RESOURCES},  // the third comes too close after it
    };
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    HtTxContext& ctx = pAd->Usb.HtTx[1];
    for (const Case& c : cases) {
        SetPositions(pAd, 1, c.pos);
        TxRingSlot slot{};
        EXPECT_EQ(TxRingReservePacket(pAd, 1, c.records, &slot), c.status) << "W " << c.pos.w << " n " << c.records;
        EXPECT_EQ(ctx.RingWriteBusy.Read(), c.status == NDIS_STATUS_SUCCESS ? 1 : 0);
        if (c.status == NDIS_STATUS_SUCCESS) TxRingAbort(pAd, &slot);
        EXPECT_EQ(ctx.RingWriteBusy.Read(), 0);
    }

    // Held: a burst record keeps the ring busy against other writers, the last gives it up.
    SetPositions(pAd, 1, {0, 0, 0});
    const ULONG length = TXINFO_SIZE + pAd->Chip.TxWISize + 40;
    TxRingSlot slot{};
    ASSERT_EQ(TxRingReservePacket(pAd, 1, 2, &slot), NDIS_STATUS_SUCCESS);
    std::memset(slot.Record, 0, length);
    TxRingCommit(pAd, &slot, length);
    TxRingClose(pAd, &slot, length, TRUE, TRUE);
    EXPECT_EQ(ctx.RingWriteBusy.Read(), 1) << "held for the next fragment";
    TxRingSlot other{};
    EXPECT_EQ(TxRingReserve(pAd, 1, &other), NDIS_STATUS_RESOURCES) << "another writer waits";
    ASSERT_EQ(TxRingReserveNext(pAd, &slot), NDIS_STATUS_SUCCESS);
    std::memset(slot.Record, 0, length);
    TxRingCommit(pAd, &slot, length);
    TxRingClose(pAd, &slot, length, FALSE, TRUE);
    EXPECT_EQ(ctx.RingWriteBusy.Read(), 0);
    SetPositions(pAd, 1, {0, 0, 0});
}

// Expected TxInfo bits, older layout (MAC generation 1) and newer layout (generation 2).
struct Marks {
    ULONG lengthMask, segmentEnd, oddPad, nonQos, burst;
};
constexpr Marks OLDER{0xFFFF, 1u << 27, 1u << 28, 1u << 29, 1u << 31};
constexpr Marks NEWER{0x3FFF, 1u << 18, 1u << 22, 1u << 23, 1u << 17};

// Writes one record of `length` bytes (TxInfo included, before padding) through the writer.
PUCHAR WriteRecord(QXMPAdapter* pAd, UCHAR ring, ULONG length, BOOLEAN burst, BOOLEAN nonQos, UCHAR fill = 0xA5) {
    TxRingSlot slot{};
    EXPECT_EQ(TxRingReserve(pAd, ring, &slot), NDIS_STATUS_SUCCESS);
    if (slot.Record == nullptr) return nullptr;
    std::memset(slot.Record, 0, TXINFO_SIZE + pAd->Chip.TxWISize);
    std::memset(slot.Record + TXINFO_SIZE + pAd->Chip.TxWISize, fill, length - TXINFO_SIZE - pAd->Chip.TxWISize);
    TxRingCommit(pAd, &slot, length);
    PUCHAR record = slot.Record;
    TxRingClose(pAd, &slot, length, burst, nonQos);
    return record;
}

TEST(TxRingClose, PaddingLengthAndSegmentBookkeeping) {
    struct Case {
        const char* model;
        ULONG startW;         // W = C = R before the frame (empty batch: the gap is taken)
        ULONG length;         // record length before padding
        ULONG padded;
        bool oddPad;
        ULONG endW;
        bool segmentEnd;
        ULONG zone;
    };
    const Case cases[] = {
        {"C8D3", 0, 100, 100, false, 108, false, 16},          // a multiple of 4: no padding
        {"C8D3", 0, 101, 104, true, 112, false, 16},           // 3 pad bytes
        {"C8D3", 0, 102, 104, false, 112, false, 16},          // 2 pad bytes
        {"C8D3", 0, 103, 104, true, 112, false, 16},           // 1 pad byte
        {"C8D3", 26592, 100, 100, false, 30720, true, 1},      // ends at 26,700: next segment
        {"C8D3", 30612, 100, 100, false, 30720, false, 16},    // ends exactly at 30,720
        {"C8D3", 456700, 100, 100, false, 8, true, 15},        // ends in the ring's last zone
        {"E1F6", 0, 101, 104, true, 112, false, 16},
        {"E1F6", 26592, 100, 100, false, 30720, true, 1},
        {"E1F6", 456700, 100, 100, false, 8, true, 15},
        {"E1F6", 425900, 102, 104, false, 430080, true, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " W " + std::to_string(c.startW) + " L " + std::to_string(c.length));
        BulkRig rig(c.model);
        QXMPAdapter* pAd = rig.Ad();
        HtTxContext& ctx = pAd->Usb.HtTx[0];
        const bool newer = pAd->Chip.HwVersion.MacGen == 2;
        const Marks& m = newer ? NEWER : OLDER;
        SetPositions(pAd, 0, {c.startW, c.startW, c.startW});
        PUCHAR ring = ctx.TransferRing + DATA_RING_HEAD_SIZE;
        std::memset(ring + c.startW, 0xEE, 200);
        std::memset(ctx.TransferRing, 0xEE, DATA_RING_HEAD_SIZE);
        QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_DATA(0));

        PUCHAR record = WriteRecord(pAd, 0, c.length, FALSE, TRUE);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record, ring + c.startW + 8) << "the gap of an empty batch";
        EXPECT_EQ(ctx.NextBulkOutPosition, c.startW + 8);
        EXPECT_EQ(ctx.WritePosition, c.endW);
        EXPECT_EQ(ctx.RingWriteBusy.Read(), 0);
        EXPECT_NE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(0)), 0);
        EXPECT_EQ(GetLe32(ctx.TransferRing), 0u) << "the prefix is zeroed";

        const ULONG txInfo = GetLe32(record);
        EXPECT_EQ(txInfo & m.lengthMask, c.padded - 4);
        EXPECT_EQ((txInfo & m.oddPad) != 0, c.oddPad);
        EXPECT_EQ((txInfo & m.segmentEnd) != 0, c.segmentEnd);
        EXPECT_NE(txInfo & m.nonQos, 0u);
        EXPECT_EQ(txInfo & m.burst, 0u);
        const ULONG index = newer ? (GetLe32(record + 4 + 16) >> 20) & 0xF : (txInfo >> 16) & 0x3F;
        EXPECT_EQ(index, c.zone & (newer ? 0xF : 0x3F));
        if (c.padded != c.length) {
            for (ULONG i = c.length; i < c.padded + 8; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
        } else {
            EXPECT_EQ(record[c.length], 0xEE) << "nothing is written after an unpadded record";
        }
    }
}

TEST(TxRingClose, BurstAndQosMarksFollowTheArguments) {
    BulkRig rig("C8D3");
    QXMPAdapter* pAd = rig.Ad();
    PUCHAR record = WriteRecord(pAd, 3, 120, TRUE, FALSE);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(GetLe32(record) & OLDER.burst, 0u);
    EXPECT_EQ(GetLe32(record) & OLDER.nonQos, 0u);
    EXPECT_EQ(pAd->Usb.HtTx[3].WritePosition, 128u);
}

TEST(TxRingCommit, FramesAreComposedBehindTheGapAndCloseUpUnlessTheSchedulerReachedThem) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    HtTxContext& ctx = pAd->Usb.HtTx[0];
    PUCHAR ring = ctx.TransferRing + DATA_RING_HEAD_SIZE;

    // Second frame of a batch: written right after the first, no gap.
    ASSERT_NE(WriteRecord(pAd, 0, 100, FALSE, FALSE), nullptr);
    EXPECT_EQ(ctx.WritePosition, 108u);
    PUCHAR second = WriteRecord(pAd, 0, 60, FALSE, FALSE);
    EXPECT_EQ(second, ring + 108);
    EXPECT_EQ(ctx.WritePosition, 168u);
    EXPECT_EQ(ctx.NextBulkOutPosition, 8u);

    // A frame is composed behind the gap, so that a transfer ending at W meanwhile writes its
    // zero tail beside it, never over it. With earlier frames still waiting it closes up to them.
    const ULONG length = 4 + pAd->Chip.TxWISize + 40;
    TxRingSlot slot{};
    ASSERT_EQ(TxRingReserve(pAd, 0, &slot), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(slot.Record, ring + 176);
    for (ULONG i = 0; i < length; ++i) slot.Record[i] = static_cast<UCHAR>(i + 1);
    TxRingCommit(pAd, &slot, length);
    EXPECT_EQ(slot.Record, ring + 168);
    EXPECT_EQ(ctx.NextBulkOutPosition, 8u);
    for (ULONG i = 0; i < length; ++i) ASSERT_EQ(slot.Record[i], static_cast<UCHAR>(i + 1)) << "byte " << i;
    TxRingClose(pAd, &slot, length, FALSE, FALSE);
    const ULONG w = 168 + length;
    EXPECT_EQ(ctx.WritePosition, w);

    // The scheduler takes everything while the next frame is composed: C reaches W, and the
    // frame stays behind the gap its zero tail covers.
    ASSERT_EQ(TxRingReserve(pAd, 0, &slot), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(slot.Record, ring + w + 8);
    for (ULONG i = 0; i < length; ++i) slot.Record[i] = static_cast<UCHAR>(i + 2);
    NdisAcquireSpinLock(&pAd->Locks.RingLock[0]);
    ctx.BulkOutStart = 8;
    ctx.NextBulkOutPosition = w;
    NdisReleaseSpinLock(&pAd->Locks.RingLock[0]);
    TxRingCommit(pAd, &slot, length);
    EXPECT_EQ(slot.Record, ring + w + 8);
    EXPECT_EQ(ctx.NextBulkOutPosition, w + 8);
    for (ULONG i = 0; i < length; ++i) ASSERT_EQ(slot.Record[i], static_cast<UCHAR>(i + 2)) << "byte " << i;
    TxRingClose(pAd, &slot, length, FALSE, FALSE);
    EXPECT_EQ(ctx.WritePosition, w + 8 + length);
}

}  // namespace
