#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

void SendSMPSAction(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "SM power save action not built yet"); }

void BAOriSessionSetupMaintain(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "originator block-ack upkeep not built yet");
}

void ActionStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, ACTION_DIMS.NrState, ACTION_DIMS.NrMsg, DropAction, 0, 0);
}

void PeerSpectrumAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "spectrum-management action not handled yet");
}

void PeerPublicAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "public action not handled yet");
}

void PeerHTAction(QXMPAdapter*, MlmeQueueElem*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "HT action not handled yet"); }

void PeerVHTAction(QXMPAdapter*, MlmeQueueElem*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT action not handled yet"); }

void MlmeVhtOperatingModeNotificationAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operating mode notification not sent yet");
}
