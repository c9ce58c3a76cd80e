/*
 * Keeps the TIM bitmap and empties the queue of held group frames. The bitmap is two 32-bit words
 * with one bit per AID, changed by atomic operations, so the set and clear functions take no lock.
 * The timer routine drains the group queue under both queue locks, then clears bit 0, posts the
 * TIM update and restarts transmission outside them.
 */
#include "driver/ap/ap_ps_queue.h"

#include "driver/core/cmd_queue.h"
#include "driver/data/dequeue.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr ULONG AIDS_PER_WORD = 32;
constexpr ULONG TIM_WORDS = 2;

}  // namespace

bool ApSetTimBit(QXMPAdapter* pAd, ULONG aid) {
    if (aid >= AIDS_PER_WORD * TIM_WORDS) return false;
    // AID 37 lands in word 1 (37 / 32) at bit 5 (37 % 32), mask 0x20.
    const ULONG mask = 1u << (aid % AIDS_PER_WORD);
    // The atomic OR yields the word as it was before, so one caller at most sees the bit turn on,
    // even when two set it at once.
    return (pAd->Ap.Cfg.TimBitmap[aid / AIDS_PER_WORD].Or(mask) & mask) == 0;
}

bool ApClearTimBit(QXMPAdapter* pAd, ULONG aid) {
    if (aid >= AIDS_PER_WORD * TIM_WORDS) return false;
    const ULONG mask = 1u << (aid % AIDS_PER_WORD);
    return (pAd->Ap.Cfg.TimBitmap[aid / AIDS_PER_WORD].And(~mask) & mask) != 0;
}

void ApMcastPsFlushTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    PacketQueue& held = pAd->Ap.MacTab.McastPsQueue;
    // With nothing held there is no lock to take and no TIM update to post.
    if (held.Number.Read() == 0) return;

    ULONG moved = 0;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[AC_BE]);
    while (PNDIS_PACKET packet = PacketQueueRemoveHead(&held)) {
        PacketQueueAppend(&pAd->Data.AcQueue[AC_BE].Queue, packet);
        ++moved;
    }
    NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[AC_BE]);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "%u held group frames released after the TBTT", moved);

    // Cleared after the queue is drained, so the bit does not go out while these frames are still
    // held.
    ApClearTimBit(pAd, TIM_GROUP_AID);
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_AP_TIM_UPDATE, nullptr, 0) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "TIM update not posted");
    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_START_DEQUEUE)) {
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
            if (pAd->Data.AcQueue[ac].Queue.Number.Read() != 0) QXMPDeQueuePacket(pAd, ac);
    }
    QXUSBKickBulkOut(pAd);
}
