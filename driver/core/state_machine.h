// The one state-machine engine of the management plane. A machine is a record (current
// state, table dimensions, message base) with a fixed table of actions indexed by
// (state, message - Base), row by row. Actions never block; they change the record's
// CurrState themselves and report by queuing further messages.
//
// Callers: each machine's initialiser calls StateMachineInit once, then installs its real
// actions (its table of rows through StateMachineSetActions, or StateMachineSetAction one by
// one), at start-up before the MLME thread runs; afterwards only the MLME handler calls
// StateMachinePerformAction, one element at a time. The engine takes no lock.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// An action: the element stays valid and unchanged by the engine for the whole call.
using StateMachineFunc = void (*)(QXMPAdapter* pAd, MlmeQueueElem* elem);

struct StateMachine {
    ULONG Base;                        // message id of the first column
    ULONG NrState;                     // rows
    ULONG NrMsg;                       // columns
    Shared<ULONG> CurrState;                   // written by actions, the restart and request paths
                                       // (outside the drain through shared_field.h)
    StateMachineFunc* ActionTable;     // NrState x NrMsg entries; null for a machine without table
};

// Fills every entry of the table with defaultAction and sets the initial state.
void StateMachineInit(StateMachine* sm, StateMachineFunc* table, ULONG nrState, ULONG nrMsg,
                      StateMachineFunc defaultAction, ULONG initialState, ULONG base);
// Installs an action; a state or message outside the table (a message below Base included)
// changes nothing.
void StateMachineSetAction(StateMachine* sm, ULONG state, ULONG msgType, StateMachineFunc action);

// One real action of a machine's table: the action of (State, Msg).
struct StateMachineRow {
    ULONG State;
    ULONG Msg;
    StateMachineFunc Action;
};

// Installs the rows in order (a later row for the same pair replaces an earlier one).
void StateMachineSetActions(StateMachine* sm, const StateMachineRow* rows, ULONG count);
template <ULONG N>
void StateMachineSetActions(StateMachine* sm, const StateMachineRow (&rows)[N]) {
    StateMachineSetActions(sm, rows, N);
}

// Calls the action of (CurrState, elem->MsgType). A state or message outside the table, or a
// record without table (a zero record), drops the element as DropAction does.
void StateMachinePerformAction(QXMPAdapter* pAd, StateMachine* sm, MlmeQueueElem* elem);
// The common default action: no effect.
void DropAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
