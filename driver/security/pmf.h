// Protected management frames of the station: the configuration word, the SA Query machine
// (MACHINE_PMF) with its two periodic timers, and the test request that sends chosen
// management frames. The BIP receive check is in bip.h.
//
// Callers: initialise (PmfBuildConfig), MLME initialisation (PmfStateMachineInit; it also
// creates the timers), the receive classifier (queues the machine's messages), the OID set
// handler (PmfTestOidSet). The actions run in the MLME thread; the timer routines at
// dispatch level.
#pragma once

#include "driver/core/state_machine.h"
#include "driver/include/shared_field.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// States of MACHINE_PMF.
constexpr ULONG PMF_STATE_IDLE = 0;
constexpr ULONG PMF_STATE_WAIT_SA_QUERY_RSP = 1;

// SA Query action field values and timings.
constexpr UCHAR SA_QUERY_ACTION_REQUEST = 0;
constexpr UCHAR SA_QUERY_ACTION_RESPONSE = 1;
constexpr ULONG SA_QUERY_FRAME_LEN = 28;          // header, category, action, transaction id
constexpr ULONG SA_QUERY_ID_OFFSET = 26;          // the transaction id, low byte first
constexpr ULONG SA_QUERY_RETRY_MS = 201;
constexpr ULONG SA_QUERY_TIMEOUT_MS = 1000;

// PmfConfig from PmfCapable (bit 0: MFPC) and PmfRequired (bit 0: MFPR); other bits zero.
void PmfBuildConfig(QXMPAdapter* pAd);
// Management frame protection is in force on the link: configured (MFPC), offered by the
// joined network and AES.
bool PmfInForce(const QXMPAdapter* pAd);

// MACHINE_PMF: 2 states by 4 messages from 0, DropAction by default, state PMF_STATE_IDLE.
void PmfStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void PmfSaQueryStartAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PmfPeerSaQueryReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PmfPeerSaQueryRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PmfSaQueryRestartTimerAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Sends one SA Query frame to the current BSSID. A request (action 0) first increments
// *transactionId and carries the new value; a response echoes it. No MLME buffer: nothing.
void PmfSendSaQuery(QXMPAdapter* pAd, UCHAR action, Shared<USHORT>* transactionId);

// Link down: a query still running belonged to the link that is gone; its timers stop so they
// neither send to nor disconnect the next link, and the machine is idle again. MLME thread.
void PmfSaQueryLinkDown(QXMPAdapter* pAd);

// Timer routines (context: the adapter; both timers periodic). The retry timer resends the
// request with a new identifier every 201 ms; the time-out (1000 ms) ends the query and
// disassociates as the disassociate request does.
void PmfSaQueryRetryTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                            PVOID systemSpecific3);
void PmfSaQueryTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// The set form of the PMF test request: exactly 12 bytes (else NDIS_STATUS_INVALID_LENGTH),
// refused with NDIS_STATUS_NOT_SUPPORTED unless the registry switch "PMFTest" is on. Stores
// the bytes, rebuilds PmfConfig, runs PmfTestSendFrames when byte 11 is set and brings the
// link down when byte 10 is set.
NDIS_STATUS PmfTestOidSet(QXMPAdapter* pAd, const void* buffer, ULONG length);
// Sends the test frames the stored request selects while protection is in force, then clears
// the run, corrupt-key and unprotected switches.
void PmfTestSendFrames(QXMPAdapter* pAd);
