/*
 * Follows whether a station dozes and hands its held frames to the send path. ApPsIndicate records
 * the mode a received frame reports; a change from save to active continues into APHandleRxPsPoll
 * with wakeUp set. That function moves frames from the entry's PsQueue to the best-effort queue,
 * clears the TIM bit once nothing is left, and starts dequeuing and bulk-out. Both compare the
 * entry's address first, because a table index alone does not prove which station is meant.
 */
#include "driver/ap/ap_ps_poll.h"

#include "driver/ap/ap_ps_queue.h"
#include "driver/ap/ap_send.h"
#include "driver/core/cmd_queue.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/dequeue.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_address.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/usb/bulk_out.h"

namespace {

bool HoldsAddress(const MacTableEntry& entry, const UCHAR* address) {
    return NdisEqualMemory(entry.Addr, address, MAC_ADDR_LEN) != 0;
}

// U-APSD applies only to a group owner with WMM and U-APSD on.
bool UapsdServed(QXMPAdapter* pAd) {
    return pAd->Ext.WmmCapable != 0 && pAd->Ext.ApsdCapable != 0 && pAd->P2p.P2pRole == P2P_ROLE_GO;
}

}  // namespace

UCHAR ApPsIndicate(QXMPAdapter* pAd, const UCHAR* address, ULONG wcid, CHAR rssi, UCHAR psm) {
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return PWR_ACTIVE;
    MacTableEntry& entry = pAd->Ap.MacTab.Content[wcid];
    const UCHAR previous = entry.PsMode.Read();
    if (!HoldsAddress(entry, address)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "WCID %u holds another station: power state not recorded", wcid);
        return previous;
    }
    entry.NoDataIdleCount = 0;
    entry.LastRssi = rssi;
    // The mode changes before the release, so a frame the send side classifies meanwhile goes to
    // the send queue rather than into a power-save queue that was just emptied.
    entry.PsMode.Write(psm);
    if (previous == PWR_SAVE && psm == PWR_ACTIVE) {
        // The block-ack upkeep runs ahead of the release, so it comes before the held frames reach
        // the send queue.
        if (entry.IgnoreBaTimeout == 1) {
            pAd->Mlme.BaSendBarRequest.Write(1);
            BAOriSessionSetupMaintain(pAd);
        }
        // The release indexes the table by AID rather than WCID, and therefore checks the address
        // again on its own.
        APHandleRxPsPoll(pAd, address, entry.Aid, FALSE, TRUE);
    } else if (previous != PWR_SAVE && psm == PWR_SAVE) {
        // Group frames are held from now on, not only after the upkeep's next pass.
        pAd->Ap.MacTab.AnyStationInPsm.Write(1);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "WCID %u dozes", wcid);
    }
    return previous;
}

void APHandleRxPsPoll(QXMPAdapter* pAd, const UCHAR* address, USHORT aid, BOOLEAN onlyOne, BOOLEAN wakeUp) {
    if (aid >= MAX_MAC_TABLE_ENTRIES) return;
    MacTableEntry& entry = pAd->Ap.MacTab.Content[aid];
    if (!HoldsAddress(entry, address)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "PS-Poll for AID %u from another station: nothing released", aid);
        return;
    }
    if (UapsdServed(pAd)) {
        // With every access class on U-APSD a PS-Poll releases nothing; a wake-up still goes on.
        if (!wakeUp && entry.AllAcUapsd == 1) return;
        if (wakeUp && entry.UapsdSlot <= 1 && (entry.ClientFlags.Read() & CLIENT_FLAG_UAPSD) != 0)
            UAPSDMoveToSlotQueues(pAd, &entry);
    }

    // Taken before anything is cleared, so that the TIM command below is posted only when the
    // bitmap really differs.
    const ULONG before[2] = {pAd->Ap.Cfg.TimBitmap[0].Read(), pAd->Ap.Cfg.TimBitmap[1].Read()};
    bool empty = false;
    // The table lock is taken before the queue lock, as in ApMcastPsFlushTimer; the opposite order
    // in one of them could deadlock.
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[AC_BE]);
    do {
        PNDIS_PACKET packet = PacketQueueRemoveHead(&entry.PsQueue);
        if (packet == nullptr) break;
        // A PS-Poll brings one frame: More Data tells the dozing station that others wait.
        TxPacketReserved* reserved = TxReserved(packet);
        // The head is already off the queue, so a remaining Head means another frame waits. With
        // three frames held, the first two PS-Polls set the bit and the third clears it; a wake-up
        // clears it on all.
        const bool more = onlyOne && entry.PsQueue.Head != nullptr;
        reserved->RateByte = static_cast<UCHAR>(more ? reserved->RateByte | TX_RESERVED_MORE_DATA_BIT
                                                     : reserved->RateByte & ~TX_RESERVED_MORE_DATA_BIT);
        PacketQueueAppend(&pAd->Data.AcQueue[AC_BE].Queue, packet);
    } while (!onlyOne);
    // Read while the locks are held, so the answer matches the queue as this release left it.
    empty = entry.PsQueue.Head == nullptr;
    NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[AC_BE]);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);

    // AID 0 is the group-frame bit, which a single station's release must not clear.
    if (aid >= 1 && empty) {
        ApClearTimBit(pAd, aid);
        entry.PsQIdleCount = 0;
        if (pAd->Ap.Cfg.TimBitmap[0].Read() != before[0] || pAd->Ap.Cfg.TimBitmap[1].Read() != before[1])
            QXUSBEnqueueInternalCmd(pAd, INTCMD_AP_TIM_UPDATE, nullptr, 0);
    }
    // While dequeuing is refused the released frames stay in the send queue. Otherwise each access
    // class with waiting frames is served, not just best effort.
    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_START_DEQUEUE)) {
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
            if (pAd->Data.AcQueue[ac].Queue.Number.Read() != 0) QXMPDeQueuePacket(pAd, ac);
    }
    QXUSBKickBulkOut(pAd);
}
