// TKIP as 802.11 defines it, written from the standard's text for the simulated device and
// peers (the second reading beside the driver's): the two phases of key mixing that turn the
// temporal key, the transmitter address and the 48-bit TSC into a 16-byte RC4 key per packet;
// Michael, the MIC over an MSDU (DA, SA, priority, three zero bytes, the data); and the TKIP
// MPDU: the IV field (TSC1, WEP seed byte, TSC0, key id | Ext IV), the extended IV (TSC2 ..
// TSC5), then the RC4-encrypted data and its CRC-32 ICV.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::crypto {

using Bytes = std::vector<uint8_t>;
using MacAddress = std::array<uint8_t, 6>;
using TkipKey = std::array<uint8_t, 16>;
using MichaelKey = std::array<uint8_t, 8>;

constexpr size_t TKIP_IV_LEN = 8;  // IV and extended IV
constexpr size_t TKIP_ICV_LEN = 4;
constexpr size_t MICHAEL_MIC_LEN = 8;

// The 16-bit S-box of key mixing (entry i: 2*S(i) high byte, 3*S(i) low byte, S the AES S-box).
uint16_t TkipSbox(uint8_t index);

// Phase 1: the TTAK of the temporal key, transmitter address and upper 32 TSC bits.
std::array<uint16_t, 5> TkipPhase1(const TkipKey& tk, const MacAddress& ta, uint32_t iv32);
// Phase 2: the per-packet RC4 key of a TTAK and the lower 16 TSC bits.
std::array<uint8_t, 16> TkipPhase2(const std::array<uint16_t, 5>& ttak, const TkipKey& tk, uint16_t iv16);
// Both phases.
std::array<uint8_t, 16> TkipPacketKey(const TkipKey& tk, const MacAddress& ta, uint64_t tsc);

// Michael over `data`.
MichaelKey Michael(const MichaelKey& key, const uint8_t* data, size_t length);
// The MIC of an MSDU: Michael over DA, SA, priority, three zero bytes, the MSDU data.
MichaelKey MichaelMsdu(const MichaelKey& key, const MacAddress& da, const MacAddress& sa, uint8_t priority,
                       const Bytes& data);

// Whether a data frame carries a whole MSDU (no More Fragments, fragment number 0).
bool WholeMsdu(const Bytes& frame);
// The MIC of the MSDU in a data frame (MAC header of `headerLength`, then the MSDU data): DA
// and SA by the ToDS/FromDS bits, priority the QoS TID (0 for the other data subtypes).
MichaelKey MichaelOfFrame(const MichaelKey& key, const Bytes& frame, size_t headerLength);

// The TKIP IV and extended IV of a TSC and key id, and the TSC of one.
std::array<uint8_t, TKIP_IV_LEN> TkipIv(uint64_t tsc, uint8_t keyId);
uint64_t TkipTscOf(const uint8_t* iv);

// `frame` (MAC header of `headerLength`, then the MPDU data, Michael MIC included where the
// caller added it) protected with TKIP: Protected bit set, IV inserted, data and ICV
// encrypted. The transmitter address is the frame's Address 2.
Bytes TkipSeal(const Bytes& frame, size_t headerLength, const TkipKey& tk, uint64_t tsc, uint8_t keyId);

struct TkipOpened {
    bool icvGood = false;
    uint64_t tsc = 0;
    uint8_t keyId = 0;
    Bytes frame;  // the MAC header unchanged, then the decrypted data (the ICV removed)
};
// A TKIP MPDU opened; nothing when it is too short or lacks the Ext IV bit.
std::optional<TkipOpened> TkipOpen(const Bytes& frame, size_t headerLength, const TkipKey& tk);

}  // namespace qx::sim::crypto
