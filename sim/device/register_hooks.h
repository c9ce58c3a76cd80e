// Small helpers of the register behaviours of the simulated chip.
#pragma once

#include <cstdint>

namespace qx::sim {

// A host write of [offset, offset + length) reached the upper half (bytes 2-3) of the 32-bit
// register at `reg`. Command registers act then: their command bits are in the upper half,
// and a register written as two 16-bit halves is complete once its upper half landed.
inline bool WroteUpperHalf(uint16_t offset, uint32_t length, uint16_t reg) {
    const uint32_t begin = offset;
    const uint32_t end = begin + length;
    return begin < uint32_t(reg) + 4 && end > uint32_t(reg) + 2;
}

// A host access of [offset, offset + length) touched any byte of the 32-bit register at `reg`.
inline bool TouchesRegister(uint16_t offset, uint32_t length, uint16_t reg) {
    const uint32_t begin = offset;
    return begin < uint32_t(reg) + 4 && begin + length > reg;
}

// A host access of [offset, offset + length) covered the byte at `address`.
inline bool CoversByte(uint16_t offset, uint32_t length, uint32_t address) {
    return offset <= address && address < uint32_t(offset) + length;
}

}  // namespace qx::sim
