// The association information and capability queries: both answers are built in pool memory
// that the query tail releases. Request context (dispatch level).
#include "driver/include/adapter.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/sta_query_station.h"

// The combinations the station can join with (NDIS authentication mode x encryption status).
const std::array<NDIS_802_11_AUTHENTICATION_ENCRYPTION, AUTH_ENCRYPT_PAIRS> AuthEncryptPairTable{{
    {AUTH_MODE_OPEN, ENCRYPTION_DISABLED},
    {AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED},
    {AUTH_MODE_SHARED, ENCRYPTION_WEP_ENABLED},
    {AUTH_MODE_AUTO_SWITCH, ENCRYPTION_WEP_ENABLED},
    {AUTH_MODE_WPA, ENCRYPTION_TKIP_ENABLED},
    {AUTH_MODE_WPA, ENCRYPTION_AES_ENABLED},
    {AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED},
    {AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED},
    {AUTH_MODE_WPA_NONE, ENCRYPTION_TKIP_ENABLED},
    {AUTH_MODE_WPA_NONE, ENCRYPTION_AES_ENABLED},
    {AUTH_MODE_WPA2, ENCRYPTION_TKIP_ENABLED},
    {AUTH_MODE_WPA2, ENCRYPTION_AES_ENABLED},
    {AUTH_MODE_WPA2_PSK, ENCRYPTION_TKIP_ENABLED},
    {AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
}};

// The 40-byte record of the last (re)association, the request elements at byte 40 and the
// response elements right after them. The buffer is checked before any memory is taken.
NDIS_STATUS StaQueryAssociationInformation(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    const AssocInfoRecord& info = pAd->Sta.AssocInfo;
    const ULONG requestIes = info.ReqIes.Length <= ASSOC_IES_MAX ? info.ReqIes.Length : ASSOC_IES_MAX;
    const ULONG responseIes = info.RspIes.Length <= ASSOC_IES_MAX ? info.RspIes.Length : ASSOC_IES_MAX;
    const ULONG length = ASSOC_INFO_LENGTH + requestIes + responseIes;
    if (request->Length < length) {
        *request->BytesNeeded = length;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    if (OidAnswerTakePool(answer, length, QX_TAG_ASSOC_INFO_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    const PUCHAR record = static_cast<PUCHAR>(answer->Pool);
    NdisMoveMemory(record, &info.Info, ASSOC_INFO_LENGTH);
    NdisMoveMemory(record + ASSOC_INFO_LENGTH, info.ReqIes.Ies, requestIes);
    NdisMoveMemory(record + ASSOC_INFO_LENGTH + requestIes, info.RspIes.Ies, responseIes);
    return NDIS_STATUS_SUCCESS;
}

// Length, version, PMKID slots and the pair count, then AuthEncryptPairTable.
NDIS_STATUS StaQueryCapability(QXMPAdapter*, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length < CAPABILITY_ANSWER_LEN) {
        *request->BytesNeeded = CAPABILITY_ANSWER_LEN;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    if (OidAnswerTakePool(answer, CAPABILITY_ANSWER_LEN, QX_TAG_CAPABILITY_ANSWER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    const PUCHAR record = static_cast<PUCHAR>(answer->Pool);
    NDIS_802_11_CAPABILITY header{};
    header.Length = CAPABILITY_ANSWER_LEN;
    header.Version = CAPABILITY_VERSION;
    header.NoOfPMKIDs = CAPABILITY_PMKIDS;
    header.NoOfAuthEncryptPairsSupported = AUTH_ENCRYPT_PAIRS;
    NdisMoveMemory(record, &header, NDIS_802_11_CAPABILITY_HEADER_LEN);
    NdisMoveMemory(record + NDIS_802_11_CAPABILITY_HEADER_LEN, AuthEncryptPairTable.data(),
                   sizeof(AuthEncryptPairTable));
    return NDIS_STATUS_SUCCESS;
}
