// AES-128-CBC with PKCS#7 padding over OpenSSL's CBC mode (EVP, padding off: the context pads
// and checks padding itself). The library context lives only for the length of one call; the
// chaining value between calls is ours.
#include "driver/security/crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

// Bytes handed to the library in one EVP call (its lengths are ints).
constexpr ULONG CBC_CHUNK_LEN = 0x10000;

// Writing through a volatile pointer keeps the compiler from dropping the stores when the buffer
// is not read again.
void Wipe(void* data, ULONG length) {
    volatile UCHAR* bytes = static_cast<volatile UCHAR*>(data);
    for (ULONG i = 0; i < length; ++i) bytes[i] = 0;
}

// Builds a library context that resumes from ChainingValue, so nothing of the library's has to
// survive between calls. The caller frees the result; on null there is nothing left to free.
EVP_CIPHER_CTX* CbcOpen(const AesCbcContext* ctx) {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    if (cipher == nullptr) return nullptr;
    const int encrypt = ctx->Direction == AES_CBC_ENCRYPT ? 1 : 0;
    // With the library's padding on, decryption would hold back the last block, and the check of
    // written against piece in CbcRun would fail.
    if (EVP_CipherInit_ex(cipher, EVP_aes_128_cbc(), nullptr, ctx->Key, ctx->ChainingValue, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher, 0) != 1) {
        EVP_CIPHER_CTX_free(cipher);
        return nullptr;
    }
    return cipher;
}

// Runs `blocks` whole blocks through the open library context and carries the chaining value.
BOOLEAN CbcRun(EVP_CIPHER_CTX* cipher, AesCbcContext* ctx, const UCHAR* input, UCHAR* output, ULONG blocks) {
    // With no blocks, lastCiphertext would point before the buffer and the chaining value has to
    // stay as it is.
    if (blocks == 0) return TRUE;
    const ULONG length = blocks * AES_CBC_BLOCK_LEN;
    const UCHAR* lastCiphertext =
        (ctx->Direction == AES_CBC_ENCRYPT ? output : input) + length - AES_CBC_BLOCK_LEN;
    UCHAR chaining[AES_CBC_BLOCK_LEN];
    // The next chaining value is the last ciphertext block. When decrypting it is input, saved now
    // because output in the same buffer would overwrite it; when encrypting it exists only after
    // the loop.
    if (ctx->Direction == AES_CBC_DECRYPT) std::memcpy(chaining, lastCiphertext, AES_CBC_BLOCK_LEN);
    for (ULONG done = 0; done < length;) {
        // The chunk size is a multiple of 16, so each call returns as much as it takes. 70000
        // bytes go as 65536 and 4464.
        const ULONG piece = length - done < CBC_CHUNK_LEN ? length - done : CBC_CHUNK_LEN;
        int written = 0;
        if (EVP_CipherUpdate(cipher, output + done, &written, input + done, static_cast<int>(piece)) != 1 ||
            static_cast<ULONG>(written) != piece)
            return FALSE;
        done += piece;
    }
    if (ctx->Direction == AES_CBC_ENCRYPT) std::memcpy(chaining, lastCiphertext, AES_CBC_BLOCK_LEN);
    std::memcpy(ctx->ChainingValue, chaining, AES_CBC_BLOCK_LEN);
    Wipe(chaining, sizeof(chaining));
    return TRUE;
}

// Runs `blocks` blocks at `input` to `output` in one library context.
BOOLEAN CbcBlocks(AesCbcContext* ctx, const UCHAR* input, UCHAR* output, ULONG blocks) {
    EVP_CIPHER_CTX* cipher = CbcOpen(ctx);
    if (cipher == nullptr) return FALSE;
    const BOOLEAN ok = CbcRun(cipher, ctx, input, output, blocks);
    EVP_CIPHER_CTX_free(cipher);
    return ok;
}

int CbcInit(AesCbcContext* ctx, ULONG direction, ULONG keyBits, const UCHAR* key, const UCHAR* iv) {
    // Clearing first and setting Active last means that a failed set-up leaves a context the other
    // calls refuse.
    AesCbcClear(ctx);
    if (keyBits != AES_CBC_KEY_BITS || key == nullptr || iv == nullptr) return 1;
    ctx->KeyBits = keyBits;
    ctx->Direction = direction;
    std::memcpy(ctx->Key, key, AES_CBC_KEY_LEN);
    std::memcpy(ctx->ChainingValue, iv, AES_CBC_BLOCK_LEN);
    // The key set-up is the library's: try it once now, so a refusal shows here.
    EVP_CIPHER_CTX* cipher = CbcOpen(ctx);
    if (cipher == nullptr) {
        AesCbcClear(ctx);
        return 1;
    }
    EVP_CIPHER_CTX_free(cipher);
    ctx->Active = 1;
    return 0;
}

// A context serves one direction, from a successful init until it is cleared by the final call or
// a failure.
BOOLEAN IsActive(const AesCbcContext* ctx, ULONG direction) {
    return ctx->Active == 1 && ctx->Direction == direction;
}

}  // namespace

ULONG AesCbcKeyBits() { return AES_CBC_KEY_BITS; }

void AesCbcClear(AesCbcContext* ctx) { Wipe(ctx, sizeof(*ctx)); }

int AesCbcEncryptInit(AesCbcContext* ctx, ULONG keyBits, const UCHAR* key, const UCHAR iv[AES_CBC_BLOCK_LEN]) {
    return CbcInit(ctx, AES_CBC_ENCRYPT, keyBits, key, iv);
}

int AesCbcDecryptInit(AesCbcContext* ctx, ULONG keyBits, const UCHAR* key, const UCHAR iv[AES_CBC_BLOCK_LEN]) {
    return CbcInit(ctx, AES_CBC_DECRYPT, keyBits, key, iv);
}

BOOLEAN AesCbcEncryptUpdate(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength,
                            const UCHAR* input, ULONG inputLength) {
    *outputLength = 0;
    if (!IsActive(ctx, AES_CBC_ENCRYPT) || inputLength == 0) return FALSE;
    // Only whole blocks are written. With 5 bytes kept and 30 new ones, total is 35 and produced
    // 32: 11 bytes complete the first block, 16 make the second, and 3 are kept. The 64-bit sum
    // cannot wrap.
    const ULONGLONG total = static_cast<ULONGLONG>(ctx->PendingLength) + inputLength;
    const ULONGLONG produced = total - total % AES_CBC_BLOCK_LEN;
    // Refused before anything has changed, so the call can be repeated with a larger buffer.
    if (produced > outputCapacity) return FALSE;

    ULONG taken = 0;      // input bytes consumed
    ULONG written = 0;
    if (produced > 0) {
        EVP_CIPHER_CTX* cipher = CbcOpen(ctx);
        BOOLEAN ok = cipher != nullptr;
        if (ok && ctx->PendingLength > 0) {
            // Complete the kept bytes to a block first.
            taken = AES_CBC_BLOCK_LEN - ctx->PendingLength;
            // produced above zero means the input is long enough to fill this block.
            std::memcpy(ctx->PendingBlock + ctx->PendingLength, input, taken);
            ok = CbcRun(cipher, ctx, ctx->PendingBlock, output, 1);
            written = AES_CBC_BLOCK_LEN;
        }
        const ULONG blocks = (inputLength - taken) / AES_CBC_BLOCK_LEN;
        // The library context goes straight on from the completed block, so the chain is unbroken.
        if (ok) ok = CbcRun(cipher, ctx, input + taken, output + written, blocks);
        if (cipher != nullptr) EVP_CIPHER_CTX_free(cipher);
        if (!ok) {
            // Part of the chain may already have advanced, so the context cannot be resumed after
            // a failure.
            AesCbcClear(ctx);
            return FALSE;
        }
        taken += blocks * AES_CBC_BLOCK_LEN;
        written += blocks * AES_CBC_BLOCK_LEN;
        ctx->PendingLength = 0;
    }
    const ULONG rest = inputLength - taken;
    // Fewer than 16 bytes in total are ever kept here, so they fit in PendingBlock.
    std::memcpy(ctx->PendingBlock + ctx->PendingLength, input + taken, rest);
    ctx->PendingLength += rest;
    *outputLength = written;
    return TRUE;
}

BOOLEAN AesCbcEncryptFinal(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength) {
    *outputLength = 0;
    if (!IsActive(ctx, AES_CBC_ENCRYPT) || outputCapacity < AES_CBC_BLOCK_LEN) return FALSE;
    const UCHAR pad = static_cast<UCHAR>(AES_CBC_BLOCK_LEN - ctx->PendingLength);
    // The pad length is also the pad value: 13 kept bytes get three bytes of 3. With none kept, a
    // full block of sixteen 16s is added, so that the decrypting side always finds padding.
    std::memset(ctx->PendingBlock + ctx->PendingLength, pad, pad);
    const BOOLEAN ok = CbcBlocks(ctx, ctx->PendingBlock, output, 1);
    AesCbcClear(ctx);
    if (!ok) return FALSE;
    *outputLength = AES_CBC_BLOCK_LEN;
    return TRUE;
}

BOOLEAN AesCbcDecryptUpdate(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength,
                            const UCHAR* input, ULONG inputLength) {
    *outputLength = 0;
    if (!IsActive(ctx, AES_CBC_DECRYPT) || inputLength == 0 || inputLength % AES_CBC_BLOCK_LEN != 0) return FALSE;
    const ULONG blocks = inputLength / AES_CBC_BLOCK_LEN;
    // The newest decrypted block is held back because it may be the one with the padding. A first
    // call with 48 bytes writes 32; a further 16 bytes release the held block and replace it.
    const ULONGLONG produced = static_cast<ULONGLONG>(ctx->PendingLength) + inputLength - AES_CBC_BLOCK_LEN;
    if (produced > outputCapacity) return FALSE;

    // Must come before the last CbcRun below, which overwrites PendingBlock.
    if (ctx->PendingLength > 0) std::memcpy(output, ctx->PendingBlock, ctx->PendingLength);
    const ULONG held = ctx->PendingLength;
    EVP_CIPHER_CTX* cipher = CbcOpen(ctx);
    BOOLEAN ok = cipher != nullptr;
    if (ok) ok = CbcRun(cipher, ctx, input, output + held, blocks - 1);
    if (ok) ok = CbcRun(cipher, ctx, input + inputLength - AES_CBC_BLOCK_LEN, ctx->PendingBlock, 1);
    if (cipher != nullptr) EVP_CIPHER_CTX_free(cipher);
    if (!ok) {
        AesCbcClear(ctx);
        return FALSE;
    }
    ctx->PendingLength = AES_CBC_BLOCK_LEN;
    *outputLength = static_cast<ULONG>(produced);
    return TRUE;
}

BOOLEAN AesCbcDecryptFinal(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength) {
    *outputLength = 0;
    if (!IsActive(ctx, AES_CBC_DECRYPT)) return FALSE;
    // Nothing was decrypted, so there is no block to take padding from.
    if (ctx->PendingLength != AES_CBC_BLOCK_LEN) {
        AesCbcClear(ctx);
        return FALSE;
    }
    // Every byte of the block is looked at, whatever the padding value.
    const UCHAR pad = ctx->PendingBlock[AES_CBC_BLOCK_LEN - 1];
    UCHAR wrong = static_cast<UCHAR>(pad == 0 || pad > AES_CBC_BLOCK_LEN);
    for (ULONG i = 0; i < AES_CBC_BLOCK_LEN; ++i) {
        // For pad 3 this is 1 at positions 13, 14 and 15. Mismatches gather in wrong instead of
        // ending the loop.
        const UCHAR inPadding = static_cast<UCHAR>(i + pad >= AES_CBC_BLOCK_LEN);
        wrong |= static_cast<UCHAR>(inPadding & (ctx->PendingBlock[i] != pad));
    }
    if (wrong != 0) {
        AesCbcClear(ctx);
        return FALSE;
    }
    const ULONG dataLength = AES_CBC_BLOCK_LEN - pad;
    // The context is kept here, so the call can be repeated with enough room. A pad of 16 leaves
    // no data and succeeds with length 0.
    if (dataLength > outputCapacity) return FALSE;
    if (dataLength > 0) std::memcpy(output, ctx->PendingBlock, dataLength);
    // Wipes PendingBlock as well, so it has to follow the copy.
    AesCbcClear(ctx);
    *outputLength = dataLength;
    return TRUE;
}
