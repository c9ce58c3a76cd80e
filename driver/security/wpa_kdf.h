// The key derivation of the WPA handshakes: HMAC-SHA1, the 802.11i PRF, the PTK, nonces,
// HMAC-SHA256 and the 802.11 SHA-256 KDF (over sha1.h and sha256.h). AES key unwrap is in
// aes_key_wrap.h.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/security/crypto/sha1.h"
#include "driver/security/crypto/sha256.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG WPA_PMK_LEN = 32;
constexpr ULONG WPA_NONCE_LEN = 32;
constexpr ULONG WPA_PTK_LEN = 64;                  // KCK 16, KEK 16, TK 32
constexpr ULONG KDF_SHA256_MAX_OUTPUT_LEN = 8191;  // its length field counts bits in 16 bits
constexpr ULONG WPA_PSK_ITERATIONS = 4096;         // the passphrase-to-PMK mapping's rounds

// HMAC-SHA1 (RFC 2104, 64-byte block): the full 20-byte tag.
void HmacSha1(const UCHAR* data, ULONG dataLength, const UCHAR* key, ULONG keyLength,
              UCHAR output[SHA1_DIGEST_LEN]);
// The 802.11i PRF: HMAC-SHA1(key, label || 0 || data || counter) for counter 0, 1, ..., the
// first outputLength bytes. Label and data of any length (the input is hashed in pieces).
void Prf(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, const UCHAR* data,
         ULONG dataLength, UCHAR* output, ULONG outputLength);
// PBKDF2-HMAC-SHA1 (RFC 8018): outputLength bytes of the password and salt after `iterations`
// rounds (0 counts as 1). The inner and outer pads of the password are hashed once, not once
// per round. The PMK of a WPA passphrase is PBKDF2(passphrase, SSID, 4096, 32).
void Pbkdf2Sha1(const UCHAR* password, ULONG passwordLength, const UCHAR* salt, ULONG saltLength, ULONG iterations,
                UCHAR* output, ULONG outputLength);
// PTK = PRF(PMK, "Pairwise key expansion", Min(AA, SPA) || Max(AA, SPA) || Min(ANonce, SNonce)
// || Max(ANonce, SNonce)), outputLength bytes.
void WpaDerivePtk(QXMPAdapter* pAd, const UCHAR pmk[WPA_PMK_LEN], const UCHAR aNonce[WPA_NONCE_LEN],
                  const UCHAR authenticatorAddress[MAC_ADDR_LEN], const UCHAR sNonce[WPA_NONCE_LEN],
                  const UCHAR supplicantAddress[MAC_ADDR_LEN], UCHAR* output, ULONG outputLength);
// A 32-byte nonce from the platform's cryptographic generator. FALSE (output zeroed, traced)
// when the generator fails: the caller must not send a zero nonce.
BOOLEAN WpaGenRandom(QXMPAdapter* pAd, UCHAR output[WPA_NONCE_LEN]);
// HMAC-SHA256 (RFC 2104, 64-byte block): the first min(outputLength, 32) bytes of the tag.
void HmacSha256(const UCHAR* key, ULONG keyLength, const UCHAR* data, ULONG dataLength, UCHAR* output,
                ULONG outputLength);
// The 802.11 KDF-SHA256: HMAC-SHA256(key, i || label || context || L) for i = 1, 2, ... (i and
// L = 8 x outputLength little-endian u16), the first outputLength bytes. FALSE, writing
// nothing, when outputLength exceeds KDF_SHA256_MAX_OUTPUT_LEN.
BOOLEAN KdfSha256(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, const UCHAR* context,
                  ULONG contextLength, UCHAR* output, ULONG outputLength);
