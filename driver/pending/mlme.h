// Placeholders of the MLME core, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/mlme/state_machine.h"

struct QXMPAdapter;

// Builders of the own VHT elements, called by InitVhtCtrl in this order on chips with VHT.
// Placeholders: the MIMO control field changes no state (as the real one); the element
// contents (capabilities, operation, extended BSS load) are not filled yet.
void InitVhtMimoCtrlField(QXMPAdapter* pAd);
void InitVhtCapIE(QXMPAdapter* pAd);
void InitVhtOpIE(QXMPAdapter* pAd);
void InitVhtExtBssLoadIE(QXMPAdapter* pAd);

// ---- Services of the once-a-second work and the tick ----

// Starts and keeps the originator block-ack sessions (automatic set-up, BARs after rate
// changes). Called once a second by the station's upkeep and by the 100 ms tick every tenth
// tick in access-point-like mode (dispatch level there). Placeholder: nothing.
void BAOriSessionSetupMaintain(QXMPAdapter* pAd);

// ---- Start-up and halt of the MLME core ----

// Initialiser of the action-frame machine (record and table of ACTION_DIMS, Base 0, state 0,
// every entry DropAction, then its actions). Placeholder: no action is installed.
void ActionStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
