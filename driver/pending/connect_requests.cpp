/*
 * Turns scan, connect and disassociate requests into messages for MACHINE_CNTL, then sets the MLME
 * event so the thread handles them. Results tell only whether the message was queued, not how the
 * scan or connection went.
 */
#include "driver/pending/connect_requests.h"

#include "driver/cmd/cmd_codes.h"
#include "driver/core/qxmp_memory.h"
#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/mlme/mlme_queue.h"

namespace {

BOOLEAN Post(QXMPAdapter* pAd, ULONG msgType, ULONG length, const void* body) {
    const BOOLEAN queued = MlmeEnqueue(pAd, MACHINE_CNTL, msgType, length, body);
    if (queued) KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    return queued;
}

}  // namespace

BOOLEAN StaRequestListScan(QXMPAdapter* pAd) { return Post(pAd, OID_802_11_BSSID_LIST_SCAN, 0, nullptr); }

BOOLEAN StaRequestSsid(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR ssidLen) {
    // Checked before the copy, which would otherwise run past Ssid; length 0 passes and leaves the
    // zeroed name.
    if (ssidLen > BSS_SSID_LEN) return FALSE;
    CntlSsidReq request{};
    request.SsidLength = ssidLen;
    if (ssidLen != 0) QXMPMoveMemory(request.Ssid, ssid, ssidLen);
    request.BssType = pAd->Sta.Cfg.InfrastructureMode != 0 ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC;
    request.AdhocScanFirst = request.BssType == BSS_TYPE_ADHOC ? 1 : 0;
    // Queued without setting the event: the Post below wakes the thread for both messages.
    if (!MlmeEnqueue(pAd, MACHINE_CNTL, MLME_RESTART_MSG, 0, nullptr)) return FALSE;
    return Post(pAd, OID_802_11_SSID, sizeof(request), &request);
}

BOOLEAN StaRequestBssid(QXMPAdapter* pAd, const UCHAR bssid[6]) { return Post(pAd, CNTL_MSG_BSSID_REQ, MAC_ADDR_LEN, bssid); }

BOOLEAN StaRequestDisassociate(QXMPAdapter* pAd) { return Post(pAd, OID_802_11_DISASSOCIATE, 0, nullptr); }
