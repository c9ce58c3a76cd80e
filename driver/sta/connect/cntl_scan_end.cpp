// Connect control's scans: the list scan request in CNTL_IDLE, and the two ends of a scan,
// that of a list scan (or of a scan other code queued before setting CNTL_WAIT_OID_LIST_SCAN)
// and that of a scan made to find the requested SSID.
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/up_time.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/coexist_list.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/security/key_install_pmkid.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/upkeep/sta_periodic.h"
#include "driver/sta/upkeep/sta_periodic_steps.h"
#include "driver/sta/upkeep/upkeep.h"
#include "driver/usb/mailbox.h"

namespace {

// An idle list scan may power down only when the last scan started this long ago.
constexpr ULONG IDLE_POWER_DOWN_AFTER_SCAN_MS = 7000;

bool CcxEnabled(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0; }

// Empties the scan table before a list scan, keeping only the current network's entry.
void EmptyScanTable(QXMPAdapter* pAd) {
    BssTable& table = pAd->Mlme.ScanTab;
    ULONG kept = BSS_NOT_FOUND;
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) {
        const StaSettings& cfg = pAd->Sta.Cfg;
        const UCHAR ssidLen = cfg.SsidLen <= MAX_SSID_LEN ? cfg.SsidLen : MAX_SSID_LEN;
        kept = BssTableSearchWithSsid(&table, pAd->Sta.Bssid.Snapshot().data(), cfg.Ssid, ssidLen, cfg.Channel.Read());
    }
    if (kept != BSS_NOT_FOUND && kept != 0) table.Entry[0] = table.Entry[kept];
    const ULONG first = kept != BSS_NOT_FOUND ? 1 : 0;
    for (ULONG i = first; i < table.BssNr.Read(); ++i) NdisZeroMemory(&table.Entry[i], sizeof(BssEntry));
    table.BssNr.Write(static_cast<UCHAR>(first));
    table.BssOverlapNr = 0;
    BssIEStoreReset(pAd);
}

// The list scan's SSID and type, by the first rule that applies.
void ChooseListScan(QXMPAdapter* pAd, MlmeScanReq* request) {
    StaSettings& cfg = pAd->Sta.Cfg;
    const UCHAR currentLen = cfg.SsidLen <= MAX_SSID_LEN ? cfg.SsidLen : MAX_SSID_LEN;
    ULONG& discovery = pAd->P2p.P2pDiscoveryState;
    if (cfg.ScanWithCurrentSsid == 1 && cfg.ScanBroadcastOverride == 1) {
        ScanParmFill(pAd, request, nullptr, 0, BSS_TYPE_ANY, SCAN_ACTIVE);
    } else if (cfg.ScanWithCurrentSsid == 1) {
        ScanParmFill(pAd, request, cfg.Ssid, currentLen, BSS_TYPE_ANY, SCAN_ACTIVE);
    } else if (CcxEnabled(pAd) && (currentLen == 0 || currentLen == MAX_SSID_LEN)) {
        ScanParmFill(pAd, request, nullptr, 0, BSS_TYPE_ANY, SCAN_PASSIVE);
    } else if (discovery == P2P_SEARCH_COMMAND || discovery == P2P_LISTEN_COMMAND) {
        ScanParmFill(pAd, request, nullptr, 0, BSS_TYPE_ANY, SCAN_P2P);
        discovery = discovery == P2P_SEARCH_COMMAND ? P2P_SEARCH : P2P_LISTEN;
    } else {
        ScanParmFill(pAd, request, nullptr, 0, BSS_TYPE_ANY, SCAN_ACTIVE);
    }
}

// What ends every scan connect control waited for: transmission back, a pending client-
// extension measurement reported, the machine idle.
void ScanDone(QXMPAdapter* pAd) {
    QXUSBResumeMsduTransmission(pAd);
    if (pAd->Sta.Connect.CcxMeasurePending != 0) MlmeEnqueue(pAd, MACHINE_CCX, CCX_MSG_MEASURE_DONE, 0, nullptr);
    SetCntlState(pAd, CNTL_IDLE);
}

// Under carrier detection the once-a-second routine reconnects. It scans again while it
// knows no BSS, so an ad hoc search that found no network would never start its own: that
// one is re-posted here (its second pass starts the network), unless a carrier is held.
bool ReconnectLeftToUpkeep(QXMPAdapter* pAd) {
    if (pAd->Radio.Cfg.CarrierDetectEnable == 0) return false;
    return pAd->Sta.Cfg.InfrastructureMode != 0 || pAd->Radio.CarrierDetected.Read() != 0;
}

void ClearScanRequests(StaSettings& cfg) {
    cfg.ScanWithCurrentSsid = 0;
    cfg.FastScanRequest = 0;
    cfg.ScanBroadcastOverride = 0;
}

// Roaming checks after a list scan; TRUE when one ran.
bool RoamingChecks(QXMPAdapter* pAd, ULONG now) {
    bool ran = false;
    const UCHAR* refused = pAd->Sta.Connect.CcxRefusedApBssid;
    if (!MacAddressIsZero(refused) && pAd->Sta.Bssid.Equals(refused)) {
        MlmeCheckForFastRoaming(pAd, now);
        ran = true;
    }
    const ULONG lastBeacon = pAd->Sta.Scan.LastBeaconRxTime.Read();
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0 &&
        (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_TRAFFIC_ROAM) != 0 &&
        pAd->Data.OneSecTrafficCount.Read() >= ROAM_TRAFFIC_BUSY &&
        static_cast<ULONG>(lastBeacon + pAd->Sta.Cfg.CcxRoamInterval) < now) {
        MlmeCheckForFastRoaming(pAd, now);
        ran = true;
    }
    return ran;
}

// An idle, unconnected station powers the radio down (or puts the chip to sleep) after a list scan.
void IdlePowerDown(QXMPAdapter* pAd, ULONG now) {
    const ULONG policy = pAd->Sta.Connect.IdlePowerPolicy;
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const bool idle = (policy & IDLE_POWER_AFTER_SCAN) != 0 && pAd->Ap.OpMode.Read() == OP_MODE_STA &&
                      (op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) == 0 &&
                      pAd->P2p.P2pDiscoveryState == P2P_DISABLE &&
                      pAd->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Read() == SYNC_IDLE &&
                      CntlStateOf(pAd) == CNTL_IDLE && !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF) &&
                      pAd->Wps.Cfg.WscState == WSC_STATE_IDLE &&
                      static_cast<ULONG>(pAd->Sta.Scan.LastScanStartTime + IDLE_POWER_DOWN_AFTER_SCAN_MS) < now;
    if (!idle) return;
    if ((pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_DUAL_14 &&
        pAd->Chip.Fw.FirmwareVersion == IDLE_RADIO_OFF_LED_FIRMWARE)
        QXMPSetLED(pAd, LED_RADIO_OFF);
    if (policy & IDLE_POWER_RADIO_OFF) {
        AsicRadioOff(pAd);
    } else {
        AsicSendCommandToMcu(pAd, MCU_MB_SLEEP, MCU_TOKEN_ANY, 0xFF, 0x02);
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_DOZE);
    }
}

}  // namespace

void CntlOidScanProc(QXMPAdapter* pAd) {
    CntlRadioWakeUp(pAd);
    if (!QXMPCheckCntlFlag(pAd)) EmptyScanTable(pAd);

    MlmeScanReq request{};
    ChooseListScan(pAd, &request);
    ScanState& scan = pAd->Sta.Scan;
    scan.ApHeardDuringScan = 0;
    if (pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP && pAd->P2p.P2pCommand < P2P_COMMAND_EXTENDED &&
        P2pGoScanAbsence(pAd, &request))
        return;
    CntlQueueRequest(pAd, MACHINE_SYNC, SYNC_MSG_MLME_SCAN_REQ, MLME_SCAN_REQ_LEN, &request, CNTL_WAIT_OID_LIST_SCAN);
    scan.ScanLedPending = 1;
    if (scan.ScanLedRequest.Read()) {
        QXMPSetLED(pAd, LED_SCANNING);
        scan.ScanLedRequest.Write(static_cast<UCHAR>(0));
    }
}

void CntlWaitOidListScanProc(QXMPAdapter* pAd, const MlmeQueueElem*) {
    ScanState& scan = pAd->Sta.Scan;
    if (QXMPCheckCntlFlag(pAd)) {
        scan.HiddenReprobeRequest = 0;
        scan.ScanKeepEntries = 0;
        scan.HiddenReprobeDone = 0;
    }
    ScanDone(pAd);
    if (IS_E1F6_CLASS_CHIP(pAd)) pAd->NewGen.Cfg.LcCalLinkFlag = 0;
    if (scan.ScanLedPending) {
        scan.ScanLedPending = 0;
        QXMPSetLED(pAd, pAd->Chip.Led.LedSavedState.Read());
    }
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if ((pAd->Mlme.Cfg.CoexistInfo & COEXIST_INFO_REQUEST) != 0 && (op & OP_STATUS_INFRA_ON) != 0 &&
        (op & OP_STATUS_BSS_COEXIST_2040) != 0)
        Send2040CoexistAction(pAd, STATION_AP_WCID, 1);
    if ((op & OP_STATUS_INFRA_ON) != 0 && pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2) QXMPIndicateWPA2Status(pAd);
    ClearScanRequests(pAd->Sta.Cfg);

    const ULONG now = UpTimeMs();
    if (!RoamingChecks(pAd, now)) IdlePowerDown(pAd, now);
}

void CntlWaitScanForConnectProc(QXMPAdapter* pAd, const MlmeQueueElem*) {
    ScanState& scan = pAd->Sta.Scan;
    if (QXMPCheckCntlFlag(pAd)) {
        scan.HiddenReprobeRequest = 0;
        scan.HiddenReprobeDone = 0;
    }
    ScanDone(pAd);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const AutoReconnectSsidCopy wanted = AutoReconnectSsidGet(pAd);
    BssTableSsidSort(pAd, &aux.SsidBssTab, wanted.Ssid, wanted.Length);
    if (aux.SsidBssTab.BssNr.Read() == 0 && pAd->Sta.Cfg.InfrastructureMode != 0 &&
        (pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) != LED_MODE_CONNECT_9) {
        LEDConnectionStart(pAd);
        LEDConnectionCompletion(pAd, FALSE);
    }
    // Another try runs the connect road on the new list, for the configured BSS type. With no
    // infrastructure candidate that road only scans again with its rounds zeroed, so a restarted
    // pass that heard the SSID of a network the station cannot use would scan without end: the
    // passes made are then enough.
    const bool onlyAnotherScan = aux.SsidBssTab.BssNr.Read() == 0 && pAd->Sta.Cfg.InfrastructureMode != 0;
    if (!ReconnectLeftToUpkeep(pAd) && aux.ConnectScanRounds < CONNECT_SCAN_ROUNDS_MAX && !onlyAnotherScan)
        MlmeAutoReconnectLastSSID(pAd, FALSE);
    ClearScanRequests(pAd->Sta.Cfg);
}
