// Placeholders of station connection management, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/state_machine.h"
#include "driver/include/fail_list.h"

struct QXMPAdapter;

// Empties the connection-failure list: count 0, every record zeroed.
void FailListClear(FailList* list);

// Builds the vendor connection-failure report from the failure list and sends it as a data
// frame. Placeholder: sends nothing.
void SendFailureReport(QXMPAdapter* pAd);

// Empties the connection-failure list. Placeholder: count 0 and every entry zeroed.
void FailListReset(QXMPAdapter* pAd);

// Builds the ad hoc beacon with its TxWI into the beacon memory. Placeholder: builds nothing.
void MakeIbssBeacon(QXMPAdapter* pAd);

// ---- Connection services the command thread calls ----
struct MlmeQueueElem;

// Request of a disassociation or deauthentication: {6-byte address, u16 reason}.
constexpr ULONG DISASSOC_REQ_LEN = 8;
// Fills the 8-byte request with the address and the reason (little-endian).
void DisassocParmFill(QXMPAdapter* pAd, PUCHAR request, const UCHAR address[6], USHORT reason);
// Sends a disassociation to the request's address and waits for the confirmation.
// Placeholder: sends nothing (traced).
void MlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Sends a deauthentication for the request. Placeholder: sends nothing (traced).
void MlmeDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Tears the current link down. Placeholder: clears the link bits (0x1, 0x2), the
// media-connected, retry-high and 20/40 coexistence bits of OpStatusFlags and the BSSID; no timer, key, LED or indication work.
void LinkDown(QXMPAdapter* pAd, UCHAR flag);

// ---- Services of the MLME handler and the state-machine restart ----
struct StateMachine;

// Runs the connect-control machine for one element by its CurrState. Placeholder: there is
// no connect control yet; the element is dropped (traced).
void MlmeCntlMachinePerformAction(QXMPAdapter* pAd, StateMachine* cntl, MlmeQueueElem* elem);
// Cancels the assoc, reassoc, disassoc, auth, beacon and scan timers of MlmeAux.
// Placeholder: those timers do not exist yet; nothing to cancel.
void MlmeAuxCancelLinkTimers(QXMPAdapter* pAd);
// Clears the four scan-progress bytes of the sync machine. Placeholder: they do not exist yet.
void SyncClearScanProgress(QXMPAdapter* pAd);
// Clears the paused-scan flag unless the paused scan came from a list-scan request.
// Placeholder: there is no scan pause yet.
void StaClearPausedScan(QXMPAdapter* pAd);
// Clears the fast-roaming reassociation flag. Placeholder: there is no roaming yet.
void StaClearFastRoamingReassoc(QXMPAdapter* pAd);

// The RSSI in dBm of a raw RSSI byte of receive chain 0-2, from the chip's per-band and
// per-chain offsets; `gain` is the RxWI's AGC gain byte (E1A4, else 0), `bandwidth` the
// RxWI's. A raw value of 0 gives -99. Any IRQL. Placeholder: the offsets are not built; a raw
// byte other than 0 reads as a signed dBm value.
CHAR ConvertToRssi(QXMPAdapter* pAd, UCHAR raw, UCHAR chain, UCHAR gain, UCHAR bandwidth);
// ---- Machines and timers that MlmeInit sets up ----

// Initialisers of the station's machines: each fills its record and action table (states x
// messages of its *_DIMS, Base 0, every entry DropAction, state 0), installs its actions and
// creates its own timers. Placeholders: no action is installed and no timer created, so every
// message is dropped.
void AssocStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void AuthStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Also seeds the jitter shift register (LfsrSeedRandom). Placeholder: as above, plus the seed.
void AuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void SyncStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Connect control has no table: its record's CurrState becomes CNTL_IDLE (table ignored).
void MlmeCntlInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// Timer routine (context: the adapter), armed 150 ms by Wi-Fi Direct: restores the saved
// scan channel and enqueues SYNC_MSG_SCAN_RESUME. Placeholder: nothing (traced).
void ScanResumeTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// ---- Link upkeep services of the once-a-second work ----
// Posts a list scan to connect control when it is idle. Placeholder: traces only.
void MlmeAutoScan(QXMPAdapter* pAd);
// Posts the request to reconnect to the auto-reconnect SSID when connect control is idle.
// Placeholder: traces only.
void MlmeAutoReconnectLastSSID(QXMPAdapter* pAd, UCHAR adhocScanFirst);
// Sets ChannelQuality (0-100) from silence, RSSI and error rates. Placeholder: only the
// silence rule (0 when on an infrastructure link nothing was heard for
// CHANNEL_QUALITY_SILENCE_MS, fewer than 2 frames of the last second left without retry,
// ConnectedSeconds > 1 and no scan runs); otherwise 100.
void MlmeCalculateChannelQuality(QXMPAdapter* pAd, ULONG now);
constexpr ULONG CHANNEL_QUALITY_SILENCE_MS = 8000;
// Looks for a better access point of the same SSID in the scan table and queues a roaming
// request to connect control. Placeholder: traces only.
void MlmeCheckForFastRoaming(QXMPAdapter* pAd, ULONG now);

// ---- Scan requests queued by other subsystems ----
// Body of SYNC_MSG_MLME_SCAN_REQ, always queued whole.
#pragma pack(push, 1)
struct MlmeScanReq {
    UCHAR Bssid[6];            // left as the caller had it
    UCHAR BssType;             // BSS_TYPE_ADHOC, BSS_TYPE_INFRA or BSS_TYPE_ANY
    UCHAR ScanType;
    UCHAR SsidLen;             // 0: any SSID
    UCHAR Ssid[32];
};
#pragma pack(pop)
static_assert(sizeof(MlmeScanReq) == 41);
constexpr UCHAR SCAN_TYPE_2040_COEXIST = 27;   // active scan of the 2.4 GHz channels only
// Fills the request's type, scan type and SSID (at most 32 bytes; the rest stays). Placeholder
// of the scan set-up's own routine: it fills as the real one.
void ScanParmFill(QXMPAdapter* pAd, MlmeScanReq* request, const UCHAR* ssid, UCHAR ssidLen, UCHAR bssType,
                  UCHAR scanType);
