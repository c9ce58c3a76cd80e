// The key requests of the station: add and remove key, add and remove WEP key. They check the
// record here and defer the installation to the command thread; the add-key request pends
// until the installation completes it. The key records themselves are filled by the installer
// under its lock, which also keeps the counters of a key installed again.
#include "driver/oid/sta_set_security.h"

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/peer/mac_table.h"
#include "driver/security/key_install.h"
#include "driver/security/key_install_request.h"
#include "driver/sta/checks/key_sanity.h"

namespace {

constexpr ULONG WEP_REQUEST_MIN_LEN = 16;
constexpr ULONG WEP_INDEX_MASK = 0x0FFFFFFF;    // bits 28-31 are flags

// The status skips the common exit: bytes read stay 0.
NDIS_STATUS ReturnDirectly(OidSetRequest* request, NDIS_STATUS status) {
    request->Direct = TRUE;
    return status;
}

// Queues a key set that the command thread completes. It may complete it before this handler
// returns, and the completion reports the bytes read: they are set before the command is queued.
NDIS_STATUS QueuePendingKeySet(QXMPAdapter* pAd, OidSetRequest* request, InternalCmdCode code) {
    *request->BytesRead = request->Length;
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, code, TRUE, request->Buffer, request->Length);
    if (status != NDIS_STATUS_PENDING) *request->BytesRead = 0;
    return status;
}

bool CcxEnabled(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0; }

// A group key belongs to the link's access point, a peer of the MAC table, or everyone.
bool GroupKeyForUs(QXMPAdapter* pAd, const AddKeyRequest& key) {
    return NdisEqualMemory(key.Bssid, BROADCAST_ADDR, MAC_ADDR_LEN) ||
           pAd->Sta.Bssid.Equals(key.Bssid) || MacTableLookup(pAd, key.Bssid) != nullptr;
}

// The record's Length lies within the buffer and covers the key material it announces.
bool AddKeyRecordFits(const OidSetRequest* request, AddKeyRequest* key) {
    const ULONG length = SetArgU32(request);
    return length <= request->Length && AddKeyRequestDecode(request->Buffer, length, key);
}

// The checks of a key the station key table takes; INVALID_DATA for a key it cannot hold.
NDIS_STATUS CheckWpaKey(const QXMPAdapter* pAd, const AddKeyRequest& key) {
    if (key.Pairwise) {
        if (key.Index != 0 || !key.Transmit || NdisEqualMemory(key.Bssid, BROADCAST_ADDR, MAC_ADDR_LEN))
            return NDIS_STATUS_INVALID_DATA;
        if (pAd->Security.Cfg.PairCipher == ENCRYPTION_TKIP_ENABLED && key.KeyLength != TKIP_KEY_MATERIAL_LEN)
            return NDIS_STATUS_INVALID_DATA;
        return NDIS_STATUS_SUCCESS;
    }
    if (key.Index >= GROUP_KEY_INDEX_LIMIT) return NDIS_STATUS_INVALID_DATA;
    // An integrity key fills its 16-byte slot exactly.
    if (key.Index >= IGTK_FIRST_INDEX && key.KeyLength != IGTK_LEN) return NDIS_STATUS_INVALID_DATA;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS StaSetAddKey(QXMPAdapter* pAd, OidSetRequest* request) {
    SecuritySettings& sec = pAd->Security.Cfg;
    // A Wi-Fi Direct group owner takes the key on the command thread (a 32-byte key is its PMK).
    if (pAd->P2p.P2pRole == P2P_ROLE_GO && sec.AuthMode >= AUTH_MODE_WPA)
        return ReturnDirectly(request, QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_ADD_KEY, TRUE, request->Buffer, request->Length));
    if (request->Buffer == nullptr) return ReturnDirectly(request, NDIS_STATUS_INVALID_DATA);
    if (request->Length < ADD_KEY_MATERIAL_OFFSET) return NDIS_STATUS_INVALID_LENGTH;
    AddKeyRequest key;
    if (!AddKeyRecordFits(request, &key)) return NDIS_STATUS_INVALID_DATA;

    const NDIS_STATUS sane = AddKeySanity(pAd, request->Buffer, request->Length);
    if (sane != NDIS_STATUS_SUCCESS) return sane;
    if (!key.Pairwise && !GroupKeyForUs(pAd, key)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "group key %u of a foreign BSSID dropped", key.Index);
        return NDIS_STATUS_SUCCESS;
    }
    // Before WPA (and without the client extensions) the key is a WEP-family key.
    if (sec.AuthMode < AUTH_MODE_WPA && !CcxEnabled(pAd))
        return QueuePendingKeySet(pAd, request, INTCMD_SET_KEY);

    const NDIS_STATUS acceptable = CheckWpaKey(pAd, key);
    if (acceptable != NDIS_STATUS_SUCCESS) return ReturnDirectly(request, acceptable);
    if (!key.Pairwise && key.Index >= IGTK_FIRST_INDEX) {
        // Management frame protection keys stay in the driver: nothing goes to the chip.
        StoreIntegrityGroupKey(pAd, key);
        return ReturnDirectly(request, NDIS_STATUS_SUCCESS);
    }
    return QueuePendingKeySet(pAd, request, request->Oid == OID_QXC_ADD_KEY ? OID_QXC_ADD_KEY : OID_802_11_ADD_KEY);
}

NDIS_STATUS StaSetRemoveKey(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Buffer == nullptr) return ReturnDirectly(request, NDIS_STATUS_INVALID_DATA);
    if (request->Length < U32_LEN || SetArgU32(request) != request->Length)
        return NDIS_STATUS_INVALID_LENGTH;
    const NDIS_STATUS sane = RemoveKeySanity(pAd, request->Buffer, request->Length);
    if (sane != NDIS_STATUS_SUCCESS) return sane;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_REMOVE_KEY, TRUE, request->Buffer, request->Length);
}

NDIS_STATUS StaSetAddWep(QXMPAdapter* pAd, OidSetRequest* request) {
    if (pAd->Oid.ConnectBlocked == 1) return NDIS_STATUS_SUCCESS;
    if (request->Length < WEP_REQUEST_MIN_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Buffer == nullptr) return ReturnDirectly(request, NDIS_STATUS_INVALID_DATA);
    WepKeyRecord wep;
    NdisMoveMemory(&wep, request->Buffer, sizeof(wep));
    const ULONG index = wep.KeyIndex & WEP_INDEX_MASK;
    if (index >= SHARE_KEY_NUM || (wep.KeyLength != WEP40_KEY_LEN && wep.KeyLength != WEP104_KEY_LEN))
        return NDIS_STATUS_INVALID_DATA;
    // The key bytes lie within the buffer.
    if (request->Length - sizeof(wep) < wep.KeyLength) return NDIS_STATUS_INVALID_LENGTH;
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_ADD_WEP, TRUE, request->Buffer, request->Length);
    if (status == NDIS_STATUS_SUCCESS && CcxEnabled(pAd)) pAd->Sta.Connect.CcxKeyReady.Write(UCHAR{1});
    return status;
}

NDIS_STATUS StaSetRemoveWep(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_REMOVE_WEP, TRUE, request->Buffer, request->Length);
}
