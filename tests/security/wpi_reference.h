// OpenSSL's SM4 as the second reading of the WPI ciphers: one ECB block, output feedback, and
// the WPI MIC as SM4-CBC whose IV is the WPI IV encrypted once (the last CBC block is the MIC).
#pragma once

#include <openssl/evp.h>

#include <stdexcept>

#include "tests/security/crypto_reference.h"

namespace wpi_test {

using crypto_test::Bytes;

inline Bytes Sm4(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 32);
    int length = 0, tail = 0;
    static const uint8_t empty = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &length, input.empty() ? &empty : input.data(),
                                      static_cast<int>(input.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("EVP SM4");
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

inline Bytes Sm4Block(const Bytes& key, const Bytes& block) { return Sm4(EVP_sm4_ecb(), key, {}, block); }

inline Bytes Sm4Ofb(const Bytes& key, const Bytes& iv, const Bytes& data) { return Sm4(EVP_sm4_ofb(), key, iv, data); }

// `data` padded with zeros to whole blocks, then CBC from E(iv); the last block.
inline Bytes WpiMic(const Bytes& key, const Bytes& iv, Bytes data) {
    data.resize((data.size() + 15) / 16 * 16, 0);
    const Bytes chained = Sm4(EVP_sm4_cbc(), key, Sm4Block(key, iv), data);
    return Bytes(chained.end() - 16, chained.end());
}

}  // namespace wpi_test
