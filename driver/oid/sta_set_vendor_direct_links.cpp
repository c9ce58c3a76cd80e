// Vendor station sets that end links: the direct-link switch and the departure from a WAPI
// ad hoc network.
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/ext/ext_block.h"
#include "driver/include/adapter.h"
#include "driver/include/direct_link.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/pending/ext.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Asks the DLS machine to tear down each established DLS link; false when the MLME queue
// refused a request (the links after it are left as they are).
bool TearDownDlsLinks(QXMPAdapter* pAd) {
    for (DlsEntry& entry : pAd->Ext.DlsEntries) {
        if (entry.Link.Valid == 0 || entry.Link.Status != DLS_STATUS_ESTABLISHED) continue;
        MlmeDlsReq request{};
        DlsParmFill(pAd, &request, &entry, REASON_QOS_UNSPECIFIED);
        if (!MlmeEnqueue(pAd, MACHINE_DLS, DLS_MSG_MLME_TEARDOWN, MLME_DLS_REQ_LEN, &request)) return false;
    }
    return true;
}

}  // namespace

// Switching off tears the links down: every TDLS link at once, or each established DLS link
// through the DLS machine. The switch stays on when a tear-down could not be queued.
NDIS_STATUS StaSetDls(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    ExtBlock& ext = pAd->Ext;
    const UCHAR enable = static_cast<const UCHAR*>(request->Buffer)[0];
    if (ext.DirectLinkEnable != 0 && enable == 0) {
        if (ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS) {
            TdlsTearDownAllLinks(pAd, 1);
        } else if (!TearDownDlsLinks(pAd)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "DLS tear-down refused by the MLME queue");
            return NDIS_STATUS_RESOURCES;
        }
    }
    ext.DirectLinkEnable = enable;
    return NDIS_STATUS_SUCCESS;
}

// Only a WAI-PSK ad hoc link is left; any other state succeeds without effect.
NDIS_STATUS StaSetWapiAdhocDisconnect(QXMPAdapter* pAd, OidSetRequest*) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    const bool wapiAdhoc = (sec.WapiEnable & WAPI_ENABLE_ON) != 0 &&
                           (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0 &&
                           sec.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED && sec.AuthMode == AUTH_MODE_WAI_PSK;
    if (!wapiAdhoc) return NDIS_STATUS_SUCCESS;
    const NDIS_STATUS status = QXUSBEnqueueInternalCmd(pAd, INTCMD_DISCONNECT, nullptr, 0);
    if (status != NDIS_STATUS_SUCCESS) return status;
    StaIndicateMediaDisconnect(pAd);
    return NDIS_STATUS_SUCCESS;
}
