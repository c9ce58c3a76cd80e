// A second reading of WAI-PSK for the tests: the key hierarchy as chained OpenSSL HMAC-SHA256
// with the labels written out, the WAI MIC, SMS4 output feedback by OpenSSL, and WAI packets
// laid out byte by byte from the packet formats.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/security/crypto_reference.h"

namespace wapi_test {

using crypto_test::Bytes;

const std::string kBkLabel = "preshared key expansion for authentication and key negotiation";
const std::string kUskLabel = "pairwise key expansion for unicast and additional keys and nonce";
const std::string kMulticastLabel = "multicast or station key expansion for station unicast and multicast and broadcast";

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Block 1 = HMAC(key, text), block n = HMAC(key, block n-1); the first `length` bytes.
inline Bytes Expand(const Bytes& key, const Bytes& text, size_t length) {
    Bytes out;
    Bytes block = crypto_test::Hmac(EVP_sha256(), key, text);
    while (true) {
        out.insert(out.end(), block.begin(), block.end());
        if (out.size() >= length) break;
        block = crypto_test::Hmac(EVP_sha256(), key, block);
    }
    out.resize(length);
    return out;
}

inline Bytes Bk(const Bytes& psk) { return Expand(psk, crypto_test::Text(kBkLabel), 16); }
inline Bytes Bkid(const Bytes& bk, const Bytes& addId) { return Expand(bk, addId, 16); }
inline Bytes Usk(const Bytes& bk, const Bytes& addId, const Bytes& ae, const Bytes& asue) {
    return Expand(bk, Cat({addId, ae, asue, crypto_test::Text(kUskLabel)}), 96);
}
inline Bytes MulticastPair(const Bytes& nmk) { return Expand(Slice(nmk, 0, 16), crypto_test::Text(kMulticastLabel), 32); }
// USK slot parts.
inline Bytes Mak(const Bytes& usk) { return Slice(usk, 32, 16); }
inline Bytes Kek(const Bytes& usk) { return Slice(usk, 48, 16); }

inline uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// The MIC of a WAI packet: HMAC-SHA256 over bytes 12 .. Length-20, first 20 bytes.
inline Bytes Mic(const Bytes& mak, const Bytes& packet) {
    const size_t length = Be16(packet, 6);
    const Bytes tag = crypto_test::Hmac(EVP_sha256(), mak, Bytes(packet.begin() + 12, packet.begin() + length - 20));
    return Bytes(tag.begin(), tag.begin() + 20);
}
inline void Sign(Bytes& packet, const Bytes& mak) {
    const Bytes mic = Mic(mak, packet);
    std::copy(mic.begin(), mic.end(), packet.begin() + Be16(packet, 6) - 20);
}

// SMS4 output feedback by OpenSSL (the default provider's SM4).
inline Bytes Sm4Ofb(const Bytes& key, const Bytes& iv, const Bytes& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 16);
    int length = 0, tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_sm4_ofb(), nullptr, key.data(), iv.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &length, input.data(), static_cast<int>(input.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SM4-OFB");
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

// A WAI header: version 1, type 1, subtype, Length, sequence, fragment 0, Flag.
inline Bytes WaiHeader(uint8_t subtype, uint16_t length, uint16_t sequence, uint8_t flag = 0) {
    return {0x00, 0x01, 0x01, subtype, 0x00, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
            static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0x00, flag};
}

// The driver's own WAPI element as a WAPI station repeats it in its response: length octet 22,
// then two zero bytes (no BKID).
inline Bytes ResponseElement(uint8_t unicastCipher = 1) {
    return {68, 22, 0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, 0x02, 0x01, 0x00, 0x00, 0x14, 0x72, unicastCipher,
            0x00, 0x14, 0x72, 0x01, 0x00, 0x00, 0x00, 0x00};
}
// The same element as the AE stores and sends it (length octet 20).
inline Bytes OwnElement() {
    return {68, 20, 0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, 0x02, 0x01, 0x00, 0x00, 0x14, 0x72, 0x01,
            0x00, 0x14, 0x72, 0x01, 0x00, 0x00};
}

}  // namespace wapi_test
