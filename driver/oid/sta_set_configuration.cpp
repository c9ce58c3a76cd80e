// The configuration request of the station set handler (NDIS_802_11_CONFIGURATION): beacon
// period, ATIM window and channel of an ad hoc network this station starts; it also empties
// the receive path's transmitter log.
#include "driver/oid/sta_set_connect.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

constexpr ULONG BEACON_PERIOD_MIN = 20;
constexpr ULONG BEACON_PERIOD_MAX = 200;
constexpr USHORT BEACON_PERIOD_DEFAULT = 100;

bool TestMode(const QXMPAdapter* pAd) { return pAd->Cmd.CmdThread.MonitorModeOn.Read() != 0; }

// Empties the log the transmitter-log query reads. The RF may be powered down by idle power
// saving: the command thread powers it up (a request context may not touch the chip).
void ResetTransmitterLog(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) QXUSBEnqueueInternalCmd(pAd, INTCMD_IDLE_RADIO_ON, nullptr, 0);
    RxSampleLog& log = pAd->Data.RxSamples;
    NdisAcquireSpinLock(&pAd->Locks.RxSampleLock);
    log.RecordCount = 0;
    NdisZeroMemory(log.Record, sizeof(log.Record));
    NdisReleaseSpinLock(&pAd->Locks.RxSampleLock);
}

}  // namespace

NDIS_STATUS StaSetConfiguration(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(NDIS_802_11_CONFIGURATION)) return NDIS_STATUS_INVALID_LENGTH;
    const bool testMode = TestMode(pAd);
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0 && !testMode)
        return NDIS_STATUS_NOT_ACCEPTED;
    NDIS_802_11_CONFIGURATION config;
    NdisMoveMemory(&config, request->Buffer, sizeof(config));

    if (CntlStateOf(pAd) != CNTL_IDLE) MlmeRestartStateMachine(pAd);
    StaSettings& sta = pAd->Sta.Cfg;
    sta.BeaconPeriod = config.BeaconPeriod >= BEACON_PERIOD_MIN && config.BeaconPeriod <= BEACON_PERIOD_MAX
                           ? static_cast<USHORT>(config.BeaconPeriod)
                           : BEACON_PERIOD_DEFAULT;
    sta.AtimWindow = static_cast<USHORT>(config.ATIMWindow);
    UCHAR channel = DsConfigToChannel(config.DSConfig);
    if (!ChannelIsInList(pAd, channel)) {
        // An empty list has no first channel: the frequency's own channel stays.
        const UCHAR first = FirstChannel(pAd);
        if (first != 0) channel = first;
    }
    sta.Channel.Write(channel);
    pAd->Sta.MlmeAux.Channel.Write(channel);

    if (pAd->Data.RxSamples.Enabled.Read() != 0) ResetTransmitterLog(pAd);
    sta.ReconnectPending = 1;
    if (!testMode) return NDIS_STATUS_SUCCESS;
    const ULONG code = request->Oid == OID_QXC_CONFIGURATION_SET ? OID_QXC_CONFIGURATION_SET : OID_802_11_CONFIGURATION;
    return QXUSBEnqueueCmdFromNdis(pAd, code, TRUE, request->Buffer, request->Length);
}
