// The chip's beacon memory as its MAC reads it. Beacon slot k starts at the address its
// offset byte names: byte k of the beacon offset registers (slots 0-3 in the first, 4-7 in
// the second), counted in 64-byte units from 0xC000 on the MAC generation 2 chips (registers
// 0x41C/0x420; eight 512-byte slots from 0xC000) and from 0x4000 on the older chips
// (0x42C/0x430; 256-byte slots from 0x7800). A slot holds the chip's TxWI (16 or 20 bytes)
// and the beacon frame whose length the TxWI's MPDU-length field gives (word 1 bits 16-29 on
// the newer TxWI, 16-27 on the older one). The memory is plain MAC space: this view only
// reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device/bulk_out_records.h"

namespace qx::sim {

class SimUsbDevice;

// The value of beacon offset register `reg` (0: slots 0-3, 1: slots 4-7) as the chip powers
// up: the slots one after another from the start of the beacon memory. A driver that points
// slot 0 at slot 3 reads slot 3's offset from here.
uint32_t PowerOnBeaconOffsets(bool newMap, uint8_t reg);

// One beacon as the chip would send it from a slot.
struct SimBeacon {
    uint16_t address = 0;        // where the slot starts
    std::vector<uint8_t> txwi;
    uint16_t mpduLength = 0;
    std::vector<uint8_t> frame;  // mpduLength bytes (fewer when the slot ends before)
    bool fitsSlot = false;       // TxWI and frame within the slot
};

class SimBeaconMemory {
public:
    explicit SimBeaconMemory(SimUsbDevice& device);

    bool NewMap() const { return newMap_; }
    uint32_t SlotBytes() const;
    // The offset register that holds slot k's offset byte.
    uint16_t OffsetRegister(uint8_t slot) const;

    // The address slot k (0-7) starts at, from its offset byte.
    uint16_t SlotAddress(uint8_t slot);
    // The slot's bytes.
    std::vector<uint8_t> Slot(uint8_t slot);
    // The beacon the chip would send from slot k.
    SimBeacon BeaconIn(uint8_t slot);

private:
    SimUsbDevice& device_;
    bool newMap_;
    TxDescriptorFormat format_;
};

}  // namespace qx::sim
