/*
 * Moves the LEDs on and rescans after the station loses its link. LinkLostLed darkens a WPS run
 * still under way, then calls EndWpsLedIndication, which acts only once WPS is idle, so one call
 * posts at most one of the two LED states. AutoScanAfterLinkLoss works separately, on the scan
 * state.
 */
#include "driver/sta/link/link_loss.h"

#include "driver/chip/led.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/sta/upkeep/upkeep.h"

namespace {

constexpr ULONG AUTO_SCAN_HOLD_OFF_MS = 10000;

}  // namespace

void LinkLostLed(QXMPAdapter* pAd) {
    const UCHAR mode = pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS;
    if (mode == LED_MODE_SCAN_6 && pAd->Wps.Cfg.WscState != WSC_STATE_IDLE) PostLedState(pAd, LED_NO_LINK);
    EndWpsLedIndication(pAd);
}

void EndWpsLedIndication(QXMPAdapter* pAd) {
    WscControl& wsc = pAd->Wps.Ctl;
    const UCHAR mode = pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS;
    if (pAd->Wps.Cfg.WscState == WSC_STATE_IDLE && wsc.WscLedIndicationActive.Read() == 1 &&
        wsc.WscLedCmdHold.Read() == 0 && mode == LED_MODE_CONNECT_9) {
        wsc.WscLedIndicationActive.Write(0);
        wsc.WscLedCmdHold.Write(0);
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&wsc.WscLedTimer, &cancelled);
        PostLedState(pAd, LED_NORMAL);
    }
}

void AutoScanAfterLinkLoss(QXMPAdapter* pAd) {
    const ULONG now = UpTimeMs();
    ScanState& scan = pAd->Sta.Scan;
    // The signed difference stays right when the 32-bit millisecond counter wraps. With a last
    // start at 5000, 15000 still returns and 15001 scans.
    if (static_cast<LONG>(now - (scan.LastScanStartTime + AUTO_SCAN_HOLD_OFF_MS)) <= 0) return;
    pAd->Sta.Cfg.FastScanRequest = 1;
    scan.LastScanStartTime = now;
    MlmeAutoScan(pAd);
}
