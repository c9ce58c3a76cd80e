// Builder of synthetic firmware files for tests and qxsim: valid images of each format the
// driver loads (legacy 4 KB image with its CRC, Vorn image with its 32-byte header, ROM
// patch with its 30-byte header), broken variants, and writing them into a folder (the file
// sandbox the driver opens them from). Nothing here comes from any real firmware: the
// program bytes are a deterministic pattern chosen by a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"

namespace qx::sim::fw {

// File names the driver opens.
constexpr const char* LEGACY_FILE = "qxC3E4.bin";
constexpr const char* VORN_FILE_E1F6 = "FW_E1F6.bin";
constexpr const char* VORN_FILE_JX4X = "FW_E1B3.bin";
constexpr const char* VORN_FILE_E1A4 = "FW_E1A4.bin";
constexpr const char* ROM_PATCH_FILE = "Patch_E1F6.bin";
// The Vorn file of a chip group; empty for the legacy group.
std::string VornFileNameFor(ChipGroup group);

// ---- legacy image ----
constexpr size_t LEGACY_IMAGE_BYTES = 4096;
constexpr size_t LEGACY_VERSION_OFFSET = 4093;
constexpr size_t LEGACY_CRC_OFFSET = 4094;   // CRC little-endian in bytes 4094-4095
constexpr size_t LEGACY_CRC_SPAN = 4094;     // bytes 0-4093 are covered

// CRC-16, polynomial 0x1021 reflected (0x8408), initial 0xFFFF, no final XOR; one bit at a
// time. Check value over "123456789": 0x6F91.
uint16_t Crc16Mcrf4xx(const uint8_t* data, size_t length);

// A 4,096-byte image: program bytes from the seed, the version byte, a correct CRC.
std::vector<uint8_t> BuildLegacyImage(uint8_t version, uint8_t seed);
// Recomputes the CRC bytes of a 4,096-byte image (after a test changed its bytes).
void SealLegacyImage(std::vector<uint8_t>& image);
// The 8,192-byte file form: first half, second half.
std::vector<uint8_t> BuildLegacyFile8K(const std::vector<uint8_t>& firstHalf, const std::vector<uint8_t>& secondHalf);

// ---- Vorn image ----
constexpr size_t VORN_HEADER_BYTES = 32;
constexpr size_t VORN_ILM_HEAD_BYTES = 64;

struct VornImageSpec {
    uint32_t ilmLength = 20000;
    uint32_t dlmLength = 6000;
    uint32_t version = 0x0105;
    uint8_t seed = 1;
};
// Header (ILM length, DLM length, a build word, version, 8 + 4 + 4 filler bytes), then the
// ILM and the DLM.
std::vector<uint8_t> BuildVornImage(const VornImageSpec& recipe);

// The parts of a Vorn image as the device should receive them.
struct VornImageParts {
    uint32_t ilmLength = 0;
    uint32_t dlmLength = 0;
    uint32_t version = 0;
    std::vector<uint8_t> head;  // the first 64 ILM bytes
    std::vector<uint8_t> ilmBody;  // the ILM after its head
    std::vector<uint8_t> dlm;
};
// Splits an image by its header; lengths beyond the image are cut to what is there.
VornImageParts SplitVornImage(const std::vector<uint8_t>& image);

// Default lengths per group (E1A4 has no DLM segment).
VornImageSpec DefaultVornSpec(ChipGroup group);

// ---- ROM patch ----
constexpr size_t ROM_PATCH_HEADER_BYTES = 30;
// 30-byte header (28 filler bytes and a traced u16) then the body.
std::vector<uint8_t> BuildRomPatch(uint32_t bodyLength, uint8_t seed = 7, uint16_t tracedWord = 0x0101);

// ---- files ----
// Writes the bytes as <folder>/<name>, replacing a file of that name; true on success.
bool WriteFirmwareFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);
// Removes <folder>/<name> when present.
void RemoveFirmwareFile(const std::string& folder, const std::string& name);
// Writes one valid file of each kind: an 8,192-byte "qxC3E4.bin" (both halves intact,
// version 40 and 41), the three Vorn files with their group's default recipe and a ROM patch
// of 5,000 body bytes. True when every file was written.
bool WriteStandardFirmwareSet(const std::string& folder);

}  // namespace qx::sim::fw
