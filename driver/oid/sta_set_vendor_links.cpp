// Vendor station sets for connect control and the MLME machines: direct-link set-up, TSPEC
// requests and the WAPI security mode.
#include <array>

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/direct_link.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_vendor.h"

namespace {

// Turns three vendor requests into work for the station. Direct-link parameters and TSPEC requests
// travel as messages through Queue to an MLME machine, so their handlers report only whether the
// message was taken. The security mode is written straight into the shared security settings and
// depends on WAPI having been enabled beforehand.
constexpr ULONG DLS_PARAM_REQUEST_LEN = sizeof(DlsLinkRequest);   // 12
constexpr ULONG DLS_ENTRY_MESSAGE_LEN = 208;                        // a whole DLS entry as connect control takes it
constexpr ULONG WMM_TSPEC_REQUEST_LEN = 156;
constexpr ULONG SECURITY_MODE_LEN = 8;

// MlmeEnqueue answers with a boolean; a refusal becomes NDIS_STATUS_RESOURCES, so the caller can
// tell a full hand-over from a lost one.
NDIS_STATUS Queue(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG length, const void* data) {
    if (MlmeEnqueue(pAd, machine, msgType, length, data)) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "request 0x%08x refused by the MLME queue", msgType);
    return NDIS_STATUS_RESOURCES;
}

bool WapiPair(ULONG authMode, ULONG encryption) {
    return encryption == ENCRYPTION_SMS4_ENABLED && (authMode == AUTH_MODE_WAI_PSK || authMode == AUTH_MODE_WAI_CERT);
}

}  // namespace

// The request's 12 bytes head an otherwise zeroed entry-sized message.
NDIS_STATUS StaSetDlsParam(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != DLS_PARAM_REQUEST_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // The exact length check bounds the copy: 12 bytes come from the request and the other 196 of
    // the 208 stay zero.
    std::array<UCHAR, DLS_ENTRY_MESSAGE_LEN> message{};
    NdisMoveMemory(message.data(), request->Buffer, DLS_PARAM_REQUEST_LEN);
    return Queue(pAd, MACHINE_CNTL, OID_QX_DLS_PARAM_SET, DLS_ENTRY_MESSAGE_LEN, message.data());
}

NDIS_STATUS StaSetWmmTspec(QXMPAdapter* pAd, OidSetRequest* request) {
    // A record of another length is answered with success and nothing is queued.
    if (request->Length != WMM_TSPEC_REQUEST_LEN) return NDIS_STATUS_SUCCESS;
    const NDIS_STATUS status = Queue(pAd, MACHINE_WMM_TSPEC, WMM_TSPEC_MSG_MLME_REQ, WMM_TSPEC_REQUEST_LEN, request->Buffer);
    // The event flag is raised only once the message is in the queue; a refused request leaves it
    // untouched.
    if (status == NDIS_STATUS_SUCCESS) request->SetMlmeEvent = TRUE;
    return status;
}

NDIS_STATUS StaSetSecurityMode(QXMPAdapter* pAd, OidSetRequest* request) {
    SecuritySettings& sec = pAd->Security.Cfg;
    // One status covers both a wrong length and WAPI being off, and BytesNeeded is filled in
    // either case.
    if (request->Length != SECURITY_MODE_LEN || (sec.WapiEnable & WAPI_ENABLE_ON) == 0) {
        *request->BytesNeeded = SECURITY_MODE_LEN;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const auto* bytes = static_cast<const UCHAR*>(request->Buffer);
    const ULONG authMode = GetLe32(bytes);
    const ULONG encryption = GetLe32(bytes + 4);
    // The pair is judged before the first write, so a refused request leaves the old security
    // settings whole.
    if (!WapiPair(authMode, encryption)) return NDIS_STATUS_INVALID_DATA;

    // The comparison must come before the assignment, or a change could no longer be seen. A
    // change of either the authentication mode or the cipher asks for a reconnect; an unchanged
    // pair does not clear a reconnect already pending.
    if (authMode != sec.AuthMode) pAd->Sta.Cfg.ReconnectPending = 1;
    sec.AuthMode = authMode;
    pAd->Security.CcxDot1xMode = 0;
    pAd->Sta.Connect.CcxKeyReady.Write(UCHAR{0});
    pAd->Sta.Link.FastRoamRequestNumber = CCKM_FIRST_REQUEST;
    // The port closes with the new mode, even when the same pair is set again.
    sec.PortSecured.Write(PORT_NOT_SECURED);
    sec.SharedKey[0].CipherAlg = CIPHER_NONE;

    if (encryption != sec.EncryptionStatus.Read()) pAd->Sta.Cfg.ReconnectPending = 1;
    sec.EncryptionStatus.Write(encryption);
    sec.OrigEncryptionStatus = encryption;
    sec.PairCipher = encryption;
    sec.GroupCipher = encryption;
    pAd->Sta.Connect.GroupWepSuite = 0;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "WAPI authentication mode %u", authMode);
    return NDIS_STATUS_SUCCESS;
}
