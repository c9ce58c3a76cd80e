#include "driver/data/mgmt_ring.h"

#include "driver/chip/radio_power.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/dequeue.h"
#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/usb/bulk_out.h"

#include <cstring>
#include "driver/security/pmf.h"

namespace {

constexpr ULONG TAIL_ROOM_TKIP = 34;
constexpr ULONG TAIL_ROOM_CCMP = 16;
constexpr ULONG ACTION_CATEGORY_OFFSET = HDR_LEN_3ADDR;

UCHAR NextRingIndex(UCHAR index) { return static_cast<UCHAR>((index + 1) % MGMT_RING_SIZE); }

bool TestHoldOn(const QXMPAdapter* pAd) {
    return pAd->Usb.Regs.HwBypassFlag.Read() == 1 && pAd->Data.TxHold.Read() == 1;
}

bool RingHasFrames(const MgmtTxRing& ring) {
    return ring.EnqueueIndex != ring.DequeueIndex || ring.QueuedCount.Read() > 0;
}

bool MgmtRoom(QXMPAdapter* pAd) {
    return TxSendersOf(pAd).CheckFreeTxResource(pAd, TX_RESOURCE_MGMT, 0, 1) == STATUS_SUCCESS;
}

// The frame has left its slot: the buffer goes back and the slot is free for the producers
// (InUse last, after the other fields).
void ReleaseSlot(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
    PVOID frame = slot->Frame;
    slot->Frame = nullptr;
    slot->NdpAnnounce = 0;
    slot->SoundingPhyCfg = nullptr;
    slot->Unsealed = 0;
    slot->InUse.Write(0);
    if (frame != nullptr) MlmeFreeMemory(pAd, frame);
}

bool ClaimDrain(QXMPAdapter* pAd) {
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingDrainLock);
    const bool claimed = ring.Draining == 0;
    if (claimed) ring.Draining = 1;
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingDrainLock);
    return claimed;
}

void ReleaseDrain(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingDrainLock);
    pAd->Data.MgmtRing.Draining = 0;
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingDrainLock);
}

// One pass of the single drainer: frames leave in order while a context is free.
void DrainRing(QXMPAdapter* pAd) {
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    while (RingHasFrames(ring)) {
        const UCHAR index = ring.DequeueIndex;
        MgmtTxRingSlot* slot = &ring.Slot[index];
        if (!MgmtRoom(pAd)) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "no free management context: %u queued, enqueue %u dequeue %u",
                     ring.QueuedCount.Read(), ring.EnqueueIndex, ring.DequeueIndex);
            break;
        }
        ring.QueuedCount.Sub(1);
        ring.DequeueIndex = NextRingIndex(index);
        NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);

        const NDIS_STATUS status = TxSendersOf(pAd).MgmtHardTransmit(pAd, slot);
        NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
        // The hold-queue drain took the context after the room test: the frame goes first again
        // once a context is free. The slot stayed in use, so no producer reached it; only a
        // clean-up meanwhile moves the dequeue index, and the frame then goes as the others did.
        if (status == NDIS_STATUS_MGMT_NO_CONTEXT && ring.DequeueIndex == NextRingIndex(index)) {
            ring.DequeueIndex = index;
            ring.QueuedCount.Add(1);
            break;
        }
        // A held slot belongs to the hold queue from here on: it must not be touched.
        if (status != NDIS_STATUS_MGMT_HELD) {
            NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
            ReleaseSlot(pAd, slot);
            NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
        }
    }
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
}

// A producer that found the drain running left its frame to it; one queued after the
// drainer's last look would wait for the next trigger, so the drainer looks once more after
// giving up its claim.
bool FramesWaitForRoom(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    const bool waiting = RingHasFrames(pAd->Data.MgmtRing) && MgmtRoom(pAd);
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    return waiting;
}

// A frame the protection applies to, queued after the station's own protected disassociation
// or deauthentication, goes in the clear: the access point has dropped the keys. That frame
// itself is the last one sealed. Caller holds MgmtRingLock.
bool SealingEnded(QXMPAdapter* pAd, const UCHAR* frame) {
    Shared<UCHAR>& ended = pAd->Security.Pmf.MgmtSealEnded;
    if (ended.Read() != 0) return true;
    const UCHAR subtype = FrameSubtypeOf(GetLe16(frame + HDR_FRAME_CONTROL));
    if (subtype == SUBTYPE_DISASSOC || subtype == SUBTYPE_DEAUTH) ended.Write(UCHAR{1});
    return false;
}

// Queues the frame; false when it was refused or dropped (its buffer is back in the pool).
bool Enqueue(QXMPAdapter* pAd, PUCHAR buffer, ULONG length) {
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    MgmtTxRingSlot& slot = ring.Slot[ring.EnqueueIndex];
    if (slot.InUse.Read() == 1) {
        NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
        MlmeFreeMemory(pAd, buffer);
        const ULONG drops = ring.DropCount.Add(1) + 1;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "management ring slot in use: frame of %u bytes dropped (%u drops)",
                 length, drops);
        return false;
    }
    const bool sealable = ProtectedMgmtCondition(pAd, buffer, length);
    const bool unsealed = sealable && SealingEnded(pAd, buffer);
    ULONG tailRoom = 0;
    if (sealable && !unsealed && pAd->Security.Cfg.PmfTestUnprotected == 0)
        tailRoom = MgmtTailRoom(MgmtProtectionCipher(pAd));
    // The tail room is written behind the frame, inside its MLME buffer.
    if (length > MLME_BUFFER_SIZE || tailRoom > MLME_BUFFER_SIZE - length) {
        NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
        MlmeFreeMemory(pAd, buffer);
        ring.RefusedCount.Add(1);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "management frame of %u bytes with %u bytes of tail room refused", length,
                 tailRoom);
        return false;
    }
    std::memset(buffer + length, 0, tailRoom);
    slot.Frame = buffer;
    slot.Length = length + tailRoom;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        const USHORT fc = length >= sizeof(USHORT) ? GetLe16(buffer + HDR_FRAME_CONTROL) : 0;
        slot.NdpAnnounce = FrameTypeOf(fc) == FC_TYPE_CONTROL && FrameSubtypeOf(fc) == SUBTYPE_VHT_NDP_ANNOUNCE ? 1 : 0;
    }
    slot.SoundingPhyCfg = nullptr;
    slot.FromHoldQueue = 0;
    slot.Unsealed = unsealed ? 1 : 0;
    slot.InUse.Write(1);
    ring.EnqueueIndex = NextRingIndex(ring.EnqueueIndex);
    ring.QueuedCount.Add(1);
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    return true;
}

// Message 4 of the 4-way handshake has left when the ring is empty and no management transfer
// is pending (it was queued behind the frames before it, and a frame that could not be sent has
// left the ring too): the data held for it goes now.
void ReleaseDataAfterKeyMessage4(QXMPAdapter* pAd) {
    if (pAd->Data.HoldForKeyMessage4.Read() == 0) return;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    const bool gone = !RingHasFrames(pAd->Data.MgmtRing) && pAd->Usb.MgmtPendingCount.Read() == 0;
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    if (!gone || pAd->Data.HoldForKeyMessage4.CompareExchange(UCHAR{1}, UCHAR{0}) != 1) return;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "message 4 sent: data released");
    QXMPDeQueueAllClasses(pAd);
    QXUSBKickBulkOut(pAd);
}

// Sends what the ring holds; a ready transfer wakes a dozing chip and an idle radio first.
void DrainAndKick(QXMPAdapter* pAd) {
    QXUSBDeQueueMgmtRing(pAd);
    if (pAd->Usb.MgmtPendingCount.Read() == 0) return;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) != 0) AsicForceWakeup(pAd);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    QXUSBKickBulkOut(pAd);
}

}  // namespace

ULONG MgmtProtectionCipher(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.PairCipher != sec.EncryptionStatus.Read() && sec.PairCipher != ENCRYPTION_DISABLED) return sec.PairCipher;
    return sec.EncryptionStatus.Read();
}

ULONG MgmtTailRoom(ULONG cipher) {
    if (cipher == ENCRYPTION_TKIP_ENABLED) return TAIL_ROOM_TKIP;
    if (cipher == ENCRYPTION_AES_ENABLED) return TAIL_ROOM_CCMP;
    return 0;
}

bool ProtectedMgmtCondition(const QXMPAdapter* pAd, const UCHAR* frame, ULONG length) {
    const SecurityBlock& s = pAd->Security;
    const bool pmf = (PmfInForce(pAd) && s.Cfg.PortSecured.Read() == PORT_SECURED) ||
                     pAd->Ext.CcxMfpEnabled != 0;
    if (!pmf || frame == nullptr || length < HDR_LEN_3ADDR) return false;
    if (!pAd->Sta.Bssid.Equals(frame + HDR_ADDR1)) return false;
    const USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
    if (FrameTypeOf(fc) != FC_TYPE_MGMT) return false;
    switch (FrameSubtypeOf(fc)) {
    case SUBTYPE_DISASSOC:
    case SUBTYPE_DEAUTH:
        return true;
    case SUBTYPE_ACTION:
        return length <= ACTION_CATEGORY_OFFSET || frame[ACTION_CATEGORY_OFFSET] != CATEGORY_PUBLIC;
    default:
        return false;
    }
}

void MiniportMMRequest(QXMPAdapter* pAd, PUCHAR buffer, ULONG length) {
    if (TestHoldOn(pAd)) {
        if (buffer != nullptr) MlmeFreeMemory(pAd, buffer);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "transmit test hold: management frame of %u bytes dropped", length);
        return;
    }
    if (buffer != nullptr) Enqueue(pAd, buffer, length);
    DrainAndKick(pAd);
}

void MgmtRingQueueSounding(QXMPAdapter* pAd, PUCHAR buffer, ULONG length, const PhyCfg* phy, UCHAR ndp) {
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    MgmtTxRingSlot& slot = ring.Slot[ring.EnqueueIndex];
    if (slot.InUse.Read() == 1 || length > MLME_BUFFER_SIZE) {
        NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
        MlmeFreeMemory(pAd, buffer);
        const ULONG drops = ring.DropCount.Add(1) + 1;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "sounding frame of %u bytes dropped (%u drops)", length, drops);
    } else {
        slot.Frame = buffer;
        slot.Length = length;
        slot.SoundingPhyCfg = phy;
        slot.NdpAnnounce = ndp;
        slot.FromHoldQueue = 0;
        slot.Unsealed = 0;
        slot.InUse.Write(1);
        ring.EnqueueIndex = NextRingIndex(ring.EnqueueIndex);
        ring.QueuedCount.Add(1);
        NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    }
    DrainAndKick(pAd);
}

void QXUSBDeQueueMgmtRing(QXMPAdapter* pAd) {
    bool first = true;
    do {
        if (!ClaimDrain(pAd)) {
            if (first) QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "management ring drain already running");
            return;
        }
        if (first)
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "management ring drain: %u queued",
                     pAd->Data.MgmtRing.QueuedCount.Read());
        first = false;
        DrainRing(pAd);
        ReleaseDrain(pAd);
    } while (FramesWaitForRoom(pAd));
    ReleaseDataAfterKeyMessage4(pAd);
}

void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd) {
    PVOID frames[MGMT_RING_SIZE];
    ULONG count = 0;
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    while (RingHasFrames(ring) && count < MGMT_RING_SIZE) {
        MgmtTxRingSlot& slot = ring.Slot[ring.DequeueIndex];
        if (slot.Frame != nullptr) frames[count++] = slot.Frame;
        slot.Frame = nullptr;
        slot.NdpAnnounce = 0;
        slot.SoundingPhyCfg = nullptr;
        slot.InUse.Write(0);
        ring.QueuedCount.Sub(1);
        ring.DequeueIndex = NextRingIndex(ring.DequeueIndex);
    }
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    // The pool's lock is a leaf: the buffers go back after the ring's lock is released.
    for (ULONG i = 0; i < count; ++i) MlmeFreeMemory(pAd, frames[i]);
}
