// OpenSSL's readings of the WPS ciphers: AES-128-CBC with or without PKCS#7 padding, and the
// RFC 3526 1536-bit group through BIGNUM.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "tests/security/crypto_reference.h"

namespace wps_test {

using crypto_test::Bytes;

// AES-128-CBC through EVP; nullopt when the library refuses (a wrong padding on decryption).
inline std::optional<Bytes> Cbc(const Bytes& key, const Bytes& iv, const Bytes& input, bool encrypt, bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 32);
    int length = 0, tail = 0;
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &length, input.data(), static_cast<int>(input.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

inline Bytes CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plaintext, bool padding = true) {
    auto out = Cbc(key, iv, plaintext, true, padding);
    if (!out) throw std::runtime_error("EVP CBC encryption");
    return *out;
}

// BIGNUM owned by a unique_ptr.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn BnOf(const Bytes& bigEndian) {
    return Bn(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

inline Bytes BytesOf(const BIGNUM* bn, size_t length) {
    Bytes out(length);
    if (BN_bn2binpad(bn, out.data(), static_cast<int>(length)) < 0) throw std::runtime_error("BN_bn2binpad");
    return out;
}

inline Bn Rfc3526Prime1536() { return Bn(BN_get_rfc3526_prime_1536(nullptr)); }

// base^exponent mod modulus, all big-endian, the result left-padded to `length` bytes.
inline Bytes ModExp(const Bytes& base, const Bytes& exponent, const BIGNUM* modulus, size_t length) {
    BN_CTX* ctx = BN_CTX_new();
    Bn result(BN_new());
    const bool ok = BN_mod_exp(result.get(), BnOf(base).get(), BnOf(exponent).get(), modulus, ctx) == 1;
    BN_CTX_free(ctx);
    if (!ok) throw std::runtime_error("BN_mod_exp");
    return BytesOf(result.get(), length);
}

}  // namespace wps_test
