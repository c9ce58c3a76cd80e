/*
 * Builds the WPA key derivations on HMAC-SHA1 and HMAC-SHA256. Most functions run the shared Hmac
 * template over one of two hash adapters; the PTK derivation sorts its addresses and nonces and
 * hands them to the SHA-1 PRF. PBKDF2 takes a separate path that hashes the padded key once and
 * then works on raw SHA-1 blocks, since it repeats the HMAC so many times. State lives on the
 * caller's stack, and buffers that held pads, tags or chaining values are cleared before return.
 */
#include "driver/security/wpa_kdf.h"

#include <cstring>

#include "driver/core/qxmp_memory.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/security/crypto/hmac.h"
#include "platform/kernel/random.h"

namespace {

constexpr char PTK_LABEL[] = "Pairwise key expansion";   // used without its terminating zero
constexpr ULONG PTK_DATA_LEN = 2 * MAC_ADDR_LEN + 2 * WPA_NONCE_LEN;

// Feeds any ULONG length to Sha1Update, whose length is an int.
void Sha1UpdateAll(Sha1Context* ctx, const UCHAR* data, ULONG length) {
    // 2^30 fits a positive int; a length of 0xC0000000 goes through in three passes.
    constexpr ULONG CHUNK = 0x40000000;
    while (length > 0) {
        const ULONG take = length > CHUNK ? CHUNK : length;
        Sha1Update(ctx, data, static_cast<int>(take));
        data += take;
        length -= take;
    }
}

// The two hashes under the HMACs of this file.
struct Sha1Hash {
    using Context = Sha1Context;
    static constexpr ULONG DIGEST_LEN = SHA1_DIGEST_LEN;
    static void Init(Context* ctx) { Sha1Init(ctx); }
    // Sha1UpdateAll splits lengths an int cannot hold; Sha256Update is given the ULONG as it is.
    static void Update(Context* ctx, const UCHAR* data, ULONG length) { Sha1UpdateAll(ctx, data, length); }
    static void Final(Context* ctx, UCHAR* output) { Sha1Final(ctx, output); }
};
struct Sha256Hash {
    using Context = Sha256Context;
    static constexpr ULONG DIGEST_LEN = SHA256_DIGEST_LEN;
    static void Init(Context* ctx) { Sha256Init(ctx); }
    static void Update(Context* ctx, const UCHAR* data, ULONG length) { Sha256Update(ctx, data, length); }
    static void Final(Context* ctx, UCHAR* output) { Sha256Final(ctx, output); }
};

// HMAC-SHA1 under one key with the padded key blocks hashed once: the SHA-1 contexts after the
// inner and after the outer pad.
struct Sha1HmacPads {
    // Both contexts stand for the key, so whoever owns them must clear them after use.
    Sha1Context InnerContext;
    Sha1Context OuterContext;
};

void PreparePads(Sha1HmacPads* pads, const UCHAR* key, ULONG keyLength) {
    UCHAR keyBlock[HMAC_BLOCK_LEN] = {};
    // A key longer than a block is replaced by its 20-byte digest, the rest of keyBlock staying
    // zero; a shorter one is zero-filled. An empty key skips the copy, so its pointer is not read.
    if (keyLength > HMAC_BLOCK_LEN) {
        Sha1Context digest;
        Sha1Init(&digest);
        Sha1UpdateAll(&digest, key, keyLength);
        Sha1Final(&digest, keyBlock);
    } else if (keyLength != 0) {
        std::memcpy(keyBlock, key, keyLength);
    }
    UCHAR pad[HMAC_BLOCK_LEN];
    for (ULONG i = 0; i < HMAC_BLOCK_LEN; ++i) pad[i] = static_cast<UCHAR>(keyBlock[i] ^ HMAC_INNER_PAD);
    Sha1Init(&pads->InnerContext);
    Sha1Update(&pads->InnerContext, pad, HMAC_BLOCK_LEN);
    for (ULONG i = 0; i < HMAC_BLOCK_LEN; ++i) pad[i] = static_cast<UCHAR>(keyBlock[i] ^ HMAC_OUTER_PAD);
    Sha1Init(&pads->OuterContext);
    Sha1Update(&pads->OuterContext, pad, HMAC_BLOCK_LEN);
    std::memset(keyBlock, 0, sizeof(keyBlock));
    std::memset(pad, 0, sizeof(pad));
}

// A block whose first 20 bytes will hold a digest, padded as the last block of a message of
// one pad block and that digest (84 bytes).
constexpr ULONGLONG DIGEST_MESSAGE_BITS = 8 * (HMAC_BLOCK_LEN + SHA1_DIGEST_LEN);
void StartDigestBlock(UCHAR block[SHA1_BLOCK_LEN]) {
    std::memset(block, 0, SHA1_BLOCK_LEN);
    // SHA-1 padding is a 0x80 byte, zeros, then the message length in bits as the last eight
    // bytes. Here that is 8 * (64 + 20) = 672, counting the pad block already absorbed in the
    // starting state.
    block[SHA1_DIGEST_LEN] = 0x80;
    PutBe64(block + SHA1_BLOCK_LEN - 8, DIGEST_MESSAGE_BITS);
}

// One hash of the digest in `block` from the state `start`, written back over the digest.
void HashDigestBlock(const Sha1Context& start, UCHAR block[SHA1_BLOCK_LEN]) {
    ULONG h[5];
    // The pad filled exactly one block, so H alone carries the whole state and nothing buffered is
    // lost. Working on a copy leaves `start` fit for the next round.
    std::memcpy(h, start.H, sizeof(h));
    Sha1CompressBlocks(h, block, 1);
    for (int i = 0; i < 5; ++i) PutBe32(block + 4 * i, h[i]);
}

// HMAC of the digest in `block` (already padded by StartDigestBlock), written back over it.
void HmacOfDigestBlock(const Sha1HmacPads& pads, UCHAR block[SHA1_BLOCK_LEN]) {
    // The inner digest replaces the first 20 bytes and the padding stays, so the block is at once
    // the outer message. That makes two compressions per HMAC, where hashing the pads again would
    // take four.
    HashDigestBlock(pads.InnerContext, block);
    HashDigestBlock(pads.OuterContext, block);
}

// The smaller and the larger of two byte strings, as unsigned big-endian numbers.
void OrderPair(const UCHAR* first, const UCHAR* second, ULONG length, UCHAR* out) {
    const bool firstLarger = QXMPCompareMemory(first, second, length) == 1;
    std::memcpy(out, firstLarger ? second : first, length);
    std::memcpy(out + length, firstLarger ? first : second, length);
}

}  // namespace

// The data comes before the key here, while HmacSha256 below takes the key first; the pointer
// types are the same, so the compiler will not catch a swap.
void HmacSha1(const UCHAR* data, ULONG dataLength, const UCHAR* key, ULONG keyLength,
              UCHAR output[SHA1_DIGEST_LEN]) {
    Hmac<Sha1Hash> hmac(key, keyLength);
    hmac.Update(data, dataLength);
    hmac.Final(output);
}

void Prf(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, const UCHAR* data,
         ULONG dataLength, UCHAR* output, ULONG outputLength) {
    const UCHAR separator = 0;
    UCHAR tag[SHA1_DIGEST_LEN];
    // The one-byte counter starts at 0 and is hashed last; it stays distinct for 256 blocks, that
    // is 5120 output bytes.
    UCHAR counter = 0;
    for (ULONG done = 0; done < outputLength; done += SHA1_DIGEST_LEN, ++counter) {
        Hmac<Sha1Hash> hmac(key, keyLength);
        hmac.Update(label, labelLength);
        hmac.Update(&separator, 1);
        hmac.Update(data, dataLength);
        hmac.Update(&counter, 1);
        hmac.Final(tag);
        // The last block is cut to what is left: 48 bytes are filled as 20, 20 and 8.
        const ULONG take = outputLength - done < SHA1_DIGEST_LEN ? outputLength - done : SHA1_DIGEST_LEN;
        std::memcpy(output + done, tag, take);
    }
    std::memset(tag, 0, sizeof(tag));
}

void Pbkdf2Sha1(const UCHAR* password, ULONG passwordLength, const UCHAR* salt, ULONG saltLength, ULONG iterations,
                UCHAR* output, ULONG outputLength) {
    Sha1HmacPads pads;
    PreparePads(&pads, password, passwordLength);
    UCHAR block[SHA1_BLOCK_LEN];
    StartDigestBlock(block);
    UCHAR t[SHA1_DIGEST_LEN];
    // PBKDF2 numbers its blocks from 1, unlike the PRF above.
    ULONG blockIndex = 1;
    for (ULONG done = 0; done < outputLength; done += SHA1_DIGEST_LEN, ++blockIndex) {
        // U1 = HMAC(password, salt || INT(i)); U(j) = HMAC(password, U(j - 1)); T = U1 ^ U2 ^ ...
        UCHAR indexField[4];
        PutBe32(indexField, blockIndex);
        // A copy is used because every output block restarts from the same inner pad state.
        Sha1Context inner = pads.InnerContext;
        Sha1UpdateAll(&inner, salt, saltLength);
        Sha1UpdateAll(&inner, indexField, sizeof(indexField));
        Sha1Final(&inner, block);   // the digest over the first 20 bytes; the padding stays
        std::memset(&inner, 0, sizeof(inner));
        // The inner message depends on the salt length and needs the general SHA-1 calls; the
        // outer one is always pad plus digest, so the prepared block serves from here on.
        HashDigestBlock(pads.OuterContext, block);
        std::memcpy(t, block, sizeof(t));
        // U1 is already in t, so counting starts at 1: 4096 iterations run this loop 4095 times.
        for (ULONG round = 1; round < iterations; ++round) {
            HmacOfDigestBlock(pads, block);
            for (ULONG i = 0; i < SHA1_DIGEST_LEN; ++i) t[i] ^= block[i];
        }
        const ULONG take = outputLength - done < SHA1_DIGEST_LEN ? outputLength - done : SHA1_DIGEST_LEN;
        std::memcpy(output + done, t, take);
    }
    std::memset(&pads, 0, sizeof(pads));
    std::memset(block, 0, sizeof(block));
    std::memset(t, 0, sizeof(t));
}

void WpaDerivePtk(QXMPAdapter*, const UCHAR pmk[WPA_PMK_LEN], const UCHAR aNonce[WPA_NONCE_LEN],
                  const UCHAR authenticatorAddress[MAC_ADDR_LEN], const UCHAR sNonce[WPA_NONCE_LEN],
                  const UCHAR supplicantAddress[MAC_ADDR_LEN], UCHAR* output, ULONG outputLength) {
    UCHAR data[PTK_DATA_LEN];
    // Sorting each pair makes the data the same whichever end computes it, so both sides reach one
    // PTK. The layout is smaller address, larger address, smaller nonce, larger nonce.
    OrderPair(authenticatorAddress, supplicantAddress, MAC_ADDR_LEN, data);
    OrderPair(aNonce, sNonce, WPA_NONCE_LEN, data + 2 * MAC_ADDR_LEN);
    Prf(pmk, WPA_PMK_LEN, reinterpret_cast<const UCHAR*>(PTK_LABEL), sizeof(PTK_LABEL) - 1, data, PTK_DATA_LEN,
        output, outputLength);
}

BOOLEAN WpaGenRandom(QXMPAdapter*, UCHAR output[WPA_NONCE_LEN]) {
    if (qx::platform::RandomBytes(output, WPA_NONCE_LEN)) return TRUE;
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "random source failed: no nonce");
    // On failure the nonce is zeroed rather than left part-filled, so callers must test the result
    // before using it.
    std::memset(output, 0, WPA_NONCE_LEN);
    return FALSE;
}

void HmacSha256(const UCHAR* key, ULONG keyLength, const UCHAR* data, ULONG dataLength, UCHAR* output,
                ULONG outputLength) {
    Hmac<Sha256Hash> hmac(key, keyLength);
    hmac.Update(data, dataLength);
    UCHAR tag[SHA256_DIGEST_LEN];
    hmac.Final(tag);
    // At most 32 bytes are written; a larger outputLength leaves the rest of output untouched.
    std::memcpy(output, tag, outputLength < SHA256_DIGEST_LEN ? outputLength : SHA256_DIGEST_LEN);
    std::memset(tag, 0, sizeof(tag));
}

BOOLEAN KdfSha256(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, const UCHAR* context,
                  ULONG contextLength, UCHAR* output, ULONG outputLength) {
    // Too long a request is refused before anything is written. A length of 0 returns TRUE and
    // also writes nothing.
    if (outputLength > KDF_SHA256_MAX_OUTPUT_LEN) return FALSE;
    UCHAR lengthField[2];
    // The requested length is hashed in bits, so 48 bytes give 384, stored as 80 01. Asking for
    // another length therefore changes all of the output, not just where it ends.
    PutLe16(lengthField, static_cast<USHORT>(outputLength * 8));
    UCHAR tag[SHA256_DIGEST_LEN];
    // This counter is 16 bits, starts at 1 and is hashed first, whereas Prf hashes a single byte
    // from 0 at the end.
    USHORT counter = 1;
    for (ULONG done = 0; done < outputLength; done += SHA256_DIGEST_LEN, ++counter) {
        UCHAR counterField[2];
        PutLe16(counterField, counter);
        Hmac<Sha256Hash> hmac(key, keyLength);
        hmac.Update(counterField, sizeof(counterField));
        hmac.Update(label, labelLength);
        hmac.Update(context, contextLength);
        hmac.Update(lengthField, sizeof(lengthField));
        hmac.Final(tag);
        const ULONG take = outputLength - done < SHA256_DIGEST_LEN ? outputLength - done : SHA256_DIGEST_LEN;
        std::memcpy(output + done, tag, take);
    }
    std::memset(tag, 0, sizeof(tag));
    return TRUE;
}
