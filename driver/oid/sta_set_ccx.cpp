// Client-extension (CCX) requests of a configuration utility: the control word, 802.1X and
// CCKM key state, authentication results, key hold, IAPP frames, capture and diagnostics.
#include "driver/oid/sta_set_wps_ccx.h"

#include <algorithm>

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/pending/ext.h"
#include "driver/sta/connect/fail_list.h"

namespace {

// CCX authentication results.
constexpr ULONG CCX_RECORD_AUTH_RESULT = 1;
constexpr ULONG CCX_AUTH_SUCCESS = 4;
constexpr ULONG CCX_AUTH_CLEARS_FAILURE = 5;
constexpr UCHAR CCX_AP_HISTORY_AUTH_FAILED = 8;
// The NUL is an explicit element, so sizeof gives 3 and one copy writes the whole ending.
constexpr UCHAR DIAG_LINE_END[] = {0x0D, 0x0A, 0x00};

// The front function turns away a null buffer with a non-zero length, so a handler that has
// checked for at least one byte may read through this pointer.
const UCHAR* Bytes(const OidSetRequest* request) { return static_cast<const UCHAR*>(request->Buffer); }

bool IsLinkBssid(const QXMPAdapter* pAd, const UCHAR* bssid) {
    return pAd->Sta.Bssid.Equals(bssid);
}

// The 802.1X port closes and a new CCKM exchange starts from request 1.
void RestartCckm(QXMPAdapter* pAd) {
    pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    pAd->Ext.CcxKeyReady.Write(UCHAR(0));
    pAd->Ext.CcxOid.CckmRequestNumber = CCKM_FIRST_REQUEST;
}

// Takes every result other than the success and clearing codes. The stored reason is the result
// plus one: result 1 is listed as 2, the dropped reason that a later CCX_AUTH_CLEARS_FAILURE
// record removes.
NDIS_STATUS AuthFailed(QXMPAdapter* pAd, OidSetRequest* request, const UCHAR* bssid, ULONG result) {
    pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    // The disassociation is queued before anything is recorded, so a refused message leaves both
    // the fail list and the access point history unchanged.
    const NDIS_STATUS status = StaQueueCntl(pAd, OID_802_11_DISASSOCIATE, 0, nullptr);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // StaQueueCntl only queues and does not wake the MLME thread, so the flag is set once the
    // message is in the queue.
    request->SetMlmeEvent = TRUE;
    FailListAdd(pAd, &pAd->Sta.Cfg.FailList, bssid, static_cast<UCHAR>(result + 1));
    CcxUpdateApHistory(pAd, &pAd->Ext.Cfg.ApHistory, pAd->Sta.MlmeAux.Bssid, CCX_AP_HISTORY_AUTH_FAILED);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS StaSetCcxControl(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    Shared<ULONG>& word = pAd->Ext.Cfg.CcxControlWord;
    // The CCKM bits keep their stored value whatever the caller sends; the rest of the word is
    // replaced. StaSetCcxKeyReady depends on those bits, so this request can neither enable nor
    // disable that path.
    word.Write((GetLe32(Bytes(request)) & ~CCX_CONTROL_CCKM) | (word.Read() & CCX_CONTROL_CCKM));
    if ((word.Read() & CCX_CONTROL_ENABLE) == 0) CcxCancelChannelBurstTimer(pAd);
    return NDIS_STATUS_SUCCESS;
}

// An authentication result: success opens the port of the link's access point, a failure
// disassociates and lists the access point.
NDIS_STATUS StaSetCcxFailList(QXMPAdapter* pAd, OidSetRequest* request) {
    // A null buffer gets here only with length 0. Without this test it would be reported as a
    // length error through the common exit rather than as invalid data returned directly.
    if (request->Buffer == nullptr) {
        request->Direct = TRUE;
        return NDIS_STATUS_INVALID_DATA;
    }
    if (request->Length < CCX_FAIL_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* record = Bytes(request);
    // Records of another kind are accepted and ignored.
    if (GetLe32(record + CCX_FAIL_RECORD_KIND) != CCX_RECORD_AUTH_RESULT) return NDIS_STATUS_SUCCESS;
    const ULONG result = GetLe32(record + CCX_FAIL_RECORD_RESULT);
    const UCHAR* bssid = record + CCX_FAIL_RECORD_BSSID;
    FailList& list = pAd->Sta.Cfg.FailList;

    if (result == CCX_AUTH_SUCCESS) {
        // A success for an access point other than the link's must not open the port of the
        // current link.
        if (!IsLinkBssid(pAd, bssid)) return NDIS_STATUS_SUCCESS;
        pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
        return QXUSBEnqueueInternalCmd(pAd, INTCMD_CCX_FAILURE_REPORT, nullptr, 0);
    }
    if (result == CCX_AUTH_CLEARS_FAILURE) {
        // Only an access point listed as dropped (reason 2) leaves the list.
        const LONG at = FailListFind(&list, bssid);
        // A negative position means the access point is not listed; it must not be used as an
        // index below.
        if (at < 0) return NDIS_STATUS_SUCCESS;
        NdisAcquireSpinLock(&list.Lock);
        const bool dropped = list.Entry[at][FAIL_ENTRY_REASON] == FAIL_REASON_DROPPED;
        NdisReleaseSpinLock(&list.Lock);
        if (dropped) FailListRemove(&list, bssid);
        return NDIS_STATUS_SUCCESS;
    }
    return AuthFailed(pAd, request, bssid, result);
}

// Four bytes are required, but only the first is stored as the mode. CCKM restarts on every
// accepted request, even when the mode is unchanged, so the port closes each time.
NDIS_STATUS StaSetCcxDot1x(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    pAd->Security.CcxDot1xMode = Bytes(request)[0];
    RestartCckm(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetCcxOption03(QXMPAdapter*, OidSetRequest*) { return NDIS_STATUS_SUCCESS; }

// Only the length is checked; the value itself is not read, and its arrival is what restarts CCKM.
NDIS_STATUS StaSetCcxOption05(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    RestartCckm(pAd);
    return NDIS_STATUS_SUCCESS;
}

// Zero withdraws the key and restarts CCKM. A non-zero value marks the key ready only while the
// control word has CCKM on; otherwise the request succeeds and changes nothing.
NDIS_STATUS StaSetCcxKeyReady(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    if (GetLe32(Bytes(request)) == 0) {
        RestartCckm(pAd);
    } else if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0) {
        pAd->Ext.CcxKeyReady.Write(UCHAR(1));
    }
    return NDIS_STATUS_SUCCESS;
}

// Copies the key and nothing else: the ready flag and the CCKM request number stay as they are and
// are changed by the other requests.
NDIS_STATUS StaSetCcxCckmKey(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < CCX_CCKM_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    NdisMoveMemory(pAd->Ext.FastRoamKey, Bytes(request) + CCX_CCKM_KEY_AT, FAST_ROAM_KEY_LEN);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetCcxCckmKeyClear(QXMPAdapter* pAd, OidSetRequest*) {
    NdisZeroMemory(pAd->Ext.FastRoamKey, FAST_ROAM_KEY_LEN);
    return NDIS_STATUS_SUCCESS;
}

// Key hold for the link's access point: link down and key installation keep the keys.
NDIS_STATUS StaSetCcxKeyHold(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < CCX_KEY_HOLD_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* record = Bytes(request);
    ExtBlock& ext = pAd->Ext;
    // The record starts with the BSSID. One that does not match the link ends an existing hold
    // instead of leaving it in place.
    if (!IsLinkBssid(pAd, record)) {
        ext.CcxKeyHold = 0;
        return NDIS_STATUS_SUCCESS;
    }
    // The hold byte follows the 6-byte address, at offset 6.
    const bool hold = record[MAC_ADDR_LEN] != 0;
    ext.CcxKeyHold = hold ? 1 : 0;
    const ULONG cipher = pAd->Security.Cfg.EncryptionStatus.Read();
    // The cipher is saved only when a hold begins under TKIP or AES. Other ciphers, and the end of
    // a hold, leave the value saved earlier.
    if (hold && (cipher == ENCRYPTION_TKIP_ENABLED || cipher == ENCRYPTION_AES_ENABLED))
        ext.Cfg.SavedEncryptionStatus = cipher;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetCcxIappFrame(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < CCX_IAPP_FRAME_MIN || request->Length > CCX_IAPP_FRAME_ARG_MAX)
        return NDIS_STATUS_INVALID_LENGTH;
    // Capture goes off before the frame is queued and stays off even if the queue refuses it;
    // StaSetCcxCapture turns it on again.
    pAd->Ext.CcxCaptureEnabled = 0;
    // The accepted length and the queued length have separate limits: a frame over the queue limit
    // is cut to it, and the request still succeeds.
    const ULONG length = std::min(request->Length, CCX_IAPP_FRAME_QUEUED_MAX);
    if (!MlmeEnqueue(pAd, MACHINE_CCX, CCX_MSG_SEND_FRAME, length, request->Buffer)) return NDIS_STATUS_RESOURCES;
    request->SetMlmeEvent = TRUE;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetCcxDiagMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < 1) return NDIS_STATUS_INVALID_LENGTH;
    pAd->Sta.Cfg.DiagnosticChannelMode = Bytes(request)[0];
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetCcxCapture(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Buffer == nullptr || request->Length < CCX_CAPTURE_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR on = Bytes(request)[0];
    // The capture state is initialised before the enable byte is stored, so capture is not
    // switched on over old state. Switching off skips the initialisation.
    if (on != 0) CcxCaptureInit(pAd);
    pAd->Ext.CcxCaptureEnabled = on;
    return NDIS_STATUS_SUCCESS;
}

// One line of the six-line diagnostic ring, ended by CR, LF and NUL.
NDIS_STATUS StaSetCcxDiagText(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length == 0) return NDIS_STATUS_INVALID_LENGTH;
    CcxOidState& ccx = pAd->Ext.CcxOid;
    const ULONG slot = ccx.DiagWriteIndex % CCX_DIAG_LINES;
    // The cut leaves room for the ending, so a line buffer must hold at least CCX_DIAG_TEXT_MAX +
    // 3 bytes. A short text over a longer one leaves old bytes behind the NUL, which is where a
    // reader has to stop.
    const ULONG length = std::min(request->Length, CCX_DIAG_TEXT_MAX);
    UCHAR* line = ccx.DiagText[slot];
    NdisMoveMemory(line, request->Buffer, length);
    NdisMoveMemory(line + length, DIAG_LINE_END, sizeof(DIAG_LINE_END));
    // The index wraps and the oldest line is overwritten: after slot 5 comes (5 + 1) % 6 = 0.
    ccx.DiagWriteIndex = (slot + 1) % CCX_DIAG_LINES;
    return NDIS_STATUS_SUCCESS;
}
