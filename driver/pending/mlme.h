// Placeholders of the MLME core, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/mlme/state_machine.h"

struct QXMPAdapter;

// Sends an HT SM Power Save action frame to the peer of the WCID. Placeholder: sends nothing.
void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mimoPsMode);

// ---- Services of the once-a-second work and the tick ----

// Starts and keeps the originator block-ack sessions (automatic set-up, BARs after rate
// changes). Called once a second by the station's upkeep and by the 100 ms tick every tenth
// tick in access-point-like mode (dispatch level there). Placeholder: nothing.
void BAOriSessionSetupMaintain(QXMPAdapter* pAd);

// ---- Start-up and halt of the MLME core ----

// Initialiser of the action-frame machine (record and table of ACTION_DIMS, Base 0, state 0,
// every entry DropAction, then its actions). Placeholder: no action is installed.
void ActionStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// ---- Handlers of the action machine built with the HT/VHT actions and 20/40 coexistence ----
// Each has the StateMachineFunc shape. Placeholders: the frame is dropped (traced).
void PeerSpectrumAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerPublicAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerVHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void MlmeVhtOperatingModeNotificationAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
