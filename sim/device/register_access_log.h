// What the simulated chip saw of the host's register accesses: one entry per access carried
// out in a register space (a MAC or Ext1 request, a BBP or RF command when it is carried out,
// an EEPROM request, an eFuse block read or program). Accesses the chip refused (a stall) are
// not entries. Tools and tests read it through SimUsbDevice::TakeRegisterAccesses().
#pragma once

#include <cstdint>

namespace qx::sim {

enum class RegisterSpace : uint8_t { MAC, EXT1, BBP, RF, RF_INDIRECT, EEPROM, EFUSE };
const char* RegisterSpaceName(RegisterSpace space);

struct RegisterAccess {
    RegisterSpace space;
    uint8_t bank;       // RF bank or indirect path; 0 elsewhere
    uint32_t address;   // byte offset (MAC, Ext1, EEPROM, eFuse block) or register id
    uint16_t width;     // bits carried
    bool write;
    bool operator==(const RegisterAccess&) const = default;
};

}  // namespace qx::sim
