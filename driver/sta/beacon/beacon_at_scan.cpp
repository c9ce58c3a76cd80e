// Beacons and probe responses heard while the sync machine scans: each BSS goes into the scan
// table (or the client-extension measurement table), the BSSs of a multiple-SSID element
// with it, the BSSs on channels marked for 20/40 coexistence into the coexistence list; a
// scan ends early when the Wi-Fi Direct group or the SSID connect control looks for is heard.
#include "driver/sta/beacon/beacon_at_scan_join.h"

#include <algorithm>

#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/security_ie.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/beacon/beacon_intake.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_actions.h"
#include "driver/usb/register_access.h"

namespace {

bool SameAddress(const UCHAR* a, const UCHAR* b) { return QXMPEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

// The receiver's TSF low word and the frame's timestamp, kept with a stored entry.
void StampEntry(QXMPAdapter* pAd, BssEntry* entry, const BeaconFields& f) {
    ULONG tsfLow = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TSF_LOW, &tsfLow);
    entry->LocalTsfLow = tsfLow;
    entry->PeerTimestamp = f.Timestamp;
}

// Calls visit(record, recordLength, ssid, ssidLength) for each record of the frame's
// multiple-SSID element. Only the element as copied for the frame is walked, and a record
// whose SSID would be longer than 32 bytes ends the walk.
template <typename Visit>
void ForEachMultiSsidRecord(const BeaconFields& f, Visit visit) {
    const UCHAR* ie = f.MultiSsidIe;
    if (ie[0] != EID_VENDOR_SPECIFIC) return;
    const ULONG end = std::min<ULONG>(ie[1] + 2u, BEACON_MULTI_SSID_IE_LEN);
    if (end <= MULTI_SSID_RECORD_COUNT) return;
    ULONG pos = MULTI_SSID_FIRST_RECORD;
    for (ULONG n = 0; n < ie[MULTI_SSID_RECORD_COUNT]; ++n) {
        if (pos + MULTI_SSID_RECORD_FIXED > end) return;
        const UCHAR ssidLen = ie[pos + MULTI_SSID_RECORD_SSID_LEN];
        const ULONG recordLen = MULTI_SSID_RECORD_FIXED + ssidLen;
        if (ssidLen > MAX_SSID_LEN || pos + recordLen > end) return;
        visit(ie + pos, recordLen, ie + pos + MULTI_SSID_RECORD_FIXED, ssidLen);
        pos += recordLen;
    }
}

// The frame names this SSID: its own, or one of its multiple-SSID records.
bool FrameNamesSsid(const BeaconFields& f, const UCHAR* ssid, UCHAR ssidLen) {
    bool named = BeaconSsidEquals(f.Ssid, f.SsidLen, ssid, ssidLen) != FALSE;
    ForEachMultiSsidRecord(f, [&](const UCHAR*, ULONG, const UCHAR* recordSsid, UCHAR recordSsidLen) {
        named = named || BeaconSsidEquals(recordSsid, recordSsidLen, ssid, ssidLen) != FALSE;
    });
    return named;
}

// The frame names the SSID connect control is looking for.
bool FrameNamesWanted(QXMPAdapter* pAd, const BeaconFields& f) {
    const AutoReconnectSsidCopy wanted = AutoReconnectSsidGet(pAd);
    return FrameNamesSsid(f, wanted.Ssid, wanted.Length);
}

void RecordMultipleSsids(QXMPAdapter* pAd, const BeaconFields& f, const BssFrameFields& own) {
    BssTable& table = pAd->Mlme.ScanTab;
    ForEachMultiSsidRecord(f, [&](const UCHAR* record, ULONG recordLen, const UCHAR* ssid, UCHAR ssidLen) {
        BssFrameFields fields = own;
        fields.Ssid = ssid;
        fields.SsidLen = ssidLen;
        fields.VarIeLen = 0;
        fields.VarIes = nullptr;
        const ULONG index = BssTableSetEntry(pAd, &table, fields);
        if (index == BSS_NOT_FOUND) return;
        BssEntry* entry = &table.Entry[index];
        StampEntry(pAd, entry, f);
        BssParseVendorSecurityIe(pAd, entry, record, recordLen, 0, f.VarIes);
    });
}

// Client-extension measurement on its channel: the BSS goes into the measurement table only.
void RecordForMeasurement(QXMPAdapter* pAd, MlmeQueueElem* elem, const BeaconFields& f, const BssFrameFields& fields) {
    ExtBlock& ext = pAd->Ext;
    const ULONG index = BssTableSetEntry(pAd, &ext.CcxMeasureBssTab, fields);
    if (index == BSS_NOT_FOUND) return;
    StampEntry(pAd, &ext.CcxMeasureBssTab.Entry[index], f);
    if (ext.CcxMeasurePending == CCX_MEASURE_BEACON) CcxCollectBeaconReport(pAd, index, elem);
}

void EndScanEarly(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    cfg.ScanWithCurrentSsid = 0;
    cfg.ScanBroadcastOverride = 0;
    cfg.FastScanRequest = 0;
    // The dwell that was running must not end a later scan's first dwell.
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Sta.MlmeAux.ScanTimer, &cancelled);
    SyncSetState(pAd, SYNC_IDLE);
    MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

// A Wi-Fi Direct client waiting for the group the negotiation gave, or a restarted connect
// scan, stops at the first frame that names what it looks for.
void EndScanWhenFound(QXMPAdapter* pAd, const BeaconFields& f) {
    const P2pBlock& p2p = pAd->P2p;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (p2p.P2pDiscoveryState != P2P_DISABLE && p2p.Ctl.ConnectState == P2P_DO_GO_NEG_DONE_CLIENT &&
        SameAddress(f.Bssid, p2p.Ctl.GroupBssid) && FrameNamesSsid(f, p2p.Ctl.GroupSsid, p2p.Ctl.GroupSsidLen)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "scan: Wi-Fi Direct group heard, scan ends");
        EndScanEarly(pAd);
    } else if (aux.ScanRestarted == 1 && CntlStateOf(pAd) == CNTL_WAIT_SCAN_FOR_CONNECT &&
               aux.ScanType == SCAN_CONNECT && FrameNamesWanted(pAd, f)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "scan: the connect scan heard its SSID, scan ends");
        aux.ScanRestarted = 0;
        EndScanEarly(pAd);
    }
}

// What the scan action does with a usable frame, all but the early end.
void Record(QXMPAdapter* pAd, MlmeQueueElem* elem, const BeaconFields& f) {
    StaBlock& sta = pAd->Sta;
    const ULONG opStatus = pAd->Mlme.OpStatusFlags.Read();
    if ((opStatus & OP_STATUS_INFRA_ON) && sta.Bssid.Equals(f.Bssid)) {
        sta.Scan.LastBeaconRxTime.Write(UpTimeMs());
        sta.Scan.ApHeardDuringScan = 1;
    }
    const CHAR rssi = BeaconFrameRssi(pAd, elem);

    const BOOLEAN p2pFrame = PeerP2pBeaconProbeRspAtScan(pAd, elem, f.CapabilityInfo, f.Channel);
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE && p2pFrame &&
        BeaconSsidEquals(f.Ssid, f.SsidLen, P2P_WILDCARD_SSID, P2P_WILDCARD_SSID_LEN))
        return;  // a Wi-Fi Direct device: its peer table has it

    if ((opStatus & OP_STATUS_MEDIA_CONNECTED) && sta.Bssid.Equals(f.Bssid) &&
        BeaconSsidEquals(f.Ssid, f.SsidLen, sta.CurrentSsid, sta.CurrentSsidLen))
        sta.Scan.LastBeaconRxTime.Write(UpTimeMs());

    const UCHAR inChannel = f.Channel == elem->Channel ? 1 : 0;
    BeaconTableIes ies;
    const BssFrameFields fields = BeaconBssFrameFields(f, BeaconFrameIsBeacon(elem), rssi, inChannel, &ies);

    const ExtBlock& ext = pAd->Ext;
    if (ext.CcxMeasurePending != 0 && f.Channel == ext.CcxMeasureChannel) {
        RecordForMeasurement(pAd, elem, f, fields);
        return;
    }

    BssTable& table = pAd->Mlme.ScanTab;
    const ULONG index = BssTableSetEntry(pAd, &table, fields);
    if (index == BSS_NOT_FOUND)
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "scan table full: BSS on channel %u not recorded", f.Channel);

    if (ChannelMarkedForCoexistence(pAd, f.Channel)) {
        UCHAR obssScanParams[OVERLAP_BSS_SCAN_PARAMS_LEN];
        UCHAR operatingClass = 0;
        PeerBeaconAndProbeRspSanity2(pAd, elem->Msg, elem->MsgLen, obssScanParams, &operatingClass);
        BssCoexistEventAdd(pAd, &pAd->Mlme.Cfg.Coexist, f.Bssid, fields.HtCapability, fields.HtCapabilityLen,
                           operatingClass, f.Channel);
    }

    if (index == BSS_NOT_FOUND) return;
    BssEntry* entry = &table.Entry[index];
    StampEntry(pAd, entry, f);
    entry->P2pSeen = p2pFrame ? 1 : 0;
    BeaconUpdateHiddenMark(entry, elem, f);
    RecordMultipleSsids(pAd, f, fields);
}

}  // namespace

void BeaconAtScanRecord(QXMPAdapter* pAd, MlmeQueueElem* elem, const BeaconIntake& intake) {
    Record(pAd, elem, intake.Fields);
}

void PeerBeaconAtScanAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    BeaconIntake intake;
    if (!BeaconIntakeParse(pAd, elem, &intake) || !JoinSsidFilterPasses(pAd, intake.Fields)) return;
    Record(pAd, elem, intake.Fields);
    EndScanWhenFound(pAd, intake.Fields);
}
