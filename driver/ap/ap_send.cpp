/*
 * Takes 802.3 packets for the access point from admission to a software queue. APSendPackets
 * resolves each destination, stores the WCID and source mark and marks the packet pending;
 * APSendPacket then derives priority, class, fragment count and rate from the frame and its MacTab
 * entry and queues it. A packet refused before the pending mark is completed through
 * NdisMSendComplete, a later one through QXMPFinishTxPacket. Appends to the power-save and held
 * group queues take MacTableLock, those to a class queue that class's AcQueueLock. Class queues
 * drain in the dequeue pass that ends a batch.
 */
#include "driver/ap/ap_send.h"

#include <cstring>


#include "driver/ap/ap_ps_queue.h"
#include "driver/core/cmd_queue.h"
#include "driver/data/dequeue.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_classify.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr UCHAR IPV4_VERSION = 4;
constexpr UCHAR TOS_PRIORITY_SHIFT = 5;
constexpr UCHAR USER_PRIORITY_VOICE = 7;
constexpr ULONG PAIRING_MIN_FRAMES_PER_SECOND = 1000;

// The first buffer's mapped header (at least the 14-byte Ethernet header) and the total
// length; null when the buffer cannot be mapped.
const UCHAR* MapHeader(PNDIS_PACKET packet, PNDIS_BUFFER* firstBuffer, UINT* total) {
    *firstBuffer = nullptr;
    *total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, firstBuffer, total);
    if (*firstBuffer == nullptr) return nullptr;
    PVOID va = nullptr;
    UINT length = 0;
    NdisQueryBufferSafe(*firstBuffer, &va, &length, NormalPagePriority);
    // Callers read the addresses and the type field through this pointer without another length
    // check, so all 14 bytes must lie in the first buffer, however long the whole packet is.
    if (va == nullptr || length < ETH_HEADER_BYTES) return nullptr;
    return static_cast<const UCHAR*>(va);
}

// A packet refused before it was marked pending.
void CompleteRefused(QXMPAdapter* pAd, PNDIS_PACKET packet) {
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_FAILURE);
    NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packet, NDIS_STATUS_FAILURE);
}

// A packet refused after it was marked pending (or a driver-built one).
NDIS_STATUS Refuse(QXMPAdapter* pAd, PNDIS_PACKET packet, const char* why) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "access point send refused: %s", why);
    QXMPFinishTxPacket(pAd, packet, NDIS_STATUS_FAILURE);
    return NDIS_STATUS_FAILURE;
}

bool SendRefused(QXMPAdapter* pAd) {
    // Asked again for each packet, so a stop in mid-batch refuses the rest. APStop raises
    // OP_STATUS_AP_STOPPED first and clears ApRunning near its end; the bit is what turns packets
    // away in between.
    if (pAd->Ap.Thread.ApRunning.Read() == 0) return true;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_RADIO_OFF)) return true;
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_AP_STOPPED) return true;
    return pAd->Radio.Cfg.CarrierDetectEnable != 0 && pAd->Radio.CarrierDetected.Read() != 0;
}

// User priority from an IPv4 header's type of service (after an LLC/SNAP header for an 802.3
// length frame); false when the frame is not IPv4 or its bytes cannot be read.
bool Ipv4UserPriority(PNDIS_BUFFER firstBuffer, const UCHAR* header, UCHAR* up) {
    UCHAR offset = 0;
    USHORT type = GetBe16(header + ETH_TYPE_OFFSET);
    // A value this small is an 802.3 length, not a type. The type then ends the 8-byte LLC/SNAP
    // header, at 12 + 8 = 20, and the IPv4 header starts at 14 + 8 = 22 instead of 14.
    if (type <= ETH_MAX_LENGTH_FIELD) {
        UCHAR hi = 0, lo = 0;
        if (Sniff2BytesFromNdisBuffer(firstBuffer, ETH_TYPE_OFFSET + LLC_SNAP_BYTES, &hi, &lo) != NDIS_STATUS_SUCCESS)
            return false;
        type = static_cast<USHORT>(hi << 8 | lo);
        offset = LLC_SNAP_BYTES;
    }
    if (type != ETHERTYPE_IPV4) return false;
    // The first two header bytes are version with header length, then type of service: 0x45 0xB8
    // gives version 4 and priority 0xB8 >> 5 = 5. On failure *up stays untouched, so the caller's
    // default holds.
    UCHAR version = 0, tos = 0;
    if (Sniff2BytesFromNdisBuffer(firstBuffer, static_cast<UCHAR>(ETH_HEADER_BYTES + offset), &version, &tos) !=
            NDIS_STATUS_SUCCESS ||
        (version >> 4) != IPV4_VERSION)
        return false;
    *up = tos >> TOS_PRIORITY_SHIFT;
    return true;
}

// Partial U-APSD: some but not all four classes delivery-enabled.
bool UapsdDeliveryClass(const MacTableEntry& entry, UCHAR ac) {
    return (entry.ClientFlags.Read() & CLIENT_FLAG_UAPSD) != 0 && entry.UapsdDeliveryAc[ac] != 0;
}

// A frame for a dozing station: its U-APSD queue when its class is delivery-enabled, else its
// power-save queue; the TIM bit unless the frame waits for a trigger (partial U-APSD).
NDIS_STATUS HoldForDozingStation(QXMPAdapter* pAd, PNDIS_PACKET packet, MacTableEntry* entry, UCHAR ac) {
    // The frame is queued before its TIM bit is set, so a station woken by the beacon finds it. A
    // failed TIM post is only traced: the queue already owns the packet, and a failure status
    // would tell the caller it was gone.
    const bool uapsd = UapsdDeliveryClass(*entry, ac);
    if (uapsd) {
        if (UAPSDPacketEnqueue(pAd, entry, packet, ac) != STATUS_SUCCESS)
            return Refuse(pAd, packet, "U-APSD queue full");
    } else {
        NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
        PacketQueueAppend(&entry->PsQueue, packet);
        NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    }
    // The beacon announces the frame from the next TBTT on, not only after the upkeep's rewrite.
    if ((!uapsd || entry->AllAcUapsd == 1) && ApSetTimBit(pAd, entry->Aid) &&
        QXUSBEnqueueInternalCmd(pAd, INTCMD_AP_TIM_UPDATE, nullptr, 0) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "TIM update not posted");
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS HoldGroupFrame(QXMPAdapter* pAd, PNDIS_PACKET packet) {
    PacketQueue& held = pAd->Ap.MacTab.McastPsQueue;
    bool full = false;
    // The limit test and the append share one lock hold, so concurrent senders cannot overshoot
    // MCAST_PS_QUEUE_LIMIT. Refuse waits until the lock is released, because completing a packet
    // can call back into the protocol above.
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    if (held.Number.Read() >= MCAST_PS_QUEUE_LIMIT)
        full = true;
    else
        PacketQueueAppend(&held, packet);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    if (full) return Refuse(pAd, packet, "held group queue full");
    ApSetTimBit(pAd, TIM_GROUP_AID);
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_AP_TIM_UPDATE, nullptr, 0) != NDIS_STATUS_SUCCESS ||
        QXUSBEnqueueInternalCmd(pAd, INTCMD_AP_MCAST_PS_TIMER, nullptr, 0) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "TIM update or flush timer not posted");
    return NDIS_STATUS_SUCCESS;
}

// Only queues the packet; transmission waits for a dequeue pass such as the one after the loop in
// APSendPackets.
void AppendToClass(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR ac) {
    NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[ac]);
    PacketQueueAppend(&pAd->Data.AcQueue[ac].Queue, packet);
    NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[ac]);
}

// Decides whether the dequeue pass may leave a lone frame waiting for a partner to share an
// aggregate. Only the last accepted packet's station is judged; WCID 0, meaning a group frame or
// nothing accepted, never pairs. The rate floor bounds the wait: at 1000 frames a second the next
// one is due in about a millisecond.
bool PairingHolds(QXMPAdapter* pAd, UCHAR lastWcid) {
    if (pAd->Data.PiggyBackSwitch.Read() == 0 || lastWcid == 0 || lastWcid >= MAX_MAC_TABLE_ENTRIES) return false;
    const MacTableEntry& entry = pAd->Ap.MacTab.Content[lastWcid];
    return (entry.ClientFlags.Read() & CLIENT_FLAG_AGGREGATION) != 0 &&
           READ_PHY_CFG_MODE(pAd, &entry.HTPhyMode) == PHYCFG_MODE_OFDM &&
           pAd->Lifecycle.Threads.OneSecTxCount.Read() >= PAIRING_MIN_FRAMES_PER_SECOND;
}

}  // namespace

MacTableEntry* ApFindDestEntry(QXMPAdapter* pAd, const UCHAR* destination, ULONG* sst, USHORT* aid, UCHAR* psMode,
                               UCHAR* rateIndex) {
    *sst = SST_NOT_AUTH;
    *aid = 0;
    *psMode = PWR_ACTIVE;
    *rateIndex = pAd->Rate.MgmtRateIndex;
    // Group addresses report SST_ASSOC with AID 0, so they pass the caller's association test and
    // travel under WCID 0, the entry that APStartUp prepares for group frames.
    if (MacAddressIsGroup(destination)) {
        *sst = SST_ASSOC;
        return nullptr;
    }
    MacTableEntry* entry = MacTableLookup(pAd, destination);
    if (entry == nullptr) return nullptr;
    *sst = entry->Sst;
    *aid = entry->Aid;
    *psMode = entry->PsMode.Read();
    // Relies on the order of the mode values: those below AUTH_MODE_WPA have no key handshake to
    // wait for. The others stay at the management rate until theirs is done.
    if (entry->AuthMode < AUTH_MODE_WPA || entry->KeyHandshakeDone == 1) *rateIndex = entry->CurrTxRate;
    return entry;
}

void APSendPackets(QXMPAdapter* pAd, PPNDIS_PACKET packetArray, UINT numberOfPackets) {
    UCHAR lastWcid = 0;
    for (UINT i = 0; i < numberOfPackets; ++i) {
        PNDIS_PACKET packet = packetArray[i];
        PNDIS_BUFFER firstBuffer = nullptr;
        UINT total = 0;
        const UCHAR* header = SendRefused(pAd) ? nullptr : MapHeader(packet, &firstBuffer, &total);
        ULONG sst = SST_NOT_AUTH;
        USHORT aid = 0;
        UCHAR psMode = PWR_ACTIVE;
        UCHAR rateIndex = 0;
        // The destination address opens the Ethernet header, so the header pointer doubles as the
        // address. Only sst and aid matter here; APSendPacket reads power-save mode and rate from
        // the entry itself.
        if (header != nullptr) ApFindDestEntry(pAd, header, &sst, &aid, &psMode, &rateIndex);
        if (header == nullptr || sst != SST_ASSOC || aid >= MAX_MAC_TABLE_ENTRIES) {
            CompleteRefused(pAd, packet);
            continue;
        }
        ApTxSetWcid(packet, static_cast<UCHAR>(aid));
        TxReserved(packet)->SourceMark = PKT_SRC_NDIS;
        // The pending mark and the count must come before APSendPacket, which may finish the
        // packet itself. For that reason the packet is not touched after the call and the returned
        // status needs no handling.
        NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
        pAd->Data.PendingSendCount.Add(1);
        lastWcid = static_cast<UCHAR>(aid);
        APSendPacket(pAd, packet);
    }

    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_START_DEQUEUE)) {
        // With queue lengths 1, 3, 0 and 2, a minimum of 2 dequeues only classes 1 and 3, while a
        // minimum of 1 also takes class 0. Queueing the whole batch first gives frames the chance
        // to pair.
        const ULONG least = PairingHolds(pAd, lastWcid) ? 2 : 1;
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
            if (pAd->Data.AcQueue[ac].Queue.Number.Read() >= least) QXMPDeQueuePacket(pAd, ac);
    }
    QXUSBKickBulkOut(pAd);
}

NDIS_STATUS APSendPacket(QXMPAdapter* pAd, PNDIS_PACKET packet) {
    PNDIS_BUFFER firstBuffer = nullptr;
    UINT total = 0;
    const UCHAR* header = MapHeader(packet, &firstBuffer, &total);
    if (header == nullptr) return Refuse(pAd, packet, "first buffer not mapped");

    const UCHAR wcid = ApTxWcid(packet);
    // The stored WCID indexes the table directly, so the caller must have kept it below
    // MAX_MAC_TABLE_ENTRIES, as APSendPackets does.
    MacTableEntry* entry = &pAd->Ap.MacTab.Content[wcid];
    const bool group = MacAddressIsGroup(header);
    // A WDS link counts as awake and associated whatever its entry says, so its frames are never
    // held.
    const bool wdsLink = entry->ValidAsWdsLink == 1;
    const UCHAR psMode = wdsLink ? PWR_ACTIVE : entry->PsMode.Read();
    const ULONG sst = wdsLink ? SST_ASSOC : entry->Sst;
    const UCHAR rateIndex = entry->CurrTxRate;

    const ULONG ownMode = READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy);
    // Group frames are not fragmented in 802.11, and neither is anything sent while the own mode
    // is HT or above; the threshold counts only for unicast in the older modes.
    const UCHAR fragments =
        group || ownMode >= PHYCFG_MODE_HTMIX ? 1 : TxFragmentsNeeded(total, pAd->Data.Cfg.FragThreshold);

    UCHAR up = 0;
    UCHAR ac = AC_BE;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_WMM_IN_USE) && Ipv4UserPriority(firstBuffer, header, &up)) {
        ac = static_cast<UCHAR>(UpToAcTable[up]);
        if (pAd->P2p.Ctl.VoiceForcing != 0 && entry->IsP2pClient != 0 &&
            (entry->ClientFlags.Read() & CLIENT_FLAG_SAME_VENDOR) != 0) {
            up = USER_PRIORITY_VOICE;
            ac = AC_VO;
        }
        const EdcaParm& edca = pAd->Radio.Mac.ActiveEdcaParm;
        // Runs after the voice forcing, so a forced frame is covered too: if voice demands
        // admission control, priority 7 drops to priority 0, best effort.
        if (edca.Valid && edca.Acm[ac] != 0) {
            up = 0;
            ac = AC_BE;
        }
    }
    TxSetPriorityAndFragments(packet, up, fragments);
    TxPacketReserved* reserved = TxReserved(packet);
    // The class shares this byte with the WCID stored earlier, so the mask must preserve the WCID
    // bits.
    reserved->WcidAcByte = static_cast<UCHAR>((reserved->WcidAcByte & TX_RESERVED_WCID_MASK) | ac << TX_RESERVED_AC_SHIFT);
    reserved->RateByte = rateIndex & TX_RESERVED_RATE_MASK;

    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (wdsLink)
        AppendToClass(pAd, packet, ac);
    else if (group && pAd->Ap.MacTab.AnyStationInPsm.Read() != 0)
        status = HoldGroupFrame(pAd, packet);
    else if (!group && sst == SST_ASSOC && psMode == PWR_SAVE)
        status = HoldForDozingStation(pAd, packet, entry, ac);
    else
        AppendToClass(pAd, packet, ac);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // Counts frames held for dozing stations as well as those on the class queue; refused ones
    // have already returned.
    pAd->Data.AcQueue[ac].QueuedCount.Add(1);
    return NDIS_STATUS_SUCCESS;
}

PNDIS_PACKET ApBuildDriverPacket(QXMPAdapter* pAd, const UCHAR* header, ULONG headerLength, const UCHAR* payload,
                                 ULONG payloadLength, UCHAR wcid, ULONG tag) {
    const DriverPacketForm form{tag, PKT_SRC_DRIVER, 0};
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    PUCHAR memory = nullptr;
    // Both parts are copied into the new memory, so the caller keeps its buffers. The WCID must be
    // set before the packet reaches APSendPacket, which looks up the entry by it.
    PNDIS_PACKET packet = QXMPAllocateDriverPacket(pAd, headerLength + payloadLength, form, &memory, &status);
    if (packet == nullptr) return nullptr;
    std::memcpy(memory, header, headerLength);
    std::memcpy(memory + headerLength, payload, payloadLength);
    ApTxSetWcid(packet, wcid);
    return packet;
}
