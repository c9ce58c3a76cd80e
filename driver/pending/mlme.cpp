#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void CancelUSBSwitchExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "USB switch over; radio-on step not built yet");
}

void MlmeHandler(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "MLME queue not built yet"); }

void MlmeReclaimAllMemory(QXMPAdapter*) {}

void BATableInit(BaTable* table) {
    table->NumOriEntries = 0;
    table->NumRecEntries = 0;
    for (BaOriEntry& e : table->Ori) e.State = 0;
    for (BaRecEntry& e : table->Rec) e.State = 0;
}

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

void BATableFreeRecEntry(QXMPAdapter*, BaRecEntry* entry) { entry->State = 0; }
