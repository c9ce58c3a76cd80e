/*
 * Holds the small steps of the periodic run that tune the chip to the link: calibration,
 * best-effort AIFSN, retry limits and bulk aggregation, along with the end of TKIP countermeasures
 * and media-state reporting. Each step checks its own conditions and returns early when it has
 * nothing to do. Register changes are read-modify-write so that neighbouring fields survive. The
 * neighbour-scan guard defined here is also used by the transmit drain.
 */
#include "driver/sta/upkeep/sta_periodic_steps.h"

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/frequency_calibration.h"
#include "driver/radio/rx_gain.h"
#include "driver/sta/upkeep/sta_periodic.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/register_access.h"

namespace {

ULONG OpStatus(const QXMPAdapter* pAd) { return pAd->Mlme.OpStatusFlags.Read(); }

// MAC 0x134C with its queue enables and long retry limit set for the retry state; the RF test
// mode keeps them as they are.
void WriteRetryQueueCfg(QXMPAdapter* pAd) {
    const ULONG queueCfg = AsicMacRead(pAd, MAC_REG_TX_RETRY_CFG);
    const ULONG value =
        pAd->Mlme.StaPeriodic.RfTestMode == 1 ? queueCfg : (queueCfg & ~TX_QUEUE_CFG_LOW16) | RETRY_QUEUE_CFG;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, value);
}

// The limit is not masked, so it must fit in the retry-limit bits; a larger value would spill into
// the neighbouring fields.
void WriteShortRetryLimit(QXMPAdapter* pAd, ULONG limit) {
    const ULONG rtsCfg = AsicMacRead(pAd, MAC_REG_TX_RTS_CFG);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, (rtsCfg & ~RTS_RETRY_LIMIT_MASK) | limit);
}

}  // namespace

bool CcxScanGuard(const QXMPAdapter* pAd, ULONG now) {
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & (CCX_CONTROL_ROAM_CHECK | CCX_CONTROL_TRAFFIC_ROAM)) == 0) return false;
    // Clamping the count bounds the guard time. Five neighbours give 30 * 5 + 1000 = 1150 ms after
    // the last scan stamp, and a stamp newer than now also counts as guarded.
    const ULONG neighbours = std::min<ULONG>(pAd->Ext.CcxNeighborList.Count, CCX_NEIGHBOR_MAX);
    const ULONG guardMs = CCX_SCAN_GUARD_PER_NEIGHBOR_MS * neighbours + CCX_SCAN_GUARD_MS;
    return MsSince(now, pAd->Mlme.StaPeriodic.LastScanTime.Read()) < static_cast<LONG>(guardMs);
}

void StaFrequencyCalibration(QXMPAdapter* pAd) {
    if (pAd->Radio.Cfg.FreqCalSwitch == 0 || (OpStatus(pAd) & OP_STATUS_INFRA_ON) == 0) return;
    if (pAd->Cmd.Periodic.VcoCalCountdown.Read() != 0) return;
    FrequencyCalibration(pAd);
}

void StaBestEffortAifsn(QXMPAdapter* pAd) {
    RxDataState& rx = pAd->Data.RxData;
    if ((OpStatus(pAd) & OP_STATUS_INFRA_ON) == 0 || rx.Tid5Watch.Read() != 1) return;
    if (rx.Tid5Seen.Read() == 0) return;  // the link's own AIFSN: see the report of this step
    const ULONG edca = AsicMacRead(pAd, MAC_REG_EDCA_AC0);
    const ULONG forced = VIDEO_PRIORITY_AIFSN << EDCA_AIFSN_SHIFT;
    // Only bits 8-11 change: 0xA4310 becomes 0xA4410. When the field already holds 4 the write is
    // skipped.
    if ((edca & EDCA_AIFSN_MASK) != forced) QXUSBWriteMACRegister(pAd, MAC_REG_EDCA_AC0, (edca & ~EDCA_AIFSN_MASK) | forced);
    // Cleared after use, so the value is forced again only if more such frames arrive before the
    // next run.
    rx.Tid5Seen.Write(static_cast<UCHAR>(0));
}

void StaTkipCountermeasureExpiry(QXMPAdapter* pAd, ULONG now) {
    if (pAd->Security.TkipCountermeasureActive.Read() == 0) return;
    // Narrowed to 32 bits to match the up-time, so that MsSince stays correct across the wrap. At
    // exactly 60000 ms the countermeasures are still in force.
    const ULONG last = static_cast<ULONG>(pAd->Data.RxStats.LastMicFailureTime.Read());
    if (MsSince(now, last) <= static_cast<LONG>(TKIP_COUNTERMEASURE_MS)) return;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "TKIP countermeasures end");
    pAd->Security.TkipCountermeasureActive.Write(static_cast<UCHAR>(0));
}

void StaBbpTuning(QXMPAdapter* pAd) {
    if (pAd->Oid.Cfg.PromiscuousMode != 0 && (OpStatus(pAd) & OP_STATUS_ADHOC_ON) != 0) return;
    AsicBbpTuning(pAd);
}

// OP_STATUS_RETRY_HIGH records which limits were set last, so the registers are written on a
// change of activity and not every second. Both comparisons are strict: a silence of exactly 1000
// ms keeps the current limits.
void StaRetryLimitsByActivity(QXMPAdapter* pAd, ULONG now) {
    const ULONG op = OpStatus(pAd);
    if ((op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) == 0 || (op & OP_STATUS_MEDIA_CONNECTED) == 0) return;
    if (pAd->Mlme.UsbV1ConnectFlag.Read() != 0 || (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_TRAFFIC_ROAM) != 0)
        return;
    const LONG silence = MsSince(now, pAd->Data.RxStats.LastBssRxTime.Read());
    const bool idle = CntlStateOf(pAd) == CNTL_IDLE;
    const bool high = (op & OP_STATUS_RETRY_HIGH) != 0;
    const bool scanning = QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) != 0;
    if (idle && silence > BSS_HEARD_MS && !scanning && high) {
        // Returning with the flag unchanged makes the next run try the same switch again.
        if (CcxScanGuard(pAd, now)) return;
        WriteRetryQueueCfg(pAd);
        WriteShortRetryLimit(pAd, RETRY_LIMIT_SILENT);
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
    } else if (!high && silence < BSS_HEARD_MS && idle && !CcxScanGuard(pAd, now)) {
        WriteRetryQueueCfg(pAd);
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_RETRY_HIGH);
        WriteShortRetryLimit(pAd, RETRY_LIMIT_HEARD);
    }
}

void StaBulkAggregationWatchdog(QXMPAdapter* pAd) {
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    ULONG& offSeconds = pAd->Mlme.StaPeriodic.BulkAggregationOffSeconds;
    // Either value at zero counts as off, and one run with both nonzero starts the count over. The
    // thirtieth consecutive run that finds it off triggers the restore.
    if (bo.DualBulkOutMode.Read() == 0 || bo.BulkAggregationLimit.Read() == 0)
        ++offSeconds;
    else
        offSeconds = 0;
    if (offSeconds < BULK_AGGREGATION_OFF_SECONDS_MAX) return;
    offSeconds = 0;
    bo.BulkAggregationLimit.Write(BULK_AGGREGATION_LIMIT_DEFAULT);
    // The limit is restored in any case, but dual bulk-out is switched on only where an
    // aggregation mode has been configured. Otherwise the count simply begins again and the limit
    // is rewritten after another 30 runs.
    if (bo.BulkAggregationMode != BULK_AGGREGATION_NOT_CONFIGURED) bo.DualBulkOutMode.Write(static_cast<UCHAR>(1));
}

void StaReportMediaState(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    // Tests for equality, so a run that finds 2 or 4 seconds does nothing.
    if (pAd->Mlme.Tick.SecondsWithoutBeacon.Read() != MEDIA_STATE_REPORT_SECONDS) return;
    const ULONG media = sta.MediaState.Read();
    // Only the connected state is recorded here, and only when it differs from what was reported
    // last; a disconnected state leaves the report as it is.
    if (media == MEDIA_STATE_CONNECTED && media != sta.MediaStateReported.Read())
        sta.MediaStateReported.Write(media);
}
