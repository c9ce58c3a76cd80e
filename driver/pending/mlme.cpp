#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

void InitVhtMimoCtrlField(QXMPAdapter*) {}

void InitVhtCapIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT capabilities element not built yet"); }

void InitVhtOpIE(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT operation element not built yet"); }

void InitVhtExtBssLoadIE(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "VHT extended BSS load element not built yet");
}

void MlmeRadioOn(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "radio on not built yet: flags only");
    QXMPClearFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
    QXMPClearFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
}

void MlmeRadioOff(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "radio off not built yet: flag only");
    QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
}

void MlmeSetPsm(QXMPAdapter* pAd, USHORT psm) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "power-save bit not built yet (mode %u recorded)", psm);
    pAd->Mlme.Psm = psm;
}

void MlmeSetTxPreamble(QXMPAdapter*, USHORT) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "preamble setting not built yet"); }

void SendSMPSAction(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "SM power save action not built yet"); }

void STAMlmePeriodicExec(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "station once-a-second upkeep not built yet");
}

void BAOriSessionSetupMaintain(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "originator block-ack upkeep not built yet");
}

void ActionStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, ACTION_DIMS.NrState, ACTION_DIMS.NrMsg, DropAction, 0, 0);
}
