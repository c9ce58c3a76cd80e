// The records of every machine id and their fixed action tables, members of the adapter.
// A machine's initialiser (owned by its subsystem) fills its record and table at start-up;
// a record left zero dispatches every message as DropAction.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/kernel/nt_types.h"

// Machine ids run from 0 to MLME_MACHINE_ID_LAST (MACHINE_PMF); one record per id.
constexpr ULONG MLME_MACHINE_ID_LAST = 28;
constexpr ULONG MLME_MACHINE_RECORDS = MLME_MACHINE_ID_LAST + 1;

// States x messages of each machine's table.
struct MachineDims {
    ULONG NrState;
    ULONG NrMsg;
};
constexpr MachineDims ASSOC_DIMS = {4, 11};
constexpr MachineDims AUTH_DIMS = {3, 3};
constexpr MachineDims AUTH_RSP_DIMS = {2, 3};
constexpr MachineDims SYNC_DIMS = {4, 11};
constexpr MachineDims WPA_DIMS = {1, 5};
constexpr MachineDims WMM_TSPEC_DIMS = {1, 4};
constexpr MachineDims CCX_DIMS = {3, 4};
constexpr MachineDims DLS_DIMS = {1, 5};
constexpr MachineDims ACTION_DIMS = {1, 23};
constexpr MachineDims WSC_DIMS = {2, 5};
constexpr MachineDims AP_ASSOC_DIMS = {1, 5};
constexpr MachineDims AP_AUTH_DIMS = {1, 2};
constexpr MachineDims AP_AUTH_RSP_DIMS = {1, 3};
constexpr MachineDims AP_SYNC_DIMS = {1, 3};
constexpr MachineDims AP_WPA_DIMS = {1, 8};
constexpr MachineDims WAPI_AE_DIMS = {1, 4};
constexpr MachineDims WAPI_ASUE_DIMS = {1, 2};
constexpr MachineDims TDLS_DIMS = {1, 3};
constexpr MachineDims P2P_DIMS = {1, 12};
constexpr MachineDims PMF_DIMS = {2, 4};

constexpr ULONG ActionCount(MachineDims d) { return d.NrState * d.NrMsg; }

struct MlmeMachines {
    StateMachine Record[MLME_MACHINE_RECORDS];   // by machine id; MACHINE_CNTL's has no table
    StateMachineFunc AssocAction[ActionCount(ASSOC_DIMS)];
    StateMachineFunc AuthAction[ActionCount(AUTH_DIMS)];
    StateMachineFunc AuthRspAction[ActionCount(AUTH_RSP_DIMS)];
    StateMachineFunc SyncAction[ActionCount(SYNC_DIMS)];
    StateMachineFunc WpaAction[ActionCount(WPA_DIMS)];
    StateMachineFunc WmmTspecAction[ActionCount(WMM_TSPEC_DIMS)];
    StateMachineFunc CcxAction[ActionCount(CCX_DIMS)];
    StateMachineFunc DlsAction[ActionCount(DLS_DIMS)];
    StateMachineFunc ActionAction[ActionCount(ACTION_DIMS)];
    StateMachineFunc WscAction[ActionCount(WSC_DIMS)];
    StateMachineFunc ApAssocAction[ActionCount(AP_ASSOC_DIMS)];
    StateMachineFunc ApAuthAction[ActionCount(AP_AUTH_DIMS)];
    StateMachineFunc ApAuthRspAction[ActionCount(AP_AUTH_RSP_DIMS)];
    StateMachineFunc ApSyncAction[ActionCount(AP_SYNC_DIMS)];
    StateMachineFunc ApWpaAction[ActionCount(AP_WPA_DIMS)];
    StateMachineFunc WapiAeAction[ActionCount(WAPI_AE_DIMS)];
    StateMachineFunc WapiAsueAction[ActionCount(WAPI_ASUE_DIMS)];
    StateMachineFunc TdlsAction[ActionCount(TDLS_DIMS)];
    StateMachineFunc P2pAction[ActionCount(P2P_DIMS)];
    StateMachineFunc PmfAction[ActionCount(PMF_DIMS)];
};
