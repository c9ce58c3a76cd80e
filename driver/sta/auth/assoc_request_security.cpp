/*
 * Each builder copies a constant template to the stack, overwrites the suite type bytes from the
 * current security settings and hands the result to the writer as one piece, so an element is
 * either whole in the request or absent. The association path picks its builder by authentication
 * mode. The fast-roaming path first has ChooseFastRoamTemplate pick a template, which is then
 * appended or hashed into the MIC. A false result means either that no element was due or that the
 * writer had no room for it.
 */
#include "driver/sta/auth/assoc_request_security.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/security_ie.h"
#include "driver/security/crypto/md5.h"
#include "driver/security/pmf.h"
#include "driver/security/supplicant.h"
#include "driver/security/wapi_ie.h"
#include "driver/security/wpa_kdf.h"
#include "driver/sta/auth/assoc_request_templates.h"
#include "driver/sta/auth/assoc_request_writer.h"

namespace {

// RSN element of a request: the template's 22 bytes, the PMKID count and at most one PMKID,
// the group management cipher suite.
constexpr ULONG RSN_IE_MAX = sizeof(RSN_IE_TEMPLATE) + 2 + PMKID_LEN + SUITE_LEN;
// Offset of the low capabilities byte: id and length (2), version (2), group suite (4), pairwise
// count and suite (6), AKM count and suite (6) make 20.
constexpr ULONG RSN_IE_CAPABILITIES = 20;
constexpr ULONG WAPI_IE_AKM_TYPE = WAPI_IE_AKM_SUITE + OUI_LEN;   // the suite type byte
// Bounds the stack copies in AppendFastRoamSecurityElement and FastRoamMic, which copy by the
// template's own length. The assert below also covers the other WPA and RSN fast-roaming
// templates, because the templates header ties their sizes to the two named here.
constexpr ULONG FAST_ROAM_TEMPLATE_MAX = 2 + CKIP_IE_BODY_LEN;
static_assert(sizeof(CCKM_IE_TEMPLATE) <= FAST_ROAM_TEMPLATE_MAX && sizeof(RSN_IE_TEMPLATE) <= FAST_ROAM_TEMPLATE_MAX);

// Any mode other than the two 802.1X ones yields the PSK suite, so callers must already know that
// the mode is a WPA or WPA2 one.
UCHAR AkmSuiteType(ULONG authMode) {
    return authMode == AUTH_MODE_WPA || authMode == AUTH_MODE_WPA2 ? AKM_SUITE_8021X : AKM_SUITE_PSK;
}

// A SHA-256 AKM only when the handshake can be finished: the driver's own supplicant speaks
// descriptor versions 1 and 2, so with it the request keeps the PSK AKM.
UCHAR RsnAkmSuiteType(const QXMPAdapter* pAd) {
    // The driver's own supplicant vetoes SHA-256 in both cases, even when the test setting asks
    // for it. Without that setting, management frame protection must be in force and the access
    // point must have offered a SHA-256 AKM.
    const ULONG authMode = pAd->Security.Cfg.AuthMode;
    const bool sha256 = ((PmfInForce(pAd) && pAd->Sta.Connect.ApSha256Akm) ||
                         pAd->Security.Cfg.PmfSettings[PMF_TEST_SHA256_AKM] != 0) &&
                        !SupplicantInUse(pAd);
    if (!sha256) return AkmSuiteType(authMode);
    return authMode == AUTH_MODE_WPA2 ? AKM_SUITE_8021X_SHA256 : AKM_SUITE_PSK_SHA256;
}

// The first entry with the target's address wins. The count is cut to the array size before the
// loop, and the result points into the cache itself, so use it before the cache can change.
const PmkidCacheEntry* FindPmkid(const QXMPAdapter* pAd, const UCHAR* target) {
    const PmkidCache& cache = pAd->Security.Pmkids;
    const ULONG count = std::min<ULONG>(cache.Count, PMKID_CACHE_ENTRIES);
    for (ULONG i = 0; i < count; ++i)
        if (NdisEqualMemory(cache.Entry[i].Bssid, target, MAC_ADDR_LEN)) return &cache.Entry[i];
    return nullptr;
}

// Only suite type bytes change, so the template's length byte stays right and is not rewritten.
bool AppendWpaElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    UCHAR element[sizeof(WPA_IE_TEMPLATE)];
    NdisMoveMemory(element, WPA_IE_TEMPLATE, sizeof(element));
    element[WPA_IE_GROUP_TYPE] = GroupSuiteType(pAd);
    element[WPA_IE_PAIRWISE_TYPE] = PairwiseSuiteType(pAd);
    element[WPA_IE_AKM_TYPE] = AkmSuiteType(pAd->Security.Cfg.AuthMode);
    return writer->Append({{sizeof(element), element}});
}

// Grows from the 22-byte template. With neither PMKID nor frame protection the element is 24 bytes
// and its length byte 22; a 16-byte PMKID makes that 40 and 38, and the group management suite on
// top 44 and 42, which is RSN_IE_MAX.
bool AppendRsnElement(QXMPAdapter* pAd, AssocRequestWriter* writer, const UCHAR* target) {
    UCHAR element[RSN_IE_MAX];
    NdisMoveMemory(element, RSN_IE_TEMPLATE, sizeof(RSN_IE_TEMPLATE));
    element[RSN_IE_GROUP_TYPE] = GroupSuiteType(pAd);
    element[RSN_IE_PAIRWISE_TYPE] = PairwiseSuiteType(pAd);
    element[RSN_IE_AKM_TYPE] = RsnAkmSuiteType(pAd);
    // Replaces the low capabilities byte only; the high one keeps the template's value.
    element[RSN_IE_CAPABILITIES] = pAd->Security.Cfg.PmfConfig;
    ULONG length = sizeof(RSN_IE_TEMPLATE);
    // The PMKID of an 802.1X network authenticated before; a pre-shared key needs none.
    const PmkidCacheEntry* cached =
        pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2 ? FindPmkid(pAd, target) : nullptr;
    // The count is written even when it is zero: the fields are positional, and without it a
    // receiver would read the group management suite as the PMKID count.
    PutLe16(element + length, cached ? 1 : 0);
    length += 2;
    if (cached) {
        NdisMoveMemory(element + length, cached->Pmkid, PMKID_LEN);
        length += PMKID_LEN;
    }
    if (PmfInForce(pAd)) {
        NdisMoveMemory(element + length, GROUP_MGMT_CIPHER_SUITE, SUITE_LEN);
        length += SUITE_LEN;
    }
    // Set last, because the template's own length byte does not cover the parts added after it.
    element[1] = static_cast<UCHAR>(length - ELEMENT_HEADER_BYTES);
    return writer->Append({{length, element}});
}

// The WAPI template and a zero BKID count; `akmType` 0 keeps the template's AKM suite.
bool AppendWapiElement(AssocRequestWriter* writer, UCHAR akmType) {
    UCHAR element[sizeof(WapiIeTemplate) + 2];
    NdisMoveMemory(element, WapiIeTemplate, sizeof(WapiIeTemplate));
    if (akmType != 0) element[WAPI_IE_AKM_TYPE] = akmType;
    PutLe16(element + sizeof(WapiIeTemplate), 0);
    element[1] = static_cast<UCHAR>(sizeof(element) - ELEMENT_HEADER_BYTES);
    return writer->Append({{sizeof(element), element}});
}

bool IsWapiMode(ULONG authMode) { return authMode == AUTH_MODE_WAI_PSK || authMode == AUTH_MODE_WAI_CERT; }

}  // namespace

// Under WEP, anything but WEP40 is reported as WEP104; a cipher that is neither WEP nor TKIP is
// reported as CCMP.
UCHAR GroupSuiteType(const QXMPAdapter* pAd) {
    switch (pAd->Security.Cfg.GroupCipher) {
    case ENCRYPTION_WEP_ENABLED:
        return pAd->Sta.Connect.GroupWepSuite == CIPHER_SUITE_WEP40 ? CIPHER_SUITE_WEP40 : CIPHER_SUITE_WEP104;
    case ENCRYPTION_TKIP_ENABLED:
        return CIPHER_SUITE_TKIP;
    default:
        return CIPHER_SUITE_CCMP;
    }
}

UCHAR PairwiseSuiteType(const QXMPAdapter* pAd) {
    return pAd->Security.Cfg.PairCipher == ENCRYPTION_TKIP_ENABLED ? CIPHER_SUITE_TKIP : CIPHER_SUITE_CCMP;
}

bool AppendAssocSecurityElement(QXMPAdapter* pAd, AssocRequestWriter* writer, const UCHAR* target) {
    // With this key management the security element comes from AppendFastRoamSecurityElement
    // instead, so sending one here too would put two into the request.
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) return false;
    const ULONG authMode = pAd->Security.Cfg.AuthMode;
    const WpsSettings& wps = pAd->Wps.Cfg;
    switch (authMode) {
    case AUTH_MODE_WPA:
    case AUTH_MODE_WPA_PSK:
        return wps.WscState == 0 && AppendWpaElement(pAd, writer);
    case AUTH_MODE_WPA2:
    case AUTH_MODE_WPA2_PSK:
        return (wps.WscState == 0 || !(wps.WscOptions & WSC_OPTION_V1_ONLY)) && AppendRsnElement(pAd, writer, target);
    case AUTH_MODE_WAI_PSK:
        return AppendWapiElement(writer, WAPI_AKM_PSK);
    case AUTH_MODE_WAI_CERT:
        return AppendWapiElement(writer, WAPI_AKM_CERT);
    default:
        return false;
    }
}

void AppendReassocWapiElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    if (IsWapiMode(pAd->Security.Cfg.AuthMode)) AppendWapiElement(writer, 0);
}

// WEP is settled first and without regard to the authentication mode: the masked CKIP flags must
// equal a template's flags exactly. TKIP and AES then need WPA or WPA2 with 802.1X; the PSK modes
// get the null template.
FastRoamTemplate ChooseFastRoamTemplate(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.EncryptionStatus.Read() == ENCRYPTION_WEP_ENABLED) {
        const UCHAR flags = pAd->Ext.CkipFlags & CCX_CKIP_REQUEST_FLAG_MASK;
        // Offset 0 can mean "not patched" because byte 0 of an element is its id, never a suite
        // type.
        for (const CkipIeTemplate& t : CKIP_IE_TEMPLATES)
            if (t.CkipFlags == flags) return {t.Element, sizeof(t.Element), 0};
        return {nullptr, 0, 0};
    }
    const bool tkip = sec.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED;
    const bool aes = sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED;
    if (!tkip && !aes) return {nullptr, 0, 0};
    if (sec.AuthMode == AUTH_MODE_WPA)
        return tkip ? FastRoamTemplate{CCKM_IE_TEMPLATE, sizeof(CCKM_IE_TEMPLATE), WPA_IE_GROUP_TYPE}
                    : FastRoamTemplate{CCKM_WPA_AES_IE_TEMPLATE, sizeof(CCKM_WPA_AES_IE_TEMPLATE), WPA_IE_GROUP_TYPE};
    if (sec.AuthMode == AUTH_MODE_WPA2)
        return tkip ? FastRoamTemplate{CCKM_RSN_TKIP_IE_TEMPLATE, sizeof(CCKM_RSN_TKIP_IE_TEMPLATE), RSN_IE_GROUP_TYPE}
                    : FastRoamTemplate{CCKM_RSN_AES_IE_TEMPLATE, sizeof(CCKM_RSN_AES_IE_TEMPLATE), RSN_IE_GROUP_TYPE};
    return {nullptr, 0, 0};
}

bool AppendFastRoamSecurityElement(QXMPAdapter* pAd, AssocRequestWriter* writer, bool patchGroup) {
    const FastRoamTemplate t = ChooseFastRoamTemplate(pAd);
    if (t.Element == nullptr) return false;
    UCHAR element[FAST_ROAM_TEMPLATE_MAX];
    NdisMoveMemory(element, t.Element, t.Length);
    // The patch goes into the copy, so the shared template keeps the bytes that FastRoamMic
    // hashes.
    if (patchGroup && t.GroupTypeOffset != 0) element[t.GroupTypeOffset] = GroupSuiteType(pAd);
    return writer->Append({{t.Length, element}});
}

void FastRoamMic(const QXMPAdapter* pAd, const FastRoamTemplate& securityTemplate, ULONG requestNumber,
                 UCHAR mic[FAST_ROAM_MIC_LEN]) {
    // Room for the largest template. With the 24-byte WPA one the input is 6 + 6 + 24 + 8 + 4 = 48
    // bytes.
    UCHAR data[2 * MAC_ADDR_LEN + FAST_ROAM_TEMPLATE_MAX + 8 + 4];
    ULONG length = 0;
    UCHAR tsf[8];
    UCHAR number[4];
    PutLe64(tsf, pAd->Sta.Beacon.LastBeaconTsf);
    PutLe32(number, requestNumber);
    // Field order and the little-endian numbers are part of the MIC: a change here gives a
    // different value from the one the access point computes.
    MakeOutgoingFrame(data, &length,
                      {{MAC_ADDR_LEN, pAd->Chip.Cfg.CurrentAddress},
                       {MAC_ADDR_LEN, pAd->Sta.MlmeAux.Bssid},
                       {securityTemplate.Length, securityTemplate.Element},
                       {sizeof(tsf), tsf},
                       {sizeof(number), number}});
    const UCHAR* key = pAd->Ext.FastRoamKey;
    if (pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2) {
        UCHAR digest[SHA1_DIGEST_LEN];
        // HmacSha1 takes the data first and the key second, HmacMd5 below the other way round.
        // Both digests (20 and 16 bytes) are cut to their first 8.
        HmacSha1(data, length, key, FAST_ROAM_KEY_LEN, digest);
        NdisMoveMemory(mic, digest, FAST_ROAM_MIC_LEN);
    } else {
        UCHAR digest[MD5_DIGEST_LEN];
        HmacMd5(key, FAST_ROAM_KEY_LEN, data, length, digest);
        NdisMoveMemory(mic, digest, FAST_ROAM_MIC_LEN);
    }
}
