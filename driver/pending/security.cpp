#include "driver/pending/security.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

void WapiApStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WAPI_AE_DIMS.NrState, WAPI_AE_DIMS.NrMsg, DropAction, 0, 0);
}

void WapiStaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WAPI_ASUE_DIMS.NrState, WAPI_ASUE_DIMS.NrMsg, DropAction, 0, 0);
}
