// The chip's control requests as they travel on the bus: the request byte of a vendor or
// class transfer, the values of the device request, and the request-type bytes. Shared by the
// driver and the simulated device.
#pragma once

#include "platform/kernel/nt_types.h"

// ---- The request byte of a vendor or class control transfer ----
enum VendorRequestCode : UCHAR {
    VENDOR_REQUEST_DEVICE = 0x01,          // device commands; the value selects one (below)
    VENDOR_REQUEST_MAC_WRITE16 = 0x02,     // value = 16-bit data, index = MAC offset
    VENDOR_REQUEST_MAC_WRITE_BLOCK = 0x06, // index = MAC offset, data out
    VENDOR_REQUEST_MAC_READ_BLOCK = 0x07,  // index = MAC offset, data in
    VENDOR_REQUEST_EEPROM_WRITE = 0x08,    // index = EEPROM offset; data out, or one word in the value
    VENDOR_REQUEST_EEPROM_READ = 0x09,     // index = EEPROM offset, data in
    VENDOR_REQUEST_HW_ACCESS = 0x0C,       // passed on for the hardware-register vendor OID
    VENDOR_REQUEST_VECTOR_WRITE16 = 0x22,  // value = 16-bit data, index = target from 0xEF00
    VENDOR_REQUEST_EXT1_WRITE16 = 0x42,    // value = 16-bit half, index = Ext1 offset (+2 upper half)
    VENDOR_REQUEST_EXT1_WRITE32 = 0x46,    // value = low 16 bits, index = Ext1 offset, 4 bytes out
    VENDOR_REQUEST_EXT1_READ32 = 0x47,     // index = Ext1 offset, 4 bytes in
};

// Values of VENDOR_REQUEST_DEVICE.
constexpr USHORT DEVICE_REQUEST_RESET = 0x0001;             // index 0, no data
constexpr USHORT DEVICE_REQUEST_02 = 0x0002;                // index 0: device request OID 02
constexpr USHORT DEVICE_REQUEST_DISCONNECT = 0x0002;        // index 8, 4 bytes (u32 2)
constexpr USHORT DEVICE_REQUEST_DISCONNECT_INDEX = 0x0008;
constexpr ULONG DEVICE_REQUEST_DISCONNECT_ARGUMENT = 2;
constexpr USHORT DEVICE_REQUEST_04 = 0x0004;                // index 1: OID 0C, index 0: OID 0D
constexpr USHORT DEVICE_REQUEST_START_LEGACY_MCU = 0x0008;  // index 0, no data
constexpr USHORT DEVICE_REQUEST_READ_MODE_WORD = 0x0011;    // 4 bytes in, short transfer accepted
constexpr USHORT DEVICE_REQUEST_START_VORN_FW = 0x0012;     // vendor: start firmware (no data or 64-byte
                                                            // vector block); class: ROM-patch command
constexpr USHORT DEVICE_REQUEST_VECTOR_OPEN = 0x0013;       // open the 16-bit vector-block write
constexpr USHORT DEVICE_REQUEST_VECTOR_CLOSE = 0x0014;      // close it

// ---- Request types (placed unchanged in the URB) ----
constexpr UCHAR VENDOR_REQUEST_TYPE_OUT = 0x40;    // vendor, host to device
constexpr UCHAR VENDOR_REQUEST_TYPE_IN = 0xC0;     // vendor, device to host
constexpr UCHAR CLASS_REQUEST_TYPE_OUT = 0x20;     // class, host to device (class-device URB)

// The type field of bmRequestType (bits 5-6).
constexpr UCHAR USB_REQUEST_TYPE_MASK = 0x60;
constexpr UCHAR USB_REQUEST_TYPE_CLASS = 0x20;
constexpr UCHAR USB_REQUEST_TYPE_VENDOR = 0x40;
