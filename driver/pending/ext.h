// Placeholders of QoS, direct links and vendor extensions, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

// Ends the U-APSD service periods whose end-of-service-period frame lies between the two
// ring positions of the access class (ring wrap handled). Called by every data bulk-out
// completion while WMM and U-APSD are on and Wi-Fi Direct runs as group owner. Dispatch
// level. Placeholder: no service period can run yet, so there is nothing to end.
void UAPSDBulkOutDone(QXMPAdapter* pAd, UCHAR accessClass, ULONG startPosition, ULONG nextPosition);

// Drains the station's U-APSD delivery queues of the class through the access point's
// hard-transmit step (at most 64 frames). Dispatch level. Placeholder: there are no U-APSD
// delivery queues in use yet, so nothing is drained.
void QXMPDeQueueUAPSDPacket(QXMPAdapter* pAd, UCHAR accessClass, MacTableEntry* entry);

struct CcxApHistory;

// Sets the default pair of traffic specifications of the client extensions. Placeholder: the
// admission-control code that would use them does not exist yet.
void CcxSetDefaultTspec(QXMPAdapter* pAd);
// Access-point history: both counts 0 and the five entries zeroed.
void CcxResetApHistory(CcxApHistory* history);
// Records the access point just associated in the history (flag 0 from the association).
// Placeholder: the history is not kept yet; nothing is recorded.
void CcxUpdateApHistory(QXMPAdapter* pAd, CcxApHistory* history, const UCHAR* bssid, UCHAR flag);

// Sends the vendor multi-channel frames of one burst and returns to the home channel.
// Placeholder: sends nothing.
void CcxSendMultiChannelFrames(QXMPAdapter* pAd);

// Sends a driver-built IAPP frame in Ethernet form (destination, source, the fixed 2-byte
// field, SNAP header, IAPP body) as a data frame, at the head of its queue, waking the chip
// when it dozes; the caller keeps its buffer. Placeholder: the client extensions' sender is not
// built yet; the frame is not sent (traced with its length) and NDIS_STATUS_FAILURE returned.
NDIS_STATUS CcxSendIappFrame(QXMPAdapter* pAd, const UCHAR* frame, ULONG length);

// Power-capability bounds and two control values at start-up. Placeholder: stores the second
// value (requests carry the power-capability element) in Ext.MdsmApplyEnable; the bounds and
// the local-limit switch arrive with the power-capability state.
void InitMDSMCtrl(QXMPAdapter* pAd, UCHAR first, UCHAR second);
// Writes the 4-byte power-capability element (33, 2, minimum, maximum dBm) of (re)association
// requests. Placeholder: the default bounds, 5 and 19 dBm (the EEPROM maximum arrives with
// the power-capability state).
void MDSMCreatePowerCapabilityIE(QXMPAdapter* pAd, PUCHAR buffer);
// Records an association attempt in the access-point history with the current TSF: the
// target's BSSID and the security element sent (length 0: none); `kind` 2 for a station's
// request. Placeholder: records nothing (traced).
void CcxRecordAssocTime(QXMPAdapter* pAd, CcxApHistory* history, const UCHAR* bssid, ULONG securityIeLength,
                        const UCHAR* securityIe, UCHAR kind);

// Cancels the timer of each of the four DlsEntry and four TdlsLinkEntry records.
// Placeholder: the direct-link entries do not exist yet; nothing to cancel.
void DlsTdlsCancelEntryTimers(QXMPAdapter* pAd);
// Tears down every DLS link. Placeholder: no DLS link can exist yet; nothing to tear down.
void DlsTearDownAll(QXMPAdapter* pAd);
// Tears down every TDLS link (flag 0 from the station's disassociation, 1 when direct links
// are switched off). Placeholder: no TDLS link can exist yet; nothing to tear down; the call
// is recorded.
void TdlsTearDownAllLinks(QXMPAdapter* pAd, UCHAR flag);
// NOT DONE: the calls of TdlsTearDownAllLinks, kept for tests until the TDLS engine arrives.
struct TdlsPendingCalls {
    ULONG TearDownAll;                 // calls so far, all adapters
    UCHAR LastFlag;
};
TdlsPendingCalls TdlsPendingCallsSeen();

struct CcxNeighborTable;
struct BssEntry;

// TRUE when b's BSSID is in the neighbour list and a's is not (the join-candidate order lets
// b go first then). Placeholder: the lookup is real, but nothing fills the list yet (the
// client extensions' neighbour reports are not built), so with an empty list it says FALSE.
BOOLEAN CcxNeighborListCheck(const CcxNeighborTable* list, const BssEntry* a, const BssEntry* b);

// Completes with failure every frame of the entry's four UapsdQueues and of its service slot
// (both slots when allSlots is TRUE). The caller holds UapsdLock. Placeholder: the entry's
// four queues are flushed; there are no slot queues in use yet.
void UAPSDFlushQueues(QXMPAdapter* pAd, MacTableEntry* entry, BOOLEAN allSlots);
// Once-a-second U-APSD upkeep of one station. Placeholder: nothing.
void UAPSDPeriodicCheck(QXMPAdapter* pAd, MacTableEntry* entry);

// ---- Direct links and packet capture on the data transmit path ----

// With direct links enabled, kind DLS and the infrastructure link up: the index 0-3 of the
// established DLS entry whose address is the frame's destination (Ethernet header); -1
// otherwise. Placeholder: there are no DLS entries yet, so -1.
LONG DlsFindTxEntry(QXMPAdapter* pAd, const UCHAR* ethHeader);
// Index 0-3 of the established TDLS link with the peer `address`, or -1. Placeholder: there
// are no TDLS links yet, so -1.
LONG TdlsFindEstablishedLink(QXMPAdapter* pAd, const UCHAR* address);
// Learns the destination of an outgoing frame for TDLS discovery and posts to MACHINE_TDLS
// when needed. Placeholder: learns nothing (traced).
void TDLSDiscoveryPacketLearnAndCheck(QXMPAdapter* pAd, const UCHAR* ethHeader);
// Copies a frame (at most 1,747 bytes) into the next slot of the packet-capture ring; called
// only while CcxCaptureEnabled is set. Placeholder: there is no capture ring yet; nothing is
// copied (traced).
void CcxCapturePacket(QXMPAdapter* pAd, const UCHAR* data, ULONG length);
// Records the transmitter of a received frame for the client extensions' frame report, with
// its raw RSSI bytes and gain byte; called while the frame-report mode is on. Dispatch level.
// Placeholder: there is no frame report yet; nothing is recorded (traced).
void CcxCollectFrameReport(QXMPAdapter* pAd, UCHAR rssi0, UCHAR rssi1, UCHAR rssi2, UCHAR gain, const UCHAR* header);

// Handles DLS data and STAKey EAPOL-Key frames (length bytes from header); TRUE when it consumed
// the frame. Placeholder: there is no DLS yet; nothing is consumed.
BOOLEAN DlsRxCheck(QXMPAdapter* pAd, PUCHAR header, ULONG length, ULONG rxInfo);

// ---- Machines and services of MLME start-up, the tick and halt ----
// Initialisers of the client-extension, direct-link, admission-control and TDLS machines
// (record and table of their *_DIMS, Base 0, state 0, every entry DropAction, then their
// actions and timers). Placeholders: no action is installed and no timer created.
void CcxStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void DlsStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void WmmTspecStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void TdlsStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Clears the TDLS link flags and initialises the TDLS search table. Placeholder: there are
// no TDLS tables (nor their locks) yet; nothing.
void TdlsSearchTableReset(QXMPAdapter* pAd);
// Releases the TDLS search entries. Placeholder: there are none yet; nothing.
void TDLSSearchTabDestory(QXMPAdapter* pAd);
// Releases the packet-capture ring. Placeholder: there is no ring yet; nothing.
void CcxCaptureFree(QXMPAdapter* pAd);
// Averages the RSSI and starts a fast roam below the threshold; run by the 100 ms tick while
// CCX_CONTROL_ROAM_CHECK is set (dispatch level). Placeholder: nothing (traced).
void CcxRoamCheck(QXMPAdapter* pAd);
// ---- Direct-link and roaming upkeep of the station's once-a-second work ----
// Counts down the DLS link time-outs and posts tear-downs. Placeholder: there are no DLS
// links yet; nothing (traced).
void DlsPeriodicExec(QXMPAdapter* pAd);
// Tears down a TDLS link after 30 idle seconds. Placeholder: no TDLS links yet (traced).
void TdlsLinkIdleCheck(QXMPAdapter* pAd);
// Refreshes old TDLS search entries and posts set-up requests. Placeholder: nothing (traced).
void TdlsSearchTableAgeOut(QXMPAdapter* pAd);
// Requests a roaming scan of the neighbour-list channels. Placeholder: nothing (traced).
void CcxRoamScan(QXMPAdapter* pAd, UCHAR flag);

// ---- Services connect control calls ----
// The TDLS link with the peer: its index 0-3; -1 when there is none and a link entry is
// free; MAX_NUM_OF_TDLS_ENTRY when all four are in use.
LONG TdlsFindLinkByAddr(QXMPAdapter* pAd, const UCHAR* address);

// ---- Services of the beacon handlers at scan and join ----
struct MlmeQueueElem;
// Adds a beacon-report entry for CcxMeasureBssTab[index] while a beacon measurement runs.
// Placeholder: there is no measurement report yet; nothing is added (traced).
void CcxCollectBeaconReport(QXMPAdapter* pAd, ULONG index, MlmeQueueElem* elem);
// From the country maximum power and the local power constraint (dB, 255 none) of the
// joined BSS: 1 when a local maximum transmit power is now in force, else 0. Placeholder:
// no power-capability state is kept; a local limit is in force exactly when the constraint
// lowers the country maximum (neither 0 nor 255).
UCHAR MDSMCalculateMaxTxPower(QXMPAdapter* pAd, UCHAR countryMaxPower, UCHAR powerConstraint);
// The power (dBm) a per-rate delta gives: the power-capability base power plus the delta.
// Placeholder: the base is the default 19 dBm (the EEPROM maximum arrives with the
// power-capability state).
CHAR MDSMCalaculateRealTxPower(QXMPAdapter* pAd, CHAR delta);

// ---- Client-extension services of the CCX set requests ----
// Allocates the packet-capture ring (once). Placeholder: there is no ring yet; only
// CcxOid.CaptureRingAllocated is set.
void CcxCaptureInit(QXMPAdapter* pAd);
// Cancels the channel-burst timer (CcxChannelBurstTimer). Placeholder: there is no such timer
// yet; the call is counted in CcxOid.ChannelBurstCancels.
void CcxCancelChannelBurstTimer(QXMPAdapter* pAd);

// ---- U-APSD services of the access point's send path and power-save release ----
// Appends the packet to the station's UapsdQueue[accessClass] under UapsdLock; STATUS_UNSUCCESSFUL,
// neither queuing nor completing the packet, for a null entry or a queue that already holds
// UAPSD_QUEUE_LIMIT frames. Placeholder: the queue is real, but no service period delivers it
// yet (frames wait until the station wakes or the U-APSD upkeep flushes them).
constexpr ULONG UAPSD_QUEUE_LIMIT = 1024;
NTSTATUS UAPSDPacketEnqueue(QXMPAdapter* pAd, MacTableEntry* entry, PNDIS_PACKET packet, UCHAR accessClass);
// On a U-APSD station's wake-up: moves its four UapsdQueues into its service slot's queues.
// Placeholder: there are no slot queues yet; nothing is moved (traced).
void UAPSDMoveToSlotQueues(QXMPAdapter* pAd, MacTableEntry* entry);
