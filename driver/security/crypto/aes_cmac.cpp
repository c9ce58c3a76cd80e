/*
 * Computes a 16-byte tag as a CBC-MAC whose last block is masked with a subkey before its
 * encryption. AesCmac expands the key, derives both subkeys from the encrypted zero block, masks
 * the last block, chains the blocks before it and encrypts the final XOR. A whole last block takes
 * K1 and a padded one K2, which keeps a message apart from another that equals its padded form.
 */
#include "driver/security/crypto/aes_cmac.h"

#include <cstring>

namespace {

void Xor(UCHAR* target, const UCHAR* other) {
    for (ULONG i = 0; i < AES_BLOCK_LEN; ++i) target[i] ^= other[i];
}

// One subkey step: shift left, and XOR Rb in when the top bit fell out.
void NextSubKey(const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    const bool carry = (input[0] & 0x80) != 0;
    AesCmacLeftShift(input, output);
    if (carry) output[AES_BLOCK_LEN - 1] ^= AES_CMAC_RB;
}

void SubKeys(const AesContext* aes, UCHAR k1[AES_BLOCK_LEN], UCHAR k2[AES_BLOCK_LEN]) {
    const UCHAR zero[AES_BLOCK_LEN] = {};
    UCHAR l[AES_BLOCK_LEN];
    AesEncryptBlock(aes, zero, l);
    NextSubKey(l, k1);
    NextSubKey(k1, k2);
    std::memset(l, 0, sizeof(l));
}

}  // namespace

void AesCmacLeftShift(const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    for (ULONG i = 0; i < AES_BLOCK_LEN; ++i) {
        const UCHAR carry = i + 1 < AES_BLOCK_LEN ? static_cast<UCHAR>(input[i + 1] >> 7) : 0;
        output[i] = static_cast<UCHAR>((input[i] << 1) | carry);
    }
}

void AesCmacPad(const UCHAR* lastBlock, UCHAR output[AES_BLOCK_LEN], ULONG length) {
    // The cut to 15 keeps the 0x80 marker inside the block.
    if (length >= AES_BLOCK_LEN) length = AES_BLOCK_LEN - 1;
    std::memset(output, 0, AES_BLOCK_LEN);
    if (length != 0) std::memcpy(output, lastBlock, length);
    output[length] = 0x80;
}

void AesCmacSubKeys(const UCHAR key[AES_CMAC_KEY_LEN], UCHAR k1[AES_BLOCK_LEN], UCHAR k2[AES_BLOCK_LEN]) {
    AesContext aes;
    AesKeyExpansion(&aes, key, 8 * AES_CMAC_KEY_LEN);
    SubKeys(&aes, k1, k2);
    std::memset(&aes, 0, sizeof(aes));
}

void AesCmac(const UCHAR key[AES_CMAC_KEY_LEN], const UCHAR* message, int length, UCHAR output[AES_CMAC_TAG_LEN]) {
    // The key is expanded once for the subkeys and every block.
    AesContext aes;
    AesKeyExpansion(&aes, key, 8 * AES_CMAC_KEY_LEN);
    UCHAR k1[AES_BLOCK_LEN], k2[AES_BLOCK_LEN];
    SubKeys(&aes, k1, k2);

    const ULONG total = length > 0 ? static_cast<ULONG>(length) : 0;
    // 40 bytes give 3 blocks with lastOffset 32 and lastLength 8; 32 bytes give 2 blocks with
    // lastOffset 16 and lastLength 16. An empty message still gets one block, all padding.
    const ULONG blocks = total == 0 ? 1 : (total + AES_BLOCK_LEN - 1) / AES_BLOCK_LEN;
    const ULONG lastOffset = (blocks - 1) * AES_BLOCK_LEN;
    const ULONG lastLength = total - lastOffset;
    UCHAR last[AES_BLOCK_LEN];
    if (lastLength == AES_BLOCK_LEN) {
        std::memcpy(last, message + lastOffset, AES_BLOCK_LEN);
        Xor(last, k1);
    } else {
        AesCmacPad(message + lastOffset, last, lastLength);
        Xor(last, k2);
    }
    UCHAR x[AES_BLOCK_LEN] = {};
    // The last block is left out because it goes in masked; for 16 bytes or fewer the count is 0.
    AesCbcMacBlocks(&aes, x, message, lastOffset / AES_BLOCK_LEN);
    Xor(x, last);
    AesEncryptBlock(&aes, x, output);
    std::memset(&aes, 0, sizeof(aes));
    std::memset(k1, 0, sizeof(k1));
    std::memset(k2, 0, sizeof(k2));
}
