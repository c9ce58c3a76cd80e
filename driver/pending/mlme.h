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

// Sends an HT SM Power Save action frame to the peer of the WCID. Placeholder: sends nothing.
void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mimoPsMode);

// ---- Handlers of the action machine built with the HT/VHT actions and 20/40 coexistence ----
// Each has the StateMachineFunc shape. Placeholders: the frame is dropped (traced).
void PeerSpectrumAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerPublicAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerVHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void MlmeVhtOperatingModeNotificationAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
