// The block-ack session table: originator and recipient inserts, frees and tear-downs with
// the peers' index bytes and bitmaps, the receive block-ack bit posted to the command
// thread, DELBA requests posted to the action machine, take-over of idle automatic
// entries, full tables, and concurrent callers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "tests/support/ba_table_support.h"
#include "tests/support/schedule_scope.h"

using namespace ba_test;

namespace {

// Drives the insert, free and tear-down functions on a fresh rig per scenario, then reads back
// three places that must agree: the table entries, the peers' index bytes and bitmaps, and the
// queues of posted work. An index byte of 0 means no session, so entry 0 stays unused and sessions
// start at entry 1. Reading the commands or DELBA requests also drains them, so tests empty a
// queue after their set-up to see only what the next call posts. Recipient entries are freed with
// the reorder lock held. The last test runs several threads and checks the same agreement
// afterwards.
constexpr ULONG RX_BA_BIT_TID0 = 0x10000;   // receive block-ack bit of TID 0 in a WCID's entry

// ---- Refusals: nothing changes, nothing is posted ----

TEST(BaTableInsert, RefusalsLeaveTheTableUnchanged) {
    // Each refusal is tried for both roles, because originator and recipient inserts fill
    // different arrays and index bytes. WCID 32 and TID 8 are the first values past the accepted
    // ranges.
    struct Case {
        const char* name;
        ULONG policy;
        USHORT wcid;
        UCHAR tid;
        UCHAR recipient;
    };
    const Case cases[] = {
        {"policy_refuses_originator", 2, 3, 0, 0}, {"policy_refuses_recipient", 2, 3, 0, 1},
        {"wcid_32_originator", 1, 32, 0, 0},       {"wcid_32_recipient", 1, 32, 0, 1},
        {"tid_8_originator", 1, 3, 8, 0},          {"tid_8_recipient", 1, 3, 8, 1},
    };
    for (const Case& c : cases) {
        BaRig r;
        r.SetPolicy(c.policy);
        BATableInsertEntry(r.pAd(), c.wcid, 0, 10, c.tid, 16, ORI_BA_PENDING, c.recipient);
        EXPECT_EQ(r.Table().NumAsRecipient, 0u) << c.name;
        EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_NONE) << c.name;
        EXPECT_EQ(r.Table().RecEntry[1].RecBaStatus, REC_BA_NONE) << c.name;
        EXPECT_EQ(r.Peer(3).BaOriIndex[0], 0) << c.name;
        EXPECT_EQ(r.Peer(3).BaRecIndex[0], 0) << c.name;
        EXPECT_TRUE(r.Commands().empty()) << c.name;
    }
}

// ---- Originator sessions ----

TEST(BaTableInsert, OriginatorTakesFirstFreeEntry) {
    // The arguments after the WCID are the timeout, start sequence, TID, window size, originator
    // status and recipient flag. The odd values 99 and 77 would show up if an originator insert
    // stored what only a recipient uses.
    BaRig r;
    BATableInsertEntry(r.pAd(), 5, 99, 77, 3, 24, ORI_BA_PENDING, 0);
    const BaOriEntry& e = r.Table().OriEntry[1];
    EXPECT_EQ(r.Peer(5).BaOriIndex[3], 1);
    EXPECT_EQ(e.OriBaStatus.Read(), ORI_BA_PENDING);
    EXPECT_EQ(e.Wcid, 5);
    EXPECT_EQ(e.Tid, 3);
    EXPECT_EQ(e.BaWinSize, 24);
    EXPECT_EQ(e.Token, 0);
    EXPECT_EQ(e.Adapter, r.pAd());
    EXPECT_EQ(e.TimeOutValue, 0);                   // the timeout argument is the recipient's
    EXPECT_EQ(r.Table().OriEntry[0].OriBaStatus.Read(), ORI_BA_NONE);
    // A pending session is not counted; the counter covers established sessions only.
    EXPECT_EQ(r.Table().NumDoneOriginator, 0u);
    EXPECT_TRUE(r.Commands().empty());

    // Entry 1 is pending and cannot be taken, so the search moves on to entry 2.
    BATableInsertEntry(r.pAd(), 6, 0, 0, 3, 8, ORI_BA_AUTO_IDLE, 0);
    EXPECT_EQ(r.Peer(6).BaOriIndex[3], 2);
    EXPECT_EQ(r.Table().OriEntry[2].OriBaStatus.Read(), ORI_BA_AUTO_IDLE);
}

// The peer's index byte decides whether a session exists, not the status of the entry it names.
// With the byte still 1, the second insert returns before looking for a free entry, so the window
// stays 24 rather than 40. Code that frees an entry must therefore clear the byte too, or that TID
// can never get a session again.
TEST(BaTableInsert, OriginatorIndexAlreadySetChangesNothing) {
    BaRig r;
    BATableInsertEntry(r.pAd(), 5, 0, 0, 1, 24, ORI_BA_PENDING, 0);
    r.Table().OriEntry[1].OriBaStatus.Write(ORI_BA_NONE);   // even a free entry behind the byte
    BATableInsertEntry(r.pAd(), 5, 0, 0, 1, 40, ORI_BA_AUTO_IDLE, 0);
    EXPECT_EQ(r.Peer(5).BaOriIndex[1], 1);
    EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Table().OriEntry[1].BaWinSize, 24);
    EXPECT_EQ(r.Table().OriEntry[2].OriBaStatus.Read(), ORI_BA_NONE);
}

// Fills entries 1..31 with idle automatic sessions of (wcid 1 + i / 8, tid i % 8).
void FillIdle(BaRig& r) {
    // Entry 0 is never handed out, so one insert fewer than the array size fills the table. For
    // example, i = 9 gives WCID 2, TID 1 in entry 10, and i = 30 gives WCID 4, TID 6 in entry 31.
    for (ULONG i = 0; i < MAX_BA_ORI_ENTRIES - 1; ++i)
        BATableInsertEntry(r.pAd(), static_cast<USHORT>(1 + i / 8), 0, 0, static_cast<UCHAR>(i % 8), 16,
                           ORI_BA_AUTO_IDLE, 0);
    // A failed ASSERT returns from the function it stands in, which is why this helper must return
    // void.
    for (ULONG i = 1; i < MAX_BA_ORI_ENTRIES; ++i) ASSERT_EQ(r.Table().OriEntry[i].OriBaStatus.Read(), ORI_BA_AUTO_IDLE);
}

// An automatic idle insert may not displace another idle session; otherwise two peers could keep
// taking the same entry from each other. Its index byte stays 0 when no entry is free.
TEST(BaTableInsert, FullTableRefusesIdleInsert) {
    BaRig r;
    FillIdle(r);
    BATableInsertEntry(r.pAd(), 9, 0, 0, 0, 16, ORI_BA_AUTO_IDLE, 0);
    EXPECT_EQ(r.Peer(9).BaOriIndex[0], 0);
}

// Only idle automatic entries can be taken over. A session already negotiating keeps its entry
// even when the newcomer is pending too.
TEST(BaTableInsert, FullTableOfPendingRefusesPending) {
    BaRig r;
    for (ULONG i = 0; i < MAX_BA_ORI_ENTRIES - 1; ++i)
        BATableInsertEntry(r.pAd(), static_cast<USHORT>(1 + i / 8), 0, 0, static_cast<UCHAR>(i % 8), 16,
                           ORI_BA_PENDING, 0);
    BATableInsertEntry(r.pAd(), 9, 0, 0, 0, 16, ORI_BA_PENDING, 0);
    EXPECT_EQ(r.Peer(9).BaOriIndex[0], 0);
}

// A pending insert takes over the first idle automatic entry; its previous owner keeps no
// index byte or waiting bit that would name the entry of another peer.
TEST(BaTableInsert, TakeoverClearsThePreviousOwner) {
    BaRig r;
    FillIdle(r);
    r.Peer(1).TxAutoBaBitmap = 0xFF;                   // the link-up code marked every TID waiting
    BATableInsertEntry(r.pAd(), 9, 0, 0, 4, 48, ORI_BA_PENDING, 0);
    const BaOriEntry& e = r.Table().OriEntry[1];
    EXPECT_EQ(r.Peer(9).BaOriIndex[4], 1);
    EXPECT_EQ(e.OriBaStatus.Read(), ORI_BA_PENDING);
    EXPECT_EQ(e.Wcid, 9);
    EXPECT_EQ(e.Tid, 4);
    EXPECT_EQ(e.BaWinSize, 48);
    // Without this clearing, WCID 1 would still name entry 1, and a later tear-down for its TID 0
    // would end the session of WCID 9.
    EXPECT_EQ(r.Peer(1).BaOriIndex[0], 0);             // entry 1 was (wcid 1, tid 0)
    EXPECT_EQ(r.Peer(1).TxAutoBaBitmap, 0xFE);
    EXPECT_EQ(r.Peer(1).BaOriIndex[1], 2);             // its other sessions stay

    // The old owner can start a new session for that TID, and tearing it down does not touch
    // the entry now owned by wcid 9.
    r.Table().OriEntry[31].OriBaStatus.Write(ORI_BA_NONE);  // (wcid 4, tid 6) gone
    // The status was written directly, so the owner's byte has to be cleared by hand to match.
    // Entry 31 is now the only free one, which is why the next insert must land there.
    r.Peer(4).BaOriIndex[6] = 0;
    BATableInsertEntry(r.pAd(), 1, 0, 0, 0, 16, ORI_BA_AUTO_IDLE, 0);
    EXPECT_EQ(r.Peer(1).BaOriIndex[0], 31);
    BATableTearORIEntry(r.pAd(), 0, 1, TRUE, FALSE);
    EXPECT_EQ(r.Table().OriEntry[31].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(e.OriBaStatus.Read(), ORI_BA_PENDING);
    EXPECT_EQ(r.Peer(9).BaOriIndex[4], 1);
    // The torn entry was only idle, yet a DELBA is posted: tearing down a single TID posts one
    // whatever the state of the session. The all-TIDs form differs and posts for established
    // sessions only.
    const std::vector<BaDelbaRequest> d = r.Delbas();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Addr[5], 1);                         // the old owner's own address
    r.Delbas();
}

// Same peer, other TID: the take-over still clears the byte of the TID that lost the entry.
TEST(BaTableInsert, TakeoverFromOwnOtherTid) {
    // The table is far from full here. The pending insert still takes idle entry 1 rather than a
    // free entry from 3 on, so a take-over does not depend on the table running out of space.
    BaRig r;
    BATableInsertEntry(r.pAd(), 7, 0, 0, 2, 16, ORI_BA_AUTO_IDLE, 0);
    r.Peer(7).TxAutoBaBitmap = 1 << 2;
    BATableInsertEntry(r.pAd(), 7, 0, 0, 3, 16, ORI_BA_AUTO_IDLE, 0);   // entry 2, not the first idle
    BATableInsertEntry(r.pAd(), 7, 0, 0, 5, 16, ORI_BA_PENDING, 0);
    EXPECT_EQ(r.Peer(7).BaOriIndex[5], 1);
    EXPECT_EQ(r.Peer(7).BaOriIndex[2], 0);
    EXPECT_EQ(r.Peer(7).BaOriIndex[3], 2);
    // Bit 2 belonged to the TID that lost its entry and is cleared with its index byte. TID 5 gets
    // no waiting bit, since its session is pending rather than automatic.
    EXPECT_EQ(r.Peer(7).TxAutoBaBitmap, 0);
}

TEST(BaTableFree, OriginatorFreeClearsPeerAndCounts) {
    BaRig r;
    BATableInsertEntry(r.pAd(), 4, 0, 0, 6, 20, ORI_BA_PENDING, 0);
    BaOriEntry& e = r.Table().OriEntry[1];
    e.OriBaStatus.Write(ORI_BA_DONE);                       // as the ADDBA response leaves it
    // Writing the status directly bypasses the counter, so it is set by hand. The free lowers it
    // for an established entry and must find it at 1.
    r.Table().NumDoneOriginator = 1;
    // One neighbouring bit is set in each bitmap to show that the free clears only TID 6: 0x44
    // becomes 0x04 and 0x42 becomes 0x02.
    r.Peer(4).TxBaBitmap = (1 << 6) | (1 << 2);
    r.Peer(4).TxAutoBaBitmap = (1 << 6) | (1 << 1);
    BATableFreeOriEntry(r.pAd(), &e);
    EXPECT_EQ(e.OriBaStatus.Read(), ORI_BA_NONE);
    // The token moves on from 0 to 1 at the free, so the entry's next session does not start with
    // the token of the last one.
    EXPECT_EQ(e.Token, 1);
    EXPECT_EQ(e.Wcid, 4);                              // kept
    EXPECT_EQ(e.Tid, 6);
    EXPECT_EQ(e.BaWinSize, 20);
    EXPECT_EQ(r.Table().NumDoneOriginator, 0u);
    EXPECT_EQ(r.Peer(4).BaOriIndex[6], 0);
    EXPECT_EQ(r.Peer(4).TxBaBitmap, 1 << 2);
    EXPECT_EQ(r.Peer(4).TxAutoBaBitmap, 1 << 1);
}

// ---- Recipient sessions ----

TEST(BaTableInsert, RecipientSessionsUseEntriesOneToSeven) {
    // Seven of the eight inserts fit. With i = 3, WCID 5 and TID 3 get entry 4 and reorder store
    // 3, the peer's bitmap becomes 0x08, and the posted set mask is 0x80000. The last insert, WCID
    // 9 with TID 7, finds no entry and posts nothing. The status argument is 0 because recipient
    // sessions have no pending stage: they are established as soon as they are inserted.
    BaRig r;
    for (UCHAR i = 0; i < 8; ++i)
        BATableInsertEntry(r.pAd(), static_cast<USHORT>(2 + i), 300, static_cast<USHORT>(100 + i), i, 32, 0, 1);
    EXPECT_EQ(r.Table().NumAsRecipient, 7u);
    EXPECT_EQ(r.Peer(9).BaRecIndex[7], 0);             // the eighth is refused
    EXPECT_EQ(r.Peer(9).RxBaBitmap.Read(), 0);
    const std::vector<PostedCmd> cmds = r.Commands();
    ASSERT_EQ(cmds.size(), 7u);
    bool storeUsed[BA_REORDER_STORES] = {};
    for (UCHAR i = 0; i < 7; ++i) {
        const BaRecEntry& e = r.Table().RecEntry[i + 1];
        EXPECT_EQ(r.Peer(2 + i).BaRecIndex[i], i + 1);
        EXPECT_EQ(r.Peer(2 + i).RxBaBitmap.Read(), 1 << i);
        EXPECT_EQ(e.RecBaStatus, REC_BA_DONE);
        EXPECT_EQ(e.Wcid, 2 + i);
        EXPECT_EQ(e.Tid, i);
        EXPECT_EQ(e.BaWinSize, 32);
        EXPECT_EQ(e.TimeOutValue, 300);
        // Both sequence fields start at the caller's start sequence, so reordering begins from the
        // number the insert was given.
        EXPECT_EQ(e.LastIndSeq, 100 + i);
        EXPECT_EQ(e.CheckedRxSeq, 100 + i);
        EXPECT_EQ(e.HeadSlot, 0);
        EXPECT_EQ(e.HeldCount, 0);
        EXPECT_EQ(e.ReorderBufIndex, i);              // stores taken in order
        EXPECT_FALSE(storeUsed[e.ReorderBufIndex]);
        storeUsed[e.ReorderBufIndex] = true;
        EXPECT_EQ(r.pAd()->Mlme.BaReorder[i].InUse, 1);
        // The link runs both ways: the entry names its store, and the store names its entry. Entry
        // numbers begin at 1 and store numbers at 0, hence the offset.
        EXPECT_EQ(r.pAd()->Mlme.BaReorder[i].SessionIndex, i + 1u);
        // The insert does not set the receive bit itself; it posts one update per session for the
        // command thread to apply.
        const MacTableUpdateRecord u = UpdateOf(cmds[i]);
        EXPECT_EQ(u.Wcid, 2u + i);
        EXPECT_EQ(u.SetMask, RX_BA_BIT_TID0 << i);
        EXPECT_EQ(u.ClearMask, MASK_NONE);
    }
    EXPECT_EQ(r.Table().RecEntry[0].RecBaStatus, REC_BA_NONE);
}

// A second insert for the same WCID and TID keeps the running session's sequence 50 and window 32.
// Overwriting them with 900 and 8 would lose the reorder position while frames may be held. The
// receive bit is already requested, so no command follows either.
TEST(BaTableInsert, RecipientExistingSessionLeftAlone) {
    BaRig r;
    BATableInsertEntry(r.pAd(), 3, 0, 50, 1, 32, 0, 1);
    r.Commands();
    BATableInsertEntry(r.pAd(), 3, 0, 900, 1, 8, 0, 1);
    EXPECT_EQ(r.Table().NumAsRecipient, 1u);
    EXPECT_EQ(r.Table().RecEntry[1].LastIndSeq, 50);
    EXPECT_EQ(r.Table().RecEntry[1].BaWinSize, 32);
    EXPECT_EQ(r.Table().RecEntry[2].RecBaStatus, REC_BA_NONE);
    EXPECT_TRUE(r.Commands().empty());
}

// Frames held at window positions 0, 2 and 5 (the window wrapping the ring's end) are all
// released; a held slot outside the window is not the session's to release.
TEST(BaTableFree, RecipientFreeReleasesHeldFramesAndClearsTheBit) {
    BaRig r;
    BATableInsertEntry(r.pAd(), 6, 0, 10, 5, 10, 0, 1);
    r.Commands();
    BaRecEntry& e = r.Table().RecEntry[1];
    // The store is looked up before the free, because the free resets the entry's store index.
    BaReorderStore& store = r.pAd()->Mlme.BaReorder[e.ReorderBufIndex];
    // The ring has 100 slots. A 10-slot window starting at 98 covers 98, 99 and 0 to 7, so
    // position 2 is slot 0 and position 5 is slot 3. Slot 8 would be position 10, the first one
    // outside.
    e.HeadSlot = 98;
    for (ULONG pos : {98u, 0u, 3u, 8u}) store.Slot[pos].InUse = 1;   // 8 is past the 10-slot window
    // Three, not four: the count covers only frames inside the window.
    e.HeldCount = 3;

    // The caller holds the reorder lock across the free, which empties slots and gives up the
    // store. The table lock is not held at this point.
    NdisAcquireSpinLock(&r.pAd()->Locks.BaReorderLock);
    BATableFreeRecEntry(r.pAd(), &e);
    NdisReleaseSpinLock(&r.pAd()->Locks.BaReorderLock);

    for (ULONG pos : {98u, 0u, 3u}) EXPECT_EQ(store.Slot[pos].InUse, 0) << pos;
    EXPECT_EQ(store.Slot[8].InUse, 1);
    EXPECT_EQ(e.HeldCount, 0);
    EXPECT_EQ(e.RecBaStatus, REC_BA_NONE);
    EXPECT_EQ(e.LastIndSeq, BA_SEQ_NONE);
    EXPECT_EQ(e.CheckedRxSeq, BA_SEQ_NONE);
    EXPECT_EQ(e.BaWinSize, 0);
    EXPECT_EQ(e.ReorderBufIndex, 0);
    EXPECT_EQ(store.InUse, 0);
    EXPECT_EQ(r.Table().NumAsRecipient, 0u);
    EXPECT_EQ(r.Peer(6).BaRecIndex[5], 0);
    EXPECT_EQ(r.Peer(6).RxBaBitmap.Read(), 0);
    const std::vector<PostedCmd> cmds = r.Commands();
    ASSERT_EQ(cmds.size(), 1u);
    const MacTableUpdateRecord u = UpdateOf(cmds[0]);
    EXPECT_EQ(u.Wcid, 6u);
    EXPECT_EQ(u.SetMask, MASK_NONE);
    // TID 5 selects 0x10000 << 5, that is 0x200000. The update only clears, so the entry's other
    // bits are untouched.
    EXPECT_EQ(u.ClearMask, RX_BA_BIT_TID0 << 5);

    // Freeing it again does nothing.
    NdisAcquireSpinLock(&r.pAd()->Locks.BaReorderLock);
    // The entry's status tells the second call that there is nothing left to do. Otherwise the
    // session count would drop again and a second clear would be posted, possibly after the TID
    // has a new session.
    BATableFreeRecEntry(r.pAd(), &e);
    NdisReleaseSpinLock(&r.pAd()->Locks.BaReorderLock);
    EXPECT_TRUE(r.Commands().empty());
    EXPECT_EQ(r.Table().NumAsRecipient, 0u);
}

// ---- Tear-down ----

TEST(BaTableTear, RecipientOneTidWithoutSessionPostsZeroAddressDelba) {
    // A single-TID tear-down answers the peer even when no session exists. With no entry to take
    // an address from, the request carries a zero address and relies on the WCID. The start
    // sequence comes from the peer's transmit counter for that TID, and Initiator is 0 because
    // this side is the recipient. Nothing needs freeing, so no command is posted.
    BaRig r;
    r.Peer(4).TxSeq[3].Write(0x123);
    BATableTearRECEntry(r.pAd(), 3, 4, FALSE);
    const std::vector<BaDelbaRequest> d = r.Delbas();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Wcid, 4);
    const UCHAR zero[6] = {};
    EXPECT_EQ(std::memcmp(d[0].Addr, zero, 6), 0);
    EXPECT_EQ(d[0].Tid, 3);
    EXPECT_EQ(d[0].Initiator, 0);
    EXPECT_EQ(d[0].StartSeq, 0x123);
    EXPECT_TRUE(r.Commands().empty());
}

TEST(BaTableTear, RecipientAllTidsDefersFreeToCommandThread) {
    BaRig r;
    BATableInsertEntry(r.pAd(), 4, 0, 0, 2, 16, 0, 1);
    BATableInsertEntry(r.pAd(), 4, 0, 0, 5, 16, 0, 1);
    // Drops the two receive-bit updates the inserts posted, so the commands read below are the
    // tear-down's own.
    r.Commands();
    r.Peer(4).TxSeq[5].Write(77);
    BATableTearRECEntry(r.pAd(), 0, 4, TRUE);
    const std::vector<BaDelbaRequest> d = r.Delbas();
    // TID 0, passed as the argument, has no session and gets no request; with the all-TIDs flag
    // set, the TID argument does not select anything.
    ASSERT_EQ(d.size(), 2u);                           // only the established TIDs
    EXPECT_EQ(d[0].Tid, 2);
    EXPECT_EQ(d[1].Tid, 5);
    EXPECT_EQ(d[1].StartSeq, 77);
    EXPECT_EQ(d[1].Addr[0], 0x02);
    EXPECT_EQ(d[1].Addr[5], 4);
    const std::vector<PostedCmd> cmds = r.Commands();
    ASSERT_EQ(cmds.size(), 2u);
    const ULONG indices[] = {1, 2};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cmds[i].Code, INTCMD_BA_REC_FREE);
        // The command carries the entry's number as four bytes, so the command thread looks the
        // entry up again when it runs.
        ASSERT_EQ(cmds[i].Arg.size(), 4u);
        ULONG index = 0;
        std::memcpy(&index, cmds[i].Arg.data(), 4);
        EXPECT_EQ(index, indices[i]);
    }
    // Still reordering until the command thread frees them.
    EXPECT_EQ(r.Table().RecEntry[1].RecBaStatus, REC_BA_DONE);
    // The tear-down only posts work, so the count stays at 2. Code that runs before the command
    // thread must still expect these sessions to be live.
    EXPECT_EQ(r.Table().NumAsRecipient, 2u);
}

TEST(BaTableTear, OriginatorTearDownAndReArm) {
    struct Case {
        const char* name;
        bool autoBa;
        BOOLEAN noReArm;
        bool rearmed;
    };
    // A session is re-armed only when automatic block-ack is on and the caller does not forbid it.
    // The other two rows switch off one condition each.
    const Case cases[] = {
        {"auto_rearm", true, FALSE, true},
        {"auto_no_rearm", true, TRUE, false},
        {"manual", false, FALSE, false},
    };
    for (const Case& c : cases) {
        BaRig r;
        r.SetAutoBa(c.autoBa);
        // Differs from the session's window of 16 on purpose: the re-armed entry must show 40,
        // proving that its size comes from the peer's setting and not from the old session.
        r.Peer(3).BaBufSize = 40;
        BATableInsertEntry(r.pAd(), 3, 0, 0, 1, 16, ORI_BA_PENDING, 0);
        r.Table().OriEntry[1].OriBaStatus.Write(ORI_BA_DONE);
        r.Table().NumDoneOriginator = 1;
        r.Peer(3).TxBaBitmap = 1 << 1;
        // The TID comes before the WCID here, the reverse of the insert. The last two arguments
        // forbid re-arming and select all TIDs.
        BATableTearORIEntry(r.pAd(), 1, 3, c.noReArm, FALSE);

        const std::vector<BaDelbaRequest> d = r.Delbas();
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(d[0].Initiator, 1) << c.name;
        EXPECT_EQ(d[0].Tid, 1) << c.name;
        EXPECT_EQ(d[0].Addr[5], 3) << c.name;
        EXPECT_EQ(r.Table().NumDoneOriginator, 0u) << c.name;
        EXPECT_EQ(r.Peer(3).TxBaBitmap, 0) << c.name;
        if (c.rearmed) {
            EXPECT_EQ(r.Peer(3).BaOriIndex[1], 1) << c.name;   // the freed entry is the first free
            EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_AUTO_IDLE) << c.name;
            EXPECT_EQ(r.Table().OriEntry[1].BaWinSize, 40) << c.name;
            // Re-arming also sets the waiting bit, so the TID is again marked for an automatic
            // session.
            EXPECT_EQ(r.Peer(3).TxAutoBaBitmap, 1 << 1) << c.name;
        } else {
            EXPECT_EQ(r.Peer(3).BaOriIndex[1], 0) << c.name;
            EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_NONE) << c.name;
            EXPECT_EQ(r.Peer(3).TxAutoBaBitmap, 0) << c.name;
        }
    }
}

// Entry 1 is still pending and is freed silently, while established entry 2 also gets its DELBA.
// Both entries must end up free, so an all-TIDs tear-down leaves no half-negotiated session
// behind.
TEST(BaTableTear, OriginatorAllTidsPostsOnlyForEstablished) {
    BaRig r;
    BATableInsertEntry(r.pAd(), 8, 0, 0, 0, 16, ORI_BA_PENDING, 0);
    BATableInsertEntry(r.pAd(), 8, 0, 0, 6, 16, ORI_BA_PENDING, 0);
    r.Table().OriEntry[2].OriBaStatus.Write(ORI_BA_DONE);
    r.Table().NumDoneOriginator = 1;
    BATableTearORIEntry(r.pAd(), 0, 8, TRUE, TRUE);
    const std::vector<BaDelbaRequest> d = r.Delbas();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Tid, 6);
    EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Table().OriEntry[2].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Table().NumDoneOriginator, 0u);
}

// A valid WCID without a session would still get a DELBA from the single-TID call, so the empty
// queue shows that the range is checked before anything is posted. WCID 32 is the first one out of
// range, and the originator call covers the all-TIDs form.
TEST(BaTableTear, WcidOutOfRangeDoesNothing) {
    BaRig r;
    BATableTearRECEntry(r.pAd(), 0, 32, FALSE);
    BATableTearORIEntry(r.pAd(), 0, 40, FALSE, TRUE);
    EXPECT_TRUE(r.Delbas().empty());
    EXPECT_TRUE(r.Commands().empty());
}

// ---- Concurrent callers ----

// Per peer, the invariants the table keeps: each index byte names an entry of that peer and
// TID, counters match the established entries, and no entry is named twice.
void CheckInvariants(BaRig& r) {
    BaTable& t = r.Table();
    ULONG done = 0, rec = 0;
    // The counters are compared with a fresh count over the entries, so an increment or decrement
    // lost between threads shows up.
    for (const BaOriEntry& e : t.OriEntry) done += e.OriBaStatus.Read() == ORI_BA_DONE;
    for (const BaRecEntry& e : t.RecEntry) rec += e.RecBaStatus == REC_BA_DONE;
    EXPECT_EQ(t.NumDoneOriginator, done);
    EXPECT_EQ(t.NumAsRecipient, rec);
    std::vector<int> oriNamed(MAX_BA_ORI_ENTRIES), recNamed(MAX_BA_REC_ENTRIES);
    for (ULONG w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w) {
        for (UCHAR tid = 0; tid < NUM_BA_TIDS; ++tid) {
            // A byte of 0 is skipped because it means no session, not entry 0.
            if (UCHAR i = r.Peer(w).BaOriIndex[tid]; i != 0) {
                EXPECT_EQ(t.OriEntry[i].Wcid, w);
                EXPECT_EQ(t.OriEntry[i].Tid, tid);
                // An originator byte may name an idle, pending or established entry. A recipient
                // byte must name an established one, as recipients have no earlier stage.
                EXPECT_NE(t.OriEntry[i].OriBaStatus.Read(), ORI_BA_NONE);
                ++oriNamed[i];
            }
            if (UCHAR i = r.Peer(w).BaRecIndex[tid]; i != 0) {
                EXPECT_EQ(t.RecEntry[i].Wcid, w);
                EXPECT_EQ(t.RecEntry[i].Tid, tid);
                EXPECT_EQ(t.RecEntry[i].RecBaStatus, REC_BA_DONE);
                ++recNamed[i];
            }
        }
    }
    // A count of 2 would mean that two peers or TIDs share an entry, as a take-over would cause if
    // it left the old byte in place.
    for (int n : oriNamed) EXPECT_LE(n, 1);
    for (int n : recNamed) EXPECT_LE(n, 1);
}

TEST(BaTableConcurrency, InsertsFreesAndTearDownsKeepTheInvariants) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 300;
    BaRig r;
    r.SetAutoBa(true);
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (int n = 0; n < THREADS; ++n) {
            // The thread number is captured by value because the loop variable changes while
            // earlier threads run. The rig is shared by reference and outlives the inner block
            // that owns the threads.
            threads.push_back(std::make_unique<qx::platform::HostThread>([&, n] {
                for (int i = 0; i < ROUNDS; ++i) {
                    // WCIDs stay within 2 to 13, and threads 0 and 2 meet on the same sessions:
                    // round 2 of thread 0 and round 0 of thread 2 both use WCID 4, TID 2. The four
                    // threads cover 48 pairs in all, more than the 31 originator and 7 recipient
                    // entries, so full tables are reached as well.
                    const USHORT wcid = static_cast<USHORT>(2 + (n * 7 + i) % 12);
                    const UCHAR tid = static_cast<UCHAR>((i + n) % 8);
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                    // Odd rounds insert pending sessions and even rounds idle ones, so pending
                    // inserts can take over entries that other threads have just filled.
                    BATableInsertEntry(r.pAd(), wcid, 0, 0, tid, 16, (i & 1) ? ORI_BA_PENDING : ORI_BA_AUTO_IDLE, 0);
                    BATableInsertEntry(r.pAd(), wcid, 0, 5, tid, 16, 0, 1);
                    // Both forms occur: round 0 allows re-arming, round 6 forbids it.
                    if (i % 3 == 0) BATableTearORIEntry(r.pAd(), tid, wcid, (i & 2) != 0, FALSE);
                    if (i % 5 == 0) {
                        // The reorder lock is taken first and the table lock inside it; taking
                        // them in the other order elsewhere could deadlock. The reorder lock stays
                        // held from reading the index to the end of the free, so no other thread
                        // can free the entry in between and let it be reused. The table lock
                        // covers only the read and is released before the call.
                        NdisAcquireSpinLock(&r.pAd()->Locks.BaReorderLock);
                        NdisAcquireSpinLock(&r.pAd()->Locks.BaTableLock);
                        const UCHAR index = r.Peer(wcid).BaRecIndex[tid];
                        NdisReleaseSpinLock(&r.pAd()->Locks.BaTableLock);
                        if (index != 0) BATableFreeRecEntry(r.pAd(), &r.Table().RecEntry[index]);
                        NdisReleaseSpinLock(&r.pAd()->Locks.BaReorderLock);
                    }
                    KeLowerIrql(old);
                    // Keep the queues from filling up.
                    if (n == 0 && i % 20 == 0) {
                        r.Commands();
                        r.Delbas();
                    }
                }
            }));
        }
    }
    // Runs after the block that owns the threads has ended, since the check reads the table
    // without taking any lock.
    CheckInvariants(r);
}

}  // namespace
