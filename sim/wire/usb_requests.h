// The control transfers the chip answers on endpoint 0, as the device reads them off the bus:
// the request-type byte, the request byte of a vendor (or class) transfer and the values of the
// device-command request. Multi-byte data travel little-endian.
#pragma once

#include <cstdint>

namespace qx::sim {

// ---- bmRequestType ----
// The type field (bits 5-6): standard 0, class 1, vendor 2.
constexpr uint8_t USB_REQUEST_TYPE_MASK = 0x60;
constexpr uint8_t USB_REQUEST_TYPE_CLASS = 0x20;
constexpr uint8_t USB_REQUEST_TYPE_VENDOR = 0x40;

// ---- bRequest of a vendor transfer ----
constexpr uint8_t VENDOR_REQUEST_DEVICE = 0x01;           // a device command, selected by the value (below)
constexpr uint8_t VENDOR_REQUEST_MAC_WRITE16 = 0x02;      // value: 16 data bits, index: MAC offset
constexpr uint8_t VENDOR_REQUEST_MAC_WRITE_BLOCK = 0x06;  // index: MAC offset, data out
constexpr uint8_t VENDOR_REQUEST_MAC_READ_BLOCK = 0x07;   // index: MAC offset, data in
constexpr uint8_t VENDOR_REQUEST_EEPROM_WRITE = 0x08;     // index: EEPROM offset; data out, or one word in the value
constexpr uint8_t VENDOR_REQUEST_EEPROM_READ = 0x09;      // index: EEPROM offset, data in
constexpr uint8_t VENDOR_REQUEST_HW_ACCESS = 0x0C;        // no value, index or data
constexpr uint8_t VENDOR_REQUEST_VECTOR_WRITE16 = 0x22;   // value: 16 data bits, index: vector address from 0xEF00
constexpr uint8_t VENDOR_REQUEST_EXT1_WRITE16 = 0x42;     // value: a 16-bit half, index: Ext1 offset (+2 upper half)
constexpr uint8_t VENDOR_REQUEST_EXT1_WRITE32 = 0x46;     // value: low 16 bits, index: Ext1 offset, 4 bytes out
constexpr uint8_t VENDOR_REQUEST_EXT1_READ32 = 0x47;      // index: Ext1 offset, 4 bytes in

// ---- wValue of VENDOR_REQUEST_DEVICE ----
constexpr uint16_t DEVICE_REQUEST_RESET = 0x0001;              // index 0, no data
constexpr uint16_t DEVICE_REQUEST_START_LEGACY_MCU = 0x0008;   // the older chips' MCU runs its written image
constexpr uint16_t DEVICE_REQUEST_READ_MODE_WORD = 0x0011;     // 4 bytes in
constexpr uint16_t DEVICE_REQUEST_START_VORN_FW = 0x0012;      // vendor: start the firmware; class: a ROM-patch command
constexpr uint16_t DEVICE_REQUEST_VECTOR_OPEN = 0x0013;        // open the 16-bit vector-block write
constexpr uint16_t DEVICE_REQUEST_VECTOR_CLOSE = 0x0014;       // close it

}  // namespace qx::sim
