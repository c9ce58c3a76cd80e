// A second reading of CKIP for the tests, written from the algorithm's description: the key
// permutation over the simulator's TKIP S-box, the MMH sum with OpenSSL AES coefficients and
// a plain modulo, and the complemented CRC-32 (bit by bit) of an ICV.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/crypto/tkip.h"
#include "tests/security/crypto_reference.h"

namespace ckip_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Expand16(const Bytes& key) {
    Bytes out;
    for (size_t i = 0; i < 16; ++i) out.push_back(key[i % key.size()]);
    return out;
}

inline uint16_t SimS(uint16_t x) {
    const uint16_t hi = qx::sim::crypto::TkipSbox(static_cast<uint8_t>(x >> 8));
    return static_cast<uint16_t>(qx::sim::crypto::TkipSbox(static_cast<uint8_t>(x)) ^
                                 static_cast<uint16_t>(hi << 8 | hi >> 8));
}

// Eight S-box rounds over the key words, a rotate-and-add pass from the top, the IV in front.
inline Bytes ReferencePermute(const Bytes& key16, uint8_t v, const Bytes& iv) {
    uint16_t pk[8], w[8];
    for (int i = 0; i < 8; ++i) pk[i] = static_cast<uint16_t>(key16[2 * i] | key16[2 * i + 1] << 8);
    uint16_t l = static_cast<uint16_t>(iv[0] << 8 | iv[1]);
    uint16_t r = static_cast<uint16_t>(v << 8 | iv[2]);
    for (int i = 0; i < 8; ++i) {
        l ^= pk[i];
        const uint16_t t = SimS(l);
        l = t ^ r;
        r = t;
        w[i] = l;
    }
    uint16_t x = pk[0];
    for (int i = 7; i >= 1; --i) {
        x = static_cast<uint16_t>(static_cast<uint16_t>(x << 1 | x >> 15) + w[i]);
        w[i] = x;
    }
    Bytes out = {iv[0], iv[1], iv[2]};
    for (int j = 3; j < 16; ++j) out.push_back(static_cast<uint8_t>(j & 1 ? w[j / 2] >> 8 : w[j / 2]));
    return out;
}

inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// MMH: big-endian words times the words of AES(key, counter block n / 4), summed modulo 2^64.
inline uint64_t ReferenceSum(const Bytes& key16, Bytes message) {
    while (message.size() % 4) message.push_back(0);
    uint64_t sum = 0;
    Bytes block;
    for (size_t n = 0; n < message.size() / 4; ++n) {
        if (n % 4 == 0) {
            Bytes counter(16, 0);
            for (int b = 0; b < 4; ++b) counter[12 + b] = static_cast<uint8_t>(n / 4 >> (24 - 8 * b));
            block = crypto_test::Cipher(crypto_test::AesEcb(16), key16, counter, true);
        }
        sum += uint64_t(Be32(message.data() + 4 * n)) * Be32(block.data() + 4 * (n % 4));
    }
    return sum;
}

// The CMIC: the sum modulo 2^32 + 15, its low 32 bits big-endian.
inline Bytes ReferenceCmic(const Bytes& key16, const Bytes& message) {
    const uint32_t r = static_cast<uint32_t>(ReferenceSum(key16, message) % 0x10000000FULL);
    return {static_cast<uint8_t>(r >> 24), static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8),
            static_cast<uint8_t>(r)};
}

inline Bytes Crc32Le(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc = ~crc;
    return {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 24)};
}

}  // namespace ckip_test
