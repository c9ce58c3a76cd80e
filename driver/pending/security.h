// Placeholders of security and key management, with their real signatures.
// NOT DONE: no key is installed or removed yet; nothing reports success for work not done.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/state_machine.h"
#include "driver/security/wpi.h"   // its ciphers are placeholders in security.cpp

struct QXMPAdapter;

// ---- Machines and timers that MlmeInit sets up ----
// Initialisers of the security machines (record and table of their *_DIMS, Base 0, state 0,
// every entry DropAction, then their actions). Placeholders: no action is installed.
void WapiStaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
