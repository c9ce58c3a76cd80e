// HMAC (RFC 2104) over a 64-byte-block hash: the pad bytes, and an HMAC that takes its message
// in pieces. The streaming HMAC-SHA256 of hmac_sha256.h, whose key may also come in pieces, uses
// the pads only.
#pragma once

#include <cstring>

#include "platform/kernel/nt_types.h"

constexpr UCHAR HMAC_INNER_PAD = 0x36;
constexpr UCHAR HMAC_OUTER_PAD = 0x5C;
constexpr ULONG HMAC_BLOCK_LEN = 64;   // the block of MD5, SHA-1 and SHA-256

// Hash: a type with Context, DIGEST_LEN and static Init(Context*), Update(Context*, data,
// ULONG length), Final(Context*, output). A key longer than the block is replaced by its digest.
template <typename Hash>
struct Hmac {
    typename Hash::Context Inner;
    UCHAR OuterPad[HMAC_BLOCK_LEN];

    Hmac(const UCHAR* key, ULONG keyLength) {
        UCHAR keyBlock[HMAC_BLOCK_LEN] = {};
        if (keyLength > HMAC_BLOCK_LEN) {
            typename Hash::Context digest;
            Hash::Init(&digest);
            Hash::Update(&digest, key, keyLength);
            Hash::Final(&digest, keyBlock);
        } else if (keyLength != 0) {
            std::memcpy(keyBlock, key, keyLength);
        }
        UCHAR innerPad[HMAC_BLOCK_LEN];
        for (ULONG i = 0; i < HMAC_BLOCK_LEN; ++i) {
            innerPad[i] = static_cast<UCHAR>(keyBlock[i] ^ HMAC_INNER_PAD);
            OuterPad[i] = static_cast<UCHAR>(keyBlock[i] ^ HMAC_OUTER_PAD);
        }
        Hash::Init(&Inner);
        Hash::Update(&Inner, innerPad, HMAC_BLOCK_LEN);
        std::memset(keyBlock, 0, sizeof(keyBlock));
        std::memset(innerPad, 0, sizeof(innerPad));
    }
    ~Hmac() { std::memset(OuterPad, 0, sizeof(OuterPad)); }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    void Update(const UCHAR* data, ULONG length) { Hash::Update(&Inner, data, length); }
    // Writes the DIGEST_LEN-byte tag.
    void Final(UCHAR* output) {
        UCHAR inner[Hash::DIGEST_LEN];
        Hash::Final(&Inner, inner);
        typename Hash::Context outer;
        Hash::Init(&outer);
        Hash::Update(&outer, OuterPad, HMAC_BLOCK_LEN);
        Hash::Update(&outer, inner, Hash::DIGEST_LEN);
        Hash::Final(&outer, output);
    }
};
