/*
 * Keeps an infrastructure link alive and decides when to give it up. Each run services direct
 * links, may enter power save, resets the receive gain after a silence, sends keep-alives, and
 * then judges link loss and roaming. These decisions rest on LastBssRxTime, the channel quality
 * and the traffic counts gathered earlier in the run. The signal LED is driven separately and
 * serves ad hoc links as well.
 */
#include "driver/sta/upkeep/sta_periodic_steps.h"

#include "driver/chip/led.h"
#include "driver/data/null_frame.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/pending/ext.h"
#include "driver/radio/rx_gain.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/link/link_loss.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/upkeep/power_save.h"
#include "driver/sta/upkeep/sta_periodic.h"
#include "driver/sta/upkeep/upkeep.h"

namespace {

void DirectLinkUpkeep(QXMPAdapter* pAd) {
    DlsPeriodicExec(pAd);
    if (pAd->Ext.DirectLinkEnable == 0 || pAd->Ext.DirectLinkMode != DIRECT_LINK_MODE_TDLS) return;
    TdlsLinkIdleCheck(pAd);
    TdlsSearchTableAgeOut(pAd);
}

// Silence with next to no traffic: the receive gain may have drifted; start again from its
// initial value.
void GainResetOnSilence(QXMPAdapter* pAd, ULONG now, ULONG txTotal) {
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const ULONGLONG good = pAd->Data.RxStats.RxGoodFrameCount.Read();
    const ULONGLONG rx = good - s.RxGoodFrameMark;
    // The mark moves on every call, before any early return, so the difference covers one run and
    // not the time since the last reset.
    s.RxGoodFrameMark = good;
    const bool silent = MsSince(now, pAd->Data.RxStats.LastBssRxTime.Read()) > BSS_HEARD_MS;
    // Received and sent frames are added: 400 in and 150 out give 550 and allow the reset, while a
    // sum of 600 does not.
    if (!silent || QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) || rx + txTotal >= GAIN_RESET_FRAMES_BELOW)
        return;
    QXMPSetAgcInitValue(pAd, 0);
    BbUpdateRxAgcVgaForLongDistance(pAd);
}

// Sends at seconds 8, 28 and 48 with U-APSD, and at 8, 18 and 28 without. Testing for one slot
// gives a single frame per period, provided the second count advances between runs.
void KeepAlive(QXMPAdapter* pAd) {
    const ULONG second = pAd->Cmd.Periodic.PeriodicSecondCount.Read();
    const UCHAR rate = pAd->Rate.Cfg.TxRate;
    if (pAd->Ext.ApsdCapable != 0 && pAd->Ext.ApUapsdCapable != 0) {
        if (second % KEEP_ALIVE_PERIOD_UAPSD == KEEP_ALIVE_SLOT && pAd->P2p.P2pCommand < P2P_COMMAND_KEEP_ALIVE_LIMIT)
            QXMPSendNullFrame(pAd, rate, 1);
    } else if (second % KEEP_ALIVE_PERIOD == KEEP_ALIVE_SLOT) {
        QXMPSendNullFrame(pAd, rate, 0);
    }
}

// The access point's entries leave the scan table when carrier detection is on.
void ForgetApUnderCarrierDetection(QXMPAdapter* pAd) {
    if (pAd->Radio.Cfg.CarrierDetectEnable == 0) return;
    const auto bssid = pAd->Sta.Bssid.Snapshot();
    BssTableDeleteEntryByBssid(&pAd->Mlme.ScanTab, bssid.data());
}

// Quality 0 drops the link and scans; 1 to 4 asks for a reconnect to the same network.
void LinkLossCheck(QXMPAdapter* pAd, ULONG now) {
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    const ULONG quality = s.ChannelQuality.Read();
    const ULONG lastHeard = pAd->Data.RxStats.LastBssRxTime.Read();
    const bool silent = MsSince(now, lastHeard) >= static_cast<LONG>(NOA_LINK_LOSS_SILENCE_MS);
    // A peer with announced absences may be quiet on purpose, so quality 0 alone does not end the
    // link. With such a peer last heard 3 seconds ago neither branch runs, and the link waits
    // until the silence reaches 6000 ms.
    if (quality == 0 && (s.NoaPeerPresent == 0 || silent)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "link lost: nothing heard from the BSS");
        FailReportBeaconLost(pAd, lastHeard);
        // Uses the current BSSID to find the scan entries, so it comes before the link is taken
        // down.
        ForgetApUnderCarrierDetection(pAd);
        EndWpsLedIndication(pAd);
        LinkDown(pAd, pAd->P2p.Ctl.ConnectState == P2P_I_AM_CLIENT_OP ? 1 : 0);
        s.LinkLost.Write(1);
        // Stamped as if a scan had just run, so the idle radio-off does not cut in while the new
        // search starts.
        s.LastScanTime.Write(now);
        MlmeAutoScan(pAd);
    } else if (quality > 0 && quality < CHANNEL_QUALITY_RECONNECT_BELOW) {
        ++s.BadQualityReconnects;
        ForgetApUnderCarrierDetection(pAd);
        MlmeAutoReconnectLastSSID(pAd, 0);
    }
}

// A weak signal, or busy traffic the access point stopped answering, looks for a better
// access point of the same network. With a roaming preset a weak signal roams only while
// the traffic is light.
void RoamingCheck(QXMPAdapter* pAd, ULONG now) {
    const ULONG word = pAd->Ext.Cfg.CcxControlWord.Read();
    const RxSignalStats& signal = pAd->Data.RxSignal;
    // The control word stores the threshold as a positive magnitude: a field of 70 becomes -70. A
    // strongest signal of -72 then counts as weak and -68 does not.
    const CHAR threshold = static_cast<CHAR>(
        -static_cast<LONG>((word & CCX_CONTROL_RSSI_THRESHOLD_MASK) >> CCX_CONTROL_RSSI_THRESHOLD_SHIFT));
    const CHAR strongest =
        QXMPMaxRssi(pAd, signal.LastRssi0.Read(), signal.LastRssi1.Read(), signal.LastRssi2.Read());
    const ULONG traffic = pAd->Data.OneSecTrafficCount.Read();
    const StaSettings& cfg = pAd->Sta.Cfg;
    if ((word & CCX_CONTROL_ROAM_BY_RSSI) != 0 && strongest <= threshold) {
        // A weak signal settles the choice even when this inner test fails. With a preset active
        // and 80 frames a second nothing roams in this run, because the traffic branch below is
        // not tried.
        if (cfg.RoamPresetActive == 0 || traffic < ROAM_TRAFFIC_BUSY) MlmeCheckForFastRoaming(pAd, now);
    } else if ((word & CCX_CONTROL_TRAFFIC_ROAM) != 0 && traffic >= ROAM_TRAFFIC_BUSY &&
               MsSince(now, pAd->Data.RxStats.LastBssRxTime.Read()) > static_cast<LONG>(cfg.CcxRoamInterval)) {
        MlmeCheckForFastRoaming(pAd, now);
    }
}

}  // namespace

// The later checks can end or move the link, so power save, gain and keep-alive are dealt with
// while it still stands.
void StaInfrastructureUpkeep(QXMPAdapter* pAd, ULONG now, ULONG txTotal) {
    DirectLinkUpkeep(pAd);
    MlmeCheckPsmChange(pAd);
    GainResetOnSilence(pAd, now, txTotal);
    KeepAlive(pAd);
    LinkLossCheck(pAd, now);
    RoamingCheck(pAd, now);
}

void StaSignalLed(QXMPAdapter* pAd) {
    if (pAd->Cmd.Periodic.PeriodicSecondCount.Read() % 2 != 0) return;
    if ((pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) == 0) return;
    // Takes the averaged RSSI values, unlike RoamingCheck, which uses the most recent ones.
    const RxSignalStats& signal = pAd->Data.RxSignal;
    QXMPSetSignalLED(pAd, QXMPMaxRssi(pAd, signal.AvgRssi0.Read(), signal.AvgRssi1.Read(),
                                      signal.AvgRssi2.Read()));
}
