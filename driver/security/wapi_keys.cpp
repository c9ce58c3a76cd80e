/*
 * Derives each WAPI secret with one call to a keyed SHA-256 routine, taking the secret one level
 * up as the key and a label or exchange data as the text. The pre-shared key yields BK, and BK
 * yields both the BKID and the USK; the multicast pair starts from an NMK instead, and the MIC
 * uses a key its caller picks. Nothing is kept between calls.
 */
#include "driver/security/wapi_keys.h"

#include <cstring>

#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/security_settings.h"

namespace {

// Labels of the expansions, used without a terminating zero.
constexpr char BK_LABEL[] = "preshared key expansion for authentication and key negotiation";
constexpr char USK_LABEL[] = "pairwise key expansion for unicast and additional keys and nonce";
constexpr char MULTICAST_LABEL[] = "multicast or station key expansion for station unicast and multicast and broadcast";
constexpr ULONG BK_LABEL_LEN = sizeof(BK_LABEL) - 1;
constexpr ULONG USK_LABEL_LEN = sizeof(USK_LABEL) - 1;
constexpr ULONG MULTICAST_LABEL_LEN = sizeof(MULTICAST_LABEL) - 1;
// Both ends must hash identical label bytes, so a label edited to another length stops the build
// here.
static_assert(BK_LABEL_LEN == 62 && USK_LABEL_LEN == 64 && MULTICAST_LABEL_LEN == 82);

constexpr ULONG USK_TEXT_LEN = WAPI_ADDID_LEN + 2 * WAPI_CHALLENGE_LEN + USK_LABEL_LEN;   // 140
constexpr ULONG NMK_KEYING_LEN = 16;   // the multicast expansion keys with the first 16 NMK bytes

const UCHAR* LabelBytes(const char* label) { return reinterpret_cast<const UCHAR*>(label); }

}  // namespace

void WapiPresharedKeyExpansion(const WapiPskInput& in, UCHAR bk[WAPI_BK_LEN]) {
    // On this return bk keeps its former bytes and no status tells the caller.
    if (in.Key == nullptr || bk == nullptr || in.AuthMode != AUTH_MODE_WAI_PSK) return;
    KdHmacSha256(in.Key, in.KeyLength, LabelBytes(BK_LABEL), BK_LABEL_LEN, bk, WAPI_BK_LEN);
}

void WapiComputeBkid(const WapiBkidInput& in, UCHAR bkid[WAPI_BKID_LEN]) {
    KdHmacSha256(in.Bk, WAPI_BK_LEN, in.AddId, WAPI_ADDID_LEN, bkid, WAPI_BKID_LEN);
}

void WapiPairwiseKeyExpansion(const WapiUskInput& in, UCHAR usk[WAPI_USK_LEN]) {
    UCHAR text[USK_TEXT_LEN];
    UCHAR* at = text;
    // The AE challenge goes before the ASUE one on either end; swapping them would yield a
    // different USK.
    std::memcpy(at, in.AddId, WAPI_ADDID_LEN);
    at += WAPI_ADDID_LEN;
    std::memcpy(at, in.AeChallenge, WAPI_CHALLENGE_LEN);
    at += WAPI_CHALLENGE_LEN;
    std::memcpy(at, in.AsueChallenge, WAPI_CHALLENGE_LEN);
    at += WAPI_CHALLENGE_LEN;
    std::memcpy(at, USK_LABEL, USK_LABEL_LEN);
    KdHmacSha256(in.Bk, WAPI_BK_LEN, text, USK_TEXT_LEN, usk, WAPI_USK_LEN);
}

void WapiMulticastKeyExpansion(const UCHAR* nmk, UCHAR keyPair[WAPI_KEY_PAIR_LEN]) {
    KdHmacSha256(nmk, NMK_KEYING_LEN, LabelBytes(MULTICAST_LABEL), MULTICAST_LABEL_LEN, keyPair, WAPI_KEY_PAIR_LEN);
}

void WapiComputeMic(const WapiMicInput& in, UCHAR mic[WAI_MIC_LEN]) {
    HmacSha256Digest(in.Key, in.KeyLength, in.Data, in.DataLength, mic, WAI_MIC_LEN);
}
