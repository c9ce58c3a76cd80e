// The action-frame machine (MACHINE_ACTION): one state, 23 messages. A received action frame
// arrives as its category without the top bit (13 above 21); the MLME's own block-ack and
// VHT operating-mode requests use ids 8, 9 and 22.
//
// Caller: MlmeInit, once at start-up, before the MLME thread runs.
#pragma once

#include "driver/core/state_machine.h"

struct QXMPAdapter;

// Initialises the record with ACTION_DIMS, DropAction as default, state 0 and Base 0, then
// installs the machine's actions.
void ActionStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
