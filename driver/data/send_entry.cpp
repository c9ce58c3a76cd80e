/*
 * Takes packet batches from NDIS, sorts each packet into one of the send queues by access class
 * and starts the dequeuing that transmits them. A batch goes through the role's handler; the
 * station's marks and counts each packet, has it classified and queued, and completes at once what
 * was not queued. A queued packet belongs to the dequeue side from then on, and its completion
 * must undo the pending count taken here. The queue locks are held only around the list
 * insertions, so everything a dequeuer reads from a packet must be written before that.
 */
#include "driver/data/send_entry.h"

#include "driver/core/role_ops.h"
#include "driver/data/dequeue.h"
#include "driver/data/frame_inspect.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/data/tx_classify.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/security/security_settings.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr UCHAR IPV4_VERSION = 4;
constexpr UCHAR TOS_PRIORITY_SHIFT = 5;
constexpr UCHAR USER_PRIORITY_VOICE = 7;
constexpr ULONG CCX_CONTROL_ADMITTED_THROTTLE = 0x10000000;

MacTableEntry* AccessPointEntry(QXMPAdapter* pAd) { return &pAd->Ap.MacTab.Content[STATION_AP_WCID]; }

// One fragment for group destinations, an A-MSDU capable access point, HT or VHT transmission and
// CKIP with its MIC; only other unicast frames are measured against the fragmentation threshold.
// `length` must already include a TKIP MIC.
UCHAR FragmentCount(QXMPAdapter* pAd, const UCHAR* destination, ULONG length) {
    const ULONG ownMode = READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy);
    const bool ckipMic = (pAd->Ext.CkipFlags & CKIP_FLAG_MIC) != 0 && pAd->Ext.CkipActive == 1;
    if (MacAddressIsGroup(destination) || (AccessPointEntry(pAd)->ClientFlags.Read() & CLIENT_FLAG_AMSDU) != 0 ||
        ownMode == PHYCFG_MODE_HTMIX || ownMode == PHYCFG_MODE_HTGF || ownMode == PHYCFG_MODE_VHT || ckipMic)
        return 1;
    return TxFragmentsNeeded(length, pAd->Data.Cfg.FragThreshold);
}

// User priority from the IPv4 type-of-service byte; 0 when the frame is not IPv4 or a read fails.
UCHAR UserPriorityOf(PNDIS_BUFFER firstBuffer, const UCHAR* header) {
    UCHAR offset = 0;
    USHORT type = GetBe16(header + ETH_TYPE_OFFSET);
    // A value in the length range means an 802.3 frame: LLC/SNAP follows the Ethernet header and
    // holds the real type, so both the type and the IP header lie 8 bytes further on, at 20 and 22
    // instead of 12 and 14.
    if (type <= ETH_MAX_LENGTH_FIELD) {
        offset = LLC_SNAP_BYTES;
        UCHAR hi = 0, lo = 0;
        if (Sniff2BytesFromNdisBuffer(firstBuffer, ETH_TYPE_OFFSET + offset, &hi, &lo) != NDIS_STATUS_SUCCESS) return 0;
        type = static_cast<USHORT>(hi << 8 | lo);
    }
    if (type != ETHERTYPE_IPV4) return 0;
    UCHAR version = 0, tos = 0;
    if (Sniff2BytesFromNdisBuffer(firstBuffer, ETH_HEADER_BYTES + offset, &version, &tos) != NDIS_STATUS_SUCCESS)
        return 0;
    if ((version >> 4) != IPV4_VERSION) return 0;
    // The top three bits are the precedence: a type-of-service byte of 0xB8 gives 5.
    return tos >> TOS_PRIORITY_SHIFT;
}

bool VoiceForced(QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    // Relies on the numeric order of the connect states: each value from P2P_I_AM_GO_OP up counts
    // as connected, while of the lower ones only the operating client does.
    return pAd->P2p.Ctl.VoiceForcing != 0 && (state == P2P_I_AM_CLIENT_OP || state >= P2P_I_AM_GO_OP) &&
           (AccessPointEntry(pAd)->ClientFlags.Read() & CLIENT_FLAG_SAME_VENDOR) != 0;
}

// The admitted-stream throttle: true when this packet is to be dropped.
bool ThrottleDrops(QXMPAdapter* pAd, UCHAR ac, UCHAR firstOfBatch, UCHAR atHead) {
    const ExtSettings& cfg = pAd->Ext.Cfg;
    // A drop criterion of 0 or 1 turns the throttle off, which also keeps the modulo below from
    // dividing by zero.
    if (cfg.CacDropCriteria <= 1 || (cfg.CcxControlWord.Read() & CCX_CONTROL_ADMITTED_THROTTLE) == 0 ||
        pAd->Ext.AdmissionState != ADMISSION_ADMITTED || (ac != AC_VI && ac != AC_VO))
        return false;
    // Counts each admitted voice or video packet, dropped or not. Past CacDropPeriod two of three
    // counts qualify: with a period of 10, count 11 passes (remainder 2), 12 and 13 may be
    // dropped, 14 passes. Ticks that are a multiple of CacDropCriteria drop nothing.
    const ULONG count = ++pAd->Ext.AdmittedFrameCount;
    const ULONG tick = pAd->Cmd.Periodic.PeriodicTickCount.Read();
    return firstOfBatch == 1 && atHead == 0 && count > cfg.CacDropPeriod &&
           tick % ULONG(cfg.CacDropCriteria) != 0 && count % 3 <= 1;
}

// Decides whether two packets should travel together: as an aggregated pair to an OFDM access
// point, or as A-MSDU at HT modes and above while no station has a block-ack originator session.
// Below the traffic minimum it is false, so a lone packet is not held back for a partner.
bool PairingRuleHolds(QXMPAdapter* pAd) {
    if (pAd->Data.PiggyBackSwitch.Read() == 0 || !(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) ||
        pAd->Data.OneSecTrafficCount.Read() < TX_PAIRING_MIN_FRAMES_PER_SECOND)
        return false;
    const MacTableEntry* ap = AccessPointEntry(pAd);
    const ULONG mode = READ_PHY_CFG_MODE(pAd, &ap->HTPhyMode);
    if ((ap->ClientFlags.Read() & CLIENT_FLAG_AGGREGATION) != 0 && mode == PHYCFG_MODE_OFDM) return true;
    return (ap->ClientFlags.Read() & CLIENT_FLAG_AMSDU) != 0 && pAd->Ap.MacTab.AnyStationBaOriginator == 0 &&
           mode >= PHYCFG_MODE_HTMIX;
}

}  // namespace

void QXMPFinishTxPacket(QXMPAdapter* pAd, PNDIS_PACKET packet, NDIS_STATUS status) {
    // Only packets marked by StaSendPackets were counted as pending and are owned by NDIS; any
    // other mark means a driver-built packet that has no protocol driver to return to.
    if (TxReserved(packet)->SourceMark != PKT_SRC_NDIS) {
        QXMPFreeNdisPacket(pAd, packet);
        return;
    }
    NDIS_SET_PACKET_STATUS(packet, status);
    // Balances the increment StaSendPackets made before queuing. The packet goes back to its owner
    // with the last call and must not be touched after it.
    pAd->Data.PendingSendCount.Sub(1);
    pAd->Data.CompletedSendCount.Add(1);
    if (status != NDIS_STATUS_SUCCESS) pAd->Data.FailedSendCount.Add(1);
    NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packet, status);
}

NDIS_STATUS QXMPSendPacket(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR firstOfBatch, UCHAR atHead) {
    PNDIS_BUFFER firstBuffer = nullptr;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, &firstBuffer, &total);
    ULONG length = total;
    // The MIC is appended later but takes fragment space, so it counts here; `length` serves the
    // fragment count only.
    if (pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED) length += TKIP_MIC_BYTES;
    PVOID va = nullptr;
    UINT firstLength = 0;
    if (firstBuffer != nullptr) NdisQueryBufferSafe(firstBuffer, &va, &firstLength, NormalPagePriority);
    // The mapping can fail and leave `va` null, and the header is read directly through this
    // pointer below, so all of it must lie in the first buffer.
    if (va == nullptr || firstLength < ETH_HEADER_BYTES) return NDIS_STATUS_FAILURE;
    const PUCHAR header = static_cast<PUCHAR>(va);
    // The TKIP countermeasures stop sending: nothing but EAPOL (the supplicant's MIC failure
    // report) is taken, so no packet waits in a queue that nothing drains any more.
    if (pAd->Data.MicFailureCount.Read() >= MIC_FAILURE_COUNTERMEASURES &&
        GetBe16(header + ETH_TYPE_OFFSET) != ETHERTYPE_EAPOL)
        return NDIS_STATUS_FAILURE;

    // One snapshot serves the ad hoc check, the WMM choice and the head insertion, so they agree
    // even if the flags change meanwhile.
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    // An ad hoc peer is sent to once the device holds its WCID: before, a frame marked
    // protected would leave unencrypted.
    if ((op & OP_STATUS_ADHOC_ON) && !MacAddressIsGroup(header) && !MacTablePeerReady(pAd, header)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "ad hoc destination %02x:%02x:%02x:%02x:%02x:%02x not ready", header[0],
                 header[1], header[2], header[3], header[4], header[5]);
        return NDIS_STATUS_FAILURE;
    }

    const UCHAR fragments = FragmentCount(pAd, header, length);
    TxReserved(packet)->WcidAcByte = 0;

    UCHAR up = 0;
    UCHAR ac = AC_BE;
    if (op & OP_STATUS_WMM_IN_USE) {
        up = UserPriorityOf(firstBuffer, header);
        ac = UpToAcTable[up];
        if (VoiceForced(pAd)) {
            up = USER_PRIORITY_VOICE;
            ac = AC_VO;
        }
        // Runs after voice forcing, so a forced voice packet is also moved to best effort when its
        // class demands admission and CCX is off. Priority and class change together to keep them
        // matched.
        if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) == 0 && pAd->Ext.EdcaAcm[ac] != 0) {
            up = 0;
            ac = AC_BE;
        } else if (ThrottleDrops(pAd, ac, firstOfBatch, atHead)) {
            return NDIS_STATUS_RESOURCES;
        }
    }
    // Must precede the insertion: once the queue lock is released, any processor may dequeue the
    // packet.
    TxSetPriorityAndFragments(packet, up, fragments);
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) QXMPCheckTxSIPPacket(pAd, packet);

    NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[ac]);
    if (atHead == 1 && (op & OP_STATUS_INFRA_ON))
        PacketQueueInsertHead(&pAd->Data.AcQueue[ac].Queue, packet);
    else
        PacketQueueAppend(&pAd->Data.AcQueue[ac].Queue, packet);
    NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[ac]);
    // From here on the packet may already be sent and completed, so only adapter state is used.
    pAd->Data.AcQueue[ac].QueuedCount.Add(1);
    return NDIS_STATUS_SUCCESS;
}

void QXMPSendPackets(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray, UINT numberOfPackets) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    if (pAd->Cmd.CmdThread.MonitorModeOn.Read() == 1) {
        // These packets were never counted as pending, so they are completed directly and not
        // through QXMPFinishTxPacket.
        for (UINT i = 0; i < numberOfPackets; ++i) {
            NDIS_SET_PACKET_STATUS(packetArray[i], NDIS_STATUS_FAILURE);
            NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packetArray[i], NDIS_STATUS_FAILURE);
        }
        return;
    }
    RoleOf(pAd).SendPackets(pAd, packetArray, numberOfPackets);
}

void StaSendPackets(QXMPAdapter* pAd, PPNDIS_PACKET packetArray, UINT numberOfPackets) {
    // A dozing chip sends nothing: wake it before the frames are queued, where any context's
    // dequeue may hand them on (the transmit path itself only clears the flag).
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicForceWakeup(pAd);
    // Cleared after the first packet offered to QXMPSendPacket, whatever its result, so the
    // throttle drops at most one packet per batch.
    UCHAR firstOfBatch = 1;
    for (UINT i = 0; i < numberOfPackets; ++i) {
        PNDIS_PACKET packet = packetArray[i];
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        // Read anew for each packet, so a link lost in mid-batch fails the remaining packets.
        const bool linked = (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0;
        if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_SEND_PACKET) && linked) {
            TxReserved(packet)->SourceMark = PKT_SRC_NDIS;
            NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
            // Counted before the packet becomes visible to a dequeuer, whose completion
            // decrements the count.
            pAd->Data.PendingSendCount.Add(1);
            status = QXMPSendPacket(pAd, packet, firstOfBatch, 0);
            firstOfBatch = 0;
            // A queued packet is no longer ours: setting its status or completing it here would
            // collide with the dequeuer's completion.
            if (status == NDIS_STATUS_SUCCESS) continue;
            // A refused packet never reached a queue, so no dequeuer will take back its count.
            pAd->Data.PendingSendCount.Sub(1);
            if (status == NDIS_STATUS_RESOURCES) status = NDIS_STATUS_SUCCESS;   // throttled: dropped silently
            else status = NDIS_STATUS_FAILURE;
        }
        NDIS_SET_PACKET_STATUS(packet, status);
        NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packet, status);
    }

    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_START_DEQUEUE)) {
        const bool pairing = PairingRuleHolds(pAd);
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
            const ULONG queued = pAd->Data.AcQueue[ac].Queue.Number.Read();
            // While pairing holds, a class with a single packet is not dequeued by this call;
            // without it one packet is enough.
            if (queued >= (pairing ? 2u : 1u)) QXMPDeQueuePacket(pAd, ac);
        }
    }
    QXUSBKickBulkOut(pAd);
}
