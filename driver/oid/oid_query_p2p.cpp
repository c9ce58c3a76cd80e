// The Wi-Fi Direct objects the user-mode service queries: its event record, the status word,
// the flag, the PIN, the key field and the configuration block. Each fixed size must be met
// exactly.
#include <cstring>

#include "driver/include/adapter.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

// INVALID_LENGTH with the size needed unless the buffer has exactly `size` bytes.
bool ExactLength(const OidQueryRequest* request, OidAnswer* answer, ULONG size) {
    if (request->Length == size) return true;
    answer->Direct = TRUE;
    *request->BytesNeeded = size;
    return false;
}

}  // namespace

// The record stays the service's slot: it is copied, not released. BytesNeeded stays 4.
NDIS_STATUS OidQueryP2pEvent(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (!ExactLength(request, answer, P2P_EVENT_RECORD_LEN)) return NDIS_STATUS_INVALID_LENGTH;
    OidAnswerBytes(answer, &pAd->P2p.User.EventRecord, P2P_EVENT_RECORD_LEN);
    answer->BytesNeeded = sizeof(ULONG);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryP2pStatusWord(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerBytes(answer, pAd->P2p.User.StatusWord, sizeof(pAd->P2p.User.StatusWord));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryP2pFlag(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (!ExactLength(request, answer, sizeof(ULONG))) return NDIS_STATUS_INVALID_LENGTH;
    OidAnswerU32(answer, (pAd->P2p.User.FlagWord & P2P_FLAG_DEFAULTS_BIT) != 0 ? 1 : 0);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryP2pPin(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (!ExactLength(request, answer, P2P_PIN_LEN)) return NDIS_STATUS_INVALID_LENGTH;
    OidAnswerBytes(answer, pAd->P2p.Ctl.Pin, P2P_PIN_LEN);
    return NDIS_STATUS_SUCCESS;
}

// The group's key field while Wi-Fi Direct is on, else the second block's.
NDIS_STATUS OidQueryP2pKeyField(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (!ExactLength(request, answer, P2P_KEY_FIELD_LEN)) return NDIS_STATUS_INVALID_LENGTH;
    const P2pUserRecords& user = pAd->P2p.User;
    const bool enabled = pAd->P2p.P2pDiscoveryState != P2P_DISABLE;
    OidAnswerBytes(answer, enabled ? user.KeyField : user.SecondBlockKeyField, P2P_KEY_FIELD_LEN);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryP2pConfigBlock(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (!ExactLength(request, answer, P2P_CONFIG_BLOCK_LEN)) return NDIS_STATUS_INVALID_LENGTH;
    OidAnswerBytes(answer, pAd->P2p.User.ConfigBlock, P2P_CONFIG_BLOCK_LEN);
    return NDIS_STATUS_SUCCESS;
}
