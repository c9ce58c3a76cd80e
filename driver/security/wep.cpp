/*
 * Protects and opens WEP frame bodies in software. A sender calls init once per frame, encrypts
 * the payload in order, piece by piece, and writes the ICV last, because ARC4 keystream position
 * and running CRC both live in the engine. The receive path does the whole frame in one call: it
 * picks a key, decrypts over the IV field and compares the CRC.
 */
#include "driver/security/wep.h"

#include <cstring>

#include "driver/core/random_byte.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr UCHAR WEP_KEY_ID_SHIFT = 6;

bool CkipKeyPermutationInForce(const QXMPAdapter* pAd) {
    return (pAd->Ext.CkipFlags & CKIP_FLAG_KEY_PERMUTATION) != 0 && pAd->Ext.CkipActive != 0;
}

// Decrypts `length` bytes from buffer + WEP_IV_FIELD_LEN into buffer and checks the ICV in the
// last four of them.
BOOLEAN DecryptAndCheckIcv(UCHAR* buffer, const UCHAR* arc4Key, ULONG arc4KeyLength, ULONG length) {
    Arc4Context arc4;
    ARC4Init(&arc4, arc4Key, arc4KeyLength);
    // Output lands four bytes below its input, so the cipher has to run upward; running downward
    // would overwrite ciphertext not yet read.
    ARC4Crypt(&arc4, buffer, buffer + WEP_IV_FIELD_LEN, length);
    // Both callers have checked that length is at least 4, so this cannot wrap. A WEP body of 20
    // bytes arrives here as 16: 12 of payload, then the ICV at buffer + 12.
    const ULONG payloadLength = length - WEP_ICV_LEN;
    const ULONG crc = ~QXMPCalcCrc32(CRC32_INITIAL, buffer, payloadLength);
    if (GetLe32(buffer + payloadLength) != crc) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "WEP ICV mismatch (%u bytes)", length);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void QXMPInitWepEngine(QXMPAdapter* pAd, WepEngine* engine, const UCHAR* key, UCHAR keyIndex, UCHAR keyLength,
                       UCHAR ivField[WEP_IV_FIELD_LEN]) {
    engine->Crc = CRC32_INITIAL;
    if (CkipKeyPermutationInForce(pAd)) {
        ARC4Init(&engine->Arc4, key, CKIP_PACKET_KEY_LEN);
        std::memcpy(ivField, key, WEP_IV_LEN);
    } else {
        if (keyLength > WEP_MAX_KEY_LEN) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "WEP key of %u bytes cut to %u", keyLength, WEP_MAX_KEY_LEN);
            // The cut length also sets the ARC4 key length below, 3 + 13 = 16 at most.
            keyLength = static_cast<UCHAR>(WEP_MAX_KEY_LEN);
        }
        UCHAR seed[WEP_SEED_LEN];
        for (ULONG i = 0; i < WEP_IV_LEN; ++i) seed[i] = RandomByte(pAd);
        std::memcpy(seed + WEP_IV_LEN, key, keyLength);
        ARC4Init(&engine->Arc4, seed, WEP_IV_LEN + keyLength);
        std::memcpy(ivField, seed, WEP_IV_LEN);
        std::memset(seed, 0, sizeof(seed));
    }
    // Index 2 gives 0x80. Only the low two bits of keyIndex survive the cast.
    ivField[WEP_IV_LEN] = static_cast<UCHAR>(keyIndex << WEP_KEY_ID_SHIFT);
}

void QXMPWepEncryptData(WepEngine* engine, const UCHAR* source, UCHAR* destination, ULONG length) {
    // The CRC covers plaintext, so it must run before an in-place encryption overwrites source.
    engine->Crc = QXMPCalcCrc32(engine->Crc, source, length);
    ARC4Crypt(&engine->Arc4, destination, source, length);
}

void QXMPSetWepIcv(WepEngine* engine, UCHAR* destination) {
    UCHAR icv[WEP_ICV_LEN];
    PutLe32(icv, ~engine->Crc);
    ARC4Crypt(&engine->Arc4, destination, icv, WEP_ICV_LEN);
}

BOOLEAN QXMPSoftDecryptWEP(QXMPAdapter* pAd, UCHAR* buffer, const UCHAR* perPacketKey, ULONG length) {
    if (perPacketKey != nullptr) {
        if (length < WEP_ICV_LEN) return FALSE;
        return DecryptAndCheckIcv(buffer, perPacketKey, CKIP_PACKET_KEY_LEN, length);
    }
    // This check also guards the read of the key-id octet on the next line.
    if (length < WEP_IV_FIELD_LEN + WEP_ICV_LEN) return FALSE;
    const CipherKey& slot = pAd->Security.Cfg.SharedKey[buffer[WEP_IV_LEN] >> WEP_KEY_ID_SHIFT];
    if (slot.KeyLen == 0 || slot.KeyLen > WEP_MAX_KEY_LEN) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "WEP key %u unusable (%u bytes)", buffer[WEP_IV_LEN] >> WEP_KEY_ID_SHIFT,
                 slot.KeyLen);
        return FALSE;
    }
    UCHAR seed[WEP_SEED_LEN];
    // The IV is copied out first because decryption writes over it.
    std::memcpy(seed, buffer, WEP_IV_LEN);
    std::memcpy(seed + WEP_IV_LEN, slot.Key, slot.KeyLen);
    const BOOLEAN ok = DecryptAndCheckIcv(buffer, seed, WEP_IV_LEN + slot.KeyLen, length - WEP_IV_FIELD_LEN);
    std::memset(seed, 0, sizeof(seed));
    return ok;
}
