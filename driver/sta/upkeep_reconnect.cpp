// Automatic reconnection while the station has no link, run by the once-a-second work.
#include "driver/sta/upkeep.h"

#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/cntl_state.h"
#include "driver/sta/cntl_steps.h"
#include "driver/sta/scan_state.h"

namespace {

constexpr ULONG SCAN_HOLD_OFF_MS = 10000;     // between two automatic scans
constexpr ULONG WPS_SCAN_SECOND = 7;          // of every 10: WPS searches by scanning
constexpr ULONG WPS_SCAN_PERIOD = 10;
constexpr ULONG RADIO_OFF_RECONNECT_PERIOD = 20;   // seconds between reconnects while the RF is down

}  // namespace

void StaReconnectUpkeep(QXMPAdapter* pAd, ULONG now) {
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // An empty SSID names no network to go back to.
    if (pAd->Sta.Cfg.AutoReconnect == 0 || aux.AutoReconnectSsidLen == 0 ||
        !MlmeValidateSSID(aux.AutoReconnectSsid, aux.AutoReconnectSsidLen) || CntlStateOf(pAd) != CNTL_IDLE)
        return;
    const bool scanAllowed = static_cast<ULONG>(ReadShared(s.LastScanTime) + SCAN_HOLD_OFF_MS) < now;
    const ULONG second = ReadShared(pAd->Cmd.Periodic.PeriodicSecondCount);

    if (pAd->Mlme.ScanTab.BssNr == 0) {
        if (!scanAllowed) {
            MlmeAutoReconnectLastSSID(pAd, 1);
            return;
        }
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "no BSS known: scanning for the last SSID");
        WriteShared(s.LastScanTime, now);
        CntlQueueScan(pAd, aux.AutoReconnectSsid, aux.AutoReconnectSsidLen, BSS_TYPE_ANY, SCAN_ACTIVE,
                      CNTL_WAIT_OID_LIST_SCAN);
        return;
    }
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) {
        if (second % RADIO_OFF_RECONNECT_PERIOD == 0) MlmeAutoReconnectLastSSID(pAd, 0);
        return;
    }
    if (pAd->Wps.Cfg.WscState == WSC_STATE_AP_SEARCH && second % WPS_SCAN_PERIOD == WPS_SCAN_SECOND && scanAllowed) {
        WriteShared(s.LastScanTime, now);
        MlmeAutoScan(pAd);
    }
    MlmeAutoReconnectLastSSID(pAd, 0);
}
