// The connect-control machine (MACHINE_CNTL): the one entry of every station connect, scan,
// disassociate, roaming and direct-link request, and where the station machines' confirms
// come back. It has no action table: MlmeHandler hands every MACHINE_CNTL element to
// MlmeCntlMachinePerformAction, which picks a procedure by the connect-control state.
// MLME thread, one element at a time; procedures never block.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Sets the state to CNTL_IDLE (the table is ignored).
void MlmeCntlInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void MlmeCntlMachinePerformAction(QXMPAdapter* pAd, StateMachine* cntl, MlmeQueueElem* elem);
// Queues a confirm (message id, the u16 status as body) to connect control. It does not wake
// the MLME thread: its callers run on it.
void MlmeCntlConfirm(QXMPAdapter* pAd, ULONG msgType, USHORT status);
// WPS: back to the WPS access point by BSSID (only while WscState is 2 or more).
void MlmeAutoReconnectRequest(QXMPAdapter* pAd);
// Applies a new operating width (HT and VHT wireless modes only); the primary is not used.
void CntlChannelWidth(QXMPAdapter* pAd, UCHAR primaryChannel, UCHAR centralChannel, UCHAR bandwidth,
                      UCHAR extension);
// The join-candidate iterators (positions MlmeAux.BssIdx and MlmeAux.RoamIdx).
void IterateOnBssTab(QXMPAdapter* pAd);
void IterateOnRoamTab(QXMPAdapter* pAd);
