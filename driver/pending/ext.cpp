/*
 * Answers the QoS, direct-link and client-extension calls so that their callers can carry on: many
 * functions only trace, and the lookups of established links find none. U-APSD frames do get
 * queued: they enter an entry's UapsdQueue through UAPSDPacketEnqueue and leave it here through
 * UAPSDFlushQueues, both under UapsdLock. The four state-machine initialisers fill their tables
 * with DropAction, so those machines discard what they are sent. Tear-down calls for TDLS are
 * counted in one record shared by all adapters.
 */
#include "driver/pending/ext.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/qxmp_memory.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/sta/scan/bss_table.h"

void UAPSDBulkOutDone(QXMPAdapter*, UCHAR accessClass, ULONG startPosition, ULONG nextPosition) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: %u..%u, no U-APSD service periods yet", accessClass,
             startPosition, nextPosition);
}

void QXMPDeQueueUAPSDPacket(QXMPAdapter*, UCHAR accessClass, MacTableEntry*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: no U-APSD delivery yet", accessClass);
}

void CcxSetDefaultTspec(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "no admission control yet: default TSPEC not set");
}

void CcxResetApHistory(CcxApHistory* history) {
    history->NewestIndex = 0;
    history->EntryCount = 0;
    NdisZeroMemory(history->Entry, sizeof(history->Entry));
}

void CcxSendMultiChannelFrames(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "multi-channel burst not built yet"); }

NDIS_STATUS CcxSendIappFrame(QXMPAdapter*, const UCHAR*, ULONG length) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "IAPP frame of %u bytes not sent: no IAPP sender yet", length);
    return NDIS_STATUS_FAILURE;
}

void InitMDSMCtrl(QXMPAdapter* pAd, UCHAR, UCHAR second) {
    pAd->Ext.MdsmApplyEnable = second;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "power-capability bounds not built yet");
}

// The caller must provide four bytes. The length byte counts only the two power bytes after it,
// and no size is returned, so the caller has to advance by 2 + 2 = 4 itself.
void MDSMCreatePowerCapabilityIE(QXMPAdapter*, PUCHAR buffer) {
    constexpr UCHAR DEFAULT_MIN_TX_POWER_DBM = 5;
    constexpr UCHAR DEFAULT_MAX_TX_POWER_DBM = 19;
    buffer[0] = EID_POWER_CAPABILITY;
    buffer[1] = 2;
    buffer[2] = DEFAULT_MIN_TX_POWER_DBM;
    buffer[3] = DEFAULT_MAX_TX_POWER_DBM;
}

void CcxRecordAssocTime(QXMPAdapter*, CcxApHistory*, const UCHAR*, ULONG securityIeLength, const UCHAR*, UCHAR kind) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME,
             "AP history not built yet: attempt (kind %u, security element %u bytes) not recorded", kind,
             securityIeLength);
}

void DlsTdlsCancelEntryTimers(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "direct-link entry timers not built yet: nothing to cancel");
}

void DlsTearDownAll(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no DLS link yet: nothing to tear down"); }

namespace {

// Counted from any adapter's context, read by the tests.
struct TdlsCallRecord {
    Shared<ULONG> TearDownAll;
    Shared<UCHAR> LastFlag;
};

TdlsCallRecord g_tdlsCalls{};

}  // namespace

void TdlsTearDownAllLinks(QXMPAdapter*, UCHAR flag) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no TDLS link yet (flag %u): nothing to tear down", flag);
    // The flag is stored before the count goes up, and the reader loads them in the opposite
    // order, so that a call already counted has its flag in place.
    g_tdlsCalls.LastFlag.Write(flag);
    g_tdlsCalls.TearDownAll.Add(ULONG{1});
}

// The braces evaluate left to right, count first. The two reads are separate, not one snapshot: a
// call arriving between them can pair an older count with a newer flag.
TdlsPendingCalls TdlsPendingCallsSeen() {
    return {g_tdlsCalls.TearDownAll.Read(), g_tdlsCalls.LastFlag.Read()};
}

void CcxUpdateApHistory(QXMPAdapter*, CcxApHistory*, const UCHAR*, UCHAR flag) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access-point history not kept yet (flag %u)", flag);
}

namespace {

bool InNeighborList(const CcxNeighborTable* list, const UCHAR* bssid) {
    // Caps the stored count so that the loop reads at most CCX_NEIGHBOR_MAX rows; a count of 0
    // finds nothing.
    const ULONG rows = list->Count < CCX_NEIGHBOR_MAX ? list->Count : CCX_NEIGHBOR_MAX;
    for (ULONG i = 0; i < rows; ++i)
        if (QXMPEqualMemory(list->Row[i].Bssid, bssid, MAC_ADDR_LEN)) return true;
    return false;
}

}  // namespace

// Answers TRUE only when b alone is listed. With both or neither listed it is FALSE whichever way
// round they are passed, so the list then gives no preference and the caller needs another
// criterion.
BOOLEAN CcxNeighborListCheck(const CcxNeighborTable* list, const BssEntry* a, const BssEntry* b) {
    return InNeighborList(list, b->Bssid) && !InNeighborList(list, a->Bssid);
}

// Expects UapsdLock already held, unlike UAPSDPacketEnqueue, which takes it itself. The lock keeps
// a frame from being appended while the queues are being emptied. The flag for the slots is
// ignored.
void UAPSDFlushQueues(QXMPAdapter* pAd, MacTableEntry* entry, BOOLEAN) {
    QX_ASSERT_HELD(&pAd->Locks.UapsdLock);
    for (PacketQueue& queue : entry->UapsdQueue) ApFlushPacketQueue(pAd, &queue);
}

void UAPSDPeriodicCheck(QXMPAdapter*, MacTableEntry*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "U-APSD upkeep not built yet");
}

LONG DlsFindTxEntry(QXMPAdapter*, const UCHAR*) { return -1; }

LONG TdlsFindEstablishedLink(QXMPAdapter*, const UCHAR*) { return -1; }

void TDLSDiscoveryPacketLearnAndCheck(QXMPAdapter*, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "TDLS discovery not built yet");
}

void CcxCapturePacket(QXMPAdapter*, const UCHAR*, ULONG length) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "no capture ring yet: %u bytes not captured", length);
}

void CcxCollectFrameReport(QXMPAdapter*, UCHAR rssi0, UCHAR, UCHAR, UCHAR, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "frame report not built yet (RSSI0 byte %u)", rssi0);
}

// FALSE leaves the frame with the caller, which must go on processing it.
BOOLEAN DlsRxCheck(QXMPAdapter*, PUCHAR, ULONG length, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "no DLS yet: frame of %u bytes not consumed", length);
    return FALSE;
}
// Each entry of the table starts as DropAction, so a message for any state is discarded until a
// real action is installed. The caller's table must be sized from the same CCX_DIMS; the three
// initialisers below work alike with their own dimensions.
void CcxStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, CCX_DIMS.NrState, CCX_DIMS.NrMsg, DropAction, 0, 0);
}

void DlsStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, DLS_DIMS.NrState, DLS_DIMS.NrMsg, DropAction, 0, 0);
}

void WmmTspecStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WMM_TSPEC_DIMS.NrState, WMM_TSPEC_DIMS.NrMsg, DropAction, 0, 0);
}

void TdlsStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, TDLS_DIMS.NrState, TDLS_DIMS.NrMsg, DropAction, 0, 0);
}

void TdlsSearchTableReset(QXMPAdapter*) {}

void TDLSSearchTabDestory(QXMPAdapter*) {}

void CcxCaptureFree(QXMPAdapter*) {}

void CcxRoamCheck(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "fast-roaming check not built yet"); }

void DlsPeriodicExec(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no DLS links yet"); }

void TdlsLinkIdleCheck(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no TDLS links yet"); }

void TdlsSearchTableAgeOut(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no TDLS search table yet"); }

void CcxRoamScan(QXMPAdapter*, UCHAR flag) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "roaming scan %u not built yet", flag); }

// Both -1 and MAX_NUM_OF_TDLS_ENTRY mean that no link matches, so a caller must check both ends of
// the range before using the result as an index.
LONG TdlsFindLinkByAddr(QXMPAdapter* pAd, const UCHAR* address) {
    bool free = false;
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        const DlsLinkRequest& link = pAd->Ext.TdlsLinks[i].Link;
        if (link.Valid == 0) {
            // A free slot is only remembered, not returned at once, because the peer may sit in a
            // later one: with slot 0 free and the peer in slot 2, the result is 2.
            free = true;
        } else if (NdisEqualMemory(link.MacAddr, address, MAC_ADDR_LEN)) {
            return static_cast<LONG>(i);
        }
    }
    return free ? -1 : static_cast<LONG>(MAX_NUM_OF_TDLS_ENTRY);
}

void CcxCollectBeaconReport(QXMPAdapter*, ULONG index, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "beacon report of measurement entry %u not built yet", index);
}

// LocalMaxTxPower is written only when the result is 1; on 0 it keeps its earlier value, so the
// result has to be checked first. A country maximum of 20 dBm with a constraint of 3 dB stores 17
// and returns 1.
UCHAR MDSMCalculateMaxTxPower(QXMPAdapter* pAd, UCHAR countryMaxPower, UCHAR powerConstraint) {
    constexpr UCHAR NO_CONSTRAINT = 255;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "country maximum %u dBm, constraint %u dB", countryMaxPower, powerConstraint);
    if (powerConstraint == 0 || powerConstraint == NO_CONSTRAINT) return 0;
    pAd->Ext.LocalMaxTxPower = static_cast<UCHAR>(countryMaxPower - powerConstraint);
    return 1;
}

// The delta is signed: -3 gives 19 - 3 = 16 dBm. The sum is narrowed back to CHAR, so it is exact
// only for deltas up to 108.
CHAR MDSMCalaculateRealTxPower(QXMPAdapter*, CHAR delta) {
    constexpr CHAR DEFAULT_BASE_POWER_DBM = 19;
    return static_cast<CHAR>(DEFAULT_BASE_POWER_DBM + delta);
}

// Repeated calls leave the flag at 1, so asking again changes nothing.
void CcxCaptureInit(QXMPAdapter* pAd) { pAd->Ext.CcxOid.CaptureRingAllocated = 1; }

void CcxCancelChannelBurstTimer(QXMPAdapter* pAd) { ++pAd->Ext.CcxOid.ChannelBurstCancels; }

NTSTATUS UAPSDPacketEnqueue(QXMPAdapter* pAd, MacTableEntry* entry, PNDIS_PACKET packet, UCHAR accessClass) {
    // Rejected before the lock is taken, so this return has nothing to release; the class check
    // also keeps the index inside UapsdQueue.
    if (entry == nullptr || accessClass >= NUM_ACCESS_CLASSES) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = STATUS_SUCCESS;
    // The length test and the append share one hold of the lock, so two senders cannot both take
    // the last place. At 1023 frames the packet goes in and makes 1024; the next one is refused
    // and stays with its caller.
    NdisAcquireSpinLock(&pAd->Locks.UapsdLock);
    if (entry->UapsdQueue[accessClass].Number.Read() >= UAPSD_QUEUE_LIMIT)
        status = STATUS_UNSUCCESSFUL;
    else
        PacketQueueAppend(&entry->UapsdQueue[accessClass], packet);
    NdisReleaseSpinLock(&pAd->Locks.UapsdLock);
    return status;
}

// The entry must not be null, since the trace reads its Aid. Its frames stay in UapsdQueue, where
// they still count towards UAPSD_QUEUE_LIMIT.
void UAPSDMoveToSlotQueues(QXMPAdapter*, MacTableEntry* entry) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "no U-APSD slot queues yet: WCID %u keeps its U-APSD frames", entry->Aid);
}
