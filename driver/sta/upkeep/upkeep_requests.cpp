// The automatic list scan, the reconnect to the last SSID asked for, and the two SSID checks.
#include "driver/sta/upkeep/upkeep.h"

#include "driver/ap/ap_block.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/p2p_control.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"

namespace {

constexpr UCHAR SSID_FIRST_PRINTABLE = 0x20;
constexpr UCHAR SSID_LAST_PRINTABLE = 0x7E;

// The request is posted whatever the queue answers: connect control drops what it cannot take,
// and the once-a-second work asks again.
void PostToCntl(QXMPAdapter* pAd, ULONG msgType, ULONG length, const void* body) {
    // When the enqueue fails, only a trace is left: no caller hears of it and nothing is retried
    // here.
    if (!MlmeEnqueue(pAd, MACHINE_CNTL, msgType, length, body))
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "request 0x%08x not queued", msgType);
    // Set even after a failed enqueue, so the MLME thread still wakes for whatever else is queued.
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

// Wi-Fi Direct as registrar or group owner keeps the radio for its group.
bool P2pOwnsConnection(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    // The last comparison takes in P2P_I_AM_GO_OP and every state numbered above it, so the order
    // of those constants matters here.
    return pAd->Ap.OpMode.Read() == OP_MODE_STA &&
           (state == P2P_WPS_REGISTRA || state == P2P_GO_ASSOC_AUTH || state >= P2P_I_AM_GO_OP);
}

// Shared by both SSID checks, which differ only in `highest`. A length of 0 skips the loop and
// gives TRUE, so a caller that needs a named network must test for that itself, as
// StaReconnectUpkeep does.
BOOLEAN SsidBytesWithin(const UCHAR* ssid, UCHAR ssidLen, UCHAR highest) {
    // Tested before the loop, so an oversized length never leads to a read of the bytes.
    if (ssidLen > MAX_SSID_LEN) return FALSE;
    for (UCHAR i = 0; i < ssidLen; ++i)
        if (ssid[i] < SSID_FIRST_PRINTABLE || ssid[i] > highest) return FALSE;
    return TRUE;
}

}  // namespace

void MlmeAutoScan(QXMPAdapter* pAd) {
    const ULONG state = CntlStateOf(pAd);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "connect control in state %u", state);
    if (state != CNTL_IDLE) return;
    PostToCntl(pAd, OID_802_11_BSSID_LIST_SCAN, 0, nullptr);
}

void MlmeAutoReconnectLastSSID(QXMPAdapter* pAd, UCHAR adhocScanFirst) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "ad hoc scan first %u", adhocScanFirst);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) return;
    // From this WPS state upwards the reconnect goes to MlmeAutoReconnectRequest, and the Wi-Fi
    // Direct, idle and SSID checks below are not applied here.
    if (pAd->Wps.Cfg.WscState >= WSC_STATE_AP_SEARCH) {
        MlmeAutoReconnectRequest(pAd);
        return;
    }
    if (P2pOwnsConnection(pAd)) return;
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE && P2pInfraConnectHeldOff(pAd, aux.Ssid, aux.SsidLen)) return;
    // One local copy serves both the check and the request, so the bytes posted are exactly those
    // validated.
    const AutoReconnectSsidCopy wanted = AutoReconnectSsidGet(pAd);
    // Validation also caps the length at MAX_SSID_LEN before it sizes the copy into the request.
    if (CntlStateOf(pAd) != CNTL_IDLE || !MlmeValidateSSID(wanted.Ssid, wanted.Length)) return;

    CntlSsidReq request{};
    request.SsidLength = wanted.Length;
    NdisMoveMemory(request.Ssid, wanted.Ssid, wanted.Length);
    request.BssType = pAd->Sta.Cfg.InfrastructureMode != 0 ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC;
    // StaReconnectUpkeep passes 1 only when the scan table is empty and the scan hold-off has not
    // yet run out.
    request.AdhocScanFirst = adhocScanFirst;
    PostToCntl(pAd, OID_802_11_SSID, sizeof(request), &request);
}

// No byte exceeds 0xFF, so only the lower bound counts and bytes from 0x7F up, as in UTF-8 names,
// pass.
BOOLEAN MlmeValidateSSID(const UCHAR* ssid, UCHAR ssidLen) { return SsidBytesWithin(ssid, ssidLen, 0xFF); }

BOOLEAN MlmeValidateSSIDPrintable(const UCHAR* ssid, UCHAR ssidLen) {
    return SsidBytesWithin(ssid, ssidLen, SSID_LAST_PRINTABLE);
}
