#include "sim/device/cipher_engine.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "driver/include/byte_order.h"
#include "driver/include/cipher_key.h"
#include "driver/include/ieee80211.h"

namespace qx::sim {
namespace {

constexpr size_t WEP_IV_BYTES = 4;      // 3-byte IV, key id byte
constexpr size_t WEP_ICV_BYTES = 4;
constexpr size_t WEP40_KEY_BYTES = 5;
constexpr size_t WEP104_KEY_BYTES = 13;
constexpr size_t CCMP_HEADER_BYTES = 8;
constexpr size_t CCMP_MIC_BYTES = 8;
constexpr size_t CCMP_NONCE_BYTES = 13;
constexpr uint8_t CCMP_EXT_IV_BIT = 0x20;
constexpr uint8_t CCMP_NONCE_MGMT_FLAG = 0x10;
constexpr uint16_t AAD_FC_DATA_SUBTYPE_BITS = 0x0070;  // subtype bits 4-6 of a data frame
constexpr uint16_t AAD_FC_CLEARED = FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA;

// RC4 keystream applied to `data` (test equipment: the cipher of WEP, a few lines).
void Rc4(const std::vector<uint8_t>& key, uint8_t* data, size_t length) {
    std::array<uint8_t, 256> s;
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (size_t n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

// CRC-32 of 802.3 / 802.11 (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t n = 0; n < length; ++n) {
        crc ^= data[n];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

RxCipherResult Wep(const std::vector<uint8_t>& frame, size_t header, const SimReceiveKey& key) {
    const size_t keyBytes = key.cipher == CIPHER_WEP64 ? WEP40_KEY_BYTES : WEP104_KEY_BYTES;
    if (frame.size() < header + WEP_IV_BYTES + WEP_ICV_BYTES) return {};
    std::vector<uint8_t> seed(frame.begin() + header, frame.begin() + header + 3);
    seed.insert(seed.end(), key.entry.key.begin(), key.entry.key.begin() + keyBytes);
    std::vector<uint8_t> body(frame.begin() + header + WEP_IV_BYTES, frame.end());
    Rc4(seed, body.data(), body.size());
    const size_t plain = body.size() - WEP_ICV_BYTES;
    const bool good = Crc32(body.data(), plain) == GetLe32(body.data() + plain);

    RxCipherResult r;
    r.outcome = good ? RxCipherOutcome::DECRYPTED : RxCipherOutcome::ICV_ERROR;
    r.frame.assign(frame.begin(), frame.begin() + header);
    r.frame.insert(r.frame.end(), body.begin(), body.begin() + plain);
    return r;
}

// The additional authentication data of CCMP: masked frame control, the three addresses, the
// fragment number, the fourth address and the QoS TID where present.
std::vector<uint8_t> CcmpAad(const std::vector<uint8_t>& frame) {
    const uint16_t fc = GetLe16(frame.data());
    const bool data = FrameTypeOf(fc) == FC_TYPE_DATA;
    uint16_t maskedFc = static_cast<uint16_t>((fc & ~AAD_FC_CLEARED) | FC_PROTECTED);
    if (data) maskedFc &= static_cast<uint16_t>(~AAD_FC_DATA_SUBTYPE_BITS);
    if (IsQosDataFrame(fc)) maskedFc &= static_cast<uint16_t>(~FC_ORDER);
    std::vector<uint8_t> aad(2);
    PutLe16(aad.data(), maskedFc);
    aad.insert(aad.end(), frame.begin() + HDR_ADDR1, frame.begin() + HDR_SEQ_CTRL);
    aad.push_back(static_cast<uint8_t>(frame[HDR_SEQ_CTRL] & SEQ_FRAGMENT_MASK));
    aad.push_back(0);
    size_t at = HDR_LEN_3ADDR;
    if (data && (fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS)) {
        aad.insert(aad.end(), frame.begin() + at, frame.begin() + at + MAC_ADDR_LEN);
        at += MAC_ADDR_LEN;
    }
    if (IsQosDataFrame(fc)) {
        aad.push_back(static_cast<uint8_t>(frame[at] & QOS_TID_MASK));
        aad.push_back(0);
    }
    return aad;
}

RxCipherResult Ccmp(const std::vector<uint8_t>& frame, size_t header, const SimReceiveKey& key) {
    if (frame.size() < header + CCMP_HEADER_BYTES + CCMP_MIC_BYTES) return {};
    const uint8_t* h = frame.data() + header;
    if (!(h[3] & CCMP_EXT_IV_BIT)) return {};
    const uint16_t fc = GetLe16(frame.data());
    std::array<uint8_t, CCMP_NONCE_BYTES> nonce{};
    if (IsQosDataFrame(fc))
        nonce[0] = static_cast<uint8_t>(frame[header - QOS_CONTROL_BYTES - ((fc & FC_ORDER) ? HT_CONTROL_BYTES : 0)] &
                                        QOS_TID_MASK);
    else if (FrameTypeOf(fc) == FC_TYPE_MGMT)
        nonce[0] = CCMP_NONCE_MGMT_FLAG;
    std::copy_n(frame.begin() + HDR_ADDR2, MAC_ADDR_LEN, nonce.begin() + 1);
    const uint8_t pn[6] = {h[0], h[1], h[4], h[5], h[6], h[7]};  // PN0 .. PN5
    for (int i = 0; i < 6; ++i) nonce[7 + i] = pn[5 - i];

    const std::vector<uint8_t> aad = CcmpAad(frame);
    const uint8_t* cipherText = h + CCMP_HEADER_BYTES;
    const size_t length = frame.size() - header - CCMP_HEADER_BYTES - CCMP_MIC_BYTES;
    std::vector<uint8_t> mic(cipherText + length, cipherText + length + CCMP_MIC_BYTES);
    std::vector<uint8_t> plain(length);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int out = 0;
    bool good = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, CCMP_NONCE_BYTES, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, CCMP_MIC_BYTES, mic.data()) == 1 &&
                EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.entry.key.data(), nonce.data()) == 1 &&
                EVP_DecryptUpdate(ctx.get(), nullptr, &out, nullptr, static_cast<int>(length)) == 1 &&
                EVP_DecryptUpdate(ctx.get(), nullptr, &out, aad.data(), static_cast<int>(aad.size())) == 1;
    // With CCM the last update checks the MIC: it fails on a mismatch.
    good = good && EVP_DecryptUpdate(ctx.get(), plain.data(), &out, cipherText, static_cast<int>(length)) == 1;

    RxCipherResult r;
    r.outcome = good ? RxCipherOutcome::DECRYPTED : RxCipherOutcome::MIC_ERROR;
    r.frame.assign(frame.begin(), frame.begin() + header);
    if (good)
        r.frame.insert(r.frame.end(), plain.begin(), plain.end());
    else
        r.frame.insert(r.frame.end(), cipherText, cipherText + length);
    return r;
}

}  // namespace

RxCipherResult DecryptReceivedFrame(const std::vector<uint8_t>& frame, size_t headerLength, const SimReceiveKey& key) {
    if (frame.size() < headerLength) return {};
    switch (key.cipher) {
        case CIPHER_WEP64:
        case CIPHER_WEP128: return Wep(frame, headerLength, key);
        case CIPHER_AES: return Ccmp(frame, headerLength, key);
        default: return {};
    }
}

}  // namespace qx::sim
