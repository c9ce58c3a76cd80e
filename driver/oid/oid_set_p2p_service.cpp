// Settings of the user-mode Wi-Fi Direct service: its parameter, the release of a posted
// event, the persistent-group table, the group passphrase, the flag word and the request to
// join a group as a client. The passphrase is a secret: it is never traced.
#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/p2p_control.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/pending/p2p.h"

namespace {

bool GroupOwnerRunning(const QXMPAdapter* pAd) { return pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP; }

// The running group owner hands out a passphrase only when it really changed.
bool PassphraseDiffers(const P2pGroupSecret& group, const UCHAR* passphrase, ULONG length) {
    return group.PassphraseLen != length || !std::equal(passphrase, passphrase + length, group.Passphrase);
}

}  // namespace

NDIS_STATUS OidSetP2pSetting(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < P2P_U32_ARG_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (pAd->P2p.P2pDiscoveryState == P2P_DISABLE) return NDIS_STATUS_SUCCESS;
    pAd->P2p.Service.Parameter = GetLe32(SetArgBytes(request));
    pAd->P2p.Service.ParameterChanged = 1;
    return NDIS_STATUS_SUCCESS;
}

// The service has read the posted event: the record is free again.
NDIS_STATUS OidSetP2pEventAck(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < P2P_U32_ARG_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (GetLe32(SetArgBytes(request)) != P2P_EVENT_RELEASE) return NDIS_STATUS_SUCCESS;
    P2pServiceState& s = pAd->P2p.Service;
    s.EventTimer = P2P_EVENT_TIMER_OFF;
    pAd->P2p.User.EventRecord.SlotState = P2P_EVENT_SLOT_FREE;
    const ULONG last = pAd->P2p.Ctl.LastPostedEvent;
    if (last == P2P_EVENT_GROUP_WAIT_A || last == P2P_EVENT_GROUP_WAIT_B) s.Group.Pending = 0;
    if (last == P2P_EVENT_SECOND_TIMER) s.SecondEventTimer = P2P_EVENT_TIMER_OFF;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidSetP2pPersistentTable(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != P2P_PERSISTENT_TABLE_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (pAd->P2p.Service.PersistentCount < P2P_PERSISTENT_ENTRIES) P2pSetPersistentTable(pAd, SetArgBytes(request));
    return NDIS_STATUS_SUCCESS;
}

// A length of 0 or above 64 changes nothing. The credential goes to the service when this
// device owns the group (or is configured to) and no group configuration is stored.
NDIS_STATUS OidSetP2pPassphrase(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < P2P_PASSPHRASE_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* passphrase = SetArgBytes(request);
    const ULONG length = GetLe32(passphrase + P2P_PASSPHRASE_MAX);
    if (length == 0 || length > P2P_PASSPHRASE_MAX) return NDIS_STATUS_SUCCESS;
    P2pServiceState& s = pAd->P2p.Service;
    P2pGroupSecret& group = s.Group;
    if (GroupOwnerRunning(pAd) && PassphraseDiffers(group, passphrase, length)) group.PassphraseChanged = 1;
    group.PassphraseLen = length;
    NdisMoveMemory(group.Passphrase, passphrase, P2P_PASSPHRASE_MAX);
    static_assert(P2P_KEY_FIELD_LEN == P2P_PASSPHRASE_MAX);
    NdisMoveMemory(pAd->P2p.User.KeyField, passphrase, P2P_PASSPHRASE_MAX);
    const bool owner = GroupOwnerRunning(pAd) || group.WpsConfigState == P2P_WPS_CONFIG_GROUP_OWNER;
    if (owner && group.ConfigWord == P2P_GROUP_CONFIG_NONE) {
        NdisMoveMemory(s.ServiceCredentialSsid, group.CredentialSsid, P2P_SSID_MAX);
        s.ServiceCredentialSsidLen = group.CredentialSsidLen;
        P2pIndicateEvent(pAd, P2P_EVENT_CREDENTIAL);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidSetP2pFlag(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < P2P_U32_ARG_LEN) return NDIS_STATUS_INVALID_LENGTH;
    ULONG& flags = pAd->P2p.User.FlagWord;
    flags = (GetLe32(SetArgBytes(request)) & 1) ? (flags | P2P_FLAG_DEFAULTS_BIT) : (flags & ~P2P_FLAG_DEFAULTS_BIT);
    P2pSetDefaultConfig(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidSetP2pConnectClient(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != P2P_DEVICE_ADDRESS_LEN) return NDIS_STATUS_INVALID_LENGTH;
    return P2pConnectAsClient(pAd, request->Length, SetArgBytes(request));
}
