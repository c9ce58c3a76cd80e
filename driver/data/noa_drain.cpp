/*
 * Empties MgmtHoldQueue, either by sending its slots or by discarding them. The sending path first
 * checks the channel, flag and absence state and settles an owed Null frame through that frame's
 * separate context. It then takes MgmtHoldQueueLock and pulls slots from the head one by one. A
 * slot that cannot go yet returns to the head, which keeps the order; one that was handed over is
 * freed even if its frame was dropped. Both paths give slots back through ReleaseSlot.
 */
#include "driver/data/noa_drain.h"

#include "driver/core/mlme_pool.h"
#include "driver/data/dequeue.h"
#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/null_frame.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr UCHAR QOS_NULL = 1;

bool WifiDirectOperating(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    return state == P2P_I_AM_CLIENT_OP || state >= P2P_I_AM_GO_OP;
}

bool DrainRefused(const QXMPAdapter* pAd) {
    if (!WifiDirectOperating(pAd)) {
        return QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS | ADAPTER_REFUSE_DEQUEUE_PACKET);
    }
    // During Wi-Fi Direct operation the radio must also sit on CentralChannel with no absence in
    // force. The two Present bytes refuse only together: Present[0] at 1 with Present[1] at 0 lets
    // the drain go on.
    const P2pControl& c = pAd->P2p.Ctl;
    return pAd->Sta.Cfg.Channel.Read() != pAd->Sta.Cfg.CentralChannel || QXMPTestFlag(pAd, ADAPTER_REFUSE_DEQUEUE_PACKET) ||
           c.GoAbsent.Read() == 1 || c.ClientAbsent.Read() == 1 ||
           pAd->P2p.GoAbsence.State.Read() == P2P_GO_ABSENCE_FOR_SCAN ||
           (c.Present[0].Read() == 1 && c.Present[1].Read() == 1);
}

// The frame has left the slot: its buffer goes back to the pool and the slot is free.
void ReleaseSlot(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
    // The pointer is saved first because, once InUse is 0, a ring producer may take the slot and
    // store its own Frame there.
    PVOID frame = slot->Frame;
    slot->Frame = nullptr;
    slot->NdpAnnounce = 0;
    slot->SoundingPhyCfg = nullptr;
    slot->FromHoldQueue = 0;
    slot->InUse.Write(0);
    if (frame != nullptr) MlmeFreeMemory(pAd, frame);
}

}  // namespace

NDIS_STATUS QXMPDeQueueNoAMgmtPacket(QXMPAdapter* pAd) {
    if (DrainRefused(pAd)) return NDIS_STATUS_FAILURE;
    if (pAd->P2p.Ctl.OwedNull.Read()) {
        QXMPSendNullFrame(pAd, pAd->Rate.Cfg.TxRate, QOS_NULL);
        pAd->P2p.Ctl.OwedNull.Write(0);
    }

    NoaHoldQueue& q = pAd->Data.MgmtHoldQueue;
    NdisAcquireSpinLock(&pAd->Locks.MgmtHoldQueueLock);
    const ULONG budget = QXMPDequeueBudget(pAd);
    NDIS_STATUS result = NDIS_STATUS_SUCCESS;
    for (ULONG sent = 0; q.Head != nullptr && sent < budget;) {
        // The second absence byte: transmission paused again.
        if (pAd->P2p.Ctl.ClientAbsent.Read() == 1) break;
        MgmtTxRingSlot* slot = NoaHoldQueueRemoveHead(&q);
        const NTSTATUS room = TxSendersOf(pAd).CheckFreeTxResource(pAd, TX_RESOURCE_MGMT, 0, 1);
        if (room != STATUS_SUCCESS) {
            NoaHoldQueueInsertHead(&q, slot);
            result = room;
            break;
        }
        // An empty slot is freed without using up the budget: with a budget of 2, one empty slot
        // and two frames can all leave in one pass.
        if (slot->Frame == nullptr) {
            slot->InUse.Write(0);
            continue;
        }
        slot->FromHoldQueue = 1;
        result = TxSendersOf(pAd).MgmtHardTransmit(pAd, slot);
        if (result == NDIS_STATUS_MGMT_NO_CONTEXT) {
            // The ring drain took the context after the room test: the frame waits at the head,
            // as after a failed room test.
            slot->FromHoldQueue = 0;
            NoaHoldQueueInsertHead(&q, slot);
            // NDIS_STATUS_MGMT_NO_CONTEXT is private to the transmit path, so callers get a
            // general failure instead.
            result = STATUS_UNSUCCESSFUL;
            break;
        }
        ReleaseSlot(pAd, slot);
        ++sent;
    }
    NdisReleaseSpinLock(&pAd->Locks.MgmtHoldQueueLock);
    return result;
}

void QXMPFreeNoaHeldFrames(QXMPAdapter* pAd) {
    QX_ASSERT_HELD(&pAd->Locks.MgmtHoldQueueLock);
    NoaHoldQueue& q = pAd->Data.MgmtHoldQueue;
    for (MgmtTxRingSlot* slot = NoaHoldQueueRemoveHead(&q); slot != nullptr; slot = NoaHoldQueueRemoveHead(&q))
        ReleaseSlot(pAd, slot);
}
