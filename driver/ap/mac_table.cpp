/*
 * Keeps the table of peers: a fixed array of entries whose index is the WCID, plus hash chains
 * that find an entry by address. MacTableInsertEntry claims a free slot, sets its starting state
 * and links it; MacTableDeleteEntry takes one peer out, and MacTableReset empties the whole table.
 * MacTableMaintenance is the periodic pass that ages entries and queues and derives chip settings
 * from the stations present. MacTableLock guards the chains and the entry count. EntryWorkLock is
 * taken before it and holds off a deletion while longer work uses an entry.
 */
#include "driver/ap/mac_table.h"

#include "driver/data/noa_drain.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/cmd/cmd_args.h"
#include "driver/cmd/cmd_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_memory.h"
#include "driver/core/qxmp_timer.h"
#include "driver/mlme/frame_build.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/pending/ap.h"
#include "driver/data/mgmt_ring.h"
#include "driver/pending/ext.h"
#include "driver/mlme/ba_table.h"
#include "driver/pending/newgen.h"
#include "driver/pending/p2p.h"
#include "driver/rate/protection.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT REASON_AP_STOPPING = 4;
constexpr ULONG DISASSOC_WAIT_US = 5000;
constexpr ULONG UNASSOCIATED_IDLE_LIMIT = 5;        // passes without traffic before an unassociated entry goes
constexpr ULONG PS_QUEUE_IDLE_LIMIT = 2;            // a dozing station's queue goes at the 3rd pass
constexpr ULONG MCAST_PS_QUEUE_IDLE_LIMIT = 1;      // the group queue goes at the 2nd pass
constexpr UCHAR P2P_USER_COMMAND_LIMIT = 32;        // user commands at or above it hold the power-save queues
constexpr USHORT HT_PROTECTION_BITS = 0x3;
constexpr ULONG MAX_LEN_CFG_NEWER = 0x3E0FFF;       // E1B3, E1D9 and the E1F6 class
constexpr ULONG MAX_LEN_CFG_OTHER = 0x0E0FFF;
constexpr ULONG MAX_LEN_CFG_FACTOR_SHIFT = 12;
constexpr UCHAR HT_AMPDU_FACTOR_MASK = 0x3;
constexpr ULONG THREE_TX_PATHS = 3;
// Transmit block-ack window limits by chip.
constexpr UCHAR BA_WINDOW_C8F1_THREE_STREAMS = 31;
constexpr UCHAR BA_WINDOW_E1F6_CLASS = 48;
constexpr UCHAR BA_WINDOW_JX4X = 30;
constexpr UCHAR BA_WINDOW_C3D1 = 7;
constexpr UCHAR BA_WINDOW_OTHER = 14;

constexpr ULONG NSS_THREE_STREAMS = 2;

bool IsJx4x(const QXMPAdapter* pAd) { return CHIP_ID_OF(pAd) == CHIP_ID_E1B3 || CHIP_ID_OF(pAd) == CHIP_ID_E1D9; }

// The all-zero address is what a wiped slot holds, so insert and delete refuse it as a peer.
bool ZeroAddress(const UCHAR* a) { return QXMPAllZero(a, MAC_ADDR_LEN); }

bool SameAddress(const UCHAR* a, const UCHAR* b) { return NdisEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

// XORs the six bytes and keeps the low bits, which reaches every bucket only if
// MAC_TABLE_HASH_SIZE is a power of two. Addresses with the same bytes in another order share a
// chain.
ULONG HashOf(const UCHAR* a) { return (a[0] ^ a[1] ^ a[2] ^ a[3] ^ a[4] ^ a[5]) & (MAC_TABLE_HASH_SIZE - 1); }

// A slot is taken while either flag is set, so an insert does not reuse the slot of a WDS link.
bool EntryFree(const MacTableEntry& e) { return e.ValidAsClient == 0 && e.ValidAsWdsLink == 0; }

void PostTableUpdate(QXMPAdapter* pAd, ULONG wcid) {
    MacTableUpdateRecord record{};
    record.Wcid = wcid;
    record.SetMask = MASK_NONE;
    record.ClearMask = MASK_NONE;
    // A full command queue is only traced; the callers carry on with the removal.
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_MAC_TABLE_UPDATE, &record, sizeof(record)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: receive-address rewrite not queued", wcid);
}

// Unlinks `entry` from its bucket chain. The caller holds MacTableLock.
bool Unlink(QXMPAdapter* pAd, MacTableEntry* entry) {
    QX_ASSERT_HELD(&pAd->Locks.MacTableLock);
    // Walks the links rather than the entries, so the head of the bucket and a middle entry are
    // removed the same way. The bucket comes from entry->Addr, so the address must still be intact
    // here.
    MacTableEntry** link = &pAd->Ap.MacTab.Hash[HashOf(entry->Addr)];
    for (; *link != nullptr; link = &(*link)->Next) {
        if (*link == entry) {
            *link = entry->Next;
            entry->Next = nullptr;
            return true;
        }
    }
    return false;
}

void ClearTimSlot(QXMPAdapter* pAd, USHORT aid) {
    // Two 32-bit words hold the bits: AID 37 is bit 5 of word 1. The modulo keeps the word index
    // at 0 or 1 for larger AIDs.
    pAd->Ap.Cfg.TimBitmap[aid / 32 % 2] &= ~(1u << (aid % 32));
}

void ClearHtProtection(QXMPAdapter* pAd) {
    AndShared(pAd->Ap.HtOperationInfo, static_cast<USHORT>(~HT_PROTECTION_BITS));
}

void CancelRetryTimer(MacTableEntry& entry) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry.RetryTimer, &cancelled);
}

// Flushes the entry's U-APSD queues when it holds a slot. The caller holds MacTableLock.
void FlushUapsd(QXMPAdapter* pAd, MacTableEntry& entry, BOOLEAN allSlots) {
    // Only slots 0 and 1 exist, so a larger value means that the entry holds none.
    if (entry.UapsdSlot > 1 || (entry.ClientFlags & CLIENT_FLAG_UAPSD) == 0) return;
    // UapsdLock nests inside MacTableLock; taking them in the other order elsewhere could
    // deadlock.
    NdisAcquireSpinLock(&pAd->Locks.UapsdLock);
    UAPSDFlushQueues(pAd, &entry, allSlots);
    // Gives the slot back: with both slots in use (0x3), freeing slot 1 leaves 0x1.
    pAd->Ext.UapsdSlotOccupancy = static_cast<UCHAR>(pAd->Ext.UapsdSlotOccupancy & ~(1u << entry.UapsdSlot));
    NdisReleaseSpinLock(&pAd->Locks.UapsdLock);
}

// Disassociation (reason 4) for a station of a table being emptied. Without a free MLME
// buffer the frame is not sent; the station goes all the same.
void SendStopDisassoc(QXMPAdapter* pAd, const MacTableEntry& entry) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: no MLME buffer, disassociation not sent", entry.Aid);
        return;
    }
    UCHAR header[HDR_LEN_3ADDR];
    MgtMacHeaderInit(pAd, header, SUBTYPE_DISASSOC, 0, entry.Addr, pAd->Sta.Bssid);
    UCHAR reason[2];
    PutLe16(reason, REASON_AP_STOPPING);
    ULONG length = 0;
    MakeOutgoingFrame(frame, &length, {{HDR_LEN_3ADDR, header}, {sizeof(reason), reason}});
    MiniportMMRequest(pAd, frame, length);
    QXMPusecDelay(DISASSOC_WAIT_US);
}

// Picks the limit from the chip; the order of the tests matters. A C8F1 gets the three-stream
// window only with three transmit paths, three streams at every station and the largest A-MPDU
// factor, and otherwise falls through to the later tests.
UCHAR TxBaWindowLimit(const QXMPAdapter* pAd, bool allThreeStreams, UCHAR minAmpduFactor) {
    const ULONG txPaths = (pAd->Chip.EepromSettings.AntennaWord & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 && txPaths == THREE_TX_PATHS && allThreeStreams && minAmpduFactor == 3)
        return BA_WINDOW_C8F1_THREE_STREAMS;
    if (IS_E1F6_CLASS_CHIP(pAd)) return BA_WINDOW_E1F6_CLASS;
    if (IsJx4x(pAd)) return BA_WINDOW_JX4X;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C3D1) return BA_WINDOW_C3D1;
    return BA_WINDOW_OTHER;
}

}  // namespace

// Wipes the table without cancelling timers or freeing queued packets, so it must run only while
// no entry has an armed timer or a queued packet.
void MacTableInitialize(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    NdisZeroMemory(&pAd->Ap.MacTab, sizeof(pAd->Ap.MacTab));
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}

// Takes the first free slot from the role's first WCID upward and returns its entry, or null for a
// zero address or a full table. It does not search for the address, so the caller must look it up
// first: a second insert would take another slot, and lookups would keep finding the earlier
// entry.
MacTableEntry* MacTableInsertEntry(QXMPAdapter* pAd, const UCHAR* address, BOOLEAN clean) {
    MacTable& table = pAd->Ap.MacTab;
    if (ReadShared(table.Size) >= MAX_MAC_TABLE_ENTRIES || ZeroAddress(address)) return nullptr;
    const ULONG first = QXMPAccessPointLike(pAd) ? MAC_TABLE_AP_FIRST_WCID : MAC_TABLE_STA_FIRST_WCID;

    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (ULONG i = first; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = table.Content[i];
        if (!EntryFree(entry)) continue;
        // Without clean, every field that is not assigned below keeps what the slot's last user
        // left in it.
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
        entry.WepStatus = pAd->Security.Cfg.EncryptionStatus;
        // The entry is the timer's context, so the callback learns the station from the slot
        // itself.
        QXMPInitTimer(pAd, &entry.RetryTimer, ApWpaRetryTimer, 0, &entry);
        // Relies on the numbering of the modes: those from AUTH_MODE_WPA upward start the
        // handshake states, those below have none.
        entry.WpaState = entry.AuthMode >= AUTH_MODE_WPA ? APWPA_STATE_INIT : APWPA_STATE_NONE;
        entry.KeyHandshakeDone = 0;
        entry.PrivacyFilter = 0;
        entry.PairwiseKey.KeyLen = 0;
        entry.PairwiseKey.CipherAlg = CIPHER_NONE;
        entry.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        NdisMoveMemory(entry.Addr, address, MAC_ADDR_LEN);
        entry.Sst = SST_NOT_AUTH;
        entry.ApAuthState = 0;
        // The AID equals the WCID, which lets the maintenance pass delete by entry.Aid.
        entry.Aid = static_cast<USHORT>(i);
        entry.CapabilityInfo = 0;
        entry.PsMode = PWR_ACTIVE;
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
        WriteShared(table.Size, static_cast<UCHAR>(table.Size + 1));

        if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 &&
            QXUSBEnqueueInternalCmd(pAd, INTCMD_TX_CHAIN_ADDRESS, address, MAC_ADDR_LEN) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: transmit-chain address not queued", i);
        // Queued after the fields above are set, since the command is given the entry itself. If
        // it cannot be queued, the insert still succeeds.
        if (QXUSBEnqueueInternalCmd(pAd, INTCMD_WCID_ATTRIBUTE, &entry, sizeof(entry)) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: attribute programming not queued", i);

        // Cleared before linking because the entry becomes the end of its chain; an old pointer
        // here would join it to another chain.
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

// Takes the entry lock and confirms that the slot still holds a client. On FALSE the lock has
// already been given back, so MacTableEndEntryWork must follow only a TRUE. The wait has no
// timeout, so the caller may hold no spin lock, and wcid is not range-checked.
BOOLEAN MacTableBeginEntryWork(QXMPAdapter* pAd, ULONG wcid) {
    KeWaitForSingleObject(&pAd->Ap.EntryWorkLock, Executive, KernelMode, FALSE, nullptr);
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    const bool valid = pAd->Ap.MacTab.Content[wcid].ValidAsClient != 0;
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    if (!valid) MacTableEndEntryWork(pAd);
    return valid ? TRUE : FALSE;
}

void MacTableEndEntryWork(QXMPAdapter* pAd) { KeSetEvent(&pAd->Ap.EntryWorkLock, IO_NO_INCREMENT, FALSE); }

// The lock covers only the search. A caller that needs the entry to stay in place during longer
// work takes MacTableBeginEntryWork with its WCID, which makes MacTableDeleteEntry wait.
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
    return found;
}

// Removes the peer with this address. The address decides; wcid is only range-checked. The work
// has two steps: find the entry under the spin lock, then release it for the block-ack teardown
// and the wait, and take it again for the removal. TRUE means that the arguments were valid, even
// if no entry had the address.
BOOLEAN MacTableDeleteEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* address) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES || ZeroAddress(address)) return FALSE;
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
        BATableTearRECEntry(pAd, 0, aid, TRUE);
        BATableTearORIEntry(pAd, 0, aid, TRUE, TRUE);
        PostTableUpdate(pAd, aid);

        // This wait may block, so it comes before the spin lock is taken, not under it.
        KeWaitForSingleObject(&pAd->Ap.EntryWorkLock, Executive, KernelMode, FALSE, nullptr);
        NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
        // The entry may have been removed or given to another peer while no spin lock was held, so
        // it is checked again. Without this a new peer in the slot would be wiped, or the count
        // lowered twice.
        if (!EntryFree(*entry) && SameAddress(entry->Addr, address) && Unlink(pAd, entry)) {
            ApFlushPacketQueue(pAd, &entry->PsQueue);
            FlushUapsd(pAd, *entry, FALSE);
            // The timer lives inside the entry, so it must be cancelled before the wipe destroys
            // it. The queues are flushed first for the same reason: the wipe would lose their
            // packets.
            CancelRetryTimer(*entry);
            NdisZeroMemory(entry, sizeof(*entry));
            if (IS_E1XX_CHIP(pAd)) {
                // Written after the wipe, which would otherwise overwrite them.
                entry->VhtOpMode[0] = VHT_OP_MODE_NONE;
                entry->VhtOpMode[1] = VHT_OP_MODE_NONE;
            }
            if (table.Size == 0)
                QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "MAC table size already 0 at delete");
            else
                WriteShared(table.Size, static_cast<UCHAR>(table.Size - 1));
        }
        NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
        MacTableEndEntryWork(pAd);
    }
    // With no peer left, the two protection bits of the HT operation information have no station
    // to describe: 0x0013 becomes 0x0010.
    if (ReadShared(table.Size) == 0) ClearHtProtection(pAd);
    return TRUE;
}

// Stops the retry timers but leaves the entries in the table, unlike MacTableReset.
void MacTableCancelClientRetryTimers(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (ULONG i = MAC_TABLE_STA_FIRST_WCID; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = pAd->Ap.MacTab.Content[i];
        if (entry.ValidAsClient != 1) continue;
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&entry.RetryTimer, &cancelled);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
}

// Empties the table for every peer at once. Timers, queues and block-ack sessions are released
// entry by entry first, because the final wipe only clears memory.
void MacTableReset(QXMPAdapter* pAd) {
    MacTable& table = pAd->Ap.MacTab;
    const bool apLike = QXMPAccessPointLike(pAd);
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    ApFlushPacketQueue(pAd, &table.McastPsQueue);

    // MgmtHoldQueueLock also nests inside MacTableLock.
    NdisAcquireSpinLock(&pAd->Locks.MgmtHoldQueueLock);
    QXMPFreeNoaHeldFrames(pAd);
    NdisReleaseSpinLock(&pAd->Locks.MgmtHoldQueueLock);

    const ULONG first = apLike ? MAC_TABLE_AP_FIRST_WCID : MAC_TABLE_STA_FIRST_WCID;
    for (ULONG i = first; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = table.Content[i];
        if (entry.ValidAsClient != 1) continue;
        CancelRetryTimer(entry);
        if (apLike) {
            ApFlushPacketQueue(pAd, &entry.PsQueue);
            FlushUapsd(pAd, entry, TRUE);
        }
        BATableTearRECEntry(pAd, 0, static_cast<UCHAR>(i), TRUE);
        BATableTearORIEntry(pAd, 0, static_cast<UCHAR>(i), TRUE, TRUE);
        entry.ValidAsClient = 0;
        entry.IsP2pClient = 0;
        entry.P2pClientState = 0;
        // Must come before the address is cleared, as the frame is addressed from the entry. Peers
        // that never reached association get no frame.
        if (entry.Sst == SST_ASSOC) SendStopDisassoc(pAd, entry);
        NdisZeroMemory(entry.Addr, MAC_ADDR_LEN);
        PostTableUpdate(pAd, i);
    }
    // Every entry unlinked and free, the queues empty, the counts cleared.
    NdisZeroMemory(&table, sizeof(table));
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    ClearHtProtection(pAd);
}

// One periodic pass over the stations. It rebuilds the table's summary flags from zero, removes
// idle entries, drops power-save queues that stay full too long, and then sets the block-ack
// window and the maximum-length register from the weakest station found.
void MacTableMaintenance(QXMPAdapter* pAd) {
    MacTable& table = pAd->Ap.MacTab;
    // Starts at the device's own factor, so the result never exceeds it: own 3 with stations of 2
    // and 3 gives 2.
    UCHAR minAmpduFactor = pAd->Mlme.Cfg.OwnHtCapability.AmpduParams & HT_AMPDU_FACTOR_MASK;
    // Stays true when no station is present, so an empty table is treated as if all had three
    // streams.
    bool allThreeStreams = true;
    MacTableEntry* strongest = nullptr;
    bool ignoreBaTimeout = false;
    table.AnyStationInPsm = 0;
    table.AnyStationIsLegacy = 0;
    table.AnyStationNonGf = 0;
    table.AnyStation20Only = 0;
    table.AnyStationForceProtect = 0;
    table.AnyStationBaOriginator = 0;

    for (ULONG i = MAC_TABLE_AP_FIRST_WCID; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = table.Content[i];
        if (entry.ValidAsClient == 0) continue;
        if (entry.IgnoreBaTimeout) ignoreBaTimeout = true;
        // Counted before the limits are tested: an unassociated entry starting at 0 with no
        // traffic is removed on the fifth pass.
        ++entry.NoDataIdleCount;
        if (entry.TxBaBitmap != 0) table.AnyStationBaOriginator = 1;

        if (entry.Sst != SST_ASSOC && entry.NoDataIdleCount >= UNASSOCIATED_IDLE_LIMIT) {
            UCHAR addr[MAC_ADDR_LEN];
            // Copied because the deletion compares the address with the entry again after its
            // wait; a pointer into the entry would match whatever peer is there by then.
            NdisMoveMemory(addr, entry.Addr, MAC_ADDR_LEN);
            MacTableDeleteEntry(pAd, static_cast<USHORT>(i), addr);
            continue;
        }

        if (entry.PsMode == PWR_SAVE) table.AnyStationInPsm = 1;
        if (READ_PHY_CFG_BW(pAd, &entry.HTPhyMode) == PHY_BW_20) table.AnyStation20Only = 1;
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &entry.HTPhyMode);
        if (mode != PHYCFG_MODE_HTGF) table.AnyStationNonGf = 1;
        if (mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) table.AnyStationIsLegacy = 1;
        if (entry.MaxRAmpduFactor < minAmpduFactor) minAmpduFactor = entry.MaxRAmpduFactor;

        if (entry.ForceProtection) {
            table.AnyStationForceProtect = 1;
            if (!pAd->Chip.Asic.RxCounters.HtProtectionOn)
                AsicUpdateProtect(pAd, PROTECT_MODE_FORCED, PROTECT_REGISTER_MASK, FALSE, table.AnyStationNonGf);
        }

        const ULONG ageOut = pAd->Ap.Cfg.AgeOutTime;
        // An AgeOutTime of 0 turns ageing off. Otherwise it counts passes of this function, as
        // NoDataIdleCount does.
        if (ageOut != 0 && entry.NoDataIdleCount >= ageOut) {
            UCHAR addr[MAC_ADDR_LEN];
            NdisMoveMemory(addr, entry.Addr, MAC_ADDR_LEN);
            // Leaving the group and logging come before the deletion, which wipes the entry they
            // describe.
            if (pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP) P2pClientLeaveGroup(pAd, &entry, addr);
            ApLogWirelessEvent(pAd, addr, AP_EVENT_AGEOUT);
            MacTableDeleteEntry(pAd, entry.Aid, addr);
            continue;
        }

        // A high user command takes the else branch and sets the count back to 0, so the full idle
        // period starts again once the command is over.
        if (entry.PsQueue.Head != nullptr && pAd->P2p.Ctl.LastUserCommand < P2P_USER_COMMAND_LIMIT) {
            if (++entry.PsQIdleCount > PS_QUEUE_IDLE_LIMIT) {
                NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
                ApFlushPacketQueue(pAd, &entry.PsQueue);
                NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
                entry.PsQIdleCount = 0;
                // The queue is now empty, so the beacon must stop announcing buffered frames for
                // this station.
                ClearTimSlot(pAd, entry.Aid);
            }
        } else {
            entry.PsQIdleCount = 0;
        }

        if (pAd->Ext.WmmCapable && pAd->Ext.ApsdCapable && pAd->P2p.P2pRole == P2P_ROLE_GO)
            UAPSDPeriodicCheck(pAd, &entry);
        if (READ_PHY_CFG_NSS(pAd, &entry.MaxHTPhyMode) != NSS_THREE_STREAMS) allThreeStreams = false;
        // Compares the readings as unsigned bytes. Values of -40 and -70 would compare as 216 and
        // 186, so the one nearer zero still wins.
        if (IsJx4x(pAd) && (strongest == nullptr || static_cast<UCHAR>(entry.LastRssi) >
                                                         static_cast<UCHAR>(strongest->LastRssi)))
            strongest = &entry;
    }

    pAd->Mlme.Cfg.MaxTxBaWindow = TxBaWindowLimit(pAd, allThreeStreams, minAmpduFactor);

    const bool newer = IsJx4x(pAd) || IS_E1F6_CLASS_CHIP(pAd);
    // The factor lands in bits 12 and 13, which both base values leave clear: factor 2 on a newer
    // chip gives 0x3E0FFF | 0x2000 = 0x3E2FFF.
    const ULONG maxLen = static_cast<ULONG>(minAmpduFactor) << MAX_LEN_CFG_FACTOR_SHIFT |
                         (newer ? MAX_LEN_CFG_NEWER : MAX_LEN_CFG_OTHER);
    // The last value written is remembered, so an unchanged set of stations costs no USB register
    // write.
    if (maxLen != pAd->Ap.MaxLenCfg) {
        QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, maxLen);
        pAd->Ap.MaxLenCfg = maxLen;
    }
    pAd->Ap.AnyStationIgnoreBaTimeout = ignoreBaTimeout ? 1 : 0;

    if (table.McastPsQueue.Head != nullptr) {
        if (++table.McastPsQueueIdleCount > MCAST_PS_QUEUE_IDLE_LIMIT) {
            NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
            ApFlushPacketQueue(pAd, &table.McastPsQueue);
            NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
            table.McastPsQueueIdleCount = 0;
        }
    } else {
        table.McastPsQueueIdleCount = 0;
    }

    // A strongest station is only chosen on the E1B3 and E1D9, so other chips, and an empty table,
    // skip this.
    if (strongest != nullptr) DynamicChannelSmoothing(pAd, strongest->LastRssi);
}

// Empties a queue and settles each packet by its origin. One that came from NDIS is completed with
// a failure, which returns it to its owner, and moves from the pending to the failed count; the
// driver's own packets are freed. Every call in this file holds MacTableLock.
void ApFlushPacketQueue(QXMPAdapter* pAd, PacketQueue* queue) {
    while (PNDIS_PACKET packet = PacketQueueRemoveHead(queue)) {
        if (TxReserved(packet)->SourceMark == PKT_SRC_NDIS) {
            NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packet, NDIS_STATUS_FAILURE);
            SubShared(pAd->Data.PendingSendCount, 1);
            AddShared(pAd->Data.FailedSendCount, 1);
        } else {
            QXMPFreeNdisPacket(pAd, packet);
        }
    }
}
