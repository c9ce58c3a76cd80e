#include "sim/device/wep_codec.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace qx::sim {
namespace {

constexpr uint32_t CRC32_REFLECTED_POLY = 0xEDB88320;

// RC4 lives in OpenSSL's legacy provider; it is loaded into a library context of its own so
// that the default context (CCM, the hashes) keeps its usual providers.
EVP_CIPHER* Rc4Cipher() {
    static EVP_CIPHER* cipher = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        if (context == nullptr || OSSL_PROVIDER_load(context, "legacy") == nullptr) return;
        cipher = EVP_CIPHER_fetch(context, "RC4", nullptr);
    });
    return cipher;
}

void Store32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Load32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

std::vector<uint8_t> Seed(const std::vector<uint8_t>& key, const uint8_t* iv) {
    std::vector<uint8_t> seed(iv, iv + 3);
    seed.insert(seed.end(), key.begin(), key.end());
    return seed;
}

}  // namespace

uint32_t WepCrc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t n = 0; n < length; ++n) {
        crc ^= data[n];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (CRC32_REFLECTED_POLY & (0u - (crc & 1)));
    }
    return ~crc;
}

void WepRc4(const std::vector<uint8_t>& key, uint8_t* data, size_t length) {
    EVP_CIPHER* rc4 = Rc4Cipher();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int out = 0;
    // Test equipment without RC4 cannot do its job: stop loudly rather than send plaintext.
    if (rc4 == nullptr || !ctx || EVP_EncryptInit_ex2(ctx.get(), rc4, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
        EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), nullptr, nullptr) != 1 ||
        (length != 0 && EVP_EncryptUpdate(ctx.get(), data, &out, data, static_cast<int>(length)) != 1))
        std::abort();
}

std::vector<uint8_t> WepSeal(const std::vector<uint8_t>& key, const std::array<uint8_t, 3>& iv, uint8_t keyId,
                             const std::vector<uint8_t>& plaintext) {
    std::vector<uint8_t> body(iv.begin(), iv.end());
    body.push_back(static_cast<uint8_t>(keyId << WEP_KEY_ID_SHIFT));
    body.insert(body.end(), plaintext.begin(), plaintext.end());
    body.resize(body.size() + WEP_ICV_BYTES);
    Store32(body.data() + body.size() - WEP_ICV_BYTES, WepCrc32(plaintext.data(), plaintext.size()));
    WepRc4(Seed(key, iv.data()), body.data() + WEP_IV_FIELD_BYTES, body.size() - WEP_IV_FIELD_BYTES);
    return body;
}

std::optional<std::vector<uint8_t>> WepOpen(const std::vector<uint8_t>& key, const uint8_t* body, size_t length) {
    if (length < WEP_IV_FIELD_BYTES + WEP_ICV_BYTES) return std::nullopt;
    std::vector<uint8_t> plain(body + WEP_IV_FIELD_BYTES, body + length);
    WepRc4(Seed(key, body), plain.data(), plain.size());
    const size_t n = plain.size() - WEP_ICV_BYTES;
    if (WepCrc32(plain.data(), n) != Load32(plain.data() + n)) return std::nullopt;
    plain.resize(n);
    return plain;
}

}  // namespace qx::sim
