// The CCMP management engine: one key expansion per frame and the streaming AES-CCM.
#include "driver/security/ccmp.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/security/ccmp_frame.h"
#include "driver/security/crypto/aes.h"
#include "driver/security/crypto/aes_ccm.h"
#include "driver/security/pmf.h"
#include "driver/security/tx_pn.h"

namespace {

constexpr ULONG AAD_MAX = 30;                       // four addresses and QoS control
constexpr UCHAR NONCE_FLAGS_PMF = CCM_NONCE_MANAGEMENT;   // priority 0, management
constexpr UCHAR NONCE_FLAGS_FORCED = 0xFF;          // what forced software protection sends
constexpr USHORT AAD_FC_CLEARED = FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA;

// The management AAD: frame control (retry, power management, more data cleared, protected
// set), then the header from A1 on with the sequence number cleared and the QoS control
// reduced to its TID. Returns its length: header length - 2.
USHORT BuildAad(UCHAR aad[AAD_MAX], const UCHAR* header) {
    BOOLEAN qos, fourAddress;
    const ULONG headerLength = WlanHeaderLength(header, &qos, &fourAddress);
    // The AAD drops the 2-byte duration field, so past the frame control each field sits 2 bytes
    // lower than in the header. A 24-byte header gives 22: frame control plus the 20 bytes from A1
    // through sequence control.
    const USHORT length = static_cast<USHORT>(headerLength - 2);
    std::memset(aad, 0, AAD_MAX);
    const USHORT fc = GetLe16(header + HDR_FRAME_CONTROL);
    PutLe16(aad, static_cast<USHORT>((fc & ~AAD_FC_CLEARED) | FC_PROTECTED));
    std::memcpy(aad + 2, header + HDR_ADDR1, length - 2);
    const ULONG seqAt = HDR_SEQ_CTRL - 2;
    PutLe16(aad + seqAt, static_cast<USHORT>(GetLe16(aad + seqAt) & SEQ_FRAGMENT_MASK));
    if (qos) {
        const ULONG qosAt = WlanQosControlOffset(fourAddress) - 2;
        aad[qosAt] &= QOS_TID_MASK;
        aad[qosAt + 1] = 0;
    }
    return length;
}

// The flags are part of the nonce, so sender and receiver must arrive at the same value; otherwise
// the key stream differs and the MIC check fails.
UCHAR NonceFlags(const QXMPAdapter* pAd) { return PmfInForce(pAd) ? NONCE_FLAGS_PMF : NONCE_FLAGS_FORCED; }

// Starts the CCM stream of a frame: key expanded into `expanded`. FALSE when the key will not
// expand.
bool StartFrame(const QXMPAdapter* pAd, const UCHAR* header, ULONGLONG pn, USHORT plainLength,
                AesContext* expanded, AesCcmContext* ccm) {
    UCHAR aad[AAD_MAX];
    const USHORT aadLength = BuildAad(aad, header);
    UCHAR nonce[CCM_NONCE_LEN];
    CcmpBuildNonce(nonce, NonceFlags(pAd), header, pn);
    return AesCcmInit(expanded, nonce, aadLength, aad, plainLength, ccm) != FALSE;
}

// The first test keeps the unsigned subtraction from wrapping. The second keeps the plaintext
// length within the USHORT it is cast to, so 16 to 65551 bytes pass.
bool UsableLength(ULONG length) { return length >= CCMP_OVERHEAD && length - CCMP_OVERHEAD <= 0xFFFF; }

}  // namespace

// Encrypts in place, appends the MIC, then shifts both up to make room for the CCMP header. With
// bodyLength 42 the plaintext is 26 bytes, the MIC goes to bytes 26-33, and the move leaves
// header, ciphertext and MIC filling all 42 bytes.
UCHAR QXMPSoftEncryptCCMPMlme(QXMPAdapter* pAd, PUCHAR frame, PUCHAR body, ULONG bodyLength, UCHAR keyIndex,
                              CipherKey* key) {
    if (keyIndex >= CCMP_KEY_SLOTS || !UsableLength(bodyLength)) return 0;
    CipherKey& slot = key[keyIndex];
    if (!CcmpKeyUsable(slot)) return 0;
    AesContext expanded;
    if (AesKeyExpansion(&expanded, slot.Key, AES128_KEY_BITS) != 0) return 0;

    const USHORT plainLength = static_cast<USHORT>(bodyLength - CCMP_OVERHEAD);
    // Taken only after the checks and the key expansion have succeeded, so those failures spend no
    // packet number. Each frame needs a new one: repeating a nonce under the same key repeats the
    // CCM key stream.
    const ULONGLONG pn = TxPnNext(slot);
    AesCcmContext ccm;
    const bool started = StartFrame(pAd, frame, pn, plainLength, &expanded, &ccm);
    if (started) {
        AesCcmEncryptUpdate(&ccm, plainLength, body);
        AesCcmFinal(&ccm, body + plainLength);
        CcmpPrependHeader(body, plainLength + CCMP_MIC_LEN, pn, keyIndex);
    }
    // Reached whether or not the stream started, so the expanded key and the cipher state do not
    // stay on the stack.
    std::memset(&expanded, 0, sizeof(expanded));
    std::memset(&ccm, 0, sizeof(ccm));
    return started ? 1 : 0;
}

BOOLEAN QXMPSoftDecryptCCMPMlme(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG payloadLength,
                                CipherKey* keys) {
    // Must precede CcmpReadHeader, which reads the 8 header bytes without knowing the length.
    if (!UsableLength(payloadLength)) return FALSE;
    ULONGLONG pn;
    UCHAR keyIndex;
    if (!CcmpReadHeader(payload, &pn, &keyIndex)) return FALSE;
    const CipherKey& slot = keys[keyIndex];
    if (!CcmpKeyUsable(slot)) return FALSE;
    AesContext expanded;
    if (AesKeyExpansion(&expanded, slot.Key, AES128_KEY_BITS) != 0) return FALSE;

    const USHORT plainLength = static_cast<USHORT>(payloadLength - CCMP_OVERHEAD);
    PUCHAR data = payload + CCMP_HEADER_LEN;
    UCHAR received[CCMP_MIC_LEN];
    // The MIC follows the ciphertext: with payloadLength 42 the data is bytes 8-33 and the MIC
    // bytes 34-41.
    std::memcpy(received, data + plainLength, CCMP_MIC_LEN);
    AesCcmContext ccm;
    bool ok = StartFrame(pAd, header, pn, plainLength, &expanded, &ccm);
    if (ok) {
        // The CCM MAC is computed over the plaintext, so the data has to be decrypted before the
        // MIC can be judged.
        AesCcmDecryptUpdate(&ccm, plainLength, data);
        UCHAR computed[CCMP_MIC_LEN];
        AesCcmFinal(&ccm, computed);
        ok = CcmpMicEqual(received, computed) != FALSE;
    }
    std::memset(&expanded, 0, sizeof(expanded));
    std::memset(&ccm, 0, sizeof(ccm));
    if (!ok) return FALSE;
    // Closes the gap left by the CCMP header, and only for a verified frame; source and
    // destination overlap.
    std::memmove(payload, data, plainLength);
    return TRUE;
}
