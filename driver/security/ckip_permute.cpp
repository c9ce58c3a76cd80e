// CKIP key expansion and per-packet key permutation.
#include "driver/security/ckip.h"

#include "driver/include/byte_order.h"
#include "driver/include/cipher_key.h"
#include "driver/security/tkip_mix.h"

namespace {

constexpr ULONG KEY_WORDS = CKIP_KEY_LEN / 2;

constexpr USHORT RotL1(USHORT value) { return static_cast<USHORT>((value << 1) | (value >> 15)); }

}  // namespace

// Repeats a short key until the output is full: a 5-byte key gives its bytes three times, then
// byte 0 again. Length 0 would make the modulo divide by zero. A refused key leaves out untouched.
BOOLEAN CkipExpandKey(const CipherKey& key, UCHAR out[CKIP_KEY_LEN]) {
    if (key.KeyLen == 0 || key.KeyLen > CKIP_KEY_LEN) return FALSE;
    for (ULONG i = 0; i < CKIP_KEY_LEN; ++i) out[i] = key.Key[i % key.KeyLen];
    return TRUE;
}

void CkipKeyPermute(UCHAR packetKey[CKIP_KEY_LEN], const UCHAR ckipKey[CKIP_KEY_LEN], UCHAR v,
                    const UCHAR iv[CKIP_IV_BYTES]) {
    USHORT pk[KEY_WORDS];
    for (ULONG i = 0; i < KEY_WORDS; ++i) pk[i] = GetLe16(ckipKey + 2 * i);

    USHORT w[KEY_WORDS];
    USHORT l = WordOfBytes(iv[1], iv[0]);
    USHORT r = WordOfBytes(iv[2], v);
    for (ULONG i = 0; i < KEY_WORDS; ++i) {
        l ^= pk[i];
        const USHORT t = TkipSbox(l);
        l = static_cast<USHORT>(t ^ r);
        r = t;
        w[i] = l;
    }
    USHORT x = pk[0];
    // Sweeps back from the last word, so each word also takes in those after it. i is unsigned, so
    // the loop has to end at 1.
    for (ULONG i = KEY_WORDS - 1; i >= 1; --i) {
        x = static_cast<USHORT>(RotL1(x) + w[i]);
        w[i] = x;
    }

    // The IV bytes stand unmixed in front. The others keep their positions in w, so byte 3 is the
    // high byte of w[1].
    packetKey[0] = iv[0];
    packetKey[1] = iv[1];
    packetKey[2] = iv[2];
    for (ULONG j = CKIP_IV_BYTES; j < CKIP_KEY_LEN; ++j)
        packetKey[j] = (j & 1) ? HighByte(w[j / 2]) : LowByte(w[j / 2]);
}
