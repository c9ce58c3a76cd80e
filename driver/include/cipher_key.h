// A key record: key bytes, MIC keys, sequence counters, peer address, cipher and key kind.
// The shared-key records, peers' pairwise keys and the peer-key command carry it whole.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG CIPHER_KEY_LEN = 16;

// Cipher codes of key records and peer entries.
constexpr UCHAR CIPHER_NONE = 0;
constexpr UCHAR CIPHER_WEP64 = 1;
constexpr UCHAR CIPHER_WEP128 = 2;
constexpr UCHAR CIPHER_TKIP = 3;
constexpr UCHAR CIPHER_AES = 4;
constexpr UCHAR CIPHER_CKIP64 = 5;
constexpr UCHAR CIPHER_CKIP104 = 6;
constexpr UCHAR CIPHER_CKIP128 = 7;
constexpr UCHAR CIPHER_SMS4 = 8;
constexpr UCHAR CIPHER_TKIP_NO_MIC = 9;    // TKIP whose Michael MIC the driver adds

// KeyKind values.
constexpr UCHAR KEY_KIND_PAIRWISE = 1;
constexpr UCHAR KEY_KIND_GROUP = 2;

#pragma pack(push, 1)
struct CipherKey {
    UCHAR Key[CIPHER_KEY_LEN];
    UCHAR RxMic[8];
    UCHAR TxMic[8];
    UCHAR TxTsc[6];
    UCHAR RxTsc[6];
    UCHAR PeerAddr[6];
    UCHAR CipherAlg;           // CIPHER_*
    UCHAR KeyLen;              // bytes of Key in use, at most CIPHER_KEY_LEN
    UCHAR KeyKind;
    UCHAR Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(CipherKey) == 56);

// A TKIP key, whichever side adds its Michael MIC.
inline bool IsTkipKey(const CipherKey& key) {
    return key.CipherAlg == CIPHER_TKIP || key.CipherAlg == CIPHER_TKIP_NO_MIC;
}
