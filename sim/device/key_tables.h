// The device's view of its key and WCID tables, read from its MAC memory at the bases of the
// chip's register map (MAC_REGISTER_MAP_NEW on MAC generation 2, else MAC_REGISTER_MAP_LEGACY):
// the pairwise key of a WCID, the shared keys of a BSS, the shared-key mode nibbles, the WCID
// attribute (key table, cipher, BSS) and the IV/EIV entries. Tests query it ("what key and
// cipher does WCID n have"); the cipher engine of the receive side takes its keys from it.
//
// Which key decrypts a received frame (ReceiveKey):
//   - a unicast frame of a WCID whose attribute selects the pairwise table (bit 0 set): that
//     WCID's pairwise entry, with the attribute's cipher (bits 1-3);
//   - a unicast frame of a WCID whose attribute selects the shared keys (bit 0 clear), and
//     every group-addressed frame of a known WCID: the shared entry (the attribute's BSS, the
//     frame's key id), with that slot's mode nibble as cipher;
//   - cipher 0 means no key: the hardware leaves the frame as received.
// Which key protects a transmitted frame (TransmitKey): the same tables, but only for a WCID
// whose attribute names a cipher; a frame sent under a WCID without one (the management
// queue's "no entry" WCID) leaves as the driver wrote it.
//
// Reads take the device lock; the view holds no state of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimUsbDevice;

struct SimKeyEntry {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 8> txMic{};
    std::array<uint8_t, 8> rxMic{};
    bool operator==(const SimKeyEntry&) const = default;
};

struct SimWcidAttribute {
    uint32_t word = 0;
    bool pairwiseTable = false;  // bit 0
    uint8_t cipher = 0;          // bits 1-3
    uint32_t bssIndex = 0;       // bits 4 and up
};

// A key the cipher engine can use: the cipher code (0 none, 1 WEP64, 2 WEP128, 3 TKIP, 4 AES,
// ...) and the 32-byte entry.
struct SimReceiveKey {
    uint8_t cipher = 0;
    SimKeyEntry entry;
};

class SimKeyTables {
public:
    explicit SimKeyTables(SimUsbDevice& device);

    const MacRegisterMap& Map() const { return map_; }
    bool NewMap() const { return newMap_; }

    SimWcidAttribute Attribute(uint16_t wcid);
    SimKeyEntry PairwiseKey(uint16_t wcid);
    SimKeyEntry SharedKey(uint8_t bssIndex, uint8_t keyIndex);
    // The 4-bit cipher code of shared key (bssIndex, keyIndex).
    uint8_t SharedKeyMode(uint8_t bssIndex, uint8_t keyIndex);
    std::array<uint8_t, 8> IvEiv(uint16_t wcid);
    std::array<uint8_t, 8> IvSecondHalf(uint16_t wcid);

    // The key for a frame from `wcid` carrying key id `keyId`, or nothing when the tables give
    // the frame no cipher.
    std::optional<SimReceiveKey> ReceiveKey(uint16_t wcid, uint8_t keyId, bool groupAddressed);
    std::optional<SimReceiveKey> TransmitKey(uint16_t wcid, uint8_t keyId, bool groupAddressed);

private:
    SimKeyEntry EntryAt(uint32_t address);

    SimUsbDevice& device_;
    const bool newMap_;
    const MacRegisterMap& map_;
};

}  // namespace qx::sim
