#include "sim/crypto/sm4.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "sim/wire/ieee80211.h"

namespace qx::sim::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr size_t MAC_HEADER = 24;
constexpr size_t QOS_CONTROL = 2;
constexpr size_t ADDR1 = 4, ADDR2 = 10, ADDR3 = 16, SEQUENCE_CONTROL = 22;
constexpr size_t ADDRESS = 6;
constexpr uint8_t FC_QOS_SUBTYPE_BIT = 0x80;   // frame control byte 0: QoS data
constexpr uint8_t FC_TYPE_BITS = 0x0C;
constexpr uint8_t FC_TYPE_DATA_BITS = 0x08;
constexpr uint8_t FC0_MASK = 0x8F;             // subtype bits 4-6 cleared
constexpr uint8_t FC1_MASK = 0xC7;             // retry, power management, more data cleared
constexpr uint8_t FRAGMENT_BITS = 0x0F;
constexpr uint8_t TID_BITS = 0x0F;
constexpr uint8_t PROTECTED_BIT = static_cast<uint8_t>(FC_PROTECTED >> 8);
constexpr size_t PSEUDO_HEADER_LEN = 32;
constexpr size_t PSEUDO_HEADER_QOS_LEN = 48;
constexpr size_t PSEUDO_QOS = 28;              // the QoS byte, then the key index two on

// One EVP pass of `cipher` over `in`; test equipment that cannot encrypt stops the run rather
// than put a frame on the air as if it had.
Bytes Run(const EVP_CIPHER* cipher, const Sm4Key& key, const uint8_t* iv, const uint8_t* in, size_t length) {
    Bytes out(length + SM4_BLOCK);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(length)) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1;
    if (!ok) std::abort();
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

Sm4Block Sm4Encrypt(const Sm4Key& key, const Sm4Block& block) {
    const Bytes out = Run(EVP_sm4_ecb(), key, nullptr, block.data(), block.size());
    Sm4Block b{};
    std::copy_n(out.begin(), b.size(), b.begin());
    return b;
}

Bytes Sm4Ofb(const Sm4Key& key, const Sm4Block& iv, const Bytes& data) {
    if (data.empty()) return {};
    return Run(EVP_sm4_ofb(), key, iv.data(), data.data(), data.size());
}

Sm4Block Sm4CbcMac(const Sm4Key& key, const Sm4Block& iv, const Bytes& data) {
    Bytes padded = data;
    padded.resize((data.size() + SM4_BLOCK - 1) / SM4_BLOCK * SM4_BLOCK, 0);
    // CBC encryption from the encrypted IV leaves the MAC in its last block.
    Sm4Block state = Sm4Encrypt(key, iv);
    if (padded.empty()) return state;
    const Bytes chain = Run(EVP_sm4_cbc(), key, state.data(), padded.data(), padded.size());
    std::copy(chain.end() - SM4_BLOCK, chain.end(), state.begin());
    return state;
}

WpiKeys WpiKeysOf(const uint8_t* pair32) {
    WpiKeys k;
    std::copy_n(pair32, k.encryption.size(), k.encryption.begin());
    std::copy_n(pair32 + k.encryption.size(), k.integrity.size(), k.integrity.begin());
    return k;
}

Sm4Block WpiIv(const WpiPn& pn) {
    Sm4Block iv{};
    std::reverse_copy(pn.begin(), pn.end(), iv.begin());
    return iv;
}

WpiPn WpiPnAdd(const WpiPn& pn, uint32_t count) {
    WpiPn out = pn;
    uint32_t carry = count;
    for (size_t i = 0; i < out.size() && carry != 0; ++i) {
        const uint32_t sum = out[i] + (carry & 0xFF);
        out[i] = static_cast<uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
    return out;
}

bool WpiPnGreater(const WpiPn& a, const WpiPn& b) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

size_t WpiHeaderLengthOf(const Bytes& frame) {
    if (frame.size() < MAC_HEADER) return 0;
    const bool qos = (frame[0] & FC_TYPE_BITS) == FC_TYPE_DATA_BITS && (frame[0] & FC_QOS_SUBTYPE_BIT);
    return MAC_HEADER + (qos ? QOS_CONTROL : 0);
}

Bytes WpiPseudoHeader(const uint8_t* frame, size_t headerLength, uint8_t keyIndex, size_t payloadLength) {
    const bool qos = (frame[0] & FC_QOS_SUBTYPE_BIT) != 0 && headerLength >= MAC_HEADER + QOS_CONTROL;
    Bytes p(qos ? PSEUDO_HEADER_QOS_LEN : PSEUDO_HEADER_LEN, 0);
    p[0] = frame[0] & FC0_MASK;
    p[1] = frame[1] & FC1_MASK;
    std::copy_n(frame + ADDR1, ADDRESS, p.begin() + 2);
    std::copy_n(frame + ADDR2, ADDRESS, p.begin() + 8);
    p[14] = frame[SEQUENCE_CONTROL] & FRAGMENT_BITS;
    std::copy_n(frame + ADDR3, ADDRESS, p.begin() + 16);
    size_t at = PSEUDO_QOS;  // after the six bytes of the absent fourth address
    if (qos) {
        p[at] = frame[MAC_HEADER] & TID_BITS;
        at += 2;
    }
    p[at] = keyIndex;
    p[at + 2] = static_cast<uint8_t>(payloadLength >> 8);
    p[at + 3] = static_cast<uint8_t>(payloadLength);
    return p;
}

Bytes WpiSeal(const Bytes& frame, size_t headerLength, const WpiKeys& keys, const WpiPn& pn, uint8_t keyIndex) {
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    out[1] |= PROTECTED_BIT;
    const Bytes payload(frame.begin() + static_cast<long>(headerLength), frame.end());
    const Sm4Block iv = WpiIv(pn);
    Bytes macInput = WpiPseudoHeader(out.data(), headerLength, keyIndex, payload.size());
    macInput.insert(macInput.end(), payload.begin(), payload.end());
    const Sm4Block mic = Sm4CbcMac(keys.integrity, iv, macInput);
    Bytes plain = payload;
    plain.insert(plain.end(), mic.begin(), mic.end());
    out.push_back(keyIndex);
    out.push_back(0);
    out.insert(out.end(), pn.begin(), pn.end());
    const Bytes sealed = Sm4Ofb(keys.encryption, iv, plain);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

std::optional<WpiOpened> WpiOpen(const Bytes& frame, size_t headerLength, const WpiKeys& keys) {
    if (headerLength < MAC_HEADER || frame.size() < headerLength + WPI_HEADER_LEN + WPI_MIC_LEN) return std::nullopt;
    WpiOpened o;
    o.keyIndex = frame[headerLength];
    std::copy_n(frame.begin() + static_cast<long>(headerLength + 2), o.pn.size(), o.pn.begin());
    const Sm4Block iv = WpiIv(o.pn);
    const Bytes sealed(frame.begin() + static_cast<long>(headerLength + WPI_HEADER_LEN), frame.end());
    Bytes plain = Sm4Ofb(keys.encryption, iv, sealed);
    const Bytes mic(plain.end() - WPI_MIC_LEN, plain.end());
    plain.resize(plain.size() - WPI_MIC_LEN);
    Bytes macInput = WpiPseudoHeader(frame.data(), headerLength, o.keyIndex, plain.size());
    macInput.insert(macInput.end(), plain.begin(), plain.end());
    const Sm4Block expected = Sm4CbcMac(keys.integrity, iv, macInput);
    o.micGood = std::equal(expected.begin(), expected.end(), mic.begin());
    o.payload = std::move(plain);
    return o;
}

}  // namespace qx::sim::crypto
