/*
 * Turns the raw bytes of a beacon slot into the beacon the MAC would send. The path runs from slot
 * number to offset register, from that register's byte to an address, and from there to the TxWI
 * and the frame behind it. Every lookup reads device memory afresh, so a moved offset takes effect
 * at the next call. The memory map and TxWI format are fixed at construction.
 */
#include "sim/device/beacon_memory.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

namespace {

constexpr uint8_t SLOTS_PER_REGISTER = 4;
constexpr uint32_t MPDU_LENGTH_MASK_NEWER = 0x3FFF;  // TxWI word 1 bits 16-29
constexpr uint32_t MPDU_LENGTH_MASK_OLDER = 0xFFF;   // bits 16-27

}  // namespace

// On the legacy map slot 0 lies 0x3800 bytes past the origin, which is 0xE0 units, and each slot
// adds 4, so register 0 is 0xECE8E4E0. On the new map the step is 8 units from 0, giving
// 0x18100800.
uint32_t PowerOnBeaconOffsets(bool newMap, uint8_t reg) {
    const uint32_t origin = newMap ? BEACON_OFFSET_ORIGIN_NEW : BEACON_OFFSET_ORIGIN_LEGACY;
    const uint32_t memory = newMap ? BEACON_MEMORY_NEW : BEACON_MEMORY_LEGACY;
    const uint32_t slotBytes = newMap ? BEACON_SLOT_BYTES_NEW : BEACON_SLOT_BYTES_LEGACY;
    uint32_t value = 0;
    for (uint8_t b = 0; b < SLOTS_PER_REGISTER; ++b) {
        const uint32_t slot = SLOTS_PER_REGISTER * reg + b;
        value |= ((memory - origin + slot * slotBytes) / BEACON_OFFSET_UNIT_BYTES & 0xFF) << (8 * b);
    }
    return value;
}

SimBeaconMemory::SimBeaconMemory(SimUsbDevice& device)
    : device_(device),
      newMap_(device.Model().hwVersion[0] == 2),
      format_(TxDescriptorFormatOf(device.Model(), device.ProductId())) {}

uint32_t SimBeaconMemory::SlotBytes() const { return newMap_ ? BEACON_SLOT_BYTES_NEW : BEACON_SLOT_BYTES_LEGACY; }

uint16_t SimBeaconMemory::OffsetRegister(uint8_t slot) const {
    const MacRegisterMap& map = newMap_ ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
    // The modulo keeps the index within the two registers, so slot 8 wraps round to the first.
    return map.BeaconOffsetReg[(slot / SLOTS_PER_REGISTER) % 2];
}

uint16_t SimBeaconMemory::SlotAddress(uint8_t slot) {
    const uint32_t offsets = device_.ReadMac32(OffsetRegister(slot));
    const uint32_t unit = offsets >> (8 * (slot % SLOTS_PER_REGISTER)) & 0xFF;
    // The largest unit, 0xFF, gives 0xFFC0 on the new map, so the address still fits 16 bits.
    return static_cast<uint16_t>((newMap_ ? BEACON_OFFSET_ORIGIN_NEW : BEACON_OFFSET_ORIGIN_LEGACY) + BEACON_OFFSET_UNIT_BYTES * unit);
}

std::vector<uint8_t> SimBeaconMemory::Slot(uint8_t slot) { return device_.ReadMacBytes(SlotAddress(slot), SlotBytes()); }

SimBeacon SimBeaconMemory::BeaconIn(uint8_t slot) {
    SimBeacon beacon;
    beacon.address = SlotAddress(slot);
    const std::vector<uint8_t> bytes = Slot(slot);
    beacon.txwi.assign(bytes.begin(), bytes.begin() + format_.txwiSize);
    const uint32_t word1 = GetLe32(beacon.txwi.data() + 4);
    beacon.mpduLength = static_cast<uint16_t>(word1 >> 16 & (format_.newerTxWi ? MPDU_LENGTH_MASK_NEWER : MPDU_LENGTH_MASK_OLDER));
    // With a 16-byte TxWI, a 256-byte slot holds an MPDU of up to 240 bytes.
    beacon.fitsSlot = format_.txwiSize + uint32_t(beacon.mpduLength) <= SlotBytes();
    // The length field may name more than the slot holds. The copy stops at the slot's end, while
    // mpduLength keeps the claimed value.
    const size_t frameBytes = std::min<size_t>(beacon.mpduLength, bytes.size() - format_.txwiSize);
    beacon.frame.assign(bytes.begin() + format_.txwiSize, bytes.begin() + format_.txwiSize + frameBytes);
    return beacon;
}

}  // namespace qx::sim
