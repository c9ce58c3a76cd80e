// The CCMP data engine: the key expanded once per frame, the payload in whole blocks.
#include "driver/security/ccmp.h"

#include <cstring>

#include "driver/include/cipher_key.h"
#include "driver/security/ccmp_blocks.h"
#include "driver/security/crypto/aes.h"
#include "driver/security/tx_pn.h"

namespace {

constexpr ULONG CCM_MAX_PAYLOAD = 0xFFFF;   // the 2-byte length field

// The frame's CCM inputs: the header shape, the nonce and the two AAD blocks.
struct CcmpFrame {
    UCHAR Nonce[CCM_NONCE_LEN];
    UCHAR Aad[2 * AES_BLOCK_LEN];
};

void DescribeFrame(CcmpFrame* f, const UCHAR* header, ULONGLONG pn) {
    BOOLEAN qos, fourAddress;
    const ULONG headerLength = WlanHeaderLength(header, &qos, &fourAddress);
    const UCHAR priority = qos ? header[WlanQosControlOffset(fourAddress)] & CCM_NONCE_PRIORITY_MASK : 0;
    CcmpBuildNonce(f->Nonce, priority, header, pn);
    CcmpBuildAad1(f->Aad, header, headerLength, qos);
    CcmpBuildAad2(f->Aad + AES_BLOCK_LEN, header, qos, fourAddress);
}

// CCM of one frame in place, the key expanded once: the CBC-MAC over B0, the AAD blocks and
// the plaintext (the last block zero padded) beside counter mode from A(1) over the data;
// `mic` receives the first 8 bytes of the MAC encrypted with A(0), the MIC as it is sent.
void RunCcm(const UCHAR* key, const CcmpFrame& f, UCHAR* data, ULONG length, BOOLEAN encrypt,
            UCHAR mic[CCMP_MIC_LEN]) {
    AesContext aes;
    AesKeyExpansion(&aes, key, AES128_KEY_BITS);
    UCHAR mac[AES_BLOCK_LEN], block[AES_BLOCK_LEN], counter[AES_BLOCK_LEN], stream[AES_BLOCK_LEN];
    CcmpBuildB0(block, f.Nonce, static_cast<USHORT>(length));
    AesEncryptBlock(&aes, block, mac);
    AesCbcMacBlocks(&aes, mac, f.Aad, 2);

    const ULONG blocks = length / AES_BLOCK_LEN;
    CcmpBuildCtrBlock(counter, f.Nonce, 0);
    AesCcmBlocks(&aes, counter, mac, data, blocks, encrypt);
    const ULONG tail = length % AES_BLOCK_LEN;
    if (tail != 0) {
        UCHAR* last = data + blocks * AES_BLOCK_LEN;
        CcmpBuildCtrBlock(counter, f.Nonce, static_cast<USHORT>(blocks + 1));
        AesEncryptBlock(&aes, counter, stream);
        std::memset(block, 0, AES_BLOCK_LEN);
        if (encrypt) std::memcpy(block, last, tail);
        for (ULONG i = 0; i < tail; ++i) last[i] ^= stream[i];
        if (!encrypt) std::memcpy(block, last, tail);
        CcmpXor128(mac, block, mac);
        AesEncryptBlock(&aes, mac, mac);
    }

    CcmpBuildCtrBlock(counter, f.Nonce, 0);
    AesEncryptBlock(&aes, counter, stream);
    for (ULONG i = 0; i < CCMP_MIC_LEN; ++i) mic[i] = static_cast<UCHAR>(mac[i] ^ stream[i]);
    std::memset(&aes, 0, sizeof(aes));
    std::memset(stream, 0, sizeof(stream));
    std::memset(block, 0, sizeof(block));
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
    RunCcm(key.Key, f, payload, plainLength, TRUE, payload + plainLength);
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
    UCHAR computed[CCMP_MIC_LEN];
    RunCcm(key.Key, f, data, plainLength, FALSE, computed);
    if (!CcmpMicEqual(received, computed)) return FALSE;
    std::memmove(payload, data, plainLength);
    return TRUE;
}
