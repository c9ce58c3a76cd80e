// The cryptography of the WPS registration protocol beyond hashing: the encrypted settings
// (AES-128-CBC, PKCS#7), the Wi-Fi Simple Configuration key derivation function and the
// Diffie-Hellman exchange in the 1536-bit MODP group of RFC 3526 (generator 2).
#pragma once

#include "driver/security/crypto/aes_cbc.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG WPS_KEY_WRAP_KEY_LEN = AES_CBC_KEY_LEN;
constexpr ULONG WPS_SETTINGS_IV_LEN = AES_CBC_BLOCK_LEN;
// The settings go through the cipher in pieces of at most this many bytes (whole blocks).
constexpr ULONG WPS_SETTINGS_PIECE_LEN = 1024 - AES_CBC_BLOCK_LEN;

// The key derivation's personalization string and the split of its 640-bit output.
constexpr ULONG WPS_KDF_PERSONALIZATION_LEN = 36;
extern const UCHAR WPS_KDF_PERSONALIZATION[WPS_KDF_PERSONALIZATION_LEN];
constexpr ULONG WPS_KDK_LEN = 32;
constexpr ULONG WPS_AUTH_KEY_LEN = 32;
constexpr ULONG WPS_EMSK_LEN = 32;
constexpr ULONG WPS_KDF_KEY_BITS = 8 * (WPS_AUTH_KEY_LEN + WPS_KEY_WRAP_KEY_LEN + WPS_EMSK_LEN);   // 640

constexpr ULONG WPS_DH_PRIME_LEN = 192;           // the 1536-bit prime, big-endian
constexpr ULONG WPS_DH_GENERATOR_LEN = 4;
constexpr ULONG WPS_DH_VALUE_LEN = WPS_DH_PRIME_LEN;   // public values and shared secrets

// ---- Encrypted settings ----
// Encrypts `length` bytes of plaintext under the key-wrap key and the message's IV: the
// PKCS#7-padded plaintext in CBC, (length / 16 + 1) x 16 bytes in *outputLength. FALSE, with
// *outputLength 0 and nothing left in the output, when outputCapacity is smaller than that or
// the cipher fails. Output and plaintext must not overlap.
BOOLEAN WpsEncryptSettings(const UCHAR* plaintext, ULONG length, const UCHAR key[WPS_KEY_WRAP_KEY_LEN],
                           const UCHAR iv[WPS_SETTINGS_IV_LEN], UCHAR* output, ULONG outputCapacity,
                           ULONG* outputLength);
// Decrypts `length` bytes of ciphertext and removes the padding; the plaintext, at most
// length - 1 bytes, in *outputLength. FALSE, with *outputLength 0 and nothing left in the
// output, when the length is 0 or not a multiple of 16, the key set-up fails, the padding is
// not 1 to 16 bytes all of its value, or the plaintext does not fit in outputCapacity (length
// bytes are always enough). Output and ciphertext must not overlap.
BOOLEAN WpsDecryptSettings(const UCHAR* ciphertext, ULONG length, const UCHAR key[WPS_KEY_WRAP_KEY_LEN],
                           const UCHAR iv[WPS_SETTINGS_IV_LEN], UCHAR* output, ULONG outputCapacity,
                           ULONG* outputLength);

// ---- Key derivation ----
// The Wi-Fi Simple Configuration KDF: block i (from 1) = HMAC-SHA256(key, i || label || bits),
// i and bits 32-bit big-endian, for (bits / 8 + 31) / 32 blocks; writes the first bits / 8
// bytes of their concatenation. 0 on success; 1, writing nothing, when bits is 0 or not a
// multiple of 8, bits / 8 exceeds outputCapacity or the label is 2^31 bytes or longer. The registration protocol passes the
// 32-byte KDK, WPS_KDF_PERSONALIZATION and WPS_KDF_KEY_BITS, and splits the 80 bytes into the
// authentication key, the key-wrap key and the EMSK.
int WpsKdf(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, UCHAR* output,
           ULONG outputCapacity, ULONG bits);

// ---- Diffie-Hellman ----
// Our public value g^x mod p from the private value x (big-endian, 1 to 192 bytes), as 192
// big-endian bytes (*outputLength 192). FALSE, with the output zeroed and *outputLength 0,
// when the private value's length is out of range.
BOOLEAN WpsDhGeneratePublicKey(const UCHAR* privateValue, ULONG privateLength, UCHAR output[WPS_DH_VALUE_LEN],
                               ULONG* outputLength);
// The shared secret y^x mod p from our private value x and the peer's public value y (each
// big-endian, 1 to 192 bytes), as 192 big-endian bytes (*outputLength 192). FALSE, with the
// output zeroed and *outputLength 0, when a length is out of range or y is not between 2 and
// p - 2 (0, 1 and p - 1 fix the secret whatever x is; p and above are no group element).
BOOLEAN WpsDhComputeSharedSecret(const UCHAR* privateValue, ULONG privateLength, const UCHAR* peerPublicValue,
                                 ULONG peerPublicLength, UCHAR output[WPS_DH_VALUE_LEN], ULONG* outputLength);
