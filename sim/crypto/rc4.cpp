#include "sim/crypto/rc4.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace qx::sim::crypto {
namespace {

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

}  // namespace

void Rc4(const std::vector<uint8_t>& key, uint8_t* data, size_t length, size_t skip) {
    EVP_CIPHER* rc4 = Rc4Cipher();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int out = 0;
    std::vector<uint8_t> dropped(skip);
    // Test equipment without RC4 cannot do its job: stop loudly rather than send plaintext.
    if (rc4 == nullptr || !ctx || EVP_EncryptInit_ex2(ctx.get(), rc4, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1 ||
        EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), nullptr, nullptr) != 1 ||
        (skip != 0 && EVP_EncryptUpdate(ctx.get(), dropped.data(), &out, dropped.data(), static_cast<int>(skip)) != 1) ||
        (length != 0 && EVP_EncryptUpdate(ctx.get(), data, &out, data, static_cast<int>(length)) != 1))
        std::abort();
}

}  // namespace qx::sim::crypto
