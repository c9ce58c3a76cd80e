// Disassociation both ways: the station's request (a disassociation, then a deauthentication),
// the pair sent for other subsystems, and a disassociation from the access point, which takes
// the link down.
#include "driver/sta/assoc_machine.h"

#include "driver/ap/mac_table.h"
#include "driver/chip/led.h"
#include "driver/cmd/cmd_codes.h"
#include "driver/cmd/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/bss_table.h"
#include "driver/mlme/frame_build.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/pending/ext.h"
#include "driver/pending/sta.h"
#include "driver/sta/assoc_machine_actions.h"
#include "driver/sta/assoc_state.h"
#include "driver/sta/cntl_state.h"
#include "driver/sta/fail_list.h"
#include "driver/sta/link_down.h"
#include "driver/sta/mlme_requests.h"
#include "driver/sta/mlme_sanity.h"

namespace {

// Tears the station's association down from either side. The local request and the helper for
// other subsystems share AllocatePair and SendPair, which queue a disassociation and a matching
// deauthentication; only the request also moves the machine, arming DisassocTimer so that the
// confirm comes from its expiry. A received disassociation is checked first, then either runs
// LoseInfrastructureLink when it comes from the current BSSID, or removes the sender's table entry
// in ad hoc mode.
constexpr ULONG DISASSOC_FRAME_LEN = HDR_LEN_3ADDR + 2;   // header and reason code
constexpr ULONG AUTO_SCAN_HOLD_OFF_MS = 10000;           // at most one automatic scan per 10 s

// Use the pointers only after AllocatePair returned true: after a failure Disassoc can still hold
// the address of a buffer that was already given back.
struct FramePair {
    PUCHAR Disassoc = nullptr;
    PUCHAR Deauth = nullptr;
};

// Two MLME buffers, or none (a first one taken is returned).
bool AllocatePair(QXMPAdapter* pAd, FramePair* pair) {
    // Both buffers are taken before any frame is built, so a shortage shows up while nothing has
    // been sent yet.
    if (MlmeAllocateMemory(pAd, &pair->Disassoc) != NDIS_STATUS_SUCCESS) return false;
    if (MlmeAllocateMemory(pAd, &pair->Deauth) != NDIS_STATUS_SUCCESS) {
        MlmeFreeMemory(pAd, pair->Disassoc);
        return false;
    }
    return true;
}

// A disassociation and then a deauthentication with the same header but for the subtype.
void SendPair(QXMPAdapter* pAd, const FramePair& pair, const UCHAR* addr1, const UCHAR* addr3, USHORT reason) {
    UCHAR body[2];
    // The reason goes out low byte first, so reason 7 becomes the bytes 07 00.
    PutLe16(body, reason);
    MgtMacHeaderInit(pAd, pair.Disassoc, SUBTYPE_DISASSOC, 0, addr1, addr3);
    ULONG length = 0;
    MakeOutgoingFrame(pair.Disassoc + HDR_LEN_3ADDR, &length, {{sizeof(body), body}});
    // Copies all 26 bytes, 24 of header and 2 of reason, so that only the frame control field has
    // to be rewritten below. The copy is made before the first buffer is handed to
    // MiniportMMRequest; from then on neither buffer is read or freed here.
    NdisMoveMemory(pair.Deauth, pair.Disassoc, DISASSOC_FRAME_LEN);
    PutLe16(pair.Deauth + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_MGMT, SUBTYPE_DEAUTH));
    MiniportMMRequest(pAd, pair.Disassoc, DISASSOC_FRAME_LEN);
    MiniportMMRequest(pAd, pair.Deauth, DISASSOC_FRAME_LEN);
}

// The LED change is queued as an internal command with a one-byte payload instead of being carried
// out in the caller's path.
void PostLed(QXMPAdapter* pAd, UCHAR state) { QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, sizeof(state)); }

// The WPS LED stops showing a finished run; a running one in LED mode 6 goes dark.
void LinkLostLed(QXMPAdapter* pAd) {
    WscControl& wsc = pAd->Wps.Ctl;
    const UCHAR mode = pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS;
    const bool wpsRunning = pAd->Wps.Cfg.WscState != WSC_STATE_IDLE;
    // The two branches exclude each other, this one needing an idle WPS state and the last one a
    // running one, so one call posts at most one LED command.
    if (!wpsRunning && wsc.WscLedIndicationActive == 1 && wsc.WscLedCmdHold == 0 && mode == LED_MODE_CONNECT_9) {
        wsc.WscLedIndicationActive = 0;
        wsc.WscLedCmdHold = 0;
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&wsc.WscLedTimer, &cancelled);
        PostLed(pAd, LED_NORMAL);
    }
    if (mode == LED_MODE_SCAN_6 && wpsRunning) PostLed(pAd, LED_NO_LINK);
}

// The access point of the infrastructure link disassociated the station.
void LoseInfrastructureLink(QXMPAdapter* pAd, const UCHAR* addr) {
    pAd->Ext.AdmissionState = ADMISSION_NONE;
    // Drops the whole PMKID cache, so the next association cannot offer an identifier learned
    // before this loss.
    NdisZeroMemory(&pAd->Security.Pmkids, sizeof(pAd->Security.Pmkids));
    if (pAd->Sta.Connect.Ieee8021xWep == 1) {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd->Sta.MlmeAux.AuthTimer, &cancelled);
        // Dropped while its 802.1X exchange was still running.
        if (ReadShared(pAd->Mlme.Machines.Record[MACHINE_AUTH].CurrState) != 0 &&
            pAd->Security.Cfg.PortSecured != PORT_SECURED)
            FailListAdd(pAd, &pAd->Sta.Cfg.FailList, addr, FAIL_REASON_DROPPED);
    }
    // With carrier detection on, the access point also leaves the scan table, so a later choice
    // from that table cannot land on it until a scan finds it again.
    if (pAd->Radio.Cfg.CarrierDetectEnable == 1) BssTableDeleteEntryByBssid(&pAd->Mlme.ScanTab, addr);

    FailReportState& report = pAd->Sta.FailReport;
    WriteShared(report.FailReportTime, UpTimeMs());
    WriteShared(report.FailReportPending, static_cast<UCHAR>(1));
    // A reason that is already stored wins: the time and the pending flag above are refreshed on
    // each loss, but this reason is written only over FAIL_REPORT_NONE.
    if (ReadShared(report.FailReportReason) == FAIL_REPORT_NONE)
        WriteShared(report.FailReportReason, FAIL_REPORT_DEAUTHENTICATED);

    LinkLostLed(pAd);
    // The checks above need the authentication state and PortSecured as they stood when the frame
    // arrived, so the link goes down only after them.
    LinkDown(pAd, TRUE);

    const ULONG now = UpTimeMs();
    ScanState& scan = pAd->Sta.Scan;
    // The signed difference keeps the test right when the millisecond counter wraps. With a last
    // scan at 5000, a loss at 15000 gives 0 and no scan, one at 15001 gives 1 and scans. With a
    // last scan at 0xFFFFFF00 the limit wraps to 9744, and 9745 is the first time that passes.
    if (static_cast<LONG>(now - (scan.LastScanStartTime + AUTO_SCAN_HOLD_OFF_MS)) > 0) {
        pAd->Sta.Cfg.FastScanRequest = 1;
        // Stamped before the scan is requested, so another loss within the hold-off does not start
        // a second one.
        scan.LastScanStartTime = now;
        MlmeAutoScan(pAd);
    }
    AssocSetState(pAd, ASSOC_IDLE);
}

}  // namespace

// elem->Msg must hold a complete MlmeDisassocReq, because that many bytes are copied from it.
void MlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    MlmeDisassocReq request{};
    NdisMoveMemory(&request, elem->Msg, sizeof(request));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "disassociating, reason %u", request.Reason);

    ExtBlock& ext = pAd->Ext;
    // Direct links are closed while the access point has not yet been told that the station
    // leaves. They stay closed even if the allocation below fails.
    if (ext.DirectLinkEnable) {
        if (ext.DirectLinkMode == DIRECT_LINK_MODE_DLS) DlsTearDownAll(pAd);
        else if (ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS) TdlsTearDownAllLinks(pAd, 0);
    }

    FramePair pair;
    if (!AllocatePair(pAd, &pair)) {
        // No timer is armed on this path, so the confirm has to be queued here or the requester
        // would go on waiting.
        AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_DISASSOC_CONF, MLME_STATUS_NO_RESOURCE);
        return;
    }
    QXMPTimer& timer = pAd->Sta.MlmeAux.DisassocTimer;
    BOOLEAN cancelled = FALSE;
    // Stops an expiry left over from an earlier request before the timer is armed again below.
    QXMPCancelTimer(&timer, &cancelled);
    // The request's address serves both as receiver and as BSSID.
    SendPair(pAd, pair, request.Addr, request.Addr, request.Reason);
    // The confirm follows through the timer at once.
    QXMPSetTimer(pAd, &timer, 0);
    AssocSetState(pAd, DISASSOC_WAIT_RSP);
}

// Leaves the machine's state and timer alone. The caller is not told when buffers run out; that
// case only leaves a trace.
void MlmeSendDisassocAndDeauth(QXMPAdapter* pAd, const UCHAR* address) {
    FramePair pair;
    if (!AllocatePair(pAd, &pair)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffers: disassociation not sent");
        return;
    }
    SendPair(pAd, pair, address, pAd->Sta.Bssid, REASON_CLASS3_FRAME_FROM_NONASSOC);
}

void PeerDisassocAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr[MAC_ADDR_LEN];
    USHORT reason = 0;
    // addr and reason may be used only after this check succeeds; a frame that fails it is ignored
    // without any state change.
    if (!PeerDisassocDeauthSanity(pAd, elem->Msg, elem->MsgLen, addr, &reason)) return;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "disassociation received, reason %u", reason);

    // Read once, so both branches below judge the same set of flags.
    const ULONG op = ReadShared(pAd->Mlme.OpStatusFlags);
    if ((op & OP_STATUS_INFRA_ON) && NdisEqualMemory(addr, pAd->Sta.Bssid, MAC_ADDR_LEN)) {
        LoseInfrastructureLink(pAd, addr);
    } else if ((op & OP_STATUS_ADHOC_ON) && elem->Wcid < MAX_MAC_TABLE_ENTRIES) {
        // The index was compared with the table size in the condition above; a larger Wcid deletes
        // nothing.
        MacTableDeleteEntry(pAd, elem->Wcid, addr);
    }
}
