// ARC4, the CRC-32 of the WEP integrity check value, and software WEP (40- and 104-bit keys).
//
// Every operation works on state its caller owns (an Arc4Context, a WepEngine on the caller's
// stack): no cipher state is shared between calls, threads or adapters, so the transmit runners,
// the management-ring drainer and the MLME thread may protect frames at the same time.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct Arc4Context {
    ULONG X;
    ULONG Y;
    UCHAR S[256];
};

void ARC4Init(Arc4Context* ctx, const UCHAR* key, ULONG keyLength);
UCHAR ARC4Byte(Arc4Context* ctx);
// destination = source XOR key stream; destination may equal source or lie before it.
void ARC4Crypt(Arc4Context* ctx, UCHAR* destination, const UCHAR* source, ULONG length);
// Discards 256 key-stream bytes first.
void ARC4CryptDrop256(Arc4Context* ctx, UCHAR* destination, const UCHAR* source, ULONG length);

// CRC-32 (IEEE 802.3, reflected): value = (value >> 8) ^ table[(value ^ byte) & 0xFF]. The caller
// starts from 0xFFFFFFFF and complements the result.
ULONG QXMPCalcCrc32(ULONG value, const UCHAR* data, ULONG length);

constexpr ULONG WEP_IV_FIELD_LEN = 4;     // 3 IV bytes, then the key-id octet
constexpr ULONG WEP_ICV_LEN = 4;
constexpr ULONG WEP_SEED_LEN = 16;        // IV + key (5 or 13 bytes; CKIP: the 16-byte key)

// One frame's WEP protection: the keyed ARC4 state and the running CRC.
struct WepEngine {
    Arc4Context Arc4;
    ULONG Crc;
};

// Prepares `engine` for one frame: CRC reset; the WEP form takes three fresh random IV bytes and
// keys ARC4 with IV + key (keyLength 5 or 13); the CKIP form (CKIP key permutation in force) keys
// ARC4 with the 16-byte per-packet key given and takes its first three bytes as the IV. Writes the
// IV field (IV bytes, key index << 6).
void QXMPInitWepEngine(QXMPAdapter* pAd, WepEngine* engine, const UCHAR* key, UCHAR keyIndex, UCHAR keyLength,
                       UCHAR ivField[WEP_IV_FIELD_LEN]);
// Folds the plaintext into the CRC, then encrypts it into destination (pieces in any number).
void QXMPWepEncryptData(WepEngine* engine, const UCHAR* source, UCHAR* destination, ULONG length);
// Writes the complemented CRC, encrypted, as the 4-byte ICV.
void QXMPSetWepIcv(WepEngine* engine, UCHAR* destination);
// Decrypts a received WEP frame body in place. `buffer` is at the IV field. WEP form
// (perPacketKey null): `length` counts IV field, payload and ICV, the key comes from
// SharedKey[key id]. CKIP form: the 16-byte per-packet key given, `length` counts payload and
// ICV. TRUE when the ICV matches; the plaintext then starts at buffer.
BOOLEAN QXMPSoftDecryptWEP(QXMPAdapter* pAd, UCHAR* buffer, const UCHAR* perPacketKey, ULONG length);
