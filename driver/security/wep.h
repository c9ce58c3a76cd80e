// Software WEP (IEEE 802.11, 40- and 104-bit keys) and its CKIP form, on ARC4 and the CRC-32
// integrity check value.
//
// Every operation works on state its caller owns (a WepEngine on the caller's stack): no cipher
// state or key seed is shared between calls, threads or adapters, so the transmit runners, the
// management-ring drainer and the MLME thread may protect frames at the same time.
//
// Protected body: IV field (3 IV bytes, then the key-id octet = key index << 6), encrypted
// payload, encrypted ICV (the complemented CRC-32 of the payload, little-endian).
#pragma once

#include "driver/security/crypto/arc4.h"
#include "driver/security/crypto/crc32.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG WEP_IV_LEN = 3;
constexpr ULONG WEP_IV_FIELD_LEN = 4;     // 3 IV bytes, then the key-id octet
constexpr ULONG WEP_ICV_LEN = 4;
constexpr ULONG WEP_SEED_LEN = 16;        // IV + key (5 or 13 bytes; CKIP: the 16-byte key)
constexpr ULONG WEP_MAX_KEY_LEN = WEP_SEED_LEN - WEP_IV_LEN;  // 13: a 104-bit key
constexpr ULONG CKIP_PACKET_KEY_LEN = 16;

// One frame's WEP protection: the keyed ARC4 state and the running CRC.
struct WepEngine {
    Arc4Context Arc4;
    ULONG Crc;
};

// Prepares `engine` for one frame and writes the IV field (IV bytes, key index << 6).
// - CKIP form, while the adapter runs CKIP key permutation (Ext.CkipFlags has
//   CKIP_FLAG_KEY_PERMUTATION and Ext.CkipActive is set): `key` is the 16-byte per-packet key
//   (keyLength is ignored); ARC4 is keyed with it and its first three bytes are the IV.
// - WEP form otherwise: three IV bytes from the platform's cryptographic generator
//   (RandomByte), ARC4 keyed with IV + key. keyLength is 5 or 13; a longer key is cut to 13
//   bytes (traced), so the seed never overruns.
void QXMPInitWepEngine(QXMPAdapter* pAd, WepEngine* engine, const UCHAR* key, UCHAR keyIndex, UCHAR keyLength,
                       UCHAR ivField[WEP_IV_FIELD_LEN]);
// Folds the plaintext into the CRC, then encrypts it into destination (pieces in any number;
// destination may equal source).
void QXMPWepEncryptData(WepEngine* engine, const UCHAR* source, UCHAR* destination, ULONG length);
// Writes the complemented CRC, encrypted, as the 4-byte ICV (right after the last piece).
void QXMPSetWepIcv(WepEngine* engine, UCHAR* destination);
// Decrypts a received WEP frame body in place. `buffer` is at the IV field. TRUE when the ICV
// matches; the plaintext (without IV field and ICV) then starts at buffer.
// - WEP form (perPacketKey null): `length` counts IV field, payload and ICV and must be at least
//   8; the key is Security.Cfg.SharedKey[key-id octet >> 6], which must hold 1 to 13 bytes.
// - CKIP form: the 16-byte per-packet key given; `length` counts payload and ICV (at least 4)
//   and the ciphertext starts 4 bytes after buffer.
// A frame too short or an unusable key slot fails with the buffer untouched; an ICV mismatch
// fails with the decrypted bytes moved over the IV field.
BOOLEAN QXMPSoftDecryptWEP(QXMPAdapter* pAd, UCHAR* buffer, const UCHAR* perPacketKey, ULONG length);
