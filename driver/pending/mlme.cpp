#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

void InitVhtMimoCtrlField(QXMPAdapter*) {}

void InitVhtCapIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT capabilities element not built yet"); }

void InitVhtOpIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operation element not built yet"); }

void InitVhtExtBssLoadIE(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT extended BSS load element not built yet");
}

void BAOriSessionSetupMaintain(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "originator block-ack upkeep not built yet");
}

void ActionStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, ACTION_DIMS.NrState, ACTION_DIMS.NrMsg, DropAction, 0, 0);
}
