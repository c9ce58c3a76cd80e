/*
 * Keeps the peers in a fixed array indexed by WCID and threads the used entries into hash chains,
 * so that an address leads to its entry. Insert claims a slot under the table lock, links it and
 * posts the device programming; the command thread's later report sets WcidProgrammed, which the
 * ready check tests. Delete and reset first note what to remove, drop the lock for the block-ack
 * teardown, then take it again to empty the entries. An entry is free when both validity bytes are
 * zero, so zeroing its memory also frees it. The entry-work lock makes a delete wait for
 * passive-level work on an entry, and is taken before the table lock.
 */
#include "driver/peer/mac_table.h"

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table_hooks.h"

namespace {

constexpr USHORT HT_PROTECTION_BITS = 0x3;

bool SameAddress(const UCHAR* a, const UCHAR* b) { return NdisEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

// XOR of the six bytes, so reordered bytes share a bucket: 02:11:22:33:44:55 gives 0x13, bucket
// 19. The mask works as a modulo only while MAC_TABLE_HASH_SIZE is a power of two.
ULONG HashOf(const UCHAR* a) { return (a[0] ^ a[1] ^ a[2] ^ a[3] ^ a[4] ^ a[5]) & (MAC_TABLE_HASH_SIZE - 1); }

bool EntryFree(const MacTableEntry& e) { return e.ValidAsClient == 0 && e.ValidAsWdsLink == 0; }

// Both masks are MASK_NONE, so the record names only the WCID. A failed enqueue is traced and not
// retried; the caller carries on with the table change.
void PostTableUpdate(QXMPAdapter* pAd, ULONG wcid) {
    MacTableUpdateRecord record{};
    record.Wcid = wcid;
    record.SetMask = MASK_NONE;
    record.ClearMask = MASK_NONE;
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_MAC_TABLE_UPDATE, &record, sizeof(record)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: receive-address rewrite not queued", wcid);
}

// Unlinks `entry` from its bucket chain. The caller holds MacTableLock.
bool Unlink(QXMPAdapter* pAd, MacTableEntry* entry) {
    QX_ASSERT_HELD(&pAd->Locks.MacTableLock);
    // `link` points at the pointer that leads to the entry, either the bucket head or a
    // predecessor's Next, so the first entry of a chain needs no case of its own.
    MacTableEntry** link = &pAd->Ap.MacTab.Hash[HashOf(entry->Addr)];
    for (; *link != nullptr; link = &(*link)->Next) {
        if (*link == entry) {
            *link = entry->Next;
            entry->Next = nullptr;
            return true;
        }
    }
    // Not in the chain of its present address. Addr must still be intact when this is called,
    // since it selects the bucket.
    return false;
}

// Clears the two low bits and keeps the rest: 0x0007 becomes 0x0004.
void ClearHtProtection(QXMPAdapter* pAd) {
    pAd->Ap.HtOperationInfo.And(static_cast<USHORT>(~HT_PROTECTION_BITS));
}

void CancelRetryTimer(MacTableEntry& entry) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry.RetryTimer, &cancelled);
}

}  // namespace

void MacTableInitialize(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    // All zero is the valid empty state: null buckets, Size 0 and both validity bytes of every
    // entry clear.
    NdisZeroMemory(&pAd->Ap.MacTab, sizeof(pAd->Ap.MacTab));
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}

MacTableEntry* MacTableInsertEntry(QXMPAdapter* pAd, const UCHAR* address, BOOLEAN clean) {
    MacTable& table = pAd->Ap.MacTab;
    // Read without the lock, this is only an early exit; the search below, under the lock, decides
    // whether a slot is free.
    if (table.Size.Read() >= MAX_MAC_TABLE_ENTRIES || MacAddressIsZero(address)) return nullptr;
    const ULONG first = QXMPAccessPointLike(pAd) ? MAC_TABLE_AP_FIRST_WCID : STATION_AP_WCID;

    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (ULONG i = first; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = table.Content[i];
        if (!EntryFree(entry)) continue;
        // Without `clean`, fields not assigned below keep what the slot last held.
        if (clean) NdisZeroMemory(&entry, sizeof(entry));
        entry.RateAdapt = {};   // a reused slot must not carry the last peer's rate switching
        entry.ValidAsClient = 1;
        entry.ValidAsWdsLink = 0;
        entry.IsP2pClient = 0;
        entry.Adapter = pAd;
        entry.MicFailure = 0;
        entry.RsnIeLen = 0;
        NdisZeroMemory(entry.ReplayCounter, sizeof(entry.ReplayCounter));
        entry.AuthMode = pAd->Security.Cfg.AuthMode;
        entry.WepStatus = pAd->Security.Cfg.EncryptionStatus.Read();
        // The entry itself is the timer's context, so the timer is set up again for each new
        // occupant, after any zeroing of the slot.
        QXMPInitTimer(pAd, &entry.RetryTimer, MAC_TABLE_HOOKS.EntryRetryTimer, 0, &entry);
        // Relies on the numeric order of the AUTH_MODE values: modes from AUTH_MODE_WPA upwards
        // start the authenticator's state machine, lower ones have none.
        entry.WpaState = entry.AuthMode >= AUTH_MODE_WPA ? APWPA_STATE_INIT : APWPA_STATE_NONE;
        entry.KeyHandshakeDone = 0;
        entry.PrivacyFilter = 0;
        entry.PairwiseKey.KeyLen = 0;
        entry.PairwiseKey.CipherAlg = CIPHER_NONE;
        entry.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        NdisMoveMemory(entry.Addr, address, MAC_ADDR_LEN);
        entry.Sst = SST_NOT_AUTH;
        entry.ApAuthState = 0;
        entry.Aid = static_cast<USHORT>(i);
        entry.CapabilityInfo = 0;
        entry.PsMode.Write(PWR_ACTIVE);
        entry.MaxSupportedRate = 3;
        entry.CurrTxRate = 3;
        entry.PsQIdleCount = 0;
        entry.NoDataIdleCount = 0;
        InitPacketQueue(&entry.PsQueue);
        for (PacketQueue& q : entry.UapsdQueue) InitPacketQueue(&q);
        entry.ServicePeriodRunning = 0;
        entry.ServicePeriodFrames = 0;
        entry.MaxSP = 0;
        entry.UapsdSlot = UAPSD_NO_SLOT;
        // Cleared before the command is posted and with the lock held. MacTableWcidProgrammed
        // takes the same lock, so its 1 cannot be overwritten by this 0 even if the command thread
        // runs at once.
        entry.WcidProgrammed.Write(0);   // until the command posted below has run
        table.Size.Write(static_cast<UCHAR>(table.Size.Read() + 1));

        if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 &&
            QXUSBEnqueueInternalCmd(pAd, INTCMD_TX_CHAIN_ADDRESS, address, MAC_ADDR_LEN) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: transmit-chain address not queued", i);
        if (QXUSBEnqueueInternalCmd(pAd, INTCMD_WCID_ATTRIBUTE, &entry, sizeof(entry)) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: attribute programming not queued", i);

        // Next is cleared first because a reused slot may hold an old link; the entry then goes to
        // the tail of its chain.
        entry.Next = nullptr;
        MacTableEntry** link = &table.Hash[HashOf(address)];
        while (*link != nullptr) link = &(*link)->Next;
        *link = &entry;
        NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
        return &entry;
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MAC table: no free entry from %u", first);
    return nullptr;
}

BOOLEAN MacTableBeginEntryWork(QXMPAdapter* pAd, ULONG wcid) {
    // The wait may block, so it comes before the spin lock, in the same order as in
    // MacTableDeleteEntry. `wcid` indexes the array directly and must be below
    // MAX_MAC_TABLE_ENTRIES.
    KeWaitForSingleObject(&pAd->Ap.EntryWorkLock, Executive, KernelMode, FALSE, nullptr);
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    const bool valid = pAd->Ap.MacTab.Content[wcid].ValidAsClient != 0;
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    if (!valid) MacTableEndEntryWork(pAd);
    return valid ? TRUE : FALSE;
}

void MacTableEndEntryWork(QXMPAdapter* pAd) { KeSetEvent(&pAd->Ap.EntryWorkLock, IO_NO_INCREMENT, FALSE); }

MacTableEntry* MacTableLookup(QXMPAdapter* pAd, const UCHAR* address) {
    MacTableEntry* found = nullptr;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (MacTableEntry* e = pAd->Ap.MacTab.Hash[HashOf(address)]; e != nullptr; e = e->Next) {
        if (EntryFree(*e)) break;
        if (SameAddress(e->Addr, address)) {
            found = e;
            break;
        }
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    // The lock is already released, so the pointer does not keep the entry in place against a
    // later delete.
    return found;
}

BOOLEAN MacTablePeerReady(QXMPAdapter* pAd, const UCHAR* address) {
    const MacTableEntry* entry = MacTableLookup(pAd, address);
    return entry != nullptr && entry->WcidProgrammed.Read() != 0 ? TRUE : FALSE;
}

void MacTableWcidProgrammed(QXMPAdapter* pAd, USHORT wcid, const UCHAR* address) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    MacTableEntry& entry = pAd->Ap.MacTab.Content[wcid];
    // The slot may have changed hands while the command was queued. If WCID 3 went from peer A to
    // peer B meanwhile, A's late report fails the address comparison and B stays unprogrammed
    // until its own command has run.
    if (!EntryFree(entry) && SameAddress(entry.Addr, address)) entry.WcidProgrammed.Write(1);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}

// `wcid` is only range-checked; the address alone selects the entry. An address that is not in the
// table still gives TRUE.
BOOLEAN MacTableDeleteEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* address) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES || MacAddressIsZero(address)) return FALSE;
    MacTable& table = pAd->Ap.MacTab;

    MacTableEntry* entry = nullptr;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (MacTableEntry* e = table.Hash[HashOf(address)]; e != nullptr; e = e->Next) {
        if (SameAddress(e->Addr, address)) {
            entry = e;
            break;
        }
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);

    if (entry != nullptr) {
        // The entry's own WCID, wherever it lies in its chain: the hardware entry to clear
        // is the one the peer was programmed into.
        const UCHAR aid = static_cast<UCHAR>(entry - table.Content);
        MAC_TABLE_HOOKS.TearBlockAck(pAd, aid);
        PostTableUpdate(pAd, aid);

        KeWaitForSingleObject(&pAd->Ap.EntryWorkLock, Executive, KernelMode, FALSE, nullptr);
        NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
        // The lock was released since the search, so another thread may have removed or reassigned
        // the slot. Each test must pass before anything is freed, which also keeps Size from being
        // lowered twice for one peer.
        if (!EntryFree(*entry) && SameAddress(entry->Addr, address) && Unlink(pAd, entry)) {
            // Queued frames are freed and the timer cancelled before the zeroing, which would wipe
            // the queue heads and the timer they are reached through.
            MAC_TABLE_HOOKS.FreeFrames(pAd, &entry->PsQueue);
            MAC_TABLE_HOOKS.FlushUapsd(pAd, entry, FALSE);
            CancelRetryTimer(*entry);
            NdisZeroMemory(entry, sizeof(*entry));
            if (IS_E1XX_CHIP(pAd)) {
                // The zeroing left 0 here, which differs from VHT_OP_MODE_NONE (0xFF), the value
                // that means no mode is recorded.
                entry->VhtOpMode[0] = VHT_OP_MODE_NONE;
                entry->VhtOpMode[1] = VHT_OP_MODE_NONE;
            }
            if (table.Size.Read() == 0)
                QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "MAC table size already 0 at delete");
            else
                table.Size.Write(static_cast<UCHAR>(table.Size.Read() - 1));
        }
        NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
        MacTableEndEntryWork(pAd);
    }
    // With the last peer gone, nobody is left to require HT protection.
    if (table.Size.Read() == 0) ClearHtProtection(pAd);
    return TRUE;
}

void MacTableCancelClientRetryTimers(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (ULONG i = STATION_AP_WCID; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = pAd->Ap.MacTab.Content[i];
        // The entries stay valid and linked; only their timers stop.
        if (entry.ValidAsClient != 1) continue;
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&entry.RetryTimer, &cancelled);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}

void MacTableReset(QXMPAdapter* pAd) {
    MacTable& table = pAd->Ap.MacTab;
    const bool apLike = QXMPAccessPointLike(pAd);
    const ULONG first = apLike ? MAC_TABLE_AP_FIRST_WCID : STATION_AP_WCID;

    // The block-ack teardown takes the BA table's lock and posts work, and the disassociations
    // wait between frames: neither may run under the table's spin lock. The peers are noted
    // under it, their sessions torn down while the entries still hold them, the table emptied
    // under it, and the stations told afterwards.
    struct Leaving {
        UCHAR Wcid;
        bool Associated;
        UCHAR Addr[MAC_ADDR_LEN];
    };
    // One element per table entry, so `count` cannot run past the end. At 8 bytes each the array
    // takes 256 bytes of stack.
    Leaving leaving[MAX_MAC_TABLE_ENTRIES];
    ULONG count = 0;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (ULONG i = first; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        const MacTableEntry& entry = table.Content[i];
        if (entry.ValidAsClient != 1) continue;
        Leaving& l = leaving[count++];
        l.Wcid = static_cast<UCHAR>(i);
        // Noted now because Sst and the address are wiped before the disassociations are sent.
        l.Associated = entry.Sst == SST_ASSOC;
        NdisMoveMemory(l.Addr, entry.Addr, MAC_ADDR_LEN);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    for (ULONG n = 0; n < count; ++n) MAC_TABLE_HOOKS.TearBlockAck(pAd, leaving[n].Wcid);

    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    // The held frames must be released before the table is zeroed, or the queue heads that lead to
    // them would be lost.
    MAC_TABLE_HOOKS.FreeFrames(pAd, &table.McastPsQueue);

    MAC_TABLE_HOOKS.FreeHeldFrames(pAd);

    for (ULONG i = first; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = table.Content[i];
        if (entry.ValidAsClient != 1) continue;
        CancelRetryTimer(entry);
        if (apLike) {
            MAC_TABLE_HOOKS.FreeFrames(pAd, &entry.PsQueue);
            MAC_TABLE_HOOKS.FlushUapsd(pAd, &entry, TRUE);
        }
        entry.ValidAsClient = 0;
        entry.IsP2pClient = 0;
        entry.P2pClientState = 0;
        NdisZeroMemory(entry.Addr, MAC_ADDR_LEN);
        // Posting with the table lock held is allowed, as the internal command queue's lock comes
        // after it in the lock order.
        PostTableUpdate(pAd, i);
    }
    // Every entry unlinked and free, the queues empty, the counts cleared.
    NdisZeroMemory(&table, sizeof(table));
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    ClearHtProtection(pAd);

    // Works from the noted copies alone, since the table is already empty. Peers that had not
    // reached SST_ASSOC get no frame.
    for (ULONG n = 0; n < count; ++n)
        if (leaving[n].Associated) MAC_TABLE_HOOKS.SendStopDisassoc(pAd, leaving[n].Wcid, leaving[n].Addr);
}
