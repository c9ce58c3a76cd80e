/*
 * Dispatches messages through a flat function table: initialisation fills it, the setters
 * overwrite single cells, and StateMachinePerformAction uses the same row-major index to find the
 * action for the current state. Setters and dispatch both check state and column against the
 * dimensions before indexing.
 */
#include "driver/core/state_machine.h"

#include "driver/core/mlme_queue.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

void StateMachineInit(StateMachine* sm, StateMachineFunc* table, ULONG nrState, ULONG nrMsg,
                      StateMachineFunc defaultAction, ULONG initialState, ULONG base) {
    sm->Base = base;
    sm->NrState = nrState;
    sm->NrMsg = nrMsg;
    sm->ActionTable = table;
    for (ULONG i = 0; i < nrState * nrMsg; ++i) table[i] = defaultAction;
    sm->CurrState.Write(initialState);
}

void StateMachineSetAction(StateMachine* sm, ULONG state, ULONG msgType, StateMachineFunc action) {
    // With Base 100 and NrMsg 5, message 102 gives column 2, which in state 1 is entry 7; message
    // 99 gives 4294967295 and fails the check.
    const ULONG column = msgType - sm->Base;  // unsigned: an id below Base wraps out of range
    if (state < sm->NrState && column < sm->NrMsg) sm->ActionTable[state * sm->NrMsg + column] = action;
}

void StateMachineSetActions(StateMachine* sm, const StateMachineRow* rows, ULONG count) {
    for (ULONG i = 0; i < count; ++i) StateMachineSetAction(sm, rows[i].State, rows[i].Msg, rows[i].Action);
}

void StateMachinePerformAction(QXMPAdapter* pAd, StateMachine* sm, MlmeQueueElem* elem) {
    // One read serves both the bounds check and the index, so a write in between cannot slip past
    // the check.
    const ULONG state = sm->CurrState.Read();  // request paths set it from other contexts
    const ULONG column = elem->MsgType - sm->Base;
    if (sm->ActionTable == nullptr || state >= sm->NrState || column >= sm->NrMsg) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "machine %u: message %u in state %u outside its table, dropped",
                 elem->Machine, elem->MsgType, state);
        DropAction(pAd, elem);
        return;
    }
    StateMachineFunc action = sm->ActionTable[state * sm->NrMsg + column];
    (action != nullptr ? action : DropAction)(pAd, elem);
}

void DropAction(QXMPAdapter*, MlmeQueueElem*) {}
