// The WPS encrypted settings: AES-128-CBC with PKCS#7 padding under the key-wrap key, the
// input fed to the cipher in pieces of whole blocks.
#include "driver/security/wps_crypto.h"

#include <cstring>

namespace {

// Shared failure exit once a context exists. written is the number of output bytes earlier calls
// produced; they are erased so that no partial result survives, and with 0 the buffer is not
// touched.
BOOLEAN Fail(AesCbcContext* ctx, UCHAR* output, ULONG written, ULONG* outputLength) {
    AesCbcClear(ctx);
    if (written > 0) std::memset(output, 0, written);
    *outputLength = 0;
    return FALSE;
}

}  // namespace

BOOLEAN WpsEncryptSettings(const UCHAR* plaintext, ULONG length, const UCHAR key[WPS_KEY_WRAP_KEY_LEN],
                           const UCHAR iv[WPS_SETTINGS_IV_LEN], UCHAR* output, ULONG outputCapacity,
                           ULONG* outputLength) {
    *outputLength = 0;
    AesCbcContext ctx;
    if (AesCbcEncryptInit(&ctx, AES_CBC_KEY_BITS, key, iv) != 0) return Fail(&ctx, output, 0, outputLength);
    // Padding always adds 1 to 16 bytes: 20 bytes need 32, 16 also need 32, and 0 need 16. The sum
    // is done in 64 bits because a length of 0xFFFFFFF0 needs 2^32 bytes, which would wrap to 0 in
    // a ULONG and pass the check below.
    const ULONGLONG needed = (static_cast<ULONGLONG>(length) / AES_CBC_BLOCK_LEN + 1) * AES_CBC_BLOCK_LEN;
    if (needed > outputCapacity) return Fail(&ctx, output, 0, outputLength);

    ULONG written = 0;
    // 2000 bytes go in as 1008 and 992. Only the last piece can end in a partial block; an empty
    // plaintext skips the loop and leaves just the padding block to the final call.
    for (ULONG done = 0; done < length;) {
        const ULONG piece = length - done < WPS_SETTINGS_PIECE_LEN ? length - done : WPS_SETTINGS_PIECE_LEN;
        ULONG produced = 0;
        if (!AesCbcEncryptUpdate(&ctx, output + written, outputCapacity - written, &produced, plaintext + done, piece))
            return Fail(&ctx, output, written, outputLength);
        // Output advances by what the cipher produced, input by what it was given; the two differ
        // when the last piece ends in a partial block.
        written += produced;
        done += piece;
    }
    ULONG produced = 0;
    if (!AesCbcEncryptFinal(&ctx, output + written, outputCapacity - written, &produced))
        return Fail(&ctx, output, written, outputLength);
    *outputLength = written + produced;
    return TRUE;
}

BOOLEAN WpsDecryptSettings(const UCHAR* ciphertext, ULONG length, const UCHAR key[WPS_KEY_WRAP_KEY_LEN],
                           const UCHAR iv[WPS_SETTINGS_IV_LEN], UCHAR* output, ULONG outputCapacity,
                           ULONG* outputLength) {
    *outputLength = 0;
    // No context exists yet and nothing was written, so a plain return is enough here.
    if (length == 0 || length % AES_CBC_BLOCK_LEN != 0) return FALSE;
    AesCbcContext ctx;
    if (AesCbcDecryptInit(&ctx, AES_CBC_KEY_BITS, key, iv) != 0) return Fail(&ctx, output, 0, outputLength);

    // Each piece's blocks come out as they are decrypted, except the input's last block, held
    // back by the context for the padding check.
    ULONG written = 0;
    // Output trails input by the block held back: 32 bytes of ciphertext give 16 here, and if the
    // padding is 12 bytes the final call adds 4, for 20 in all.
    for (ULONG done = 0; done < length;) {
        const ULONG piece = length - done < WPS_SETTINGS_PIECE_LEN ? length - done : WPS_SETTINGS_PIECE_LEN;
        ULONG produced = 0;
        if (!AesCbcDecryptUpdate(&ctx, output + written, outputCapacity - written, &produced, ciphertext + done, piece))
            return Fail(&ctx, output, written, outputLength);
        written += produced;
        done += piece;
    }
    ULONG produced = 0;
    // Bad padding shows only now, when earlier blocks are already in the caller's buffer; passing
    // written lets Fail erase them.
    if (!AesCbcDecryptFinal(&ctx, output + written, outputCapacity - written, &produced))
        return Fail(&ctx, output, written, outputLength);
    *outputLength = written + produced;
    return TRUE;
}
