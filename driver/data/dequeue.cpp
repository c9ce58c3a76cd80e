/*
 * Moves frames from the per-class send queues to the hard transmit until the queue is empty, the
 * iteration budget is spent or a step refuses. A call first passes gates that leave the queue
 * alone, then claims the class under its dequeue lock. From there it holds the queue lock to pick
 * one frame or a pair, and drops it while they are sent. The returned status decides whether the
 * packets are finished, go back to the head or move to the tail. The claim flag keeps a second
 * context from interleaving frames of the same class while the queue lock is down.
 */
#include "driver/data/dequeue.h"

#include "driver/core/role_ops.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr UCHAR P2P_COMMAND_CHANNEL_BOUND = 32;

bool WifiDirectOperating(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    return state == P2P_I_AM_CLIENT_OP || state >= P2P_I_AM_GO_OP;
}

// Either absence flag is enough by itself, whereas the two Present entries count only when both
// are 1.
bool AbsenceHolds(const QXMPAdapter* pAd) {
    const P2pControl& c = pAd->P2p.Ctl;
    return c.GoAbsent.Read() == 1 || c.ClientAbsent.Read() == 1 ||
           (c.Present[0].Read() == 1 && c.Present[1].Read() == 1);
}

bool DequeueRefused(const QXMPAdapter* pAd) {
    // In the operating states a channel mismatch refuses only when the last user command is 32 or
    // higher; at 31 the channels may differ and the other tests decide.
    if (WifiDirectOperating(pAd)) {
        return (pAd->P2p.Ctl.LastUserCommand >= P2P_COMMAND_CHANNEL_BOUND &&
                pAd->Sta.Cfg.Channel.Read() != pAd->Sta.Cfg.CentralChannel) ||
               QXMPTestFlag(pAd, ADAPTER_REFUSE_DEQUEUE_PACKET) || AbsenceHolds(pAd) ||
               pAd->P2p.GoAbsence.State.Read() == P2P_GO_ABSENCE_FOR_SCAN;
    }
    return QXMPTestFlag(pAd, ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS |
                                 ADAPTER_FLAG_HALT_IN_PROGRESS) ||
           AbsenceHolds(pAd);
}

// Recomputes the pairing flag when its preconditions hold; otherwise it keeps its value.
void UpdatePairing(QXMPAdapter* pAd, ULONG queued, bool* pairing) {
    // Fewer than two queued frames leave no partner to find. The value kept on this return is the
    // caller's: false at the start of a run, and false again after each pair is taken.
    if (pAd->Data.PiggyBackSwitch.Read() == 0 ||
        pAd->Data.OneSecTrafficCount.Read() < TX_PAIRING_MIN_FRAMES_PER_SECOND || queued < 2 ||
        pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED)
        return;
    const MacTableEntry* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID];
    const ULONG mode = READ_PHY_CFG_MODE(pAd, &ap->HTPhyMode);
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) {
        *pairing = ap->ClientFlags.Read() != 0 && mode >= PHYCFG_MODE_OFDM;
    } else if (op & OP_STATUS_INFRA_ON) {
        *pairing = ((op & OP_STATUS_PIGGYBACK_IN_USE) && mode >= PHYCFG_MODE_OFDM) ||
                   (mode >= PHYCFG_MODE_HTMIX && pAd->Ap.MacTab.AnyStationBaOriginator == 0 &&
                    (ap->ClientFlags.Read() & CLIENT_FLAG_AMSDU));
    } else {
        *pairing = false;
    }
}

bool RingHasRoom(QXMPAdapter* pAd, ULONG ac, UCHAR fragments) {
    return TxSendersOf(pAd).CheckFreeTxResource(pAd, TX_RESOURCE_DATA, static_cast<UCHAR>(ac), fragments) == STATUS_SUCCESS;
}

// The Block Ack Request path ignores `second`, so the caller must not have removed a partner from
// the queue for it: that packet would be lost.
NDIS_STATUS SendFrames(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragments, ULONG ac, PNDIS_PACKET second) {
    if (TxReserved(first)->SourceMark == PKT_SRC_BAR) return TxSendersOf(pAd).SendBAR(pAd, first, static_cast<UCHAR>(ac));
    return RoleOf(pAd).HardTransmit(pAd, first, fragments, static_cast<UCHAR>(ac), second);
}

// Every exit after the claim has to pass through here, otherwise later calls would find the class
// busy and return without sending.
void EndRun(QXMPAdapter* pAd, ULONG ac) {
    NdisAcquireSpinLock(&pAd->Locks.AcDequeueLock[ac]);
    pAd->Data.AcQueue[ac].DequeueRunning = 0;
    NdisReleaseSpinLock(&pAd->Locks.AcDequeueLock[ac]);
}

}  // namespace

ULONG QXMPDequeueBudget(const QXMPAdapter* pAd) {
    // Integer division after the mask: a window of 55 gives 5 iterations, and one below 10 gives
    // 0, with which the loop takes no frame.
    if (pAd->P2p.Ctl.OppPs.Read() != 0)
        return (pAd->P2p.Ctl.CtWindow.Read() & TX_CTWINDOW_MASK) / TX_CTWINDOW_UNITS_PER_ITERATION;
    return TX_DEQUEUE_BUDGET;
}

void QXMPDeQueuePacket(QXMPAdapter* pAd, ULONG accessClass) {
    const ULONG ac = accessClass;
    if (ac >= NUM_ACCESS_CLASSES) return;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u", ac);
    if (pAd->Usb.Regs.HwBypassFlag.Read() == 1 && pAd->Data.TxHold.Read() == 1) return;
    // Data waits behind the handshake's last message; the management ring releases it.
    if (pAd->Data.HoldForKeyMessage4.Read() != 0) return;
    // A cheap test for one fragment before anything is claimed; the loop repeats it with the real
    // fragment count.
    if (!RingHasRoom(pAd, ac, 1)) return;
    if (DequeueRefused(pAd)) return;

    TxAcQueue& q = pAd->Data.AcQueue[ac];
    NdisAcquireSpinLock(&pAd->Locks.AcDequeueLock[ac]);
    // Test and set happen under one lock, so two callers cannot both read 0. For the loser,
    // writing 1 again changes nothing.
    const bool busy = q.DequeueRunning == 1;
    q.DequeueRunning = 1;
    NdisReleaseSpinLock(&pAd->Locks.AcDequeueLock[ac]);
    if (busy) return;

    NDIS_SPIN_LOCK* queueLock = &pAd->Locks.AcQueueLock[ac];
    NdisAcquireSpinLock(queueLock);
    const ULONG budget = QXMPDequeueBudget(pAd);
    bool pairing = false;
    // The queue length is read again on each pass, so frames queued while the lock was down are
    // picked up within the same budget.
    for (ULONG iteration = 0; q.Queue.Number.Read() > 0 && iteration < budget;) {
        UpdatePairing(pAd, q.Queue.Number.Read(), &pairing);
        PNDIS_PACKET first = PacketQueueRemoveHead(&q.Queue);
        const bool bar = TxReserved(first)->SourceMark == PKT_SRC_BAR;
        // A Block Ack Request is sent alone and as one fragment, whatever its reserved byte says.
        const UCHAR fragments = bar ? 1 : TxFragmentCount(first);
        // The partner's own fragment count is not examined, but a Block Ack Request is never
        // carried as one: its sender takes a single packet.
        PNDIS_PACKET second = nullptr;
        // The head is only looked at until it proves to be a fit partner. The flag is cleared once
        // a pair is taken because UpdatePairing may keep its old value on the next pass.
        if (pairing && !bar && q.Queue.Number.Read() > 0 && fragments == 1 &&
            TxReserved(PacketOfQueueEntry(q.Queue.Head))->SourceMark != PKT_SRC_BAR) {
            second = PacketQueueRemoveHead(&q.Queue);
            pairing = false;
        }
        if (!RingHasRoom(pAd, ac, fragments)) {
            // Reverse order restores the queue: with A and B removed, putting back B and then A
            // leaves A in front again.
            if (second != nullptr) PacketQueueInsertHead(&q.Queue, second);
            PacketQueueInsertHead(&q.Queue, first);
            break;
        }
        NdisReleaseSpinLock(queueLock);

        const NDIS_STATUS status = SendFrames(pAd, first, fragments, ac, second);
        // Both packets are completed as failed and the run ends with the rest still queued. The
        // queue lock is not held here, so returning directly is correct.
        if (status == NDIS_STATUS_FAILURE) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "class %u: frame not built", ac);
            QXMPFinishTxPacket(pAd, first, NDIS_STATUS_FAILURE);
            if (second != nullptr) QXMPFinishTxPacket(pAd, second, NDIS_STATUS_FAILURE);
            EndRun(pAd, ac);
            return;
        }
        NdisAcquireSpinLock(queueLock);
        if (status == NDIS_STATUS_RESOURCES) {
            if (second != nullptr) PacketQueueInsertHead(&q.Queue, second);
            PacketQueueInsertHead(&q.Queue, first);
            break;
        }
        // Moving to the tail lets a frame that may pass during key installation reach the head: A,
        // B, EAPOL becomes B, EAPOL, A. Leaving the loop avoids cycling through the blocked
        // frames.
        if (status == NDIS_STATUS_ADAPTER_NOT_READY) {
            PacketQueueAppend(&q.Queue, first);
            if (second != nullptr) PacketQueueAppend(&q.Queue, second);
            break;
        }
        // The first packet is already completed, so only the partner returns to the head, where it
        // leads the next pass.
        if (status == NDIS_STATUS_NOT_COPIED && second != nullptr) PacketQueueInsertHead(&q.Queue, second);
        ++iteration;
    }
    NdisReleaseSpinLock(queueLock);
    EndRun(pAd, ac);
}

void QXMPDeQueueAllClasses(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_START_DEQUEUE)) return;
    // The length is read without the queue lock and serves as a hint; the dequeue call checks it
    // again under the lock.
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
        if (pAd->Data.AcQueue[ac].Queue.Number.Read() > 0) QXMPDeQueuePacket(pAd, ac);
}

void QXMPDeQueueDpc(PKDPC, PVOID deferredContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(deferredContext);
    QXMPDeQueueAllClasses(pAd);
    QXUSBKickBulkOut(pAd);
}
