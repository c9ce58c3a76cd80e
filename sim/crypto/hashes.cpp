#include "sim/crypto/hashes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>

namespace qx::sim::crypto {
namespace {

constexpr int PMK_ITERATIONS = 4096;
constexpr size_t SHA1_BYTES = 20;

Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length) == nullptr)
        std::abort();
    out.resize(length);
    return out;
}

}  // namespace

Bytes HmacMd5(const Bytes& key, const Bytes& data) { return Hmac(EVP_md5(), key, data); }
Bytes HmacSha1(const Bytes& key, const Bytes& data) { return Hmac(EVP_sha1(), key, data); }
Bytes HmacSha256(const Bytes& key, const Bytes& data) { return Hmac(EVP_sha256(), key, data); }

Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t bits) {
    const size_t bytes = bits / 8;
    Bytes input(label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), data.begin(), data.end());
    input.push_back(0);  // the counter
    Bytes out;
    for (uint8_t i = 0; out.size() < bytes; ++i) {
        input.back() = i;
        const Bytes block = HmacSha1(key, input);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(std::min(SHA1_BYTES, bytes - out.size())));
    }
    return out;
}

std::array<uint8_t, 32> PassphrasePmk(const std::string& passphrase, const std::string& ssid) {
    std::array<uint8_t, 32> pmk{};
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                          reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()),
                          PMK_ITERATIONS, EVP_sha1(), static_cast<int>(pmk.size()), pmk.data()) != 1)
        std::abort();
    return pmk;
}

Bytes PairwiseKeyExpansion(const Bytes& pmk, const std::array<uint8_t, 6>& aa, const std::array<uint8_t, 6>& spa,
                           const Bytes& aNonce, const Bytes& sNonce, size_t bits) {
    Bytes data;
    const auto& [lowA, highA] = std::minmax(aa, spa);
    data.insert(data.end(), lowA.begin(), lowA.end());
    data.insert(data.end(), highA.begin(), highA.end());
    const bool aFirst = aNonce < sNonce;
    const Bytes& lowN = aFirst ? aNonce : sNonce;
    const Bytes& highN = aFirst ? sNonce : aNonce;
    data.insert(data.end(), lowN.begin(), lowN.end());
    data.insert(data.end(), highN.begin(), highN.end());
    return Prf(pmk, "Pairwise key expansion", data, bits);
}

}  // namespace qx::sim::crypto
