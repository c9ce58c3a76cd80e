// CKIP: the per-packet key permutation of WEP keys, the MMH message integrity check (CMIC) of
// MSDUs and the receive check of frames protected with them.
//
// Key permutation turns the (expanded) WEP key, the frame's distribution-system bits and its
// 3-byte IV into the 16-byte ARC4 key of the CKIP form of the WEP engine. The CMIC is an MMH
// hash modulo 2^32 + 15 whose coefficients come from AES-128 in counter form over the key;
// a CMIC frame body is the CKIP header (8), CMIC (4, big-endian), sequence (4, big-endian),
// EtherType (2) and the payload.
//
// Every computation keeps its state on the caller's stack.
#pragma once

#include "driver/security/crypto/aes.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct CipherKey;

constexpr ULONG CKIP_KEY_LEN = 16;
constexpr ULONG CKIP_IV_BYTES = 3;
constexpr ULONG CKIP_CMIC_LEN = 4;
// CMIC body: header, CMIC, sequence, EtherType before the payload.
constexpr ULONG CKIP_CMIC_BODY_FIXED = 8 + 4 + 4 + 2;

// The 16-byte CKIP key of a key record: its KeyLen bytes (1 to 16) repeated cyclically.
// FALSE for an empty or oversized record.
BOOLEAN CkipExpandKey(const CipherKey& key, UCHAR out[CKIP_KEY_LEN]);

// The per-packet key: bytes 0-2 the IV, bytes 3-15 from the permuted key words. `v` is the
// frame-control byte 1 AND 3 (the distribution-system bits).
void CkipKeyPermute(UCHAR packetKey[CKIP_KEY_LEN], const UCHAR ckipKey[CKIP_KEY_LEN], UCHAR v,
                    const UCHAR iv[CKIP_IV_BYTES]);

// AES-128 of one block with a 16-byte key (the driver's one AES core).
void CkipAes128Encrypt(const UCHAR key[CKIP_KEY_LEN], const UCHAR input[AES_BLOCK_LEN],
                       UCHAR output[AES_BLOCK_LEN]);

struct CkipMicContext {
    AesContext Aes;                       // the expanded 16-byte key
    UCHAR Coefficients[AES_BLOCK_LEN];    // the block of the current four words
    ULONGLONG Accumulator;                // sum of word x coefficient, modulo 2^64
    ULONG Position;                       // bytes absorbed, padding included
    UCHAR Part[4];                        // the word being filled, big-endian
};

void CkipMicInit(CkipMicContext* ctx, const UCHAR key[CKIP_KEY_LEN]);
void CkipMicUpdate(CkipMicContext* ctx, const UCHAR* data, ULONG length);
// Completes a partial word with zeros, reduces modulo 2^32 + 15, writes the CMIC big-endian.
void CkipMicFinal(CkipMicContext* ctx, UCHAR cmic[CKIP_CMIC_LEN]);
// The coefficient of the word just completed (word n = Position / 4 - 1).
ULONG CkipMicCoefficient(CkipMicContext* ctx);

// The station's CMIC of an outgoing packet (Ethernet header first): DA (ethHeader bytes 0-5),
// SA (ownAddress), the CKIP body length, the 8-byte header, the 4-byte sequence, the
// EtherType and the payload. FALSE (no CMIC) for a missing or empty key, a packet shorter
// than its Ethernet header or a buffer that cannot be mapped.
BOOLEAN QXMPCkipCalCMIC(QXMPAdapter* pAd, UCHAR mic[4], const UCHAR* ethHeader, const UCHAR* ownAddress,
                        PNDIS_PACKET packet, const CipherKey* key, const UCHAR ckipHeader[8], const UCHAR sequence[4]);
// The soft access point's CMIC: the same with DA and SA from the 802.11 header. Leaves `mic`
// untouched when it cannot compute it.
void QXMPCkipInsertCMIC(QXMPAdapter* pAd, UCHAR mic[4], const UCHAR* header80211, PNDIS_PACKET packet,
                        const CipherKey* key, const UCHAR ckipHeader[8], const UCHAR sequence[4]);
// Verifies the CMIC of a received CMIC body (`body` at the CKIP header, `length` bytes to the
// end of the payload) under key `keyIndex` of the shared keys; DA and SA from the header.
BOOLEAN CkipRxVerifyCMIC(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* body, ULONG length, UCHAR keyIndex);

// Decrypts a received frame protected with key permutation: the frame's own header length
// (two pad bytes after it when l2Pad; they lie outside mpduLength), the IV after it, the key
// of its key id. TRUE when the ICV matches; the plaintext then starts right after the header
// and pad.
BOOLEAN QXMPCkipRxCheck(QXMPAdapter* pAd, PUCHAR header, ULONG mpduLength, BOOLEAN l2Pad);
