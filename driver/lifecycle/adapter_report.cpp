/*
 * Copies the state of a driver instance and one adapter into a flat structure the caller owns. The
 * report is zeroed first, so a missing instance or adapter leaves zeros in its part.
 */
#include "driver/lifecycle/adapter_report.h"

#include "driver/sta/scan/scan_channel_list.h"

#include "driver/include/adapter.h"
#include "driver/include/driver_instance.h"

void QXMPReportAdapter(PDRIVER_OBJECT driverObject, NDIS_HANDLE miniportAdapterContext, AdapterReport* report) {
    NdisZeroMemory(report, sizeof(*report));
    // Read ahead of the null check on the adapter, so a failed initialise can be reported without
    // one.
    if (const QXDriverInstance* instance = QXGetDriverInstance(driverObject))
        report->InitFailureStage = instance->InitFailureStage.Read();
    report->ContextBytes = sizeof(QXMPAdapter);
    const auto* pAd = static_cast<const QXMPAdapter*>(miniportAdapterContext);
    if (pAd == nullptr) return;
    report->AsicVersionId = pAd->Chip.AsicVersionId;
    report->FirmwareVersion = pAd->Chip.Fw.FirmwareVersion;
    NdisMoveMemory(report->CurrentAddress, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    report->Channel = pAd->Sta.Cfg.Channel.Read();
    report->RadioOn = QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF) ? FALSE : TRUE;

    const StaSettings& sta = pAd->Sta.Cfg;
    report->PhyMode = sta.PhyMode;
    {
        // The count and the entries come through one access object, whose life the braces end
        // before the rates are copied.
        ChannelListAccess access(pAd);
        report->ChannelCount = static_cast<UCHAR>(access.Count());
        for (ULONG i = 0; i < access.Count(); ++i) report->Channels[i] = access.List().Entry[i].Channel;
    }
    // The capped length is also the byte count of the copy below, which therefore cannot run past
    // SupRate in the report.
    report->SupRateLen = sta.SupRateLen < BSS_RATE_LEN ? sta.SupRateLen : static_cast<UCHAR>(BSS_RATE_LEN);
    NdisMoveMemory(report->SupRate, sta.SupRate, report->SupRateLen);
    report->ExtRateLen = sta.ExtRateLen < BSS_RATE_LEN ? sta.ExtRateLen : static_cast<UCHAR>(BSS_RATE_LEN);
    NdisMoveMemory(report->ExtRate, sta.ExtRate, report->ExtRateLen);
}
