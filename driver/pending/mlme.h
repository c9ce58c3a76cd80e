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

// Turns the radio on (MCU power command, ASIC re-initialisation, receive and transmit,
// bulk-in transfers, LED, channel) and clears ADAPTER_FLAG_RADIO_OFF and
// ADAPTER_FLAG_IDLE_RADIO_OFF. Passive level. Placeholder: only the two flags change.
void MlmeRadioOn(QXMPAdapter* pAd);
// Turns the radio off (link down, timers, BSS table, MCU power command, LED) and sets
// ADAPTER_FLAG_RADIO_OFF. Passive level. Placeholder: only the flag changes.
void MlmeRadioOff(QXMPAdapter* pAd);

// Records the station's power-save mode (0 = continuous access) and sets or clears the
// power-save bit of MAC 0x1404 (above passive level through INTCMD_SET_PSM_BIT).
// Placeholder: records the mode in Mlme.Psm; no register is written.
void MlmeSetPsm(QXMPAdapter* pAd, USHORT psm);

// Sets (1, short) or clears (0, long) bit 4 of MAC 0x1404 and the short-preamble status.
// Placeholder: nothing is written.
void MlmeSetTxPreamble(QXMPAdapter* pAd, USHORT shortPreamble);

// Sends an HT SM Power Save action frame to the peer of the WCID. Placeholder: sends nothing.
void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mimoPsMode);

// ---- Services of the once-a-second work and the tick ----

// The station's once-a-second upkeep. Placeholder: nothing.
void STAMlmePeriodicExec(QXMPAdapter* pAd);

// Starts and keeps the originator block-ack sessions (automatic set-up, BARs after rate
// changes). Called once a second by the station's upkeep and by the 100 ms tick every tenth
// tick in access-point-like mode (dispatch level there). Placeholder: nothing.
void BAOriSessionSetupMaintain(QXMPAdapter* pAd);

// Initialiser of the action-frame machine (record and table of ACTION_DIMS, Base 0, state 0,
// every entry DropAction, then its actions). Placeholder: no action is installed.
void ActionStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
