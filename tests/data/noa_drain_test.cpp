// The drain of management frames held during a Wi-Fi Direct absence: refusals, the owed
// QoS-Null, the budget, the pause, a full set of management contexts, and the release of what
// is still held.
#include "driver/data/noa_drain.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/core/mlme_pool.h"
#include "tests/support/tx_send_support.h"
#include "tests/support/usb_bulk_support.h"

using namespace tx_send_test;
using bulk_test::TraceCapture;

namespace {

// The largest test here holds 18 frames at once, so the pool never runs dry.
constexpr ULONG POOL_BUFFERS = 20;

// An adapter with a pool of MLME buffers and slots of the management ring held back.
class HoldRig {
public:
    HoldRig() { EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), POOL_BUFFERS, MLME_BUFFER_SIZE)); }
    // The held frames go back before the pool is freed, as their buffers belong to it. The release
    // is called with the hold queue's lock already taken.
    ~HoldRig() {
        NdisAcquireSpinLock(&pAd()->Locks.MgmtHoldQueueLock);
        QXMPFreeNoaHeldFrames(pAd());
        NdisReleaseSpinLock(&pAd()->Locks.MgmtHoldQueueLock);
        MlmeFreeMemoryPool(pAd());
    }
    QXMPAdapter* pAd() { return a.pAd(); }

    // Holds slot i with a frame of `length` bytes (0: a slot without a frame).
    MgmtTxRingSlot* Hold(ULONG i, ULONG length) {
        MgmtTxRingSlot* slot = &pAd()->Data.MgmtRing.Slot[i];
        slot->InUse.Write(1);
        slot->Length = length;
        slot->Frame = nullptr;
        if (length != 0) {
            PUCHAR buffer = nullptr;
            EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd(), &buffer));
            slot->Frame = buffer;
        }
        NdisAcquireSpinLock(&pAd()->Locks.MgmtHoldQueueLock);
        NoaHoldQueueAppend(&pAd()->Data.MgmtHoldQueue, slot);
        NdisReleaseSpinLock(&pAd()->Locks.MgmtHoldQueueLock);
        return slot;
    }
    // Walks the links from the head and checks that the queue's own count agrees, so each use also
    // tests that the two are kept in step. It takes no lock, so no drain may run meanwhile.
    std::vector<MgmtTxRingSlot*> Held() {
        std::vector<MgmtTxRingSlot*> out;
        for (MgmtTxRingSlot* s = pAd()->Data.MgmtHoldQueue.Head; s != nullptr; s = s->HeldNext) out.push_back(s);
        EXPECT_EQ(out.size(), pAd()->Data.MgmtHoldQueue.Number);
        return out;
    }
    ULONG BuffersInUse() { return pAd()->Mlme.Core.Pool.InUseCount; }

    // The stand-in outlives the adapter: a Null frame the drain sent completes, and dequeues
    // through the stand-in, while the adapter's rig winds down.
    TxSeamDouble seams;
    TxAdapter a;
};


}  // namespace

TEST(NoaDrain, RefusalsLeaveTheHeldFramesAndTheOwedNull) {
    struct Case {
        const char* name;
        ULONG p2pState;
        ULONG flag;
        UCHAR goAbsent;
        UCHAR clientAbsent;
        // Written to both presence bytes.
        UCHAR present;
        ULONG goAbsenceState;
        UCHAR channel;        // the configured centre channel is 6
        bool refused;
    };
    // Two sets of rules apply. Outside Wi-Fi Direct operation the adapter flags refuse, including
    // a scan, and the channel does not matter. A client in operation ignores the scan flag but
    // must be on the centre channel with no absence or presence byte set. Radio off and a missing
    // device are shown to refuse a group owner too.
    const Case cases[] = {
        {"station, ready", 0, 0, 0, 0, 0, 0, 6, false},
        {"station, scanning", 0, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, 0, 0, 0, 0, 6, true},
        {"station, radio off", 0, ADAPTER_FLAG_RADIO_OFF, 0, 0, 0, 0, 6, true},
        {"station, port reset", 0, ADAPTER_FLAG_PORT_RESET, 0, 0, 0, 0, 6, true},
        {"station, halt", 0, ADAPTER_FLAG_HALT_IN_PROGRESS, 0, 0, 0, 0, 6, true},
        {"station, device gone", 0, ADAPTER_FLAG_NIC_NOT_EXIST, 0, 0, 0, 0, 6, true},
        {"station, off channel is no refusal", 0, 0, 0, 0, 0, 0, 11, false},
        {"client, ready", P2P_I_AM_CLIENT_OP, 0, 0, 0, 0, 0, 6, false},
        {"client, scanning is no refusal", P2P_I_AM_CLIENT_OP, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, 0, 0, 0, 0, 6, false},
        {"client, off channel", P2P_I_AM_CLIENT_OP, 0, 0, 0, 0, 0, 11, true},
        {"group owner, radio off", P2P_I_AM_GO_OP, ADAPTER_FLAG_RADIO_OFF, 0, 0, 0, 0, 6, true},
        {"group owner, device gone", P2P_I_AM_GO_OP, ADAPTER_FLAG_NIC_NOT_EXIST, 0, 0, 0, 0, 6, true},
        {"client, first absence byte", P2P_I_AM_CLIENT_OP, 0, 1, 0, 0, 0, 6, true},
        {"client, second absence byte", P2P_I_AM_CLIENT_OP, 0, 0, 1, 0, 0, 6, true},
        {"client, both presence bytes", P2P_I_AM_CLIENT_OP, 0, 0, 0, 1, 0, 6, true},
        {"group owner absent for a scan", P2P_I_AM_GO_OP, 0, 0, 0, 0, P2P_GO_ABSENCE_FOR_SCAN, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldRig r;
        QXMPAdapter* pAd = r.pAd();
        P2pControl& p2p = pAd->P2p.Ctl;
        p2p.ConnectState = c.p2pState;
        p2p.GoAbsent.Write(c.goAbsent);
        p2p.ClientAbsent.Write(c.clientAbsent);
        p2p.Present[0].Write(c.present);
        p2p.Present[1].Write(c.present);
        pAd->P2p.GoAbsence.State.Write(c.goAbsenceState);
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->Sta.Cfg.CentralChannel = 6;
        // Owed in every case, so both outcomes leave a mark: a refusal must keep it at 1, while a
        // drain that goes ahead must send one QoS-Null and clear it.
        p2p.OwedNull.Write(1);
        r.Hold(0, 30);
        // Set just before the drain and cleared right after it, so that neither the set-up nor the
        // rig's clean-up runs under the flag.
        if (c.flag) QXMPSetFlag(pAd, c.flag);
        // Must be opened before the drain, because the Null frame is recognised only by its trace
        // line.
        TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
        const NDIS_STATUS status = QXMPDeQueueNoAMgmtPacket(pAd);
        if (c.flag) QXMPClearFlag(pAd, c.flag);
        if (c.refused) {
            EXPECT_EQ(NDIS_STATUS_FAILURE, status);
            EXPECT_EQ(1, p2p.OwedNull.Read());
            EXPECT_EQ(0, trace.Count("QXMPSendNullFrame"));
            EXPECT_EQ(1u, r.Held().size());
            EXPECT_EQ(1u, r.BuffersInUse());
        } else {
            EXPECT_EQ(0, p2p.OwedNull.Read());
            EXPECT_EQ(1, trace.Count("QXMPSendNullFrame", "QoS 1"));
            EXPECT_TRUE(r.Held().empty());
            EXPECT_EQ(0u, r.BuffersInUse());
        }
    }
}

TEST(NoaDrain, EveryHeldFrameLeavesInOrderAndFreesItsSlot) {
    HoldRig r;
    std::vector<MgmtTxRingSlot*> slots;
    // Slots 3 to 7 get lengths 30 to 34. Starting away from slot 0 shows that the drain follows
    // the queue and not the slot numbers.
    for (ULONG i = 0; i < 5; ++i) slots.push_back(r.Hold(i + 3, 30 + i));
    TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
    QXMPDeQueueNoAMgmtPacket(r.pAd());
    EXPECT_EQ((std::vector<ULONG>{30, 31, 32, 33, 34}), r.seams.MgmtLengths());
    EXPECT_EQ(0, trace.Count("QXMPSendNullFrame")) << "no Null frame was owed";
    EXPECT_TRUE(r.Held().empty());
    // The tail must be cleared together with the head; otherwise the next append would link its
    // slot behind one that has already been released.
    EXPECT_EQ(nullptr, r.pAd()->Data.MgmtHoldQueue.Tail);
    for (MgmtTxRingSlot* s : slots) {
        EXPECT_EQ(0, s->InUse.Read());
        EXPECT_EQ(nullptr, s->Frame);
        EXPECT_EQ(0, s->FromHoldQueue);
    }
    EXPECT_EQ(0u, r.BuffersInUse());
}

// With the window in force, the budget is its value divided by ten and rounded down: 25 gives 2,
// 35 gives 3, and 9 gives 0, so nothing leaves.
TEST(NoaDrain, TheBudgetFollowsTheClientWindow) {
    struct Case {
        UCHAR oppPs;
        UCHAR ctWindow;
        size_t sent;
    };
    const Case cases[] = {
        {0, 0, 18},       // budget 64: all
        {1, 25, 2},
        {1, 0x80 | 35, 3},  // bit 7 is not part of the window
        {1, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << int(c.ctWindow));
        HoldRig r;
        r.pAd()->P2p.Ctl.OppPs.Write(c.oppPs);
        r.pAd()->P2p.Ctl.CtWindow.Write(c.ctWindow);
        // Eighteen frames are more than any window case sends, including the 16 that an unmasked
        // bit 7 would allow, yet fewer than the budget of 64 without a window.
        for (ULONG i = 0; i < 18; ++i) r.Hold(i, 40 + i);
        TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
        QXMPDeQueueNoAMgmtPacket(r.pAd());
        EXPECT_EQ(c.sent, r.seams.MgmtLengths().size());
        EXPECT_EQ(18 - c.sent, r.Held().size());
        // Slots were held in the order 0, 1, 2, so the new head is the slot whose number equals
        // the frames sent: slot 2 after a window of 25.
        if (c.sent < 18) EXPECT_EQ(&r.pAd()->Data.MgmtRing.Slot[c.sent], r.Held().front());
    }
}

TEST(NoaDrain, ASlotWithoutAFrameIsSkippedWithoutCounting) {
    HoldRig r;
    r.pAd()->P2p.Ctl.OppPs.Write(1);
    r.pAd()->P2p.Ctl.CtWindow.Write(20);   // budget 2
    r.Hold(0, 50);
    // Traced with a budget of 2: slot 0 uses one, this slot is released at no cost, slot 2 uses
    // the second, and slot 3 stays held. Had the empty slot counted, 52 would still be waiting.
    MgmtTxRingSlot* empty = r.Hold(1, 0);
    r.Hold(2, 52);
    r.Hold(3, 53);
    TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
    QXMPDeQueueNoAMgmtPacket(r.pAd());
    EXPECT_EQ((std::vector<ULONG>{50, 52}), r.seams.MgmtLengths());
    EXPECT_EQ(0, empty->InUse.Read());
    ASSERT_EQ(1u, r.Held().size());
    EXPECT_EQ(&r.pAd()->Data.MgmtRing.Slot[3], r.Held().front());
}

TEST(NoaDrain, APauseOrAFullContextSetLeavesTheRestHeldInOrder) {
    {
        SCOPED_TRACE("transmission paused (second absence byte) outside Wi-Fi Direct operation");
        HoldRig r;
        // This byte does not refuse the drain at its start here, but it stops the sending. The
        // call therefore reports success although both frames stay held.
        r.pAd()->P2p.Ctl.ClientAbsent.Write(1);
        r.Hold(0, 60);
        r.Hold(1, 61);
        TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPDeQueueNoAMgmtPacket(r.pAd()));
        EXPECT_TRUE(r.seams.MgmtLengths().empty());
        EXPECT_EQ(2u, r.Held().size());
        EXPECT_EQ(2u, r.BuffersInUse());
    }
    {
        SCOPED_TRACE("room for two management contexts only");
        HoldRig r;
        // The first two room tests succeed and the third fails, so the drain stops at slot 2 and
        // returns that test's status.
        r.seams.SetRoomTests(2);
        for (ULONG i = 0; i < 4; ++i) r.Hold(i, 70 + i);
        TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
        EXPECT_NE(NDIS_STATUS_SUCCESS, QXMPDeQueueNoAMgmtPacket(r.pAd())) << "the room test's status";
        EXPECT_EQ((std::vector<ULONG>{70, 71}), r.seams.MgmtLengths());
        const auto held = r.Held();
        ASSERT_EQ(2u, held.size());
        EXPECT_EQ(&r.pAd()->Data.MgmtRing.Slot[2], held[0]) << "the refused slot leads again";
        // The order matters: a refused slot appended at the tail would now stand behind slot 3,
        // and its frame would leave too late.
        EXPECT_EQ(&r.pAd()->Data.MgmtRing.Slot[3], held[1]);
        EXPECT_EQ(1, held[0]->InUse.Read());
        EXPECT_NE(nullptr, held[0]->Frame);
        EXPECT_EQ(2u, r.BuffersInUse());
    }
}

TEST(NoaDrain, FreeingTheHeldFramesReturnsEveryBuffer) {
    HoldRig r;
    std::vector<MgmtTxRingSlot*> slots;
    // Six slots, numbers 0 to 10 in steps of two. The fourth has no frame, which is why only five
    // buffers are in use.
    for (ULONG i = 0; i < 6; ++i) slots.push_back(r.Hold(i * 2, i == 3 ? 0 : 80 + i));
    EXPECT_EQ(5u, r.BuffersInUse());
    NdisAcquireSpinLock(&r.pAd()->Locks.MgmtHoldQueueLock);
    QXMPFreeNoaHeldFrames(r.pAd());
    NdisReleaseSpinLock(&r.pAd()->Locks.MgmtHoldQueueLock);
    EXPECT_TRUE(r.Held().empty());
    EXPECT_EQ(0u, r.BuffersInUse());
    // The slot without a frame must be released like the others; skipping it would leave it marked
    // in use with nothing left to free it.
    for (MgmtTxRingSlot* s : slots) {
        EXPECT_EQ(0, s->InUse.Read());
        EXPECT_EQ(nullptr, s->Frame);
    }
}
