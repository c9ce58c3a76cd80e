// Automatic reconnection while the station has no link, run by the once-a-second work.
#include "driver/sta/upkeep/upkeep.h"

#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/scan/scan_state.h"

namespace {

constexpr ULONG SCAN_HOLD_OFF_MS = 10000;     // between two automatic scans
constexpr ULONG WPS_SCAN_SECOND = 7;          // of every 10: WPS searches by scanning
constexpr ULONG WPS_SCAN_PERIOD = 10;
constexpr ULONG RADIO_OFF_RECONNECT_PERIOD = 20;   // seconds between reconnects while the RF is down

}  // namespace

void StaReconnectUpkeep(QXMPAdapter* pAd, ULONG now) {
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const AutoReconnectSsidCopy wanted = AutoReconnectSsidGet(pAd);
    // The SSID last asked for is gone back to, whatever ended or refused the link, until a
    // disassociation or another SSID request clears it. An empty SSID names no network.
    if (pAd->Sta.Cfg.AutoReconnect == 0 || wanted.Length == 0 ||
        !MlmeValidateSSID(wanted.Ssid, wanted.Length) || CntlStateOf(pAd) != CNTL_IDLE)
        return;
    const bool scanAllowed = static_cast<ULONG>(s.LastScanTime.Read() + SCAN_HOLD_OFF_MS) < now;
    const ULONG second = pAd->Cmd.Periodic.PeriodicSecondCount.Read();

    if (pAd->Mlme.ScanTab.BssNr.Read() == 0) {
        if (!scanAllowed) {
            MlmeAutoReconnectLastSSID(pAd, 1);
            return;
        }
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "no BSS known: scanning for the last SSID");
        s.LastScanTime.Write(now);
        CntlQueueScan(pAd, wanted.Ssid, wanted.Length, BSS_TYPE_ANY, SCAN_ACTIVE,
                      CNTL_WAIT_OID_LIST_SCAN);
        return;
    }
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) {
        if (second % RADIO_OFF_RECONNECT_PERIOD == 0) MlmeAutoReconnectLastSSID(pAd, 0);
        return;
    }
    if (pAd->Wps.Cfg.WscState == WSC_STATE_AP_SEARCH && second % WPS_SCAN_PERIOD == WPS_SCAN_SECOND && scanAllowed) {
        s.LastScanTime.Write(now);
        MlmeAutoScan(pAd);
    }
    MlmeAutoReconnectLastSSID(pAd, 0);
}
