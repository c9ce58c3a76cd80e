#include "driver/pending/sta.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/adapter.h"
#include "driver/mlme/mlme_machines.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/mlme/random_byte.h"

#include <cstring>


void StaClearPausedScan(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "scan pause not built yet"); }

void StaClearFastRoamingReassoc(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "fast roaming not built yet"); }

void MlmeAutoScan(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "automatic scan not built yet"); }

void MlmeAutoReconnectLastSSID(QXMPAdapter*, UCHAR adhocScanFirst) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "reconnection not built yet (flag %u)", adhocScanFirst);
}

void MlmeCalculateChannelQuality(QXMPAdapter* pAd, ULONG now) {
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const bool infra = (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_INFRA_ON) != 0;
    const ULONG sinceData = now - ReadShared(pAd->Data.RxStats.LastBssRxTime);
    const ULONG sinceBeacon = now - ReadShared(pAd->Sta.Scan.LastBeaconRxTime);
    const bool silent = (sinceData < sinceBeacon ? sinceData : sinceBeacon) > CHANNEL_QUALITY_SILENCE_MS;
    const bool fewSent = pAd->Cmd.Periodic.RateTxLastSecondCount[0] < 2;
    const bool lost = infra && silent && fewSent && s.ConnectedSeconds > 1 &&
                      !QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    WriteShared(s.ChannelQuality, lost ? 0UL : 100UL);
}

void MlmeCheckForFastRoaming(QXMPAdapter*, ULONG now) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "fast roaming at %u not built yet", now);
}

BOOLEAN MlmeValidateSSID(const UCHAR* ssid, UCHAR ssidLen) {
    if (ssidLen > MAX_SSID_LEN) return FALSE;
    for (UCHAR i = 0; i < ssidLen; ++i)
        if (ssid[i] < 0x20) return FALSE;
    return TRUE;
}

BOOLEAN MlmeValidateSSIDPrintable(const UCHAR* ssid, UCHAR ssidLen) {
    if (ssidLen > MAX_SSID_LEN) return FALSE;
    for (UCHAR i = 0; i < ssidLen; ++i)
        if (ssid[i] < 0x20 || ssid[i] > 0x7E) return FALSE;
    return TRUE;
}

BOOLEAN MlmeSsidIsGenuine(const UCHAR* ssid, UCHAR ssidLen) {
    if (ssidLen != MAX_SSID_LEN) return TRUE;
    for (UCHAR i = 0; i < ssidLen; ++i)
        if (ssid[i] < 1 || ssid[i] > 31) return TRUE;
    return FALSE;
}
