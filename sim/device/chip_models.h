// The chip models the simulated USB device can be: every chip of the family, one table of data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qx::sim {

// A neutral placeholder: the device reports no real maker's vendor id.
constexpr uint16_t SIM_USB_VENDOR_ID = 0xFFFF;

enum class ChipGroup : uint8_t { LEGACY, JX4X, E1A4, E1F6 };
const char* ChipGroupName(ChipGroup group);

// Where the chip keeps its configuration memory; selects the eFuse-in-use bit of the chip.
enum class ConfigMemory : uint8_t { EEPROM, EFUSE };

// USB connection speeds: bcdUSB 0x0110 / 0x0200 / 0x0300 with bulk packets of 64 / 512 / 1024.
enum class UsbSpeed : uint8_t { FULL, HIGH, SUPER };
uint16_t BcdUsbOf(UsbSpeed speed);
uint16_t BulkPacketSizeOf(UsbSpeed speed);

struct ChipModel {
    const char* name;             // "E1F6"
    uint16_t chipId;              // upper half of the version word
    uint16_t revision;            // lower half of the version word (default; a device may override)
    uint16_t productId;           // USB idProduct
    ChipGroup group;
    UsbSpeed maxSpeed;            // the fastest connection the chip makes
    uint16_t versionRegister;     // MAC byte offset that holds the version word
    uint8_t bulkInEndpoint;       // endpoint address of the one bulk-in endpoint (bit 7 set)
    uint8_t firstBulkOutEndpoint; // bulk-out endpoints are numbered upwards from here
    uint8_t bulkOutEndpoints;     // how many
    ConfigMemory configMemory;
    uint16_t eepromBytes;         // EEPROM image size
    uint16_t efuseDataSize;       // eFuse: bytes of data blocks (16 bytes each) ...
    uint16_t efuseMapEnd;         // ... and the last byte of the block map that follows them
    uint8_t hwVersion[4];         // the hardware-version record the driver should derive
};

std::span<const ChipModel> ChipModels();
// The model of the given name (case-insensitive), or null.
const ChipModel* FindChipModel(std::string_view name);

inline uint32_t VersionWord(uint16_t chipId, uint16_t revision) {
    return static_cast<uint32_t>(chipId) << 16 | revision;
}
// eFuse image size: the data blocks and the map, rounded up to whole 16-bit words.
inline uint16_t EfuseImageBytes(const ChipModel& model) {
    return static_cast<uint16_t>((model.efuseMapEnd + 2) & ~1u);
}

}  // namespace qx::sim
