// The WAPI pre-shared-key hierarchy and the WAI MIC, shared by both ends of the exchanges:
// BK from the pre-shared key, BKID from BK and ADDID, the 96-byte USK, the multicast key pair
// from an NMK, and the WAI MIC (HMAC-SHA256 truncated to 20 bytes). Pure functions: any IRQL.
#pragma once

#include "driver/include/wapi_peer_state.h"
#include "driver/security/wai_packet.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG WAPI_PSK_MAX_LEN = 64;

struct WapiPskInput {
    ULONG AuthMode;        // AUTH_MODE_WAI_PSK, or nothing is derived
    const UCHAR* Key;
    UCHAR KeyLength;
};
// BK = KD-HMAC-SHA256(key, "preshared key expansion for authentication and key negotiation", 16).
// Writes nothing for a null key or output, or another auth mode.
void WapiPresharedKeyExpansion(const WapiPskInput& in, UCHAR bk[WAPI_BK_LEN]);

struct WapiBkidInput {
    const UCHAR* Bk;       // 16 bytes
    const UCHAR* AddId;    // 12 bytes
};
// BKID = KD-HMAC-SHA256(BK, ADDID, 16).
void WapiComputeBkid(const WapiBkidInput& in, UCHAR bkid[WAPI_BKID_LEN]);

struct WapiUskInput {
    const UCHAR* Bk;            // 16 bytes
    const UCHAR* AddId;         // 12 bytes
    const UCHAR* AeChallenge;   // 32 bytes
    const UCHAR* AsueChallenge; // 32 bytes
};
// USK = KD-HMAC-SHA256(BK, ADDID || AE challenge || ASUE challenge || "pairwise key expansion
// for unicast and additional keys and nonce", 96).
void WapiPairwiseKeyExpansion(const WapiUskInput& in, UCHAR usk[WAPI_USK_LEN]);

// Multicast key pair = KD-HMAC-SHA256(first 16 NMK bytes, "multicast or station key expansion
// for station unicast and multicast and broadcast", 32).
void WapiMulticastKeyExpansion(const UCHAR* nmk, UCHAR keyPair[WAPI_KEY_PAIR_LEN]);

struct WapiMicInput {
    const UCHAR* Key;      // the MAK of the USK slot in use
    UCHAR KeyLength;
    const UCHAR* Data;
    ULONG DataLength;
};
// The WAI MIC: the first 20 bytes of HMAC-SHA256(key, data).
void WapiComputeMic(const WapiMicInput& in, UCHAR mic[WAI_MIC_LEN]);
