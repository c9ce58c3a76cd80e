// SM4 (the WAPI block cipher, GB/T 32907) for the simulated peers, OpenSSL doing the cipher:
// one block, output feedback, and the CBC-MAC of WPI; and WPI, the data protection of WAPI
// networks. A WPI frame is the MAC header (Protected bit set), the 18-byte WPI header (key
// index, a reserved zero byte, the 16-byte packet number least significant byte first), the
// payload and a 16-byte MIC, payload and MIC encrypted together with SM4-OFB. Both modes take
// the packet number in reverse (most significant byte first) as their IV. The MIC is the
// CBC-MAC, keyed with the integrity key, over a pseudo-header (masked frame control, Addresses
// 1 and 2, the fragment number, Address 3, an empty fourth address, the QoS TID on QoS data,
// the key index and the payload length, zero-filled to 32 bytes, 48 with QoS) followed by the
// payload zero-padded to a multiple of 16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::crypto {

using Bytes = std::vector<uint8_t>;

constexpr size_t SM4_BLOCK = 16;
constexpr size_t WPI_HEADER_LEN = 18;
constexpr size_t WPI_MIC_LEN = 16;
constexpr size_t WPI_PN_LEN = 16;

using Sm4Key = std::array<uint8_t, 16>;
using Sm4Block = std::array<uint8_t, SM4_BLOCK>;
// A WPI packet number, least significant byte first (as it travels).
using WpiPn = std::array<uint8_t, WPI_PN_LEN>;

// One block encrypted.
Sm4Block Sm4Encrypt(const Sm4Key& key, const Sm4Block& block);
// SM4-OFB over `data` (its own inverse).
Bytes Sm4Ofb(const Sm4Key& key, const Sm4Block& iv, const Bytes& data);
// WPI's CBC-MAC: state = E(IV), then state = E(state XOR block) for each block of `data`
// zero-padded to a multiple of 16; the final state.
Sm4Block Sm4CbcMac(const Sm4Key& key, const Sm4Block& iv, const Bytes& data);

// A WPI key pair: encryption key, then integrity key (a USK's UEK and UCK, or the multicast
// key's two halves).
struct WpiKeys {
    Sm4Key encryption{};
    Sm4Key integrity{};
};
WpiKeys WpiKeysOf(const uint8_t* pair32);

// The IV of a packet number (its bytes reversed).
Sm4Block WpiIv(const WpiPn& pn);
// `pn` raised by `count`, and whether `a` is greater than `b` (as 128-bit numbers).
WpiPn WpiPnAdd(const WpiPn& pn, uint32_t count);
bool WpiPnGreater(const WpiPn& a, const WpiPn& b);

// The MAC header's length for WPI: 24, 26 with QoS control (no fourth address, no HT control).
size_t WpiHeaderLengthOf(const Bytes& frame);
// The pseudo-header of a frame whose MAC header is `headerLength` long.
Bytes WpiPseudoHeader(const uint8_t* frame, size_t headerLength, uint8_t keyIndex, size_t payloadLength);

// `frame` (MAC header, then the plaintext payload) protected: Protected bit set, WPI header
// inserted, MIC appended, payload and MIC encrypted.
Bytes WpiSeal(const Bytes& frame, size_t headerLength, const WpiKeys& keys, const WpiPn& pn, uint8_t keyIndex);

struct WpiOpened {
    bool micGood = false;
    WpiPn pn{};
    uint8_t keyIndex = 0;
    Bytes payload;  // decrypted, without the MIC
};
// A WPI frame opened; nothing when it is shorter than its headers and the MIC.
std::optional<WpiOpened> WpiOpen(const Bytes& frame, size_t headerLength, const WpiKeys& keys);

}  // namespace qx::sim::crypto
