/*
 * Seals and opens WEP frame bodies. WepSeal lays out IV field, plaintext and checksum, then
 * encrypts all but the IV field; WepOpen decrypts a copy and gives back the plaintext only when
 * the checksum matches. Both build the RC4 key through Seed, so they agree on it.
 */
#include "sim/device/wep_codec.h"

#include <algorithm>

#include "sim/crypto/crc32.h"
#include "sim/crypto/rc4.h"

namespace qx::sim {
namespace {

void Store32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Load32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// Only the three IV bytes go in, not the key id byte: a 5-byte key gives 8 bytes, a 13-byte key
// 16.
std::vector<uint8_t> Seed(const std::vector<uint8_t>& key, const uint8_t* iv) {
    std::vector<uint8_t> seed(3 + key.size());
    std::copy_n(iv, 3, seed.begin());
    std::copy(key.begin(), key.end(), seed.begin() + 3);
    return seed;
}

}  // namespace

uint32_t WepCrc32(const uint8_t* data, size_t length) { return crypto::Crc32(data, length); }

void WepRc4(const std::vector<uint8_t>& key, uint8_t* data, size_t length) { crypto::Rc4(key, data, length); }

std::vector<uint8_t> WepSeal(const std::vector<uint8_t>& key, const std::array<uint8_t, 3>& iv, uint8_t keyId,
                             const std::vector<uint8_t>& plaintext) {
    std::vector<uint8_t> body(iv.begin(), iv.end());
    body.push_back(static_cast<uint8_t>(keyId << WEP_KEY_ID_SHIFT));
    body.insert(body.end(), plaintext.begin(), plaintext.end());
    body.resize(body.size() + WEP_ICV_BYTES);
    // The checksum is taken over the plaintext and must be in place before RC4 runs, which
    // encrypts it too.
    Store32(body.data() + body.size() - WEP_ICV_BYTES, WepCrc32(plaintext.data(), plaintext.size()));
    WepRc4(Seed(key, iv.data()), body.data() + WEP_IV_FIELD_BYTES, body.size() - WEP_IV_FIELD_BYTES);
    return body;
}

std::optional<std::vector<uint8_t>> WepOpen(const std::vector<uint8_t>& key, const uint8_t* body, size_t length) {
    // Keeps n below from wrapping; a body of exactly 8 bytes can hold an empty plaintext.
    if (length < WEP_IV_FIELD_BYTES + WEP_ICV_BYTES) return std::nullopt;
    std::vector<uint8_t> plain(body + WEP_IV_FIELD_BYTES, body + length);
    WepRc4(Seed(key, body), plain.data(), plain.size());
    const size_t n = plain.size() - WEP_ICV_BYTES;
    if (WepCrc32(plain.data(), n) != Load32(plain.data() + n)) return std::nullopt;
    plain.resize(n);
    return plain;
}

}  // namespace qx::sim
