// The list-scan request of the station set handler: the moments a scan is not run (a USB
// speed switch, soft access point, Wi-Fi Direct and WPS phases, heavy traffic, a key
// handshake, the system's once-a-minute background scan), then the scan message to connect
// control.
#include "driver/oid/sta_set_connect.h"

#include <initializer_list>

#include "driver/core/mlme_queue.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/sta_set_connect_steps.h"

namespace {

// Data frames sent and received in the last rate-adaptation period above which no scan runs.
constexpr ULONG SCAN_BUSY_TRAFFIC_FRAMES = 60;
// The system's background scan comes once a minute: a request this long after the last one
// while connected is taken for it.
constexpr ULONG PERIODIC_SCAN_MIN_MS = 60000;
constexpr ULONG PERIODIC_SCAN_MAX_MS = 66000;
// Frames received in the last 30 s that make a scan return to the operating channel between
// channels (some traffic, not much).
constexpr ULONG BACKGROUND_SCAN_RX_MIN = 30;
constexpr ULONG BACKGROUND_SCAN_RX_MAX = 199;
// WscState from which a WPS registration exchanges its messages.
constexpr ULONG WSC_STATE_EXCHANGING = 5;
// Wi-Fi Direct: operating channels of 5 GHz groups, opportunistic power save in CtWindow,
// and the phase counts a scan waits for.
constexpr UCHAR P2P_FIRST_5G_CHANNEL = 32;
constexpr UCHAR P2P_CTWINDOW_OPP_PS = 0x80;
constexpr ULONG P2P_PHASE_SCAN_READY = 300;

bool StationOperation(const QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_STA; }

bool OneOf(ULONG value, std::initializer_list<ULONG> set) {
    for (ULONG v : set)
        if (v == value) return true;
    return false;
}

// A 5 GHz Wi-Fi Direct group that is idle or absent.
bool P2pGroupHoldsScan(const QXMPAdapter* pAd) {
    const P2pControl& p2p = pAd->P2p.Ctl;
    return pAd->P2p.P2pOpChannel >= P2P_FIRST_5G_CHANNEL &&
           (pAd->P2p.P2pDiscoveryState == P2P_IDLE || p2p.GoAbsent.Read() == 1 || (p2p.CtWindow.Read() & P2P_CTWINDOW_OPP_PS) != 0);
}

// Wi-Fi Direct discovery, group formation or WPS that a list scan would disturb. An enrollee
// that finished WPS goes back to enrolling instead of scanning.
bool P2pPhaseHoldsScan(QXMPAdapter* pAd) {
    P2pControl& p2p = pAd->P2p.Ctl;
    const ULONG discovery = pAd->P2p.P2pDiscoveryState;
    const bool on = discovery != P2P_DISABLE;
    if (StationOperation(pAd)) {
        const bool searching = discovery == P2P_SEARCH || discovery == P2P_LISTEN;
        if (p2p.GoConfigByte < P2P_STANDING_GO_CONFIG) {
            if (searching || OneOf(p2p.ConnectState, {P2P_ANY_IN_FORMATION_AS_GO, P2P_ANY_IN_FORMATION_AS_CLIENT,
                                                      P2P_WPS_REGISTRA, P2P_DO_WPS_ENROLLEE, P2P_GO_ASSOC_AUTH}))
                return true;
        } else if (searching || OneOf(p2p.ConnectState, {P2P_WPS_REGISTRA, P2P_GO_ASSOC_AUTH})) {
            return true;
        }
        if (on && p2p.FirstPhaseCount < P2P_PHASE_SCAN_READY) return true;
    }
    if (p2p.ConnectState == P2P_DO_WPS_ENROLLEE_DONE) {
        p2p.ConnectState = P2P_DO_WPS_ENROLLEE;
        return true;
    }
    return on && p2p.SecondPhaseCount < P2P_PHASE_SCAN_READY && p2p.ConnectState < P2P_ANY_IN_FORMATION_AS_GO;
}

// Connected with a handshake that has not installed the keys yet.
bool HandshakePending(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    const bool keyed = OneOf(sec.AuthMode, {AUTH_MODE_WPA, AUTH_MODE_WPA_PSK, AUTH_MODE_WPA2, AUTH_MODE_WPA2_PSK,
                                            AUTH_MODE_WAI_PSK, AUTH_MODE_WAI_CERT}) ||
                       (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0;
    return keyed && sec.PortSecured.Read() == PORT_NOT_SECURED;
}

// The system's once-a-minute scan while connected; every request seen here is stamped.
bool PeriodicScanFiltered(QXMPAdapter* pAd, ULONG now) {
    const ULONG elapsed = now - pAd->Oid.LastScanRequestTime;
    pAd->Oid.LastScanRequestTime = now;
    return elapsed > PERIODIC_SCAN_MIN_MS && elapsed < PERIODIC_SCAN_MAX_MS;
}

}  // namespace

NDIS_STATUS StaSetBssidListScan(QXMPAdapter* pAd, OidSetRequest* request) {
    const bool standard = request->Oid == OID_802_11_BSSID_LIST_SCAN;
    if (pAd->Usb.Mcu.UsbSpeedSwitchPending.Read() != 0) return NDIS_STATUS_SUCCESS;
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) return NDIS_STATUS_SUCCESS;
    if (P2pGroupHoldsScan(pAd)) return NDIS_STATUS_SUCCESS;
    if (pAd->Cmd.Periodic.TrafficFramesLastPeriod.Read() > SCAN_BUSY_TRAFFIC_FRAMES) {
        pAd->Oid.LastScanRequestTime = UpTimeMs();
        return NDIS_STATUS_SUCCESS;
    }
    if (pAd->Wps.Cfg.WscState >= WSC_STATE_EXCHANGING) return NDIS_STATUS_RESOURCES;
    if (P2pPhaseHoldsScan(pAd)) return NDIS_STATUS_SUCCESS;

    const ULONG now = UpTimeMs();
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const bool connected = (op & OP_STATUS_MEDIA_CONNECTED) != 0;
    if (standard && connected && HandshakePending(pAd)) return NDIS_STATUS_SUCCESS;
    if (standard && connected && pAd->Oid.Cfg.PeriodicScanFilter != 0 && PeriodicScanFiltered(pAd, now))
        return NDIS_STATUS_SUCCESS;

    ScanState& scan = pAd->Sta.Scan;
    scan.LastUserScanTime.Write(now);
    scan.BackgroundScan = 0;
    scan.BackgroundScanReturn = 0;
    const ULONG rx30s = pAd->Mlme.StaPeriodic.LastRxCount30s.Read();
    if (standard && StationOperation(pAd) && (op & OP_STATUS_INFRA_ON) != 0 && rx30s >= BACKGROUND_SCAN_RX_MIN &&
        rx30s <= BACKGROUND_SCAN_RX_MAX) {
        scan.BackgroundScan = 1;
        scan.BackgroundScanReturn = 1;
        scan.BackgroundScanChannelIndex = 0;
    }

    NDIS_STATUS status = StaQueueCntl(pAd, MLME_RESTART_MSG, 0, nullptr);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // The restart queued above clears the scan progress on the MLME thread, which owns it,
    // before the scan request runs: this request context leaves it alone.
    scan.ScanLedRequest.Write(static_cast<UCHAR>(1));  // the MLME thread reads and clears it
    status = StaQueueCntl(pAd, OID_802_11_BSSID_LIST_SCAN, 0, nullptr);
    if (status != NDIS_STATUS_SUCCESS) {
        scan.ScanLedRequest.Write(static_cast<UCHAR>(0));
        return status;
    }
    StaWakeMlme(pAd);
    return NDIS_STATUS_SUCCESS;
}
