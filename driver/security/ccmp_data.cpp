// The CCMP data engine.
#include "driver/security/ccmp.h"

#include <cstring>

#include "driver/include/cipher_key.h"
#include "driver/security/aes.h"
#include "driver/security/ccmp_blocks.h"
#include "driver/security/tx_pn.h"

namespace {

constexpr ULONG CCM_MAX_PAYLOAD = 0xFFFF;   // the 2-byte length field

// The frame's CCM inputs: the header shape, the nonce and the two AAD blocks.
struct CcmpFrame {
    UCHAR Nonce[CCM_NONCE_LEN];
    UCHAR Aad1[AES_BLOCK_LEN];
    UCHAR Aad2[AES_BLOCK_LEN];
};

void DescribeFrame(CcmpFrame* f, const UCHAR* header, ULONGLONG pn) {
    BOOLEAN qos, fourAddress;
    const ULONG headerLength = WlanHeaderLength(header, &qos, &fourAddress);
    const UCHAR priority = qos ? header[WlanQosControlOffset(fourAddress)] & CCM_NONCE_PRIORITY_MASK : 0;
    CcmpBuildNonce(f->Nonce, priority, header, pn);
    CcmpBuildAad1(f->Aad1, header, headerLength, qos);
    CcmpBuildAad2(f->Aad2, header, qos, fourAddress);
}

// CBC-MAC over B0, the AAD blocks and the plaintext (the last block zero padded): the first 8
// bytes of the result.
void ComputeMic(const UCHAR* key, const CcmpFrame& f, const UCHAR* plain, ULONG length, UCHAR mic[CCMP_MIC_LEN]) {
    UCHAR x[AES_BLOCK_LEN];
    UCHAR block[AES_BLOCK_LEN];
    CcmpBuildB0(block, f.Nonce, static_cast<USHORT>(length));
    Aes128Encrypt(key, block, x);
    CcmpXor128(x, f.Aad1, x);
    Aes128Encrypt(key, x, x);
    CcmpXor128(x, f.Aad2, x);
    Aes128Encrypt(key, x, x);
    for (ULONG at = 0; at < length; at += AES_BLOCK_LEN) {
        const ULONG n = length - at < AES_BLOCK_LEN ? length - at : AES_BLOCK_LEN;
        std::memset(block, 0, AES_BLOCK_LEN);
        std::memcpy(block, plain + at, n);
        CcmpXor128(x, block, x);
        Aes128Encrypt(key, x, x);
    }
    std::memcpy(mic, x, CCMP_MIC_LEN);
}

// Counter mode from A(1) over the data, and A(0) over the MIC.
void ApplyKeyStream(const UCHAR* key, const CcmpFrame& f, UCHAR* data, ULONG length, UCHAR mic[CCMP_MIC_LEN]) {
    UCHAR ctr[AES_BLOCK_LEN];
    UCHAR stream[AES_BLOCK_LEN];
    USHORT counter = 1;
    for (ULONG at = 0; at < length; at += AES_BLOCK_LEN, ++counter) {
        CcmpBuildCtrBlock(ctr, f.Nonce, counter);
        Aes128Encrypt(key, ctr, stream);
        const ULONG n = length - at < AES_BLOCK_LEN ? length - at : AES_BLOCK_LEN;
        for (ULONG i = 0; i < n; ++i) data[at + i] ^= stream[i];
    }
    CcmpBuildCtrBlock(ctr, f.Nonce, 0);
    Aes128Encrypt(key, ctr, stream);
    for (ULONG i = 0; i < CCMP_MIC_LEN; ++i) mic[i] ^= stream[i];
}

}  // namespace

BOOLEAN QXMPSoftEncryptCCMP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR keyIndex,
                            CipherKey* sharedKeys, BOOLEAN mgmt) {
    if (mgmt) return QXMPSoftEncryptCCMPMlme(pAd, header, payload, length, keyIndex, sharedKeys) != 0;
    if (keyIndex >= CCMP_KEY_SLOTS || length < CCMP_OVERHEAD || length - CCMP_OVERHEAD > CCM_MAX_PAYLOAD) return FALSE;
    CipherKey& key = sharedKeys[keyIndex];
    if (!CcmpKeyUsable(key)) return FALSE;

    const ULONG plainLength = length - CCMP_OVERHEAD;
    const ULONGLONG pn = TxPnNext(key);
    CcmpFrame f;
    DescribeFrame(&f, header, pn);
    UCHAR mic[CCMP_MIC_LEN];
    ComputeMic(key.Key, f, payload, plainLength, mic);
    ApplyKeyStream(key.Key, f, payload, plainLength, mic);
    std::memcpy(payload + plainLength, mic, CCMP_MIC_LEN);
    CcmpPrependHeader(payload, plainLength + CCMP_MIC_LEN, pn, keyIndex);
    return TRUE;
}

BOOLEAN QXMPSoftDecryptCCMP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, CipherKey* keys,
                            BOOLEAN mgmt) {
    if (mgmt) return QXMPSoftDecryptCCMPMlme(pAd, header, payload, length, keys);
    if (length < CCMP_OVERHEAD || length - CCMP_OVERHEAD > CCM_MAX_PAYLOAD) return FALSE;
    ULONGLONG pn;
    UCHAR keyIndex;
    if (!CcmpReadHeader(payload, &pn, &keyIndex)) return FALSE;
    const CipherKey& key = keys[keyIndex];
    if (!CcmpKeyUsable(key)) return FALSE;

    const ULONG plainLength = length - CCMP_OVERHEAD;
    PUCHAR data = payload + CCMP_HEADER_LEN;
    UCHAR received[CCMP_MIC_LEN];
    std::memcpy(received, data + plainLength, CCMP_MIC_LEN);
    CcmpFrame f;
    DescribeFrame(&f, header, pn);
    ApplyKeyStream(key.Key, f, data, plainLength, received);
    UCHAR computed[CCMP_MIC_LEN];
    ComputeMic(key.Key, f, data, plainLength, computed);
    if (!CcmpMicEqual(received, computed)) return FALSE;
    std::memmove(payload, data, plainLength);
    return TRUE;
}
