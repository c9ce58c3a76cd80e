// The register spaces a chip offers the host, per chip: the MAC and Ext1 spaces, the baseband
// registers behind the BBP control register, the RF registers of its one RF access path and
// its configuration memory. Chip differences are data (register_spaces.cpp).
//
// Outside a space the chip answers as its bus does: a vendor request into a space the chip
// lacks (Ext1 on the older chips) or past a space's end (MAC, Ext1, EEPROM) stalls; a command
// written into a control register the chip lacks (BBP on the Jx4x and E1F6 classes) lands as
// a plain MAC write and changes nothing else. The RF and BBP command fields are as wide as
// the chip's space, so every id they carry is inside it.
#pragma once

#include <cstdint>

#include "sim/device/chip_models.h"

namespace qx::sim {

enum class RfAccessPath : uint8_t {
    CONTROL,   // the RF control register (8-bit registers, banked on E1A4 and the Jx4x class)
    INDIRECT,  // the indirect RF registers of the E1F6 class (32-bit registers, two paths)
};

struct RegisterSpaces {
    uint32_t macBytes;
    uint32_t ext1Bytes;       // 0: no Ext1 space
    uint16_t bbpRegisters;    // 0: no baseband registers over USB
    RfAccessPath rfPath;
    uint8_t rfBanks;
    uint16_t rfRegisters;     // per bank
    uint32_t configBytes;     // EEPROM image or eFuse image
};

RegisterSpaces RegisterSpacesOf(const ChipModel& model);

}  // namespace qx::sim
