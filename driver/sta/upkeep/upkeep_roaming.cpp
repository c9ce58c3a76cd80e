// The search for a better access point of the current network. Within 10 s of a scan the
// scan table is judged and the candidates go to connect control as a roaming request; without
// a recent scan one is started and the next call judges its results.
#include "driver/sta/upkeep/upkeep.h"

#include "driver/core/mlme_queue.h"
#include "driver/core/up_time.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"
#include "driver/radio/rx_gain.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/sync_actions.h"
#include "driver/sta/scan/sync_state.h"
#include "driver/sta/upkeep/sta_periodic_steps.h"

namespace {

constexpr ULONG RECENT_SCAN_MS = 10000;
// Client-extension rules (CCX_CONTROL_ROAM_CHECK).
constexpr LONG CCX_WEAK_ON_CHANNEL_DBM = -95;   // this weak on the current channel: never
constexpr LONG CCX_LOAD_FLOOR_DBM = -105;       // load roaming takes anything stronger
constexpr CHAR CCX_LOAD_REFERENCE_DROP = 10;    // dB the reference drops per load-roaming candidate
constexpr LONG CCX_STRONG_DBM = -66;            // a candidate this strong must beat the current by
constexpr LONG CCX_STRONG_MARGIN = 12;          //   this many dB
constexpr CHAR CCX_MAX_HOLDS = 2;               // decisions deferred in a row at most
constexpr LONG CCX_HOLD_BELOW_DBM = -70;        // deferring needs a current RSSI below this
constexpr LONG CCX_HOLD_DELTA_BELOW = 15;       // and a fall from the reference below this
// Ordinary rules.
constexpr LONG WEAK_ON_CHANNEL_DBM = -85;
constexpr ULONG BEACON_FRESH_MS = 1000;         // the current access point still heard
constexpr ULONG PRESET_BEACON_FRESH_MS = 2000;  // the same with a roaming level set
constexpr ULONG PRESET_SCAN_FRESH_MS = 1000;
constexpr CHAR RSSI_OF_LOADED_AP = -120;        // the current access point under load roaming

enum class Verdict { SKIP, ACCEPT, DEFER };

struct RoamContext {
    QXMPAdapter* pAd;
    bool loadRoam;
    CHAR cur;        // the best averaged RSSI of the current access point
    ULONG upTime;
};

// "Later than": an up-time stamp plus a margin still ahead of the current up-time.
bool StillWithin(ULONG stamp, ULONG margin, ULONG upTime) { return static_cast<ULONG>(stamp + margin) > upTime; }

Verdict JudgeCcx(RoamContext& c, const BssEntry& e) {
    QXMPAdapter* pAd = c.pAd;
    LinkState& link = pAd->Sta.Link;
    UpkeepState& up = pAd->Sta.Upkeep;
    const LONG rssi = e.Rssi;
    if (rssi <= CCX_WEAK_ON_CHANNEL_DBM && e.Channel == pAd->Sta.Cfg.Channel.Read()) return Verdict::SKIP;
    const LONG delta = static_cast<CHAR>(link.MaxRssiAtLinkUp - c.cur);
    if (c.loadRoam) {
        if (rssi <= CCX_LOAD_FLOOR_DBM) return Verdict::SKIP;
        link.MaxRssiAtLinkUp = static_cast<CHAR>(link.MaxRssiAtLinkUp - CCX_LOAD_REFERENCE_DROP);
        pAd->Sta.Scan.LastBeaconRxTime.Write(UpTimeMs());
        return Verdict::ACCEPT;
    }
    if (rssi >= CCX_STRONG_DBM && rssi < c.cur + CCX_STRONG_MARGIN) return Verdict::SKIP;
    if (up.RoamHoldCount < CCX_MAX_HOLDS && c.cur < CCX_HOLD_BELOW_DBM && delta > up.RoamDeltaThreshold &&
        delta < CCX_HOLD_DELTA_BELOW) {
        ++up.RoamHoldCount;
        return Verdict::DEFER;
    }
    link.MaxRssiAtLinkUp = static_cast<CHAR>((c.cur + link.MaxRssiAtLinkUp) / 2);
    up.RoamHoldCount = 0;
    const LONG offset = static_cast<CHAR>(pAd->Sta.Cfg.RoamRssiOffset);
    if (up.RoamMinRssi != 0 && rssi <= up.RoamMinRssi + offset) return Verdict::SKIP;
    if (rssi <= c.cur + up.RoamDeltaThreshold + offset) return Verdict::SKIP;
    return Verdict::ACCEPT;
}

Verdict JudgeOrdinary(const RoamContext& c, const BssEntry& e) {
    const QXMPAdapter* pAd = c.pAd;
    const StaSettings& cfg = pAd->Sta.Cfg;
    const ULONG lastBeacon = pAd->Sta.Scan.LastBeaconRxTime.Read();
    bool needsMargin;
    if (cfg.RoamPresetActive != 0)
        needsMargin = StillWithin(lastBeacon, PRESET_BEACON_FRESH_MS, c.upTime) ||
                      StillWithin(pAd->Sta.Scan.LastScanEndTime, PRESET_SCAN_FRESH_MS, c.upTime);
    else
        needsMargin = StillWithin(lastBeacon, BEACON_FRESH_MS, c.upTime) &&
                      !pAd->Sta.Bssid.Equals(pAd->Sta.Connect.CcxRefusedApBssid);
    const LONG rssi = e.Rssi;
    if (needsMargin && rssi < c.cur + static_cast<CHAR>(cfg.RoamRssiDelta)) return Verdict::SKIP;
    if (rssi <= WEAK_ON_CHANNEL_DBM && e.Channel == cfg.Channel.Read()) return Verdict::SKIP;
    return Verdict::ACCEPT;
}

bool SameNetworkOtherAp(const QXMPAdapter* pAd, const BssEntry& e) {
    const StaBlock& sta = pAd->Sta;
    return e.SsidLen == sta.CurrentSsidLen && NdisEqualMemory(e.Ssid, sta.CurrentSsid, e.SsidLen) &&
           !NdisEqualMemory(e.Bssid, sta.Connect.CcxRefusedApBssid, MAC_ADDR_LEN);
}

// Fills the roaming candidates; FALSE when a client-extension decision was deferred.
bool CollectCandidates(RoamContext& c) {
    QXMPAdapter* pAd = c.pAd;
    BssTable& roam = pAd->Sta.MlmeAux.RoamTab;
    BssTable& scanTab = pAd->Mlme.ScanTab;
    const bool ccxRules = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ROAM_CHECK) != 0;
    for (ULONG i = 0; i < scanTab.BssNr.Read() && i < MAX_LEN_OF_BSS_TABLE; ++i) {
        BssEntry& e = scanTab.Entry[i];
        if (BssEntryHasBssid(e, pAd->Sta.Bssid.Snapshot().data())) {
            if (c.loadRoam) e.Rssi = RSSI_OF_LOADED_AP;
            continue;
        }
        if (!SameNetworkOtherAp(pAd, e)) continue;
        const Verdict v = ccxRules ? JudgeCcx(c, e) : JudgeOrdinary(c, e);
        if (v == Verdict::DEFER) return false;
        if (v == Verdict::ACCEPT) roam.Entry[roam.BssNr.Add(1)] = e;
    }
    return true;
}

void PostRoamingRequest(QXMPAdapter* pAd) {
    FailReportState& report = pAd->Sta.FailReport;
    report.FailReportPending.Write(UCHAR(1));
    report.FailReportTime.Write(pAd->Sta.Scan.LastBeaconRxTime.Read());
    report.FailReportReason.CompareExchange(FAIL_REPORT_NONE, FAIL_REPORT_FAST_ROAM);
    LostLinkRecord& left = report.ApHistoryRecord;
    const UCHAR ssidLen = pAd->Sta.CurrentSsidLen <= MAX_SSID_LEN ? pAd->Sta.CurrentSsidLen : MAX_SSID_LEN;
    NdisZeroMemory(left.Ssid, sizeof(left.Ssid));
    NdisMoveMemory(left.Ssid, pAd->Sta.CurrentSsid, ssidLen);
    left.SsidLen = ssidLen;
    pAd->Sta.Bssid.CopyTo(left.Bssid);
    left.Channel = pAd->Sta.Cfg.Channel.Read();
    ++pAd->Sta.Upkeep.RoamCount;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "%u roaming candidates", pAd->Sta.MlmeAux.RoamTab.BssNr.Read());
    MlmeEnqueue(pAd, MACHINE_CNTL, CNTL_MSG_ROAMING_REQ, 0, nullptr);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

void ScanForCandidates(QXMPAdapter* pAd, ULONG now) {
    StaSettings& cfg = pAd->Sta.Cfg;
    ScanState& scan = pAd->Sta.Scan;
    if (cfg.RoamPresetActive != 0) return;
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & (CCX_CONTROL_ROAM_CHECK | CCX_CONTROL_TRAFFIC_ROAM)) != 0) {
        cfg.ScanWithCurrentSsid = 1;
        CcxRoamScan(pAd, TRUE);
        return;
    }
    if (static_cast<ULONG>(scan.LastScanStartTime + RECENT_SCAN_MS) >= now) return;
    cfg.ScanWithCurrentSsid = 1;
    scan.PartialScanSliceCount = 0;
    scan.ScanRequestCount = 2;
    scan.LastScanStartTime = now;
    MlmeAutoScan(pAd);
}

}  // namespace

void MlmeCheckForFastRoaming(QXMPAdapter* pAd, ULONG now) {
    const ULONG ccxWord = pAd->Ext.Cfg.CcxControlWord.Read();
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "at %u", now);
    // Nothing while a scan runs (its end calls again), while the client-extension scan of the
    // current SSID is pending without load roaming, or while the sync machine is busy.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) return;
    if (pAd->Sta.Cfg.ScanWithCurrentSsid != 0 && (ccxWord & CCX_CONTROL_TRAFFIC_ROAM) == 0) return;
    if (SyncStateOf(pAd) != SYNC_IDLE) return;

    const bool recentScan = static_cast<ULONG>(pAd->Sta.Scan.LastScanStartTime + RECENT_SCAN_MS) >= now;
    if (CntlStateOf(pAd) != CNTL_IDLE || !recentScan) {
        ScanForCandidates(pAd, now);
        return;
    }

    const RxSignalStats& signal = pAd->Data.RxSignal;
    RoamContext c{pAd, false, 0, UpTimeMs()};
    c.loadRoam = (ccxWord & CCX_CONTROL_TRAFFIC_ROAM) != 0 &&
                 pAd->Data.OneSecTrafficCount.Read() >= ROAM_TRAFFIC_BUSY &&
                 static_cast<ULONG>(pAd->Sta.Scan.LastBeaconRxTime.Read() + pAd->Sta.Cfg.CcxRoamInterval) < now;
    c.cur = QXMPMaxRssi(pAd, signal.AvgRssi0.Read(), signal.AvgRssi1.Read(), signal.AvgRssi2.Read());
    BssTableInit(&pAd->Sta.MlmeAux.RoamTab);
    if (!CollectCandidates(c)) return;
    if (pAd->Sta.MlmeAux.RoamTab.BssNr.Read() != 0 && CntlStateOf(pAd) == CNTL_IDLE) PostRoamingRequest(pAd);
}
