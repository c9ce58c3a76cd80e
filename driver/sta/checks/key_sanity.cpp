/*
 * Decides whether a key request may go ahead, from its length, its index and flag bits and the
 * current authentication mode. The add check changes nothing and leaves the installing to its
 * caller. The remove check also resets a slot of the shared-key table, found by BSSID for a WPA
 * pairwise key and by index otherwise.
 */
#include "driver/sta/checks/key_sanity.h"

#include "driver/core/cmd_args.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/security/key_install_request.h"

namespace {

// The checks read the key index from bits 0-27 of KeyIndex; bits 28-31 are flags.
constexpr ULONG KEY_INDEX_CHECK_MASK = 0x0FFFFFFF;
constexpr ULONG KEY_INDEX_MAX = 4;           // 0-3 shared keys, 4 the integrity group key

bool WepPairwiseKeyAcceptable(const QXMPAdapter* pAd, ULONG keyLength) {
    return pAd->Sta.Connect.Ieee8021xWep == 1 || (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0 ||
           keyLength == WEP40_KEY_LEN || keyLength == WEP104_KEY_LEN;
}

// Resets only cipher and length. PeerAddr stays, so a repeated remove for the same BSSID can still
// find the slot.
void ClearSharedKeySlot(QXMPAdapter* pAd, ULONG slot) {
    CipherKey& key = pAd->Security.Cfg.SharedKey[slot];
    key.CipherAlg = CIPHER_NONE;
    key.KeyLen = 0;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "shared key %u removed", slot);
}

}  // namespace

NDIS_STATUS AddKeySanity(QXMPAdapter* pAd, const void* record, ULONG length) {
    WpaKeyRecord key;
    if (length < sizeof(key)) return NDIS_STATUS_INVALID_DATA;
    NdisMoveMemory(&key, record, sizeof(key));
    const ULONG index = key.KeyIndex & KEY_INDEX_CHECK_MASK;
    if (index > KEY_INDEX_MAX) return NDIS_STATUS_INVALID_DATA;
    // A key without the pairwise bit is done here: neither its length nor its BSSID is checked.
    if ((key.KeyIndex & KEY_INDEX_PAIRWISE) == 0) return NDIS_STATUS_SUCCESS;

    if ((key.KeyIndex & KEY_INDEX_TRANSMIT) == 0 || NdisEqualMemory(key.Bssid, BROADCAST_ADDR, MAC_ADDR_LEN)) return NDIS_STATUS_INVALID_DATA;
    const SecuritySettings& sec = pAd->Security.Cfg;
    // Relies on the numeric order of the modes: values from AUTH_MODE_WPA up count as WPA. There
    // only TKIP has its key length checked.
    if (sec.AuthMode >= AUTH_MODE_WPA)
        return sec.PairCipher == ENCRYPTION_TKIP_ENABLED && key.KeyLength != TKIP_KEY_MATERIAL_LEN
                   ? NDIS_STATUS_INVALID_DATA
                   : NDIS_STATUS_SUCCESS;
    return WepPairwiseKeyAcceptable(pAd, key.KeyLength) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}

NDIS_STATUS RemoveKeySanity(QXMPAdapter* pAd, const void* record, ULONG length) {
    // The full record length is required up front because the BSSID is later read from the raw
    // bytes, not from head.
    if (length < REMOVE_KEY_RECORD_LEN) return NDIS_STATUS_INVALID_DATA;
    const UCHAR* bytes = static_cast<const UCHAR*>(record);
    RemoveKeyRecord head;
    NdisMoveMemory(&head, bytes, sizeof(head));
    if ((head.KeyIndex & KEY_INDEX_TRANSMIT) != 0) return NDIS_STATUS_INVALID_DATA;

    SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.AuthMode >= AUTH_MODE_WPA && (head.KeyIndex & KEY_INDEX_PAIRWISE) != 0) {
        const UCHAR* bssid = bytes + REMOVE_KEY_BSSID_OFFSET;
        // The first slot with this BSSID is cleared and the search ends, so one request clears at
        // most one slot.
        for (ULONG slot = 0; slot < SHARE_KEY_NUM; ++slot) {
            if (!NdisEqualMemory(sec.SharedKey[slot].PeerAddr, bssid, MAC_ADDR_LEN)) continue;
            ClearSharedKeySlot(pAd, slot);
            return NDIS_STATUS_SUCCESS;
        }
        return NDIS_STATUS_FAILURE;
    }
    // Only the four shared-key slots exist: an index beyond them is refused, never written.
    const ULONG mask = sec.AuthMode >= AUTH_MODE_WPA ? KEY_INDEX_NUMBER_MASK : KEY_INDEX_CHECK_MASK;
    // Below WPA all of bits 0-27 count: index 0x100 gives 256 and is refused, not taken as slot 0.
    const ULONG slot = head.KeyIndex & mask;
    if (slot >= SHARE_KEY_NUM) return NDIS_STATUS_INVALID_DATA;
    ClearSharedKeySlot(pAd, slot);
    return NDIS_STATUS_SUCCESS;
}
