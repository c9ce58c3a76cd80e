/*
 * Decodes keys, ciphers and IVs out of the device's MAC memory on each call, so a result reflects
 * what the driver has written by then. The single-table readers compute an address from the
 * register map and do not check their indexes. ReceiveKey and TransmitKey check the ranges first,
 * then combine the readers to choose a key.
 */
#include "sim/device/key_tables.h"

#include <algorithm>
#include <vector>

#include "driver/include/byte_order.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/cipher_codes.h"

namespace qx::sim {

// map_ is chosen from newMap_, so newMap_ must stay declared before it: members are initialised in
// declaration order.
SimKeyTables::SimKeyTables(SimUsbDevice& device)
    : device_(device),
      newMap_(device.Model().hwVersion[0] == 2),
      map_(newMap_ ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY) {}

SimWcidAttribute SimKeyTables::Attribute(uint16_t wcid) {
    SimWcidAttribute a;
    a.word = device_.ReadMac32(static_cast<uint16_t>(map_.WcidAttributeTable + WCID_ATTRIBUTE_BYTES * wcid));
    a.pairwiseTable = (a.word & WCID_ATTR_PAIRWISE_TABLE) != 0;
    a.cipher = static_cast<uint8_t>(a.word >> WCID_ATTR_CIPHER_SHIFT & WCID_ATTR_CIPHER_MASK);
    // Takes every bit above the shift without a mask, so the index can exceed the BSS count;
    // ReceiveKey checks it before use.
    a.bssIndex = a.word >> WCID_ATTR_BSS_SHIFT;
    return a;
}

SimKeyEntry SimKeyTables::EntryAt(uint32_t address) {
    const std::vector<uint8_t> bytes = device_.ReadMacBytes(static_cast<uint16_t>(address), KEY_ENTRY_BYTES);
    SimKeyEntry e;
    std::copy_n(bytes.begin(), e.key.size(), e.key.begin());
    std::copy_n(bytes.begin() + KEY_ENTRY_TX_MIC, e.txMic.size(), e.txMic.begin());
    std::copy_n(bytes.begin() + KEY_ENTRY_RX_MIC, e.rxMic.size(), e.rxMic.begin());
    return e;
}

SimKeyEntry SimKeyTables::PairwiseKey(uint16_t wcid) {
    return EntryAt(map_.PairwiseKeyTable + KEY_ENTRY_BYTES * uint32_t(wcid));
}

SimKeyEntry SimKeyTables::SharedKey(uint8_t bssIndex, uint8_t keyIndex) {
    return EntryAt(map_.SharedKeyTable + KEY_ENTRY_BYTES * (SHARED_KEYS_PER_BSS * uint32_t(bssIndex) + keyIndex));
}

uint8_t SimKeyTables::SharedKeyMode(uint8_t bssIndex, uint8_t keyIndex) {
    const uint32_t word = device_.ReadMac32(
        static_cast<uint16_t>(map_.SharedKeyModeTable + WCID_ATTRIBUTE_BYTES * (bssIndex / SHARED_KEY_MODE_BSS_PER_WORD)));
    // The first BSS in a word has no BSS shift, so its key 2 sits two nibbles up, at bit 8.
    const uint32_t shift = (bssIndex % SHARED_KEY_MODE_BSS_PER_WORD) * SHARED_KEY_MODE_ODD_BSS_SHIFT +
                           SHARED_KEY_MODE_NIBBLE_BITS * keyIndex;
    return static_cast<uint8_t>(word >> shift & SHARED_KEY_MODE_NIBBLE_MASK);
}

std::array<uint8_t, 8> SimKeyTables::IvEiv(uint16_t wcid) {
    const std::vector<uint8_t> b =
        device_.ReadMacBytes(static_cast<uint16_t>(map_.IvEivTable + IV_EIV_ENTRY_BYTES * wcid), IV_EIV_ENTRY_BYTES);
    std::array<uint8_t, 8> out{};
    std::copy_n(b.begin(), out.size(), out.begin());
    return out;
}

std::array<uint8_t, 8> SimKeyTables::IvSecondHalf(uint16_t wcid) {
    const std::vector<uint8_t> b = device_.ReadMacBytes(
        static_cast<uint16_t>(map_.IvSecondHalfTable + IV_SECOND_HALF_BYTES * wcid), IV_SECOND_HALF_BYTES);
    std::array<uint8_t, 8> out{};
    std::copy_n(b.begin(), out.size(), out.begin());
    return out;
}

std::optional<SimReceiveKey> SimKeyTables::ReceiveKey(uint16_t wcid, uint8_t keyId, bool groupAddressed) {
    if (wcid >= WCID_TABLE_ENTRIES || keyId >= SHARED_KEYS_PER_BSS) return std::nullopt;
    const SimWcidAttribute attribute = Attribute(wcid);
    SimReceiveKey key;
    // A group-addressed frame falls through to the shared keys even when the WCID selects the
    // pairwise table.
    if (attribute.pairwiseTable && !groupAddressed) {
        key.cipher = attribute.cipher;
        if (key.cipher == CIPHER_NONE) return std::nullopt;
        key.entry = PairwiseKey(wcid);
        return key;
    }
    // Must come before the narrowing to a byte, where an index of 256 would become 0 and pick the
    // keys of BSS 0.
    if (attribute.bssIndex >= SHARED_KEY_BSS_COUNT) return std::nullopt;
    const uint8_t bss = static_cast<uint8_t>(attribute.bssIndex);
    key.cipher = SharedKeyMode(bss, keyId);
    if (key.cipher == CIPHER_NONE) return std::nullopt;
    key.entry = SharedKey(bss, keyId);
    return key;
}

std::optional<SimReceiveKey> SimKeyTables::TransmitKey(uint16_t wcid, uint8_t keyId, bool groupAddressed) {
    // The range test runs first, so no attribute is read beyond the table. The cipher test matters
    // for WCIDs on shared keys: ReceiveKey takes their cipher from the slot's mode and would
    // return a key although the attribute names none.
    if (wcid >= WCID_TABLE_ENTRIES || Attribute(wcid).cipher == CIPHER_NONE) return std::nullopt;
    return ReceiveKey(wcid, keyId, groupAddressed);
}

}  // namespace qx::sim
