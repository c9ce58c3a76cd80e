// Helpers of the EEPROM and transmit-power tests: adapters on devices that hold a board or
// blank configuration image, as the MAC bring-up leaves them.
#pragma once

#include <memory>
#include <vector>

#include "sim/device/eeprom_images.h"
#include "tests/support/usb_device_adapter.h"

namespace chip_eeprom_test {

inline const qx::sim::ChipModel& ModelOf(const char* name) { return *qx::sim::FindChipModel(name); }

inline qx::sim::ConfigImage BoardImage(const char* model) { return qx::sim::BuildBoardImage(ModelOf(model)); }
inline qx::sim::ConfigImage BlankImage(const char* model) { return qx::sim::BlankConfigImage(ModelOf(model)); }

// eFuse chips come up in eFuse mode (the ASIC bring-up copies the chip's eFuse-in-use bit).
inline std::unique_ptr<usbdev::DeviceAdapter> AdapterWith(const char* model, const qx::sim::ConfigImage& image) {
    qx::sim::SimUsbDeviceOptions options;
    options.configImage = image;
    auto ad = std::make_unique<usbdev::DeviceAdapter>(model, options);
    if (ModelOf(model).configMemory == qx::sim::ConfigMemory::EFUSE) (*ad)->Chip.EepromSettings.EfuseModeFlag = 1;
    return ad;
}

inline std::vector<uint8_t> Bytes(const unsigned char* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Writes one byte of an image (powers are bytes, not words).
inline void SetImageByte(qx::sim::ConfigImage& image, uint16_t offset, uint8_t value) { image.at(offset) = value; }

}  // namespace chip_eeprom_test
