#include "driver/lifecycle/adapter_report.h"

#include "driver/include/adapter.h"
#include "driver/include/driver_instance.h"

void QXMPReportAdapter(PDRIVER_OBJECT driverObject, NDIS_HANDLE miniportAdapterContext, AdapterReport* report) {
    NdisZeroMemory(report, sizeof(*report));
    if (const QXDriverInstance* instance = QXGetDriverInstance(driverObject))
        report->InitFailureStage = instance->InitFailureStage;
    report->ContextBytes = sizeof(QXMPAdapter);
    const auto* pAd = static_cast<const QXMPAdapter*>(miniportAdapterContext);
    if (pAd == nullptr) return;
    report->AsicVersionId = pAd->Chip.AsicVersionId;
    report->FirmwareVersion = pAd->Chip.Fw.FirmwareVersion;
    NdisMoveMemory(report->CurrentAddress, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    report->Channel = pAd->Sta.Cfg.Channel;
    report->RadioOn = QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF) ? FALSE : TRUE;
}
