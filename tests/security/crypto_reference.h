// The second reading of the driver's cryptographic primitives: OpenSSL (libcrypto), and
// helpers to write expected values as hex and draw repeatable random inputs.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

// Spaces and newlines are dropped first, so long vectors can be laid out in groups and over
// several lines: "0a 1B" becomes the digits 0a1B and then the bytes 0x0A, 0x1B. An empty string
// gives an empty result.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n') digits += c;
    // The count is checked after the blanks are gone. With an odd count the last substr would hold
    // a single digit and turn into a plausible but wrong byte.
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex: " + text);
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The parentheses matter: they pick the count-and-value constructor, while braces would be read as
// a list of two elements.
inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Random inputs, the same in every run.
class Inputs {
public:
    // The C++ standard fixes the output of mt19937 for a given seed, so a failing round can be
    // reproduced from the seed alone.
    explicit Inputs(uint32_t seed) : engine_(seed) {}
    // Each byte is the low eight bits of one engine draw. Next and Length share the engine, so
    // adding or reordering a call changes every input drawn after it.
    Bytes Next(size_t length) {
        Bytes out(length);
        for (auto& b : out) b = static_cast<uint8_t>(engine_());
        return out;
    }
    // Both ends are included, so 0 can come out; a caller that needs at least one byte adds 1 to
    // the result.
    size_t Length(size_t max) { return std::uniform_int_distribution<size_t>(0, max)(engine_); }

private:
    std::mt19937 engine_;
};

inline Bytes Digest(const EVP_MD* md, const Bytes& data) {
    // Sized for the longest digest EVP supports, then cut to the length the call reports, for
    // example 20 bytes for SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) throw std::runtime_error("EVP_Digest");
    out.resize(length);
    return out;
}

inline Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // The data() of an empty vector may be null. This byte gives HMAC a valid pointer for an empty
    // key; the length passed stays 0, so its value never enters the MAC.
    static const uint8_t empty = 0;
    if (!HMAC(md, key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
              &length))
        throw std::runtime_error("HMAC");
    out.resize(length);
    return out;
}

inline const EVP_CIPHER* AesEcb(size_t keyLength) {
    // Any length other than 16 or 24 selects AES-256, so the caller must then hold 32 key bytes:
    // EVP reads what the cipher needs and is not told the vector's size.
    return keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// One ECB block (encrypt or decrypt) or an RFC 3394 wrap, through EVP.
inline Bytes Cipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& input, bool encrypt,
                    bool padding = false) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP refuses wrap-mode ciphers on a context without this flag, so it has to be set before the
    // init call. It makes no difference to ECB.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Leaves room for output longer than the input: a wrap adds 8 bytes, and padding adds up to
    // one block.
    Bytes out(input.size() + 64);
    int length = 0, tail = 0;
    // The chain stops at the first failing call, and the context is freed below in either case
    // before the throw. With padding off, ECB input that is not a multiple of 16 bytes fails in
    // the final step.
    const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &length, input.data(), static_cast<int>(input.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("EVP cipher");
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

inline Bytes AesWrap(const Bytes& kek, const Bytes& keyData) {
    const EVP_CIPHER* cipher = kek.size() == 16   ? EVP_aes_128_wrap()
                               : kek.size() == 24 ? EVP_aes_192_wrap()
                                                  : EVP_aes_256_wrap();
    return Cipher(cipher, kek, keyData, true);
}

inline Bytes AesCmacReference(const Bytes& key, const Bytes& message) {
    // The cipher is fixed to AES-128, so the key must be 16 bytes; another size fails in
    // EVP_MAC_init and ends in the exception.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char cipherName[] = "AES-128-CBC";
    // The parameter takes a non-const char pointer, hence the local array, and size 0 tells
    // OpenSSL to measure the string itself. The end marker terminates the list.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0), OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t length = 0;
    const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) throw std::runtime_error("CMAC");
    return out;
}

// RC4 needs OpenSSL's legacy provider (loaded once, beside the default one); null when it
// cannot be loaded. The cipher is fetched once and kept for the whole run.
inline EVP_CIPHER* FetchRc4() {
    static EVP_CIPHER* rc4 = [] {
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one.
        // Without this line, the other ciphers and digests would stop being found once the legacy
        // provider is in.
        OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        return legacy != nullptr && standard != nullptr ? EVP_CIPHER_fetch(nullptr, "RC4", nullptr) : nullptr;
    }();
    return rc4;
}

// data XOR the RC4 key stream of `key` (any length).
inline Bytes Rc4(EVP_CIPHER* rc4, const Bytes& key, const Bytes& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int length = 0, tail = 0;
    // Initialised in two steps because RC4 keys vary in length: the cipher first, then the key
    // length, then the key. Passing the key in the first call would use RC4's default of 16 bytes
    // and read past a 5-byte key.
    const bool ok = EVP_CipherInit_ex(ctx, rc4, nullptr, nullptr, nullptr, 1) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 1) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("RC4");
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

// PMK of a WPA passphrase: PBKDF2-HMAC-SHA1, 4096 rounds, 32 bytes.
inline Bytes PmkOfPassphrase(const std::string& passphrase, const std::string& ssid) {
    // The SSID is the salt, so one passphrase gives a different PMK for each network name.
    Bytes pmk(32);
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                               reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                               static_cast<int>(pmk.size()), pmk.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return pmk;
}

}  // namespace crypto_test
