#include "driver/security/crypto/aes_ni.h"

#include "platform/kernel/cpu_features.h"

#if QX_X86_INSTRUCTIONS

namespace {

// Round key r of the context's key bytes.
QX_TARGET_AES __m128i RoundKey(const UCHAR* keys, ULONG r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

QX_TARGET_AES __m128i Load(const UCHAR* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QX_TARGET_AES void Store(UCHAR* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

QX_TARGET_AES __m128i Encrypt(const UCHAR* keys, ULONG rounds, __m128i block) {
    block = _mm_xor_si128(block, RoundKey(keys, 0));
    for (ULONG r = 1; r < rounds; ++r) block = _mm_aesenc_si128(block, RoundKey(keys, r));
    return _mm_aesenclast_si128(block, RoundKey(keys, rounds));
}

// Two independent blocks at once: their rounds overlap in the pipeline.
QX_TARGET_AES void EncryptTwo(const UCHAR* keys, ULONG rounds, __m128i* a, __m128i* b) {
    __m128i x = _mm_xor_si128(*a, RoundKey(keys, 0)), y = _mm_xor_si128(*b, RoundKey(keys, 0));
    for (ULONG r = 1; r < rounds; ++r) {
        const __m128i key = RoundKey(keys, r);
        x = _mm_aesenc_si128(x, key);
        y = _mm_aesenc_si128(y, key);
    }
    *a = _mm_aesenclast_si128(x, RoundKey(keys, rounds));
    *b = _mm_aesenclast_si128(y, RoundKey(keys, rounds));
}

// The counter block with its last two bytes set to `value`, big-endian.
QX_TARGET_AES __m128i WithCounter(__m128i block, USHORT value) {
    return _mm_insert_epi16(block, static_cast<USHORT>(value >> 8 | value << 8), 7);
}

// Single blocks take each round key straight from the context, the rounds written out for
// each key size so that consecutive calls overlap in the pipeline.
template <ULONG kRounds>
QX_TARGET_AES __m128i EncryptRounds(const UCHAR* keys, __m128i block) {
    return Encrypt(keys, kRounds, block);
}

template <ULONG kRounds>
QX_TARGET_AES __m128i DecryptRounds(const UCHAR* keys, __m128i block) {
    block = _mm_xor_si128(block, RoundKey(keys, 0));
    for (ULONG r = 1; r < kRounds; ++r) block = _mm_aesdec_si128(block, RoundKey(keys, r));
    return _mm_aesdeclast_si128(block, RoundKey(keys, kRounds));
}

}  // namespace

QX_TARGET_AES void AesNiEncryptBlock(const UCHAR* roundKeys, ULONG rounds, const UCHAR input[16], UCHAR output[16]) {
    const __m128i block = Load(input);
    Store(output, rounds == 10   ? EncryptRounds<10>(roundKeys, block)
                  : rounds == 12 ? EncryptRounds<12>(roundKeys, block)
                                 : EncryptRounds<14>(roundKeys, block));
}

QX_TARGET_AES void AesNiDecryptBlock(const UCHAR* roundKeys, ULONG rounds, const UCHAR input[16], UCHAR output[16]) {
    const __m128i block = Load(input);
    Store(output, rounds == 10   ? DecryptRounds<10>(roundKeys, block)
                  : rounds == 12 ? DecryptRounds<12>(roundKeys, block)
                                 : DecryptRounds<14>(roundKeys, block));
}

QX_TARGET_AES void AesNiCbcMac(const UCHAR* keys, ULONG rounds, UCHAR mac[16], const UCHAR* data, ULONG blocks) {
    __m128i x = Load(mac);
    for (ULONG b = 0; b < blocks; ++b) x = Encrypt(keys, rounds, _mm_xor_si128(x, Load(data + 16 * b)));
    Store(mac, x);
}

// Encryption runs each block's key stream beside its MAC step (both need only the plaintext);
// decryption needs the key stream before the plaintext, so each MAC step runs beside the next
// block's key stream.
QX_TARGET_AES void AesNiCcm(const UCHAR* keys, ULONG rounds, UCHAR counter[16], UCHAR mac[16], UCHAR* data,
                            ULONG blocks, bool encrypt) {
    if (blocks == 0) return;
    const __m128i base = Load(counter);
    USHORT value = static_cast<USHORT>(counter[14] << 8 | counter[15]);
    __m128i x = Load(mac);
    if (encrypt) {
        for (ULONG b = 0; b < blocks; ++b) {
            const __m128i plain = Load(data + 16 * b);
            __m128i stream = WithCounter(base, ++value);
            x = _mm_xor_si128(x, plain);
            EncryptTwo(keys, rounds, &stream, &x);
            Store(data + 16 * b, _mm_xor_si128(plain, stream));
        }
    } else {
        __m128i stream = Encrypt(keys, rounds, WithCounter(base, ++value));
        for (ULONG b = 0; b < blocks; ++b) {
            const __m128i plain = _mm_xor_si128(Load(data + 16 * b), stream);
            Store(data + 16 * b, plain);
            x = _mm_xor_si128(x, plain);
            if (b + 1 < blocks) {
                stream = WithCounter(base, ++value);
                EncryptTwo(keys, rounds, &stream, &x);
            } else {
                x = Encrypt(keys, rounds, x);
            }
        }
    }
    Store(mac, x);
    Store(counter, WithCounter(base, value));
}

#else  // no AES instructions on this architecture: CpuHas(CPU_AES) is false and these are never called

void AesNiEncryptBlock(const UCHAR*, ULONG, const UCHAR*, UCHAR*) {}
void AesNiDecryptBlock(const UCHAR*, ULONG, const UCHAR*, UCHAR*) {}
void AesNiCbcMac(const UCHAR*, ULONG, UCHAR*, const UCHAR*, ULONG) {}
void AesNiCcm(const UCHAR*, ULONG, UCHAR*, UCHAR*, UCHAR*, ULONG, bool) {}

#endif
