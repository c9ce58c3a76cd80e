// A second reading of CCMP for the tests: OpenSSL's AES-CCM, and the nonce and AAD of a
// protected frame written from IEEE 802.11's CCMP text (not from the driver's code).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tests/security/crypto_reference.h"

namespace ccmp_test {

using crypto_test::Bytes;

// AES-128-CCM with a 13-byte nonce (L = 2) and an M-byte tag: ciphertext then tag.
inline Bytes CcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain, int m) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + static_cast<size_t>(m));
    int length = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, m, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &length, nullptr, static_cast<int>(plain.size())) == 1;
    if (ok && !aad.empty())
        ok = EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    static const uint8_t none = 0;
    ok = ok && EVP_EncryptUpdate(ctx, out.data(), &length, plain.empty() ? &none : plain.data(),
                                 static_cast<int>(plain.size())) == 1;
    ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + length, &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, m, out.data() + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("AES-CCM");
    return out;
}

inline uint16_t Fc(const Bytes& h) { return static_cast<uint16_t>(h[0] | h[1] << 8); }
inline bool FourAddress(const Bytes& h) { return (Fc(h) & 0x0300) == 0x0300; }
inline bool IsData(const Bytes& h) { return (Fc(h) >> 2 & 3) == 2; }
inline bool IsQosData(const Bytes& h) { return IsData(h) && (Fc(h) >> 4 & 0x8) != 0; }
inline size_t QosOffset(const Bytes& h) { return FourAddress(h) ? 30 : 24; }

// 802.11 CCMP nonce: flags (priority, management bit), A2, PN5..PN0.
inline Bytes Nonce(const Bytes& h, uint64_t pn, bool management) {
    uint8_t flags = management ? 0x10 : 0;
    if (IsQosData(h)) flags |= h[QosOffset(h)] & 0x0F;
    Bytes n = {flags};
    n.insert(n.end(), h.begin() + 10, h.begin() + 16);
    for (int i = 5; i >= 0; --i) n.push_back(static_cast<uint8_t>(pn >> (8 * i)));
    return n;
}

// 802.11 CCMP AAD: FC with subtype bits 4-6 of a data frame, retry, power management and more
// data cleared, protected set and Order cleared in a QoS data frame; A1, A2, A3; the sequence
// control reduced to the fragment number; A4; the QoS control reduced to the TID.
inline Bytes Aad(const Bytes& h) {
    uint16_t fc = Fc(h);
    if (IsData(h)) fc &= static_cast<uint16_t>(~0x0070);
    fc &= static_cast<uint16_t>(~(0x0800 | 0x1000 | 0x2000));
    fc |= 0x4000;
    if (IsQosData(h)) fc &= static_cast<uint16_t>(~0x8000);
    Bytes a = {static_cast<uint8_t>(fc), static_cast<uint8_t>(fc >> 8)};
    a.insert(a.end(), h.begin() + 4, h.begin() + 22);
    a.push_back(h[22] & 0x0F);
    a.push_back(0);
    if (FourAddress(h)) a.insert(a.end(), h.begin() + 24, h.begin() + 30);
    if (IsQosData(h)) {
        a.push_back(h[QosOffset(h)] & 0x0F);
        a.push_back(0);
    }
    return a;
}

// The CCMP header: PN0, PN1, 0, key id << 6 | ExtIV, PN2..PN5.
inline Bytes CcmpHeader(uint64_t pn, uint8_t keyId) {
    return {static_cast<uint8_t>(pn), static_cast<uint8_t>(pn >> 8), 0, static_cast<uint8_t>(keyId << 6 | 0x20),
            static_cast<uint8_t>(pn >> 16), static_cast<uint8_t>(pn >> 24), static_cast<uint8_t>(pn >> 32),
            static_cast<uint8_t>(pn >> 40)};
}

// The protected body of a frame with header `h`: CCMP header, ciphertext, MIC.
inline Bytes SealBody(const Bytes& key, const Bytes& h, const Bytes& plain, uint64_t pn, uint8_t keyId,
                      bool management = false, std::optional<uint8_t> nonceFlags = std::nullopt) {
    Bytes nonce = Nonce(h, pn, management);
    if (nonceFlags) nonce[0] = *nonceFlags;
    Bytes body = CcmpHeader(pn, keyId);
    const Bytes sealed = CcmSeal(key, nonce, Aad(h), plain, 8);
    body.insert(body.end(), sealed.begin(), sealed.end());
    return body;
}

}  // namespace ccmp_test
