/*
 * Derives WAPI keys and protects WPI frames from two primitives: an HMAC-SHA256 call and the
 * encryption of a single SM4 block through OpenSSL. The key functions differ in the text they feed
 * to the chained HMAC expansion and in the number of bytes they keep. Frame protection first takes
 * a CBC-MAC over the pseudo-header and payload, then runs output feedback over payload and tag
 * together. No state is kept between calls, and a failing OpenSSL call surfaces as
 * std::runtime_error.
 */
#include "tests/support/wapi_reference.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace wapi_ref {
namespace {

const std::string BK_LABEL = "preshared key expansion for authentication and key negotiation";
const std::string USK_LABEL = "pairwise key expansion for unicast and additional keys and nonce";
const std::string MULTICAST_LABEL = "multicast or station key expansion for station unicast and multicast and broadcast";

Bytes Hmac(const Bytes& key, const uint8_t* data, size_t length) {
    Bytes out(32);
    unsigned int n = 0;
    if (HMAC(EVP_sha256(), key.data(), int(key.size()), data, length, out.data(), &n) == nullptr || n != 32)
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

// One ECB block with padding off, so 16 bytes in give exactly 16 out. The feedback loops below
// pass the same buffer as in and out. The context is freed before the throw, so a failure does not
// leak it.
void Sm4Block(const uint8_t* key, const uint8_t in[16], uint8_t out[16]) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1 && n == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SM4 failed");
}

Bytes Cat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

}  // namespace

Bytes KdHmacSha256(const Bytes& key, const Bytes& text, size_t length) {
    Bytes out;
    Bytes block = Hmac(key, text.data(), text.size());
    // The length is tested after appending: 96 bytes take three 32-byte blocks, 16 bytes keep half
    // of the first.
    while (true) {
        out.insert(out.end(), block.begin(), block.end());
        if (out.size() >= length) break;
        block = Hmac(key, block.data(), block.size());
    }
    out.resize(length);
    return out;
}

Bytes WaiMic(const uint8_t* mak, const uint8_t* data, size_t length) {
    Bytes mic = Hmac(Bytes(mak, mak + 16), data, length);
    mic.resize(20);
    return mic;
}

Bytes Bk(const Bytes& psk) { return KdHmacSha256(psk, Bytes(BK_LABEL.begin(), BK_LABEL.end()), 16); }

Bytes Bkid(const Bytes& bk, const Bytes& addId) { return KdHmacSha256(bk, addId, 16); }

Bytes Usk(const Bytes& bk, const Bytes& addId, const Bytes& aeChallenge, const Bytes& asueChallenge) {
    const Bytes label(USK_LABEL.begin(), USK_LABEL.end());
    return KdHmacSha256(bk, Cat({&addId, &aeChallenge, &asueChallenge, &label}), 96);
}

Bytes MulticastKeyPair(const Bytes& nmk) {
    // Only the first 16 bytes of nmk become the key, so nmk must hold at least that many.
    return KdHmacSha256(Bytes(nmk.begin(), nmk.begin() + 16), Bytes(MULTICAST_LABEL.begin(), MULTICAST_LABEL.end()), 32);
}

void Sm4Ofb(const uint8_t* iv, const uint8_t* key, uint8_t* data, size_t length) {
    uint8_t stream[16];
    Sm4Block(key, iv, stream);
    for (size_t at = 0; at < length; at += 16) {
        const size_t n = std::min<size_t>(16, length - at);
        for (size_t i = 0; i < n; ++i) data[at + i] ^= stream[i];
        Sm4Block(key, stream, stream);
    }
}

Bytes Sm4CbcMac(const uint8_t* iv, const uint8_t* key, const Bytes& data) {
    uint8_t state[16];
    Sm4Block(key, iv, state);
    // A tail shorter than 16 bytes is ignored, so the caller pads first, as WpiProtect does.
    for (size_t at = 0; at + 16 <= data.size(); at += 16) {
        for (size_t i = 0; i < 16; ++i) state[i] ^= data[at + i];
        Sm4Block(key, state, state);
    }
    return Bytes(state, state + 16);
}

Bytes WpiProtect(const Bytes& header, uint8_t keyIndex, const uint8_t* pn, const Bytes& payload, const uint8_t* uek,
                 const uint8_t* uck, uint8_t qos) {
    const bool qosFrame = (header.at(0) & 0x80) != 0;
    // Pseudo-header: masked frame control, addresses 1 and 2, fragment number, address 3,
    // an empty address 4, [QoS byte], key index, payload length (big-endian).
    Bytes mic(qosFrame ? 48 : 32, 0);
    // The masks clear subtype bits 4 to 6 here, and the retry, power management and more-data bits
    // in the next byte.
    mic[0] = header[0] & 0x8F;
    mic[1] = header[1] & 0xC7;
    std::memcpy(&mic[2], &header[4], 12);
    mic[14] = header[22] & 0x0F;
    std::memcpy(&mic[16], &header[16], 6);
    // Bytes 22 to 27 stay zero as the empty address 4.
    size_t at = 28;
    if (qosFrame) {
        mic[at] = qos & 0x0F;
        at += 2;
    }
    mic[at] = keyIndex;
    mic[at + 2] = uint8_t(payload.size() >> 8);
    mic[at + 3] = uint8_t(payload.size());
    mic.insert(mic.end(), payload.begin(), payload.end());
    mic.resize((mic.size() + 15) / 16 * 16, 0);
    uint8_t iv[16];
    // The IV is the packet number reversed, most significant byte first.
    for (int i = 0; i < 16; ++i) iv[i] = pn[15 - i];
    const Bytes tag = Sm4CbcMac(iv, uck, mic);

    Bytes body = payload;
    body.insert(body.end(), tag.begin(), tag.end());
    Sm4Ofb(iv, uek, body.data(), body.size());
    Bytes frame = header;
    frame.push_back(keyIndex);
    frame.push_back(0);
    frame.insert(frame.end(), pn, pn + 16);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

}  // namespace wapi_ref
