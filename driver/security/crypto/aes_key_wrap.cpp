/*
 * Wraps key data under a KEK and unwraps it, carrying an 8-byte integrity value A through every
 * step. Both routines copy the data into output and work on it there, in six passes that send A
 * and one 64-bit block through AES together. Unwrapping runs the wrapping steps in exact reverse
 * and keeps its output only if A ends at the default value.
 */
#include "driver/security/crypto/aes_key_wrap.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/aes.h"

namespace {

constexpr UCHAR DEFAULT_IV[AES_KEY_WRAP_BLOCK_LEN] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
constexpr ULONG MIN_WRAPPED_BLOCKS = 2;
constexpr ULONG WRAP_STEPS = 6;

}  // namespace

BOOLEAN AesKeyUnwrap(const UCHAR* kek, ULONG kekLength, const UCHAR* input, ULONG inputLength, UCHAR* output) {
    // The smallest input accepted is 24 bytes: A and two blocks. The check must precede the
    // subtraction below, which would wrap around for an input shorter than 8.
    if (inputLength % AES_KEY_WRAP_BLOCK_LEN != 0 ||
        inputLength < AES_KEY_WRAP_OVERHEAD + MIN_WRAPPED_BLOCKS * AES_KEY_WRAP_BLOCK_LEN)
        return FALSE;
    AesContext aes;
    if (AesKeyExpansion(&aes, kek, 8 * kekLength) != 0) return FALSE;
    const ULONG keyLength = inputLength - AES_KEY_WRAP_OVERHEAD;
    const ULONG n = keyLength / AES_KEY_WRAP_BLOCK_LEN;
    UCHAR a[AES_KEY_WRAP_BLOCK_LEN];
    std::memcpy(a, input, AES_KEY_WRAP_BLOCK_LEN);
    std::memcpy(output, input + AES_KEY_WRAP_OVERHEAD, keyLength);   // R1 .. Rn
    UCHAR block[AES_BLOCK_LEN];
    // The test comes before the decrement, so the body sees j from 5 down to 0. With n = 2 the
    // first t is 2 * 5 + 2 = 12 and the last is 1.
    for (ULONG j = WRAP_STEPS; j-- > 0;) {
        for (ULONG i = n; i >= 1; --i) {
            // A ^ t, t = n * j + i as a 64-bit big-endian number.
            const ULONGLONG t = static_cast<ULONGLONG>(n) * j + i;
            // Wrapping applies t after the encryption, so it has to come off before the
            // decryption.
            PutBe64(a, GetBe64(a) ^ t);
            UCHAR* r = output + (i - 1) * AES_KEY_WRAP_BLOCK_LEN;
            std::memcpy(block, a, AES_KEY_WRAP_BLOCK_LEN);
            std::memcpy(block + AES_KEY_WRAP_BLOCK_LEN, r, AES_KEY_WRAP_BLOCK_LEN);
            AesDecryptBlock(&aes, block, block);
            std::memcpy(a, block, AES_KEY_WRAP_BLOCK_LEN);
            std::memcpy(r, block + AES_KEY_WRAP_BLOCK_LEN, AES_KEY_WRAP_BLOCK_LEN);
        }
    }
    // Every byte is compared, whatever the first difference.
    UCHAR difference = 0;
    for (ULONG k = 0; k < AES_KEY_WRAP_BLOCK_LEN; ++k) difference |= static_cast<UCHAR>(a[k] ^ DEFAULT_IV[k]);
    std::memset(block, 0, sizeof(block));
    std::memset(&aes, 0, sizeof(aes));
    if (difference != 0) {
        // The blocks were written to output before the check could be made, so a failure has to
        // erase them.
        std::memset(output, 0, keyLength);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN AesKeyWrap(const UCHAR* kek, ULONG kekLength, const UCHAR* input, ULONG inputLength, UCHAR* output) {
    if (inputLength % AES_KEY_WRAP_BLOCK_LEN != 0 || inputLength < MIN_WRAPPED_BLOCKS * AES_KEY_WRAP_BLOCK_LEN)
        return FALSE;
    AesContext aes;
    if (AesKeyExpansion(&aes, kek, 8 * kekLength) != 0) return FALSE;
    const ULONG n = inputLength / AES_KEY_WRAP_BLOCK_LEN;
    UCHAR a[AES_KEY_WRAP_BLOCK_LEN];
    std::memcpy(a, DEFAULT_IV, AES_KEY_WRAP_BLOCK_LEN);
    UCHAR* r = output + AES_KEY_WRAP_OVERHEAD;
    std::memcpy(r, input, inputLength);   // R1 .. Rn
    UCHAR block[AES_BLOCK_LEN];
    for (ULONG j = 0; j < WRAP_STEPS; ++j) {
        for (ULONG i = 1; i <= n; ++i) {
            UCHAR* ri = r + (i - 1) * AES_KEY_WRAP_BLOCK_LEN;
            std::memcpy(block, a, AES_KEY_WRAP_BLOCK_LEN);
            std::memcpy(block + AES_KEY_WRAP_BLOCK_LEN, ri, AES_KEY_WRAP_BLOCK_LEN);
            AesEncryptBlock(&aes, block, block);
            // A = MSB(B) ^ t, t = n * j + i as a 64-bit big-endian number.
            const ULONGLONG t = static_cast<ULONGLONG>(n) * j + i;
            // The new A feeds the next step, which ties every block to all steps before it. With n
            // = 2, t runs from 1 to 12.
            PutBe64(a, GetBe64(block) ^ t);
            std::memcpy(ri, block + AES_KEY_WRAP_BLOCK_LEN, AES_KEY_WRAP_BLOCK_LEN);
        }
    }
    // A is final only after the last step, so the front of output is filled last.
    std::memcpy(output, a, AES_KEY_WRAP_BLOCK_LEN);
    std::memset(block, 0, sizeof(block));
    std::memset(&aes, 0, sizeof(aes));
    return TRUE;
}
