// The peer table's hooks, filled by the subsystems that own the work (frames: the data path;
// U-APSD: the extensions; block ack: data/ba; the stop disassociation and the retry timer:
// the access point).
#include "driver/peer/mac_table_hooks.h"

#include "driver/ap/ap_wpa.h"
#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/noa_drain.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"

namespace {

constexpr USHORT REASON_AP_STOPPING = 4;
constexpr ULONG DISASSOC_WAIT_US = 5000;

void FreeHeldFrames(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MgmtHoldQueueLock);
    QXMPFreeNoaHeldFrames(pAd);
    NdisReleaseSpinLock(&pAd->Locks.MgmtHoldQueueLock);
}

// Flushes the entry's U-APSD queues when it holds a slot. The caller holds MacTableLock.
void FlushUapsd(QXMPAdapter* pAd, MacTableEntry* entry, BOOLEAN allSlots) {
    if (entry->UapsdSlot > 1 || (entry->ClientFlags.Read() & CLIENT_FLAG_UAPSD) == 0) return;
    NdisAcquireSpinLock(&pAd->Locks.UapsdLock);
    UAPSDFlushQueues(pAd, entry, allSlots);
    pAd->Ext.UapsdSlotOccupancy = static_cast<UCHAR>(pAd->Ext.UapsdSlotOccupancy & ~(1u << entry->UapsdSlot));
    NdisReleaseSpinLock(&pAd->Locks.UapsdLock);
}

void TearBlockAck(QXMPAdapter* pAd, UCHAR wcid) {
    BATableTearRECEntry(pAd, 0, wcid, TRUE);
    BATableTearORIEntry(pAd, 0, wcid, TRUE, TRUE);
}

// Disassociation (reason 4) for a station of a table being emptied. Without a free MLME
// buffer the frame is not sent; the station goes all the same.
void SendStopDisassoc(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* address) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: no MLME buffer, disassociation not sent", wcid);
        return;
    }
    UCHAR header[HDR_LEN_3ADDR];
    MgtMacHeaderInit(pAd, header, SUBTYPE_DISASSOC, 0, address, pAd->Sta.Bssid.Snapshot().data());
    UCHAR reason[2];
    PutLe16(reason, REASON_AP_STOPPING);
    ULONG length = 0;
    MakeOutgoingFrame(frame, &length, {{HDR_LEN_3ADDR, header}, {sizeof(reason), reason}});
    MiniportMMRequest(pAd, frame, length);
    QXMPusecDelay(DISASSOC_WAIT_US);
}

}  // namespace

const MacTableHooks MAC_TABLE_HOOKS = {
    .FreeFrames = ApFlushPacketQueue,
    .FreeHeldFrames = FreeHeldFrames,
    .FlushUapsd = FlushUapsd,
    .TearBlockAck = TearBlockAck,
    .SendStopDisassoc = SendStopDisassoc,
    .EntryRetryTimer = ApWpaRetryTimer,
};
