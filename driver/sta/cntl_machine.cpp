// Stand-in until connect control is built on this branch's helpers: drops every element.
#include "driver/sta/cntl_machine.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_queue.h"

// Resets the machine to an empty one; the function table passed in is not filled.
void MlmeCntlInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc*) {
    *sm = StateMachine{};
    SetCntlState(pAd, CNTL_IDLE);
}

void MlmeCntlMachinePerformAction(QXMPAdapter*, StateMachine*, MlmeQueueElem* elem) {
    // The element is read for its type alone and is neither changed nor released here.
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "connect control drops message 0x%x", elem->MsgType);
}

void MlmeCntlConfirm(QXMPAdapter* pAd, ULONG msgType, USHORT status) {
    // The two-byte status is the entire payload, with its size taken from the parameter's type.
    MlmeEnqueue(pAd, MACHINE_CNTL, msgType, sizeof(status), &status);
}

void MlmeAutoReconnectRequest(QXMPAdapter*) {}
void CntlChannelWidth(QXMPAdapter*, UCHAR, UCHAR, UCHAR, UCHAR) {}
void IterateOnBssTab(QXMPAdapter*) {}
void IterateOnRoamTab(QXMPAdapter*) {}
