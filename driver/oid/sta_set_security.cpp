// The station's security settings by request: authentication mode, privacy filter, encryption
// status, reload defaults, the PMKID list and the pre-shared key. All answered at once.
#include "driver/oid/sta_set_security.h"

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/p2p_control.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/security/supplicant.h"

namespace {

constexpr ULONG AUTH_MODE_OID_LIMIT = 8;         // the request takes the NDIS modes 0-7
constexpr ULONG ENCRYPTION_OID_LIMIT = 8;        // ... and the NDIS statuses 0-7
constexpr ULONG ADHOC_PEER_WCID = 1;
constexpr ULONG RELOAD_WEP_KEYS = 0;             // Ndis802_11ReloadWEPKeys

// NDIS_802_11_PMKID: Length, BSSIDInfoCount, then the (BSSID, PMKID) entries.
constexpr ULONG PMKID_LIST_COUNT_OFFSET = 4;
constexpr ULONG PMKID_LIST_HEADER_LEN = 8;
// The entry length is the size of the cache's own struct because MergePmkids copies list bytes
// straight into a PmkidCacheEntry, so that struct has to keep the layout of the request's entries.
constexpr ULONG PMKID_LIST_ENTRY_LEN = sizeof(PmkidCacheEntry);

bool Adhoc(const QXMPAdapter* pAd) { return pAd->Sta.Cfg.InfrastructureMode == 0; }

// Wi-Fi Direct states in which the group runs WPA2-PSK with AES whatever is asked.
bool P2pForcesSecurity(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    // The last test is a range, so it depends on the numeric order of the ConnectState values: a
    // state added above P2P_GO_ASSOC_AUTH forces the security settings too.
    return state == P2P_WPS_REGISTRA || state == P2P_DO_WPS_ENROLLEE || state >= P2P_GO_ASSOC_AUTH;
}

// WPA-None outside ad hoc, and the 802.1X and WPA-PSK modes in ad hoc, cannot run.
bool AuthModeRunnable(const QXMPAdapter* pAd, ULONG mode) {
    if (!Adhoc(pAd)) return mode != AUTH_MODE_WPA_NONE;
    // WPA2-PSK passes here as well as outside ad hoc, so the mode StoreAuthMode forces for Wi-Fi
    // Direct is not refused by this check.
    return mode != AUTH_MODE_WPA && mode != AUTH_MODE_WPA_PSK && mode != AUTH_MODE_WPA2;
}

ULONG SwappedPsk(ULONG mode) {
    if (mode == AUTH_MODE_WPA_PSK) return AUTH_MODE_WPA2_PSK;
    if (mode == AUTH_MODE_WPA2_PSK) return AUTH_MODE_WPA_PSK;
    return mode;
}

// What the authentication-mode request resets on every path: the client extensions' 802.1X
// and fast-roaming key state, and the key-installation state.
void ResetKeyState(QXMPAdapter* pAd) {
    // PORT_NOT_SECURED also matters to the list scan: while the media is connected in a WPA or WAI
    // mode, a standard scan request is answered with success but not run until the port is secured
    // again.
    pAd->Sta.Connect.Ieee8021xWep = 0;
    pAd->Security.CcxDot1xMode = 0;
    pAd->Sta.Connect.CcxKeyReady.Write(UCHAR{0});
    pAd->Sta.Link.FastRoamRequestNumber = CCKM_FIRST_REQUEST;
    pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
}

NDIS_STATUS StoreAuthMode(QXMPAdapter* pAd, const OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // The cache is emptied before the mode is looked at, so a request of the right length drops
    // the cached PMKIDs even if its mode is then refused.
    StaEmptyPmkidCache(pAd);
    ULONG mode = SetArgU32(request);
    if (pAd->Security.PskSwap == 1) mode = SwappedPsk(mode);
    // The range check applies to the requested mode, before Wi-Fi Direct can replace it: a request
    // for mode 9 fails here even while a group would force WPA2-PSK.
    if (mode >= AUTH_MODE_OID_LIMIT) return NDIS_STATUS_INVALID_DATA;
    if (P2pForcesSecurity(pAd) || pAd->P2p.Ctl.GoConfigByte == P2P_STANDING_GO_CONFIG) mode = AUTH_MODE_WPA2_PSK;
    if (!AuthModeRunnable(pAd, mode)) return NDIS_STATUS_NOT_ACCEPTED;

    SecuritySettings& sec = pAd->Security.Cfg;
    // The comparison has to come before the store below. Setting the mode already in use does not
    // raise ReconnectPending, and an earlier raised flag is left standing.
    if (mode != sec.AuthMode) pAd->Sta.Cfg.ReconnectPending = 1;
    sec.AuthMode = mode;
    // The PMK request keeps the supplicant's state for both pre-shared-key modes.
    if (mode != AUTH_MODE_WPA_PSK && mode != AUTH_MODE_WPA2_PSK) sec.WpaSupplicantState = WPA_SUPP_OFF;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "authentication mode %u", mode);
    return NDIS_STATUS_SUCCESS;
}

// The key records' cipher for an encryption status; WEP by the configured default key's length.
UCHAR DefaultCipherOf(const QXMPAdapter* pAd, ULONG status) {
    if (status == ENCRYPTION_AES_ENABLED) return CIPHER_AES;
    if (status == ENCRYPTION_TKIP_ENABLED) return CIPHER_TKIP;
    if (status != ENCRYPTION_WEP_ENABLED) return CIPHER_NONE;
    const SecuritySettings& sec = pAd->Security.Cfg;
    // The modulo keeps the index inside SharedKey whatever DefaultKeyIndex holds. An empty default
    // slot has length 0 and ends as CIPHER_NONE.
    const ULONG keyLen = sec.SharedKey[sec.DefaultKeyIndex % SHARE_KEY_NUM].KeyLen;
    if (keyLen == WEP40_KEY_LEN) return CIPHER_WEP64;
    if (keyLen == WEP104_KEY_LEN) return CIPHER_WEP128;
    return CIPHER_NONE;
}

// The PMKID list's entries, in order, into the 4-entry cache.
void MergePmkids(QXMPAdapter* pAd, const UCHAR* entries, ULONG count) {
    PmkidCache& cache = pAd->Security.Pmkids;
    for (ULONG i = 0; i < count; ++i) {
        PmkidCacheEntry entry;
        NdisMoveMemory(&entry, entries + i * PMKID_LIST_ENTRY_LEN, PMKID_LIST_ENTRY_LEN);
        // An all-zero BSSID names no access point, so the entry is skipped and takes no slot.
        if (MacAddressIsZero(entry.Bssid)) continue;
        ULONG at = 0;
        while (at < cache.Count && !NdisEqualMemory(cache.Entry[at].Bssid, entry.Bssid, MAC_ADDR_LEN)) ++at;
        // No match was found, so at equals Count. With room left, Count grows and at is already
        // the new last slot: two entries become three and the new one lands in slot 2. In a full
        // cache the last BSSID byte picks the slot to overwrite: 0x0B is 11, and 11 % 4 gives slot
        // 3. A BSSID that was found keeps its slot and gets the newer PMKID, so the later of two
        // duplicates in one list wins.
        if (at == cache.Count) {
            if (cache.Count < PMKID_CACHE_ENTRIES)
                ++cache.Count;
            else
                at = entry.Bssid[MAC_ADDR_LEN - 1] % PMKID_CACHE_ENTRIES;
        }
        cache.Entry[at] = entry;
    }
}

}  // namespace

NDIS_STATUS StaSetAuthenticationMode(QXMPAdapter* pAd, OidSetRequest* request) {
    // The status is taken first and returned unchanged; the reset follows even when the mode was
    // refused, so a failed request also leaves the port unsecured.
    const NDIS_STATUS status = StoreAuthMode(pAd, request);
    ResetKeyState(pAd);
    return status;
}

NDIS_STATUS StaSetPrivacyFilter(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG filter = SetArgU32(request);
    if (filter != PRIVACY_FILTER_ACCEPT_ALL && filter != PRIVACY_FILTER_8021X_ONLY) return NDIS_STATUS_INVALID_DATA;
    pAd->Security.PrivacyFilter = filter;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetEncryptionStatus(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    ULONG status = SetArgU32(request);
    // Unlike the authentication mode, the forced value is put in before the range check, so in
    // these Wi-Fi Direct states any requested status is accepted and becomes AES.
    if (P2pForcesSecurity(pAd)) status = ENCRYPTION_AES_ENABLED;
    StaEmptyPmkidCache(pAd);
    if (status >= ENCRYPTION_OID_LIMIT) return NDIS_STATUS_INVALID_DATA;

    SecuritySettings& sec = pAd->Security.Cfg;
    // Compared before the write below, so only a real change asks for a reconnect.
    if (status != sec.EncryptionStatus.Read()) pAd->Sta.Cfg.ReconnectPending = 1;
    sec.EncryptionStatus.Write(status);
    sec.OrigEncryptionStatus = status;
    sec.PairCipher = status;
    sec.GroupCipher = status;
    pAd->Sta.Connect.GroupWepSuite = 0;

    const UCHAR cipher = DefaultCipherOf(pAd, status);
    pAd->Security.DefaultCipher = cipher;
    // One cipher, derived from the status and the default key, is stamped on each loaded key;
    // slots with KeyLen 0 hold no key and are passed over.
    for (CipherKey& key : sec.SharedKey)
        if (key.KeyLen != 0) key.CipherAlg = cipher;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "encryption status %u, key cipher %u", status, cipher);
    if (!Adhoc(pAd)) return NDIS_STATUS_SUCCESS;
    const PeerCipherRecord peer{ADHOC_PEER_WCID, cipher};
    // Only ad hoc has a peer record to update here. The settings above are already stored by now,
    // so a failure returned by the queue does not undo them.
    return QXUSBEnqueueInternalCmd(pAd, INTCMD_PEER_CIPHER, &peer, sizeof(peer));
}

NDIS_STATUS StaSetReloadDefaults(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Buffer == nullptr) {
        request->Direct = TRUE;
        return NDIS_STATUS_INVALID_DATA;
    }
    // Cleared ahead of the length and value checks, so a request refused below still resets this
    // word.
    pAd->Oid.ConnectDisableWord = 0;
    if (request->Length < U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG value = SetArgU32(request);
    if (value != RELOAD_WEP_KEYS || pAd->Ext.CcxKeyHold != 0) return NDIS_STATUS_INVALID_DATA;
    // A zero length is what marks a slot as empty: StaSetEncryptionStatus then skips it, and
    // DefaultCipherOf finds no WEP cipher until a key is set again. The encryption status itself
    // stays as it was.
    for (CipherKey& key : pAd->Security.Cfg.SharedKey) key.KeyLen = 0;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetPmkid(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Buffer == nullptr) {
        request->Direct = TRUE;
        return NDIS_STATUS_INVALID_DATA;
    }
    const auto* bytes = static_cast<const UCHAR*>(request->Buffer);
    // This has to precede both the read of the count and the subtraction below, which is unsigned
    // and would wrap to a huge value for a Length under 8.
    if (request->Length < PMKID_LIST_HEADER_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // The count is compared with a quotient instead of being multiplied by the entry size, so a
    // very large count cannot overflow its way past the check. With 22-byte entries, a Length of
    // 52 leaves 44 bytes, which admits a count of 2 and refuses 3.
    const ULONG count = GetLe32(bytes + PMKID_LIST_COUNT_OFFSET);
    // Every entry the count announces lies inside the buffer.
    if (count > (request->Length - PMKID_LIST_HEADER_LEN) / PMKID_LIST_ENTRY_LEN) return NDIS_STATUS_INVALID_LENGTH;
    MergePmkids(pAd, bytes + PMKID_LIST_HEADER_LEN, count);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetPmk(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Buffer == nullptr) {
        request->Direct = TRUE;
        return NDIS_STATUS_INVALID_DATA;
    }
    // Only the null buffer is handled here; the length goes along unchecked, and the supplicant's
    // status is returned as it stands.
    return SupplicantSetPmk(pAd, request->Buffer, request->Length);
}
