// Placeholders of the soft access point subsystem, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Receive parser of the soft access point, with the contract of QXUSBRxPacket: consumes the
// buffer of receive context `rxIndex`, clears its HoldsData and, with reEntry 1, calls
// QXUSBBulkReceive before it returns. Placeholder: there is no access-point receive path
// yet, so every buffer is dropped unparsed (traced); the context contract is kept.
NTSTATUS QXUSBAPHandleRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);

// Starts the access point's receive-antenna evaluation. Placeholder: nothing (traced).
void ApRxAntennaDiversityStart(QXMPAdapter* pAd);
// Ends the access point's receive-path evaluation. Placeholder: nothing.
void ApRxAntennaDiversityEnd(QXMPAdapter* pAd);
// Takes the soft access point down. Placeholder: nothing.
void APStop(QXMPAdapter* pAd);
// Brings the soft access point up. Placeholder: nothing.
void APStartUp(QXMPAdapter* pAd);

// ---- Services the command thread calls ----
// The access point's rate adaptation with the sampled MAC 0x170C and 0x1710. Placeholder: nothing.
void ApMlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
// The access point's quick re-check after a rate change. Placeholder: nothing.
void ApQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
// Recomputes the ERP and capability bits. Placeholder: nothing.
void ApUpdateCapabilityAndErp(QXMPAdapter* pAd);

// Soft-access-point set-up at start (its timers, the WDS table and lock); result not used.
// Placeholder: nothing to set up yet (traced).
void APInitialize(QXMPAdapter* pAd);
// Stops the soft access point and cancels its per-entry timers (halt). Placeholder: nothing
// runs yet (traced).
void APShutdown(QXMPAdapter* pAd);

// ---- Services of the MLME handler and the state-machine restart ----
// The soft access point's classifier of received management-plane frames (used in
// access-point-like operation): TRUE with machine and message set when a machine takes the
// frame; reads no byte past frameLen. Placeholder: the access point's machines are not built
// yet, so no frame is taken (FALSE).
BOOLEAN APMsgTypeSubst(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType);

// Callback of every MAC table entry's RetryTimer (context: the entry): the authenticator's
// handshake retry. An entry in AUTH_MODE_WAI_PSK follows the WAPI rules (WapiRetryTimerExpired).
// Placeholder for every other entry: nothing is retried (traced).
void ApWpaRetryTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// ---- Services of the WAI authenticator ----
// Sends `body` to the station of `wcid` through the access point's data path: the 14-byte
// Ethernet header becomes the 802.11 data header and the LLC/SNAP header; the caller keeps and
// frees its buffers. Also used in ad hoc. Placeholder: there is no access-point data path yet,
// so the frame goes out unprotected on the management ring (what WAI frames need); traced and
// dropped when no MLME buffer is free.
void APToWirelessSta(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* ethernetHeader, ULONG headerLength,
                     const UCHAR* body, ULONG bodyLength);
// 32 random bytes (challenges, NMKs) from the platform's cryptographic generator; FALSE, with
// the output zeroed, when the generator failed: the caller must not use it.
BOOLEAN ApWpaGenRandom(QXMPAdapter* pAd, UCHAR output[32]);
// Disconnects an associated station of the soft access point with a reason code. Placeholder:
// there are no soft-access-point stations yet (traced).
void ApDisconnectStation(QXMPAdapter* pAd, const UCHAR* address, USHORT reason);

// Event codes of the access point's event log.
constexpr USHORT AP_EVENT_AGEOUT = 3;
// Appends an event (system time, address, code) to the access point's event log.
// Placeholder: nothing is logged (traced).
void ApLogWirelessEvent(QXMPAdapter* pAd, const UCHAR* address, USHORT code);

// The access point's hard transmit (access-point-like operation): the statuses of
// QXUSBHardTransmit, never NDIS_STATUS_ADAPTER_NOT_READY. Placeholder: refused with
// NDIS_STATUS_FAILURE.
NDIS_STATUS APHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                           PNDIS_PACKET second);


// ---- Machines and timer that MlmeInit sets up ----
// Initialisers of the soft access point's machines (record and table of their *_DIMS, Base
// 0, state 0, every entry DropAction, then their actions). Placeholders: no action is
// installed. APAuthRspStateMachineInit also seeds the jitter shift register (LfsrSeedRandom).
void APAssocStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void APAuthStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void APAuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void APSyncStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void APWpaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// ---- OID handlers of soft-access-point operation (operation mode 1) ----
// The access point's query and set handlers, with the front's six arguments and the folded
// value. Placeholders: no access-point object is answered yet, so every request gets
// NDIS_STATUS_NOT_SUPPORTED with the out-values left as the front set them (traced).
NDIS_STATUS APQueryInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                               PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS APSetInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                             PULONG bytesRead, PULONG bytesNeeded);

// Recomputes the HT protection mode of the access point's HT operation from the station mix
// (HT wireless modes only). Placeholder: nothing.
void ApUpdateHtOperationMode(QXMPAdapter* pAd);
