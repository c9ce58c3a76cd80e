// The channel quality of the current link (0-100): half RSSI, 30 % transmit success, 20 %
// receive success over the last second; 0 when an infrastructure link has gone silent.
#include "driver/sta/upkeep/upkeep.h"

#include "driver/ext/ext_block.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/rx_gain.h"

namespace {

constexpr ULONG PER_MIN_FRAMES = 5;          // fewer frames in the second: no error rate
constexpr ULONG SILENT_LINK_TX_BELOW = 2;    // a silent link that sends this little is dead
constexpr ULONG SILENT_LINK_SECONDS_ABOVE = 1;
constexpr LONG RSSI_BEST_ABOVE_DBM = -40;
constexpr LONG RSSI_WORST_BELOW_DBM = -90;
constexpr ULONG RSSI_WEIGHT = 50;
constexpr ULONG TX_WEIGHT = 30;
constexpr ULONG RX_WEIGHT = 20;
constexpr ULONG QUALITY_MAX = 100;

// Indexes of the per-second transmit counters rate adaptation keeps.
constexpr ULONG TX_OK = 0;
constexpr ULONG TX_RETRY = 1;
constexpr ULONG TX_FAIL = 2;

ULONG ErrorPercent(ULONG errors, ULONG total) { return total < PER_MIN_FRAMES ? 0 : errors * 100 / total; }

ULONG RssiScore(LONG rssi) {
    if (rssi > RSSI_BEST_ABOVE_DBM) return 100;
    if (rssi < RSSI_WORST_BELOW_DBM) return 0;
    return static_cast<ULONG>((rssi - RSSI_WORST_BELOW_DBM) * 2);
}

bool TdlsLinkActive(const QXMPAdapter* pAd) {
    if (pAd->Ext.DirectLinkEnable == 0 || pAd->Ext.DirectLinkMode != DIRECT_LINK_MODE_TDLS) return false;
    for (const TdlsLinkEntry& entry : pAd->Ext.TdlsLinks)
        if (entry.Link.Valid == 1 && entry.Link.Status >= TDLS_STATUS_ESTABLISHED) return true;
    return false;
}

// Nothing from the BSS, neither a beacon nor another frame, for longer than the silence limit.
bool BssSilent(const QXMPAdapter* pAd, ULONG now) {
    const ULONG sinceBeacon = now - pAd->Sta.Scan.LastBeaconRxTime.Read();
    const ULONG sinceFrame = now - pAd->Data.RxStats.LastBssRxTime.Read();
    return (sinceBeacon < sinceFrame ? sinceBeacon : sinceFrame) > CHANNEL_QUALITY_SILENCE_MS;
}

}  // namespace

void MlmeCalculateChannelQuality(QXMPAdapter* pAd, ULONG now) {
    const RxSignalStats& signal = pAd->Data.RxSignal;
    const LONG rssi =
        QXMPMaxRssi(pAd, signal.LastRssi0.Read(), signal.LastRssi1.Read(), signal.LastRssi2.Read());

    const ULONG* tx = pAd->Cmd.Periodic.RateTxLastSecondCount;
    const ULONG txCount = tx[TX_OK] + tx[TX_RETRY] + tx[TX_FAIL] / 4;
    const ULONG txPer = ErrorPercent(txCount - tx[TX_OK], txCount);

    UpkeepState& up = pAd->Sta.Upkeep;
    const ULONGLONG okNow = pAd->Data.RxStats.RxGoodFrameCount.Read();
    const ULONG errNow = pAd->Data.RxStats.RxErrorCount.Read();
    const ULONG rxOk = static_cast<ULONG>(okNow - up.RxOkMark.Read());
    const ULONG rxErr = errNow - up.RxErrMark.Read();
    up.RxOkMark.Write(okNow);
    up.RxErrMark.Write(errNow);
    const ULONG rxPer = ErrorPercent(rxErr, rxOk + rxErr);

    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const bool infra = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    if (infra && (tx[TX_OK] < SILENT_LINK_TX_BELOW || TdlsLinkActive(pAd)) && BssSilent(pAd, now) &&
        s.ConnectedSeconds > SILENT_LINK_SECONDS_ABOVE && !QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "nothing heard from the BSS: quality 0");
        s.ChannelQuality.Write(0UL);
        return;
    }
    ULONG quality = (RssiScore(rssi) * RSSI_WEIGHT + (100 - txPer) * TX_WEIGHT + (100 - rxPer) * RX_WEIGHT) / 100;
    if (quality > QUALITY_MAX) quality = QUALITY_MAX;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "rssi %d tx %u%% rx %u%% errors: quality %u", rssi, txPer, rxPer, quality);
    s.ChannelQuality.Write(quality);
}
