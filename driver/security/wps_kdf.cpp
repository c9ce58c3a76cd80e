// The key derivation function of Wi-Fi Simple Configuration, on HMAC-SHA256.
#include "driver/security/wps_crypto.h"

#include <climits>
#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/hmac_sha256.h"

// "Wi-Fi Easy and Secure Key Derivation", without a terminating zero.
const UCHAR WPS_KDF_PERSONALIZATION[WPS_KDF_PERSONALIZATION_LEN] = {
    'W', 'i', '-', 'F', 'i', ' ', 'E', 'a', 's', 'y', ' ', 'a', 'n', 'd', ' ', 'S', 'e', 'c',
    'u', 'r', 'e', ' ', 'K', 'e', 'y', ' ', 'D', 'e', 'r', 'i', 'v', 'a', 't', 'i', 'o', 'n'};

int WpsKdf(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, UCHAR* output,
           ULONG outputCapacity, ULONG bits) {
    // Whole bytes wanted; the protocol's 640 bits give 80.
    const ULONG length = bits / 8;
    // All refusals come before the first write to the output. The label limit exists because its
    // length is passed on as an int below.
    if (bits == 0 || bits % 8 != 0 || length > outputCapacity || labelLength > static_cast<ULONG>(INT_MAX)) return 1;

    UCHAR bitsField[4];
    // The total bit count goes into every block, so asking for a different length changes all of
    // the output, not just where it ends.
    PutBe32(bitsField, bits);
    UCHAR block[SHA256_DIGEST_LEN];
    ULONG written = 0;
    // For 80 bytes the loop runs three times, with written going 32, 64, 80; the third block gives
    // only its first 16 bytes.
    for (ULONG i = 1; written < length; ++i) {
        UCHAR counter[4];
        PutBe32(counter, i);
        // Each block is an independent HMAC, so the context is set up and keyed anew every time.
        HmacSha256Context hmac;
        HmacSha256Init(&hmac);
        HmacSha256Key(key, keyLength, &hmac);
        HmacSha256Data(counter, sizeof(counter), &hmac);
        HmacSha256Data(label, static_cast<int>(labelLength), &hmac);
        HmacSha256Data(bitsField, sizeof(bitsField), &hmac);
        HmacSha256End(block, SHA256_DIGEST_LEN, &hmac);
        const ULONG take = length - written < SHA256_DIGEST_LEN ? length - written : SHA256_DIGEST_LEN;
        std::memcpy(output + written, block, take);
        written += take;
        std::memset(&hmac, 0, sizeof(hmac));
    }
    // The last block can hold derived bytes that were never handed out, 16 of them in the 80-byte
    // case.
    std::memset(block, 0, sizeof(block));
    return 0;
}
