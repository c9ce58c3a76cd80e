// Little- and big-endian fields at any byte address: registers, descriptors, frames and
// command arguments are byte streams with no alignment promise, so every field is read and
// written byte by byte (no casts of the pointer, no alignment or aliasing assumption).
// Shared by the driver and the simulated device.
#pragma once

#include <cstdint>

// ---- Little-endian ----
constexpr uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr uint64_t GetLe64(const uint8_t* p) { return uint64_t(GetLe32(p)) | uint64_t(GetLe32(p + 4)) << 32; }

constexpr void PutLe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
constexpr void PutLe32(uint8_t* p, uint32_t value) {
    PutLe16(p, static_cast<uint16_t>(value));
    PutLe16(p + 2, static_cast<uint16_t>(value >> 16));
}
constexpr void PutLe64(uint8_t* p, uint64_t value) {
    PutLe32(p, static_cast<uint32_t>(value));
    PutLe32(p + 4, static_cast<uint32_t>(value >> 32));
}

// ---- Big-endian (network order) ----
constexpr uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t GetBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
constexpr uint64_t GetBe64(const uint8_t* p) { return uint64_t(GetBe32(p)) << 32 | uint64_t(GetBe32(p + 4)); }

constexpr void PutBe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
constexpr void PutBe32(uint8_t* p, uint32_t value) {
    PutBe16(p, static_cast<uint16_t>(value >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(value));
}
constexpr void PutBe64(uint8_t* p, uint64_t value) {
    PutBe32(p, static_cast<uint32_t>(value >> 32));
    PutBe32(p + 4, static_cast<uint32_t>(value));
}

// A 16-bit value with its two bytes exchanged.
constexpr uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>(value >> 8 | value << 8); }
// The high and low byte of a 16-bit word (EEPROM words pack two byte fields).
constexpr uint8_t HighByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr uint8_t LowByte(uint16_t word) { return static_cast<uint8_t>(word); }
// The 16-bit word of a low and a high byte.
constexpr uint16_t WordOfBytes(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }
