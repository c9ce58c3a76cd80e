// The soft access point's association machine (MACHINE_AP_ASSOC): admits stations that send
// an Association or Reassociation Request, answers them, starts the 4-way handshake of a
// pre-shared-key station, and removes stations that disassociate or that the driver asks to
// disassociate. MLME thread.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG AP_ASSOC_MSG_MLME_DISASSOC_REQ = 0;
constexpr ULONG AP_ASSOC_MSG_PEER_DISASSOC = 1;
constexpr ULONG AP_ASSOC_MSG_PEER_ASSOC_REQ = 2;
constexpr ULONG AP_ASSOC_MSG_PEER_REASSOC_REQ = 3;

// Wi-Fi Direct connect states from which a leaving client leaves the group (besides
// P2P_GO_ASSOC_AUTH): the group owner's own states.
constexpr ULONG AP_P2P_GO_STATES = 30;


void APAssocStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// The body of AP_ASSOC_MSG_MLME_DISASSOC_REQ is an ApStationRequest (ap_auth.h).
void APMlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APPeerDisassocAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APPeerAssocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APPeerReassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
