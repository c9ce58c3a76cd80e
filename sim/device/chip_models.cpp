#include "sim/device/chip_models.h"

#include <array>
#include <cctype>

namespace qx::sim {
namespace {

constexpr auto LEGACY = ChipGroup::LEGACY;
constexpr auto JX4X = ChipGroup::JX4X;
constexpr auto E1A4 = ChipGroup::E1A4;
constexpr auto E1F6 = ChipGroup::E1F6;
constexpr auto HIGH = UsbSpeed::HIGH;
constexpr auto SUPER = UsbSpeed::SUPER;
constexpr auto EEPROM = ConfigMemory::EEPROM;
constexpr auto EFUSE = ConfigMemory::EFUSE;

// Older generations keep the version word in MAC register 0x1000 and have bulk endpoints 0x81
// and 0x01 upwards; the newer ones keep it in 0x0000 and use 0x84 and 0x04 upwards. The three
// oldest chips have four bulk-out endpoints, the others six. The eFuse layouts are those the
// driver assumes per chip (480/509 on the newer chips, 960/1019 on C8D3, C8F1 and D6BC,
// 720/764 otherwise). Product ids repeat the chip id, except the E100 device, which carries a
// chip id of its own and is recognised only by its product id.
// clang-format off
constexpr std::array<ChipModel, 20> kChipModels{{
    // name    chip    rev     product group   speed  verReg  in    out1  outs cfg     eeprom efuse     hw version
    {"C3D1",  0xC3D1, 0x0102, 0xC3D1, LEGACY, HIGH,  0x1000, 0x81, 0x01, 4,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C3E4",  0xC3E4, 0x0102, 0xC3E4, LEGACY, HIGH,  0x1000, 0x81, 0x01, 4,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C3E8",  0xC3E8, 0x0102, 0xC3E8, LEGACY, HIGH,  0x1000, 0x81, 0x01, 4,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C5A1",  0xC5A1, 0x0201, 0xC5A1, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C5A3",  0xC5A3, 0x0211, 0xC5A3, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C5A9",  0xC5A9, 0x0211, 0xC5A9, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C6B8",  0xC6B8, 0x0211, 0xC6B8, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"C8D3",  0xC8D3, 0x0211, 0xC8D3, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   960, 1019, {1, 1, 1, 1}},
    {"C8F1",  0xC8F1, 0x0211, 0xC8F1, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 1024,  960, 1019, {1, 1, 1, 1}},
    {"D4B8",  0xD4B8, 0x0502, 0xD4B8, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"D4BC",  0xD4BC, 0x0211, 0xD4BC, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   720, 764,  {1, 1, 1, 1}},
    {"D6BC",  0xD6BC, 0x0211, 0xD6BC, LEGACY, HIGH,  0x1000, 0x81, 0x01, 6,   EEPROM, 512,   960, 1019, {1, 1, 1, 1}},
    {"E1A4",  0xE1A4, 0x0001, 0xE1A4, E1A4,   HIGH,  0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 2, 2}},
    {"E1A8",  0xE1A8, 0x0022, 0xE1A8, E1F6,   SUPER, 0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 3, 2}},
    {"E1B3",  0xE1B3, 0x0002, 0xE1B3, JX4X,   HIGH,  0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 2, 2}},
    {"E1B5",  0xE1B5, 0x0022, 0xE1B5, E1F6,   SUPER, 0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 3, 2}},
    {"E1C7",  0xE1C7, 0x0022, 0xE1C7, E1F6,   HIGH,  0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 3, 2}},
    {"E1D9",  0xE1D9, 0x0002, 0xE1D9, JX4X,   HIGH,  0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 2, 2}},
    {"E1F6",  0xE1F6, 0x0022, 0xE1F6, E1F6,   SUPER, 0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 3, 2}},
    {"E100",  0xE100, 0x0022, 0xE100, E1F6,   HIGH,  0x0000, 0x84, 0x04, 6,   EFUSE,  512,   480, 509,  {2, 2, 3, 2}},
}};
// clang-format on

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* ChipGroupName(ChipGroup group) {
    switch (group) {
        case ChipGroup::LEGACY: return "legacy";
        case ChipGroup::JX4X: return "Jx4x";
        case ChipGroup::E1A4: return "E1A4";
        case ChipGroup::E1F6: return "E1F6";
    }
    return "?";
}

uint16_t BcdUsbOf(UsbSpeed speed) {
    switch (speed) {
        case UsbSpeed::FULL: return 0x0110;
        case UsbSpeed::HIGH: return 0x0200;
        case UsbSpeed::SUPER: return 0x0300;
    }
    return 0x0200;
}

uint16_t BulkPacketSizeOf(UsbSpeed speed) {
    switch (speed) {
        case UsbSpeed::FULL: return 64;
        case UsbSpeed::HIGH: return 512;
        case UsbSpeed::SUPER: return 1024;
    }
    return 512;
}

std::span<const ChipModel> ChipModels() { return kChipModels; }

const ChipModel* FindChipModel(std::string_view name) {
    for (const ChipModel& model : kChipModels) {
        if (SameName(model.name, name)) return &model;
    }
    return nullptr;
}

}  // namespace qx::sim
