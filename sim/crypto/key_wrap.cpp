#include "sim/crypto/key_wrap.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace qx::sim::crypto {
namespace {

constexpr uint8_t DEFAULT_IV = 0xA6;
constexpr size_t BLOCK = 8;
constexpr int ROUNDS = 6;

// One AES block under the KEK, encrypting or decrypting.
void AesBlock(const Bytes& kek, bool encrypt, const uint8_t in[16], uint8_t out[16]) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const EVP_CIPHER* ecb = kek.size() == 32 ? EVP_aes_256_ecb() : kek.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_128_ecb();
    int n = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), ecb, nullptr, kek.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 || EVP_CipherUpdate(ctx.get(), out, &n, in, 16) != 1)
        std::abort();
}

void XorCounter(uint8_t a[BLOCK], uint64_t t) {
    for (size_t i = 0; i < BLOCK; ++i) a[BLOCK - 1 - i] ^= static_cast<uint8_t>(t >> (8 * i));
}

}  // namespace

Bytes AesKeyWrap(const Bytes& kek, const Bytes& plain) {
    const size_t n = plain.size() / BLOCK;
    Bytes out(BLOCK + plain.size(), DEFAULT_IV);
    std::copy(plain.begin(), plain.end(), out.begin() + BLOCK);
    std::array<uint8_t, 16> b{};
    for (int j = 0; j < ROUNDS; ++j) {
        for (size_t i = 1; i <= n; ++i) {
            std::copy_n(out.begin(), BLOCK, b.begin());
            std::copy_n(out.begin() + static_cast<long>(BLOCK * i), BLOCK, b.begin() + BLOCK);
            AesBlock(kek, true, b.data(), b.data());
            XorCounter(b.data(), n * static_cast<uint64_t>(j) + i);
            std::copy_n(b.begin(), BLOCK, out.begin());
            std::copy_n(b.begin() + BLOCK, BLOCK, out.begin() + static_cast<long>(BLOCK * i));
        }
    }
    return out;
}

std::optional<Bytes> AesKeyUnwrap(const Bytes& kek, const Bytes& wrapped) {
    if (wrapped.size() % BLOCK != 0 || wrapped.size() < 3 * BLOCK) return std::nullopt;
    const size_t n = wrapped.size() / BLOCK - 1;
    Bytes r = wrapped;
    std::array<uint8_t, 16> b{};
    for (int j = ROUNDS - 1; j >= 0; --j) {
        for (size_t i = n; i >= 1; --i) {
            std::copy_n(r.begin(), BLOCK, b.begin());
            XorCounter(b.data(), n * static_cast<uint64_t>(j) + i);
            std::copy_n(r.begin() + static_cast<long>(BLOCK * i), BLOCK, b.begin() + BLOCK);
            AesBlock(kek, false, b.data(), b.data());
            std::copy_n(b.begin(), BLOCK, r.begin());
            std::copy_n(b.begin() + BLOCK, BLOCK, r.begin() + static_cast<long>(BLOCK * i));
        }
    }
    if (!std::all_of(r.begin(), r.begin() + BLOCK, [](uint8_t v) { return v == DEFAULT_IV; })) return std::nullopt;
    return Bytes(r.begin() + BLOCK, r.end());
}

}  // namespace qx::sim::crypto
