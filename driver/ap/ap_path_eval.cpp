/*
 * Opens and closes a measuring window for the receive chains. The start picks the window's length
 * from the last second's transmit count and arms a timer; the end passes one RSSI per chain to
 * RecordRxPathCount.
 */
#include "driver/ap/ap_path_eval.h"

#include "driver/cmd/periodic_block.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/rx_antenna.h"

void ApRxAntennaDiversityStart(QXMPAdapter* pAd) {
    BbSetRxAntByRxPath(pAd);
    const bool busy = TxEventsLastSecond(pAd->Cmd.Periodic) > RX_PATH_EVAL_BUSY_TX;
    pAd->Radio.Cfg.RxPathEvalLong = busy ? 0 : 1;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive-path window of %u ms", busy ? RX_PATH_EVAL_SHORT_MS : RX_PATH_EVAL_LONG_MS);
    QXMPSetTimer(pAd, &pAd->Mlme.Core.RxAntEvalTimer, busy ? RX_PATH_EVAL_SHORT_MS : RX_PATH_EVAL_LONG_MS);
}

void ApRxAntennaDiversityEnd(QXMPAdapter* pAd) {
    const ApRxSignalStats& s = pAd->Ap.Rx.Signal;
    // Uses the flag stored at the start, not the current traffic, which may have changed since.
    const bool last = pAd->Radio.Cfg.RxPathEvalLong == 1;
    LONG rssi[AP_RX_CHAINS];
    for (ULONG chain = 0; chain < AP_RX_CHAINS; ++chain)
        rssi[chain] = last ? s.LastRssi[chain].Read() : s.AvgRssi[chain].Read();
    RecordRxPathCount(pAd, rssi[0], rssi[1], rssi[2]);
    BbSetRxAntByRxPath(pAd);
}
