/*
 * Keeps block-ack sessions in two arrays, one per direction, and ties each to its peer through a
 * per-TID index byte in which 0 means no session, so entry 0 is never handed out. Apart from
 * BATableInit, the exported functions take BaTableLock and leave the shared work to helpers that
 * expect it held. Effects outside the table are queued: receive bits go to the command queue,
 * DELBA requests to the MLME queue. An originator session is therefore freed on the spot, while
 * tearing down a recipient session only posts the free that BATableFreeRecEntry later carries out.
 */
#include "driver/data/ba/ba_table.h"

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/ba/ba_reorder.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

namespace {

// The TIDs take consecutive bits from bit 16 upwards, so TID 5 is 0x10000 << 5 = 0x200000.
constexpr ULONG RX_BA_BIT_BASE = 0x10000;   // receive block-ack bit of TID 0 in the WCID's entry

// The configuration is read afresh on each call, so a changed policy affects the next insert or
// re-arm, not the sessions already in the table.
ULONG BaPolicyOf(const QXMPAdapter* pAd) {
    return (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT;
}

MacTableEntry& PeerOf(QXMPAdapter* pAd, ULONG wcid) { return pAd->Ap.MacTab.Content[wcid]; }

// tid must be below 16, or the bit is lost in the narrowing; TID 3 gives 0x0008. Callers that
// clear a bit cast again, because ~ widens the value to int.
USHORT TidBit(ULONG tid) { return static_cast<USHORT>(1u << tid); }

void PostRxBaBit(QXMPAdapter* pAd, ULONG wcid, ULONG setMask, ULONG clearMask) {
    MacTableUpdateRecord update{};
    update.Wcid = wcid;
    update.SetMask = setMask;
    update.ClearMask = clearMask;
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_MAC_TABLE_UPDATE, &update, sizeof(update)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "block-ack bit of WCID %u not posted", wcid);
}

// The MLME thread is woken only when the queue accepted the request.
void PostDelba(QXMPAdapter* pAd, const BaDelbaRequest& request) {
    if (MlmeEnqueue(pAd, MACHINE_ACTION, ACTION_MSG_MLME_DELBA_REQ, sizeof(request), &request))
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

// Claims a free recipient entry and a reorder store, and fills the session. Caller holds
// BaTableLock.
void InsertRecipient(QXMPAdapter* pAd, ULONG wcid, USHORT timeOut, USHORT startSeq, UCHAR tid, UCHAR bufSize) {
    QX_ASSERT_HELD(&pAd->Locks.BaTableLock);
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    MacTableEntry& peer = PeerOf(pAd, wcid);
    // A set index byte means the pair already has a session; refusing here leaves that session and
    // its held frames as they are.
    if (t.NumAsRecipient > MAX_BA_REC_ENTRIES - 1 || peer.BaRecIndex[tid] != 0) return;
    ULONG index = 1;
    while (index < MAX_BA_REC_ENTRIES && t.RecEntry[index].RecBaStatus != REC_BA_NONE) ++index;
    if (index == MAX_BA_REC_ENTRIES) return;
    // The store is found before anything is written, so running out of stores leaves the peer, the
    // count and the entry unchanged.
    ULONG store = 0;
    while (store < BA_REORDER_STORES && pAd->Mlme.BaReorder[store].InUse != 0) ++store;
    if (store == BA_REORDER_STORES) return;

    BaRecEntry& e = t.RecEntry[index];
    peer.BaRecIndex[tid] = static_cast<UCHAR>(index);
    ++t.NumAsRecipient;
    pAd->Mlme.BaReorder[store].InUse = 1;
    // Store and entry name each other: SessionIndex leads back to the entry, ReorderBufIndex below
    // leads to the store.
    pAd->Mlme.BaReorder[store].SessionIndex = index;
    peer.RxBaBitmap.Or(TidBit(tid));   // read by the receive path
    PostRxBaBit(pAd, wcid, RX_BA_BIT_BASE << tid, MASK_NONE);

    // The state turns REC_BA_DONE before BaTableLock is released, so no other insert can
    // take the same entry.
    NdisAcquireSpinLock(&e.SessionLock);
    // Frames a previous owner left beyond its window are not this session's.
    BAClearReorderStore(&pAd->Mlme.BaReorder[store]);
    e.ReorderBufIndex = static_cast<UCHAR>(store);
    e.Wcid = static_cast<UCHAR>(wcid);
    e.BaWinSize = bufSize;
    e.HeadSlot = 0;
    e.HeldCount = 0;
    e.Adapter = pAd;
    e.Tid = tid;
    e.TimeOutValue = timeOut;
    e.RecBaStatus = REC_BA_DONE;
    // startSeq counts as already delivered: with 99, the first frame expected is 100.
    e.LastIndSeq = startSeq;
    e.CheckedRxSeq = startSeq;
    NdisReleaseSpinLock(&e.SessionLock);
}

// An idle automatic entry taken over for another (peer, TID) no longer belongs to its old
// owner: clear the owner's index byte and waiting bit so neither names the entry.
void ForgetPreviousOwner(QXMPAdapter* pAd, ULONG index) {
    const BaOriEntry& e = pAd->Mlme.Cfg.BaTab.OriEntry[index];
    if (e.Wcid >= MAX_MAC_TABLE_ENTRIES || e.Tid >= NUM_BA_TIDS) return;
    MacTableEntry& owner = PeerOf(pAd, e.Wcid);
    // The old owner's byte may have moved on to a different entry; its newer session must then
    // stay.
    if (owner.BaOriIndex[e.Tid] != index) return;
    owner.BaOriIndex[e.Tid] = 0;
    owner.TxAutoBaBitmap &= static_cast<USHORT>(~TidBit(e.Tid));
}

// Caller holds BaTableLock. Returns the entry index taken, 0 for none.
ULONG InsertOriginator(QXMPAdapter* pAd, ULONG wcid, UCHAR tid, UCHAR bufSize, UCHAR oriState) {
    QX_ASSERT_HELD(&pAd->Locks.BaTableLock);
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    MacTableEntry& peer = PeerOf(pAd, wcid);
    // NumDoneOriginator is not raised here, because a pending or idle entry is not an established
    // session. The search below is what finds out whether an entry can be had.
    if (t.NumDoneOriginator > MAX_BA_ORI_ENTRIES - 1 || peer.BaOriIndex[tid] != 0) return 0;
    ULONG index = 1;
    for (; index < MAX_BA_ORI_ENTRIES; ++index) {
        const ULONG state = t.OriEntry[index].OriBaStatus.Read();
        // The first match in index order wins, so a pending insert takes an idle automatic entry
        // at 3 even when 5 is free. An automatic insert takes only free entries, so automatic
        // sessions cannot displace one another.
        if (state == ORI_BA_NONE || (state == ORI_BA_AUTO_IDLE && oriState == ORI_BA_PENDING)) break;
    }
    if (index == MAX_BA_ORI_ENTRIES) return 0;
    BaOriEntry& e = t.OriEntry[index];
    // This must come before Wcid and Tid are overwritten, since they are what identifies the old
    // owner.
    if (e.OriBaStatus.Read() == ORI_BA_AUTO_IDLE) ForgetPreviousOwner(pAd, index);
    peer.BaOriIndex[tid] = static_cast<UCHAR>(index);
    e.OriBaStatus.Write(oriState);
    e.Wcid = static_cast<UCHAR>(wcid);
    e.Tid = tid;
    e.BaWinSize = bufSize;
    e.Adapter = pAd;
    e.Token = 0;
    return index;
}

// Caller holds BaTableLock.
void FreeOriginator(QXMPAdapter* pAd, BaOriEntry* e) {
    QX_ASSERT_HELD(&pAd->Locks.BaTableLock);
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    // The status has to be examined before it is reset below, as only established sessions were
    // counted.
    if (e->OriBaStatus.Read() == ORI_BA_DONE && t.NumDoneOriginator > 0) --t.NumDoneOriginator;
    // The index comes from pointer arithmetic, so e must point into OriEntry.
    const ULONG index = static_cast<ULONG>(e - t.OriEntry);
    // The peer's bits and index byte are cleared only while they still name this entry.
    if (e->Wcid < MAX_MAC_TABLE_ENTRIES && e->Tid < NUM_BA_TIDS) {
        MacTableEntry& peer = PeerOf(pAd, e->Wcid);
        if (peer.BaOriIndex[e->Tid] == index || peer.BaOriIndex[e->Tid] == 0) {
            peer.TxBaBitmap &= static_cast<USHORT>(~TidBit(e->Tid));
            peer.TxAutoBaBitmap &= static_cast<USHORT>(~TidBit(e->Tid));
            peer.BaOriIndex[e->Tid] = 0;
        }
    }
    e->OriBaStatus.Write(ORI_BA_NONE);
    e->Token = 1;
}

// An automatic session waiting for traffic; its waiting bit is set only when an entry was
// taken. Caller holds BaTableLock.
bool ArmAutoOriginator(QXMPAdapter* pAd, ULONG wcid, UCHAR tid) {
    QX_ASSERT_HELD(&pAd->Locks.BaTableLock);
    MacTableEntry& peer = PeerOf(pAd, wcid);
    if (InsertOriginator(pAd, wcid, tid, peer.BaBufSize, ORI_BA_AUTO_IDLE) == 0) return false;
    peer.TxAutoBaBitmap |= TidBit(tid);
    return true;
}

// wcid selects the sequence counter and sessionWcid the address, which stays all zero when
// sessionWcid is out of range. wcid itself is not checked here; callers have done that.
BaDelbaRequest DelbaFor(QXMPAdapter* pAd, UCHAR wcid, UCHAR sessionWcid, UCHAR tid, UCHAR initiator) {
    BaDelbaRequest r{};
    r.Wcid = wcid;
    if (sessionWcid < MAX_MAC_TABLE_ENTRIES) NdisMoveMemory(r.Addr, PeerOf(pAd, sessionWcid).Addr, sizeof(r.Addr));
    r.Tid = tid;
    r.Initiator = initiator;
    r.StartSeq = PeerOf(pAd, wcid).TxSeq[tid].Read();
    return r;
}

}  // namespace

// Only the status decides whether an entry is free, so the other fields may keep old values until
// an insert overwrites them. The peers' index bytes are not reset here, and one left non-zero
// makes later inserts for that TID refuse.
void BATableInit(BaTable* table) {
    table->NumAsRecipient = 0;
    table->NumDoneOriginator = 0;
    for (BaRecEntry& e : table->RecEntry) e.RecBaStatus = REC_BA_NONE;
    for (BaOriEntry& e : table->OriEntry) e.OriBaStatus.Write(ORI_BA_NONE);
}

void BATableInsertEntry(QXMPAdapter* pAd, USHORT wcid, USHORT timeOut, USHORT startSeq, UCHAR tid, UCHAR bufSize,
                        UCHAR oriState, UCHAR recipient) {
    // The range tests protect the MAC table and the per-TID arrays, and they also ensure that wcid
    // fits the UCHAR it is stored in.
    if (wcid >= MAX_MAC_TABLE_ENTRIES || tid >= NUM_BA_TIDS || BaPolicyOf(pAd) == 2) return;
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    if (recipient)
        InsertRecipient(pAd, wcid, timeOut, startSeq, tid, bufSize);
    else
        InsertOriginator(pAd, wcid, tid, bufSize, oriState);
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
}

void BATableFreeOriEntry(QXMPAdapter* pAd, BaOriEntry* entry) {
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    FreeOriginator(pAd, entry);
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
}

BOOLEAN BATableFreeOriSession(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES || tid >= NUM_BA_TIDS) return FALSE;
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    const ULONG index = PeerOf(pAd, wcid).BaOriIndex[tid];
    BaOriEntry& e = pAd->Mlme.Cfg.BaTab.OriEntry[index];
    // With index 0 the reference above names entry 0, which exists but belongs to nobody, so the
    // index test must be part of the ownership test.
    const bool owned = index != 0 && e.Tid == tid && e.Wcid == wcid;
    if (owned) FreeOriginator(pAd, &e);
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
    return owned ? TRUE : FALSE;
}

void BATableDropUnestablishedOri(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    // The lock is held over the whole scan, hence FreeOriginator; BATableFreeOriEntry would try to
    // take the same spin lock again.
    for (BaOriEntry& e : pAd->Mlme.Cfg.BaTab.OriEntry)
        if (e.OriBaStatus.Read() != ORI_BA_DONE && e.OriBaStatus.Read() != ORI_BA_NONE) FreeOriginator(pAd, &e);
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
}

BOOLEAN BATableArmAutoOriEntry(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES || tid >= NUM_BA_TIDS || BaPolicyOf(pAd) == BA_POLICY_REFUSE) return FALSE;
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    const bool armed = ArmAutoOriginator(pAd, wcid, tid);
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
    return armed ? TRUE : FALSE;
}

void BATableFreeRecEntry(QXMPAdapter* pAd, BaRecEntry* entry) {
    QX_ASSERT_HELD(&pAd->Locks.BaReorderLock);
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    // An entry already free must not be processed again: the count would drop a second time, and
    // ReorderBufIndex, reset to 0 by the first free, would release store 0 whoever holds it.
    if (entry->RecBaStatus != REC_BA_DONE) {
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
        return;
    }
    NdisAcquireSpinLock(&entry->SessionLock);
    entry->RecBaStatus = REC_BA_NONE;
    BaReorderStore& store = pAd->Mlme.BaReorder[entry->ReorderBufIndex % BA_REORDER_STORES];
    ULONG pos = entry->HeadSlot % BA_REORDER_SLOTS;
    // Capping the window at the ring size means the walk from HeadSlot visits no slot twice.
    const ULONG window = entry->BaWinSize < BA_REORDER_SLOTS ? entry->BaWinSize : BA_REORDER_SLOTS;
    for (ULONG i = 0; i < window; ++i) {
        if (store.Slot[pos].InUse) {
            BAReleaseReorderSlot(pAd, &store.Slot[pos]);
            if (entry->HeldCount > 0) --entry->HeldCount;
        }
        pos = (pos + 1) % BA_REORDER_SLOTS;
    }
    store.InUse = 0;
    entry->ReorderBufIndex = 0;
    entry->LastIndSeq = BA_SEQ_NONE;
    entry->CheckedRxSeq = BA_SEQ_NONE;
    entry->BaWinSize = 0;
    const ULONG index = static_cast<ULONG>(entry - t.RecEntry);
    // Wcid and Tid are copied because they are still needed after SessionLock is released.
    const UCHAR wcid = entry->Wcid;
    const UCHAR tid = entry->Tid;
    if (wcid < MAX_MAC_TABLE_ENTRIES && tid < NUM_BA_TIDS) {
        MacTableEntry& peer = PeerOf(pAd, wcid);
        if (peer.BaRecIndex[tid] == index) {
            peer.RxBaBitmap.And(static_cast<USHORT>(~TidBit(tid)));
            peer.BaRecIndex[tid] = 0;
        }
    }
    if (t.NumAsRecipient > 0) --t.NumAsRecipient;
    NdisReleaseSpinLock(&entry->SessionLock);
    // Posting before BaTableLock is released, as the insert does too, queues set and clear
    // requests for a TID in the order the table changed.
    PostRxBaBit(pAd, wcid, MASK_NONE, RX_BA_BIT_BASE << tid);
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
}

void BATableTearRECEntry(QXMPAdapter* pAd, UCHAR tid, UCHAR wcid, BOOLEAN all) {
    // With all set, tid is ignored and may hold any value.
    if (wcid >= MAX_MAC_TABLE_ENTRIES || (!all && tid >= NUM_BA_TIDS)) return;
    const UCHAR first = all ? 0 : tid;
    const UCHAR last = all ? NUM_BA_TIDS - 1 : tid;
    for (UCHAR t = first; t <= last; ++t) {
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        const ULONG index = PeerOf(pAd, wcid).BaRecIndex[t];
        const BaRecEntry& e = pAd->Mlme.Cfg.BaTab.RecEntry[index];
        const bool done = e.RecBaStatus == REC_BA_DONE;
        const bool ownsTid = index != 0 && e.Tid == t;
        // The request is built under the lock, while the entry cannot change, and posted after the
        // release.
        const BaDelbaRequest request = DelbaFor(pAd, wcid, e.Wcid, t, 0);
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);

        // A named TID gets its DELBA even when no session is established; with all set, only
        // established sessions send one, so idle TIDs cause no traffic.
        if (!all || done) PostDelba(pAd, request);
        // The command thread frees the entry under BaReorderLock; until then it still reorders.
        if (ownsTid && QXUSBEnqueueInternalCmd(pAd, INTCMD_BA_REC_FREE, &index, sizeof(index)) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "recipient session %u: free not posted", index);
    }
}

void BATableTearORIEntry(QXMPAdapter* pAd, UCHAR tid, UCHAR wcid, BOOLEAN noReArm, BOOLEAN all) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES || (!all && tid >= NUM_BA_TIDS)) return;
    const bool reArm = (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_AUTO_BA) != 0 && !noReArm && BaPolicyOf(pAd) != 2;
    const UCHAR first = all ? 0 : tid;
    const UCHAR last = all ? NUM_BA_TIDS - 1 : tid;
    for (UCHAR t = first; t <= last; ++t) {
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        MacTableEntry& peer = PeerOf(pAd, wcid);
        const ULONG index = peer.BaOriIndex[t];
        BaOriEntry& e = pAd->Mlme.Cfg.BaTab.OriEntry[index];
        // done and the request are captured first, because FreeOriginator resets the status to
        // ORI_BA_NONE.
        const bool done = e.OriBaStatus.Read() == ORI_BA_DONE;
        const BaDelbaRequest request = DelbaFor(pAd, wcid, e.Wcid, t, 1);
        // An index byte left naming an entry another peer or TID has since taken is only
        // forgotten: that session is not this peer's to end.
        if (index != 0 && e.Tid == t && e.Wcid == wcid)
            FreeOriginator(pAd, &e);
        else
            peer.BaOriIndex[t] = 0;
        // Re-arming has to follow the clearing of the index byte, since InsertOriginator refuses
        // while it is non-zero. Both happen under one hold of the lock, so no other insert can
        // claim the TID in between.
        if (reArm) ArmAutoOriginator(pAd, wcid, t);
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);

        if (!all || done) PostDelba(pAd, request);
    }
}
