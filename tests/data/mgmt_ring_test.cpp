// The management send entry and ring: filling and dropping, the drain without a free
// context, protected-frame tail room and its bound, the NDP-announcement flag, the clean-up,
// the test hold, and who returns the buffer of a sent, held or dropped frame.
#include "driver/data/mgmt_ring.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "driver/data/ba/bar_send.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "driver/include/chip_id.h"
#include "tests/support/mgmt_tx_support.h"

using namespace mgmt_tx_test;
using tx_send_test::TxSeamDouble;

namespace {

// Buffers the test owns (the pool has 20): the ring takes them like pool buffers, and the
// pool leaves a free of a buffer it does not know alone.
struct OwnBuffers {
    // Each array sits behind its own pointer because the ring keeps the raw address: the vector
    // may grow and move its elements, but the buffers stay where they are.
    std::vector<std::unique_ptr<std::array<UCHAR, MLME_BUFFER_SIZE>>> buffers;
    // Copies the frame to the start of a zeroed buffer and returns its address. Ownership stays
    // here, so the address is good only while this object lives, and the frame must not be longer
    // than MLME_BUFFER_SIZE, as the copy has no bound of its own.
    PUCHAR Take(const Bytes& frame) {
        buffers.push_back(std::make_unique<std::array<UCHAR, MLME_BUFFER_SIZE>>());
        std::memcpy(buffers.back()->data(), frame.data(), frame.size());
        return buffers.back()->data();
    }
};

}  // namespace

TEST(MgmtRing, FortyFramesFillTheRingAndTheFortyFirstIsDropped) {
    MgmtRig r;
    TxSeamDouble seams;
    // Each request also tries to drain the ring. With the room test failing, that drain takes
    // nothing, so the frames pile up in their slots.
    seams.SetRoom(false);
    OwnBuffers own;
    QXMPAdapter* pAd = r.pAd();
    // Lengths 30 to 69 are all different, so a length identifies its frame both in the slot check
    // and in the order of sending.
    for (ULONG i = 0; i < MGMT_RING_SIZE; ++i)
        MiniportMMRequest(pAd, own.Take(Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kOther, 30 + i)), 30 + i);
    // This is the only frame here that comes from the pool, so a pool count of zero afterwards can
    // only mean that the drop returned this buffer.
    PUCHAR last = r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kOther, 99));
    MiniportMMRequest(pAd, last, 99);

    const MgmtTxRing& ring = pAd->Data.MgmtRing;
    EXPECT_EQ(40u, ring.QueuedCount.Read());
    // After 40 steps the fill index has wrapped from 39 to 0 and equals the drain index, just as
    // in an empty ring. Only QueuedCount tells full from empty.
    EXPECT_EQ(0, ring.EnqueueIndex);
    EXPECT_EQ(0, ring.DequeueIndex);
    EXPECT_EQ(1u, ring.DropCount.Read());
    EXPECT_EQ(0u, r.BuffersInUse()) << "the dropped frame's buffer is back";
    for (ULONG i = 0; i < MGMT_RING_SIZE; ++i) {
        EXPECT_EQ(30 + i, ring.Slot[i].Length);
        EXPECT_EQ(own.buffers[i]->data(), ring.Slot[i].Frame);
        EXPECT_EQ(1, ring.Slot[i].InUse.Read());
    }
    EXPECT_TRUE(seams.MgmtLengths().empty());

    // Room again: all forty leave in order.
    seams.SetRoom(true);
    // A request without a frame queues nothing and only runs the drain, which empties the whole
    // ring in this one call.
    MiniportMMRequest(pAd, nullptr, 0);
    std::vector<ULONG> expected;
    for (ULONG i = 0; i < MGMT_RING_SIZE; ++i) expected.push_back(30 + i);
    // The expected list ends at 69. The length 99 is absent, so the dropped frame was not sent
    // later either.
    EXPECT_EQ(expected, seams.MgmtLengths());
    EXPECT_EQ(0u, ring.QueuedCount.Read());
    for (const MgmtTxRingSlot& s : ring.Slot) {
        EXPECT_EQ(0, s.InUse.Read());
        EXPECT_EQ(nullptr, s.Frame);
    }
}

TEST(MgmtRing, ADrainWithoutAFreeContextChangesNothing) {
    MgmtRig r;
    TxSeamDouble seams;
    seams.SetRoom(false);
    QXMPAdapter* pAd = r.pAd();
    for (ULONG i = 0; i < 3; ++i) MiniportMMRequest(pAd, r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30)), 30);
    // The three requests have each tried a drain already; this direct call must fail the room test
    // in the same way and move neither index.
    QXUSBDeQueueMgmtRing(pAd);
    const MgmtTxRing& ring = pAd->Data.MgmtRing;
    EXPECT_EQ(3, ring.EnqueueIndex);
    EXPECT_EQ(0, ring.DequeueIndex);
    EXPECT_EQ(3u, ring.QueuedCount.Read());
    // The drain has to give up its running mark on this early exit too. If it stayed set, later
    // drains would leave the frames to a drain that no longer exists.
    EXPECT_EQ(0, ring.Draining);
    EXPECT_EQ(3u, r.BuffersInUse());
}

TEST(MgmtRing, ADrainAlreadyRunningLeavesTheFramesToIt) {
    MgmtRig r;
    QXMPAdapter* pAd = r.pAd();
    // Set by hand to stand for a drain running elsewhere. No seam double is installed in this
    // test, so contexts are free and only this mark can keep the frame queued.
    pAd->Data.MgmtRing.Draining = 1;
    MiniportMMRequest(pAd, r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30)), 30);
    EXPECT_EQ(1u, pAd->Data.MgmtRing.QueuedCount.Read());
    EXPECT_EQ(0u, pAd->Usb.MgmtPendingCount.Read());
    pAd->Data.MgmtRing.Draining = 0;
    // Nothing restarts the drain when the mark is cleared by hand; the empty request does, and the
    // waiting frame then goes to a bulk-out context.
    MiniportMMRequest(pAd, nullptr, 0);
    EXPECT_EQ(0u, pAd->Data.MgmtRing.QueuedCount.Read());
    EXPECT_EQ(1u, pAd->Usb.MgmtPendingCount.Read());
    // The buffer is back while the transfer is still pending, so it is returned when the frame is
    // handed over and not when the transfer completes.
    EXPECT_EQ(0u, r.BuffersInUse());
}

// The entry adds the tail room before the frame is queued: 16 bytes for CCMP, 34 for TKIP. A
// 26-byte frame is therefore stored with length 42 or 60, and with 26 when it needs no protection.
TEST(MgmtRing, ProtectedFramesGetZeroedTailRoom) {
    struct Case {
        const char* name;
        UCHAR subtype;
        const Bytes* addr1;
        UCHAR category;
        ULONG pairwise;
        UCHAR testUnprotected;
        UCHAR portSecured;
        // Bytes expected on top of the 26-byte frame; 0 means the frame is queued as unprotected.
        ULONG tail;
    };
    // The first three cases are protected. Each later one with tail 0 changes a single condition:
    // the action category, the receiver, the subtype, the test switch or the port state. In the
    // last case the pairwise cipher is disabled, so the AES set in EncryptionStatus decides and
    // the tail is 16 again.
    const Case cases[] = {
        {"deauthentication, CCMP", SUBTYPE_DEAUTH, &kAp, 0, ENCRYPTION_AES_ENABLED, 0, PORT_SECURED, 16},
        {"disassociation, TKIP pairwise", SUBTYPE_DISASSOC, &kAp, 0, ENCRYPTION_TKIP_ENABLED, 0, PORT_SECURED, 34},
        {"block-ack action, CCMP", SUBTYPE_ACTION, &kAp, CATEGORY_BLOCK_ACK, ENCRYPTION_AES_ENABLED, 0, PORT_SECURED,
         16},
        {"public action", SUBTYPE_ACTION, &kAp, CATEGORY_PUBLIC, ENCRYPTION_AES_ENABLED, 0, PORT_SECURED, 0},
        {"another receiver", SUBTYPE_DEAUTH, &kOther, 0, ENCRYPTION_AES_ENABLED, 0, PORT_SECURED, 0},
        {"authentication", SUBTYPE_AUTH, &kAp, 0, ENCRYPTION_AES_ENABLED, 0, PORT_SECURED, 0},
        {"test: unprotected", SUBTYPE_DEAUTH, &kAp, 0, ENCRYPTION_AES_ENABLED, 1, PORT_SECURED, 0},
        {"port not secured", SUBTYPE_DEAUTH, &kAp, 0, ENCRYPTION_AES_ENABLED, 0, PORT_NOT_SECURED, 0},
        {"pairwise disabled: the encryption status", SUBTYPE_DEAUTH, &kAp, 0, ENCRYPTION_DISABLED, 0, PORT_SECURED, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case puts the frame in slot 0, and the missing room keeps it there
        // for the checks.
        MgmtRig r;
        TxSeamDouble seams;
        seams.SetRoom(false);
        QXMPAdapter* pAd = r.pAd();
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.PmfConfig |= PMF_CONFIG_CAPABLE;
        sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        sec.PairCipher = c.pairwise;
        sec.PortSecured.Write(c.portSecured);
        sec.PmfTestUnprotected = c.testUnprotected;
        pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        Bytes frame = Frame(FC_TYPE_MGMT, c.subtype, *c.addr1, 26);
        // Byte 24 is the first after the three-address header: the category of an action frame. In
        // the other subtypes it is ordinary body content and is 0 here.
        frame[24] = c.category;
        PUCHAR buffer = r.Pooled(frame);   // 0xAA behind the frame
        MiniportMMRequest(pAd, buffer, 26);
        const MgmtTxRingSlot& slot = pAd->Data.MgmtRing.Slot[0];
        // A fatal check, since the tail checks below are about this buffer and mean nothing if
        // another one was queued.
        ASSERT_EQ(buffer, slot.Frame);
        EXPECT_EQ(26 + c.tail, slot.Length);
        // The buffer held 0xAA here, so a zero proves a write. With CCMP, bytes 26 to 41 must be
        // zero and byte 42 must still be 0xAA.
        for (ULONG i = 26; i < 26 + c.tail; ++i) EXPECT_EQ(0, buffer[i]) << "tail byte " << i;
        EXPECT_EQ(0xAA, buffer[26 + c.tail]) << "nothing written past the tail room";
    }
}

// The sum of frame and tail may reach MLME_BUFFER_SIZE but not pass it. A refused frame has its
// own counter, apart from the drops of a full ring, and its buffer is freed at the entry.
TEST(MgmtRing, AFrameWhoseTailRoomOverrunsItsBufferIsRefused) {
    MgmtRig r;
    TxSeamDouble seams;
    seams.SetRoom(false);
    QXMPAdapter* pAd = r.pAd();
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.PmfConfig |= PMF_CONFIG_CAPABLE;
    sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    sec.PairCipher = ENCRYPTION_TKIP_ENABLED;   // 34 bytes
    sec.PortSecured.Write(PORT_SECURED);
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    struct Case {
        ULONG length;
        bool queued;
    };
    // With a 34-byte tail, the first length fills the buffer exactly, the second is one byte too
    // long, and the third is too long even before the tail is added.
    for (const Case& c : {Case{MLME_BUFFER_SIZE - 34, true}, Case{MLME_BUFFER_SIZE - 33, false},
                          Case{MLME_BUFFER_SIZE + 1, false}}) {
        SCOPED_TRACE(c.length);
        // All three cases share one rig, so the counters are compared with their values before the
        // request: queued goes 0, 1, 1, 1 and refused 0, 0, 1, 2.
        const ULONG queuedBefore = pAd->Data.MgmtRing.QueuedCount.Read();
        const ULONG refusedBefore = pAd->Data.MgmtRing.RefusedCount.Read();
        // A protected action frame (category 0x40, not public): unlike a deauthentication it
        // leaves the next frames sealed too.
        PUCHAR buffer = r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kAp, 26));
        // Read after the buffer was taken, so it includes this one: a queued frame leaves the
        // count as it is, a refused one lowers it by one.
        const ULONG inUse = r.BuffersInUse();
        // The length is passed apart from the 26 bytes actually written, so the bound is tested on
        // the argument alone.
        MiniportMMRequest(pAd, buffer, c.length);
        EXPECT_EQ(queuedBefore + (c.queued ? 1 : 0), pAd->Data.MgmtRing.QueuedCount.Read());
        EXPECT_EQ(refusedBefore + (c.queued ? 0 : 1), pAd->Data.MgmtRing.RefusedCount.Read());
        EXPECT_EQ(inUse - (c.queued ? 0 : 1), r.BuffersInUse());
    }
}

// The flag needs both the chip class and the frame type. The second case has the same subtype
// number, 5, as the announcement but is a management frame, so a test of the subtype alone would
// wrongly set the flag.
TEST(MgmtRing, TheNdpAnnouncementFlagOnlyOnTheE1F6Class) {
    struct Case {
        const char* name;
        USHORT productId;
        UCHAR type;
        UCHAR subtype;
        UCHAR flag;
    };
    const Case cases[] = {
        {"E1F6 class, NDP announcement", USB_PRODUCT_ID_E100, FC_TYPE_CONTROL, SUBTYPE_VHT_NDP_ANNOUNCE, 1},
        {"E1F6 class, management subtype 5", USB_PRODUCT_ID_E100, FC_TYPE_MGMT, SUBTYPE_PROBE_RESP, 0},
        {"E1B3, NDP announcement", 0, FC_TYPE_CONTROL, SUBTYPE_VHT_NDP_ANNOUNCE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        TxSeamDouble seams;
        seams.SetRoom(false);
        // Set before the request because the flag is worked out while the frame is queued; the
        // slot is read here without any send.
        r.pAd()->Usb.Device.UsbProductId = c.productId;
        MiniportMMRequest(r.pAd(), r.Pooled(Frame(c.type, c.subtype, kOther, 24)), 24);
        EXPECT_EQ(c.flag, r.pAd()->Data.MgmtRing.Slot[0].NdpAnnounce);
        EXPECT_EQ(nullptr, r.pAd()->Data.MgmtRing.Slot[0].SoundingPhyCfg);
    }
}

TEST(MgmtRing, TheCleanUpEmptiesAFullRingWhereItStands) {
    MgmtRig r;
    TxSeamDouble seams;
    seams.SetRoom(false);
    QXMPAdapter* pAd = r.pAd();
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    // Starting at 7, forty frames bring the fill index round to 7 again: (7 + 40) mod 40. A
    // clean-up that stopped when the two indices met would free nothing here.
    ring.EnqueueIndex = ring.DequeueIndex = 7;
    OwnBuffers own;
    for (ULONG i = 0; i < MGMT_RING_SIZE; ++i) {
        const Bytes f = Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30);
        // Even frames use the pool and odd ones the test's own buffers. That makes 20 of each,
        // which is the whole pool, so a full ring of 40 can be built.
        MiniportMMRequest(pAd, i % 2 ? own.Take(f) : r.Pooled(f), 30);
    }
    ASSERT_EQ(40u, ring.QueuedCount.Read());
    ASSERT_EQ(20u, r.BuffersInUse());
    QXUSBCleanUpMgmtRing(pAd);
    EXPECT_EQ(0u, ring.QueuedCount.Read());
    EXPECT_EQ(7, ring.EnqueueIndex);
    EXPECT_EQ(7, ring.DequeueIndex);
    EXPECT_EQ(0u, r.BuffersInUse());
    // Checked along with the in-use count: the free count must come back to the full pool, neither
    // short by a lost buffer nor over by one returned twice.
    EXPECT_EQ(MgmtRig::POOL, r.BuffersFree());
    for (const MgmtTxRingSlot& s : ring.Slot) {
        EXPECT_EQ(0, s.InUse.Read());
        EXPECT_EQ(nullptr, s.Frame);
    }
    EXPECT_TRUE(seams.MgmtLengths().empty());
}

TEST(MgmtRing, InTransmitTestHoldEveryFrameIsFreedAtTheEntry) {
    MgmtRig r;
    TxSeamDouble seams;
    QXMPAdapter* pAd = r.pAd();
    // The hold is made of both values, the bypass flag and TxHold. The seam double has room, so a
    // queued frame would have been sent and seen below.
    pAd->Usb.Regs.HwBypassFlag.Write(1);
    pAd->Data.TxHold.Write(1);
    MiniportMMRequest(pAd, r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30)), 30);
    pAd->Usb.Regs.HwBypassFlag.Write(0);
    EXPECT_EQ(0u, r.BuffersInUse());
    EXPECT_EQ(0u, pAd->Data.MgmtRing.QueuedCount.Read());
    // An index still at 0 shows that the frame never took a slot; a frame queued and then drained
    // would have moved it to 1.
    EXPECT_EQ(0, pAd->Data.MgmtRing.EnqueueIndex);
    EXPECT_TRUE(seams.MgmtLengths().empty());
}

// Through the real hard transmit: the outcome decides who returns the buffer, and when.
TEST(MgmtRing, SentDroppedAndHeldFramesReturnTheirBufferOnce) {
    MgmtRig r;
    QXMPAdapter* pAd = r.pAd();
    MgmtTxRing& ring = pAd->Data.MgmtRing;

    // Takes slot 0 and the first context, and stays pending because nothing completes transfers in
    // this test.
    MiniportMMRequest(pAd, r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30)), 30);
    EXPECT_EQ(1u, pAd->Usb.MgmtPendingCount.Read()) << "sent";
    EXPECT_EQ(0u, r.BuffersInUse());

    // Radar detection with DFS enabled makes the hard transmit drop the frame. The pending count
    // stays at 1, yet the buffer and slot 1 must be released as after a send.
    pAd->Radio.Cfg.DfsEnable = 1;
    pAd->Radio.RadarDetectMode.Write(1);
    MiniportMMRequest(pAd, r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30)), 30);
    pAd->Radio.RadarDetectMode.Write(0);
    EXPECT_EQ(1u, pAd->Usb.MgmtPendingCount.Read()) << "dropped";
    EXPECT_EQ(0u, r.BuffersInUse());
    EXPECT_EQ(0, ring.Slot[1].InUse.Read());

    // A Wi-Fi Direct client whose group owner is absent on the group's channel.
    pAd->P2p.P2pDiscoveryState = 1;
    pAd->P2p.P2pOpChannel = 6;
    pAd->P2p.Ctl.GoAbsent.Write(1);
    // One byte longer than the frames before, so that it can be recognised by its length in the
    // context later.
    PUCHAR heldBuffer = r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kAp, 31));
    MiniportMMRequest(pAd, heldBuffer, 31);
    ASSERT_EQ(1u, r.Held().size());
    EXPECT_EQ(&ring.Slot[2], r.Held().front());
    EXPECT_EQ(heldBuffer, ring.Slot[2].Frame) << "a held frame keeps its buffer";
    EXPECT_EQ(1, ring.Slot[2].InUse.Read()) << "and its slot";
    EXPECT_EQ(1u, r.BuffersInUse());
    // A held frame has left the ring's count while its slot is still in use. QueuedCount is
    // therefore no measure of how many slots are taken; InUse must be checked before a slot is
    // filled again.
    EXPECT_EQ(0u, ring.QueuedCount.Read());

    // The absence ends: the hold-queue drain sends it through the hard transmit, whose hold
    // step must not take the hold queue's lock again.
    pAd->P2p.Ctl.GoAbsent.Write(0);
    // The inner assignment sets the centre channel and the outer call the current one, both to 6,
    // the group's channel.
    pAd->Sta.Cfg.Channel.Write(pAd->Sta.Cfg.CentralChannel = 6);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPDeQueueNoAMgmtPacket(pAd));
    EXPECT_TRUE(r.Held().empty());
    EXPECT_EQ(2u, pAd->Usb.MgmtPendingCount.Read());
    // Context 1 carries the 31-byte frame: context 0 has the first frame, and the dropped one used
    // no context.
    EXPECT_EQ(31u, r.WI(1, &TxWILayout::MpduLength));
    EXPECT_EQ(0, ring.Slot[2].InUse.Read());
    EXPECT_EQ(nullptr, ring.Slot[2].Frame);
    EXPECT_EQ(0u, r.BuffersInUse());
    EXPECT_EQ(MgmtRig::POOL, r.BuffersFree()) << "every buffer back exactly once";
}

TEST(MgmtRing, HeldFramesAreSentEvenIfTheAbsenceReturnsDuringTheDrain) {
    MgmtRig r;
    QXMPAdapter* pAd = r.pAd();
    pAd->P2p.P2pDiscoveryState = 1;
    pAd->P2p.P2pOpChannel = 6;
    // Stays set through the drain below, so a hard transmit that judged the absence afresh would
    // hold the frame a second time.
    pAd->P2p.Ctl.GoAbsent.Write(1);
    MiniportMMRequest(pAd, r.Pooled(Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kAp, 30)), 30);
    ASSERT_EQ(1u, r.Held().size());
    // Outside Wi-Fi Direct operation the drain does not look at the first absence byte; the
    // hard transmit, which would hold the frame, is told by the slot that it comes from the
    // hold queue (whose lock the drain holds).
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPDeQueueNoAMgmtPacket(pAd));
    EXPECT_TRUE(r.Held().empty());
    EXPECT_EQ(1u, pAd->Usb.MgmtPendingCount.Read());
    EXPECT_EQ(0u, r.BuffersInUse());
}

namespace {

// How many of the next room tests report success whatever the contexts look like. It is global
// because the sender table holds plain functions, which have no place for state of their own.
std::atomic<int> g_staleRoomTests{0};

// The losing drain's room test found the context at the fill index free; the other drain
// claimed it right after. Later room tests see the contexts as they are.
NTSTATUS RoomSeenBeforeTheOtherClaim(QXMPAdapter* pAd, UCHAR kind, UCHAR accessClass, ULONG count) {
    // Test and decrement are two separate steps, which is enough because the drains that use this
    // function run on the test's single thread.
    if (g_staleRoomTests.load() > 0) {
        g_staleRoomTests.fetch_sub(1);
        return STATUS_SUCCESS;
    }
    return QXUSBCheckFreeTxResource(pAd, kind, accessClass, count);
}
// Only the room test is replaced; the other entries are the real senders. The values are matched
// by position, so they must follow the member order of TxSenders.
constexpr TxSenders LOSING_DRAIN = {QXUSBHardTransmit, RoomSeenBeforeTheOtherClaim, QXMPSendBAR,
                                    QXUSBMlmeHardTransmit};

// While it lives, the adapter uses the table above and one stale room answer is armed. It must end
// before the adapter does, since the destructor writes the saved table back.
class LosingDrain {
public:
    explicit LosingDrain(QXMPAdapter* pAd) : pAd_(pAd), saved_(pAd->Data.Senders) {
        g_staleRoomTests.store(1);
        pAd->Data.Senders = &LOSING_DRAIN;
    }
    ~LosingDrain() {
        pAd_->Data.Senders = saved_;
        // Clears an answer that was not used up, so that it cannot reach the next pass of the
        // loop.
        g_staleRoomTests.store(0);
    }

private:
    QXMPAdapter* pAd_;
    const TxSenders* saved_;
};

}  // namespace

// The ring drain and the hold-queue drain race for the last context; whichever loses keeps
// its frame, unchanged (no sequence number taken), first in its own queue, and sends it once a
// context is free.
TEST(MgmtRing, TheLoserOfARaceForTheLastContextKeepsItsFrame) {
    enum class Loser { RingDrain, HoldQueueDrain };
    for (const Loser loser : {Loser::RingDrain, Loser::HoldQueueDrain}) {
        SCOPED_TRACE(loser == Loser::RingDrain ? "ring drain" : "hold-queue drain");
        MgmtRig r;
        QXMPAdapter* pAd = r.pAd();
        MgmtTxRing& ring = pAd->Data.MgmtRing;
        const Bytes frame = Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kAp, 32);
        PUCHAR buffer = r.Pooled(frame);
        if (loser == Loser::HoldQueueDrain) {
            // Held while the group owner was absent; the absence is over.
            pAd->P2p.P2pDiscoveryState = 1;
            pAd->P2p.P2pOpChannel = 6;
            pAd->P2p.Ctl.GoAbsent.Write(1);
            MiniportMMRequest(pAd, buffer, 32);
            ASSERT_EQ(1u, r.Held().size());
            pAd->P2p.Ctl.GoAbsent.Write(0);
            pAd->Sta.Cfg.Channel.Write(pAd->Sta.Cfg.CentralChannel = 6);
        }
        // The context the next send will try to claim. It is read before the race so that the test
        // can block exactly this one and later check that the index has not moved.
        const UCHAR fill = pAd->Usb.MgmtFillIndex.Read();
        {
            LosingDrain losing(pAd);
            // The room test will now report success although the context is taken, so the loss
            // shows up only at the claim inside the hard transmit, after the drain has already
            // picked its frame.
            r.Ctx(fill).InUse.Write(1);   // the winner's claim
            if (loser == Loser::RingDrain)
                MiniportMMRequest(pAd, buffer, 32);
            else
                EXPECT_NE(NDIS_STATUS_SUCCESS, QXMPDeQueueNoAMgmtPacket(pAd));
        }
        EXPECT_EQ(1u, r.BuffersInUse()) << "the frame is not lost";
        EXPECT_EQ(0u, pAd->Usb.MgmtPendingCount.Read());
        EXPECT_EQ(fill, pAd->Usb.MgmtFillIndex.Read());
        EXPECT_EQ(0, std::memcmp(buffer, frame.data(), frame.size())) << "nor changed";
        // The mark must be cleared after a failed send as well, because the hard transmit skips
        // its hold step for a slot that carries it.
        EXPECT_EQ(0, ring.Slot[0].FromHoldQueue);
        if (loser == Loser::RingDrain) {
            EXPECT_EQ(1u, ring.QueuedCount.Read());
            EXPECT_EQ(0, ring.DequeueIndex);
            EXPECT_EQ(1, ring.EnqueueIndex);
        } else {
            ASSERT_EQ(1u, r.Held().size());
            EXPECT_EQ(&ring.Slot[0], r.Held().front());
        }
        EXPECT_EQ(buffer, ring.Slot[0].Frame);
        EXPECT_EQ(1, ring.Slot[0].InUse.Read());

        // The winner's transfer completes: the frame leaves in the next context.
        r.Ctx(fill).InUse.Write(0);
        if (loser == Loser::RingDrain)
            QXUSBDeQueueMgmtRing(pAd);
        else
            EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPDeQueueNoAMgmtPacket(pAd));
        EXPECT_EQ(1u, pAd->Usb.MgmtPendingCount.Read());
        EXPECT_EQ(1, r.Ctx(fill).Ready.Read());
        // Only the 8 body bytes after the 24-byte header are compared, since the send fills in
        // header fields such as the sequence number.
        EXPECT_EQ(0, std::memcmp(r.Sent(fill) + HDR_LEN_3ADDR, frame.data() + HDR_LEN_3ADDR, 32 - HDR_LEN_3ADDR));
        EXPECT_EQ(0u, ring.QueuedCount.Read());
        EXPECT_TRUE(r.Held().empty());
        EXPECT_EQ(0, ring.Slot[0].InUse.Read());
        EXPECT_EQ(0u, r.BuffersInUse());
    }
}
