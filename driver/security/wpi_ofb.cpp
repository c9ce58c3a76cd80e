// SMS4 in output-feedback mode: the keystream is the IV encrypted again and again; the last
// partial block uses the first bytes of its keystream block.
#include "driver/security/crypto/sms4.h"
#include "driver/security/wpi.h"

BOOLEAN WpiOfbCrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output) {
    if (length == 0) return TRUE;
    ULONG roundKeys[SMS4_ROUNDS];
    Sms4KeyExpansion(key, roundKeys);
    UCHAR stream[SMS4_BLOCK_LEN];
    Sms4EncryptBlock(iv, stream, roundKeys);
    ULONG done = 0;
    while (length - done >= SMS4_BLOCK_LEN) {
        for (ULONG i = 0; i < SMS4_BLOCK_LEN; ++i) output[done + i] = input[done + i] ^ stream[i];
        done += SMS4_BLOCK_LEN;
        Sms4EncryptBlock(stream, stream, roundKeys);
    }
    for (ULONG i = 0; done + i < length; ++i) output[done + i] = input[done + i] ^ stream[i];
    return TRUE;
}

BOOLEAN WpiOfbDecrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output) {
    return WpiOfbCrypt(iv, input, length, key, output);
}
