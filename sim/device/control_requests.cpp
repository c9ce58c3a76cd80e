// The vendor and class control requests the chip answers, against its register spaces and
// its EEPROM image. Multi-byte values travel little-endian. A request the chip does not
// know, a wrong direction or an access beyond a space is answered with a stall.
#include <cstring>

#include "driver/include/byte_order.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {
namespace {

// The end may touch the limit: 2 bytes at offset 510 fit a 512-byte space, at 511 they do not.
bool InSpace(uint32_t offset, uint32_t length, size_t size) {
    return static_cast<size_t>(offset) + length <= size;
}

// Access records give the width in bits, so a 4-byte access is logged as 32.
uint16_t Bits(uint32_t length) { return static_cast<uint16_t>(length * 8); }

}  // namespace

// On entry `length` is the size of the data stage; only the mode-word read changes it, to the
// bytes really returned. The request type is settled first, because class and vendor requests
// share request code 0x01 and mean different things by it.
USBD_STATUS SimUsbDevice::HandleControl(const ControlSetup& setup, uint8_t* data, uint32_t& length) {
    const uint8_t type = setup.requestType & USB_REQUEST_TYPE_MASK;
    if (type == USB_REQUEST_TYPE_CLASS) {
        // Class request 0x01 carries the ROM-patch commands; the device only takes them in.
        return (!setup.In() && setup.request == VENDOR_REQUEST_DEVICE) ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID;
    }
    if (type != USB_REQUEST_TYPE_VENDOR) return USBD_STATUS_STALL_PID;

    uint8_t word[2];
    // The 16-bit writes have no data stage: their value travels in the setup packet. It is laid
    // out here low byte first, so they can share the byte-wise write path with the block writes.
    PutLe16(word, setup.value);
    switch (setup.request) {
        case VENDOR_REQUEST_DEVICE:
            if (setup.In()) {
                if (setup.value != DEVICE_REQUEST_READ_MODE_WORD) return USBD_STATUS_STALL_PID;
                uint8_t mode[4];
                PutLe32(mode, deviceModeWord_);
                // A longer read is cut to the 4 bytes of the mode word, so a request for 64
                // returns 4; a shorter one gets just the leading bytes.
                length = length < 4 ? length : 4;
                std::memcpy(data, mode, length);
                return USBD_STATUS_SUCCESS;
            }
            // Reset, firmware start, disconnect and the other device commands: accepted here;
            // the behaviours that give them effects hook in ahead of this.
            return USBD_STATUS_SUCCESS;
        // Both codes end in the same 2-byte MAC write, so the write hooks cannot tell them apart.
        case VENDOR_REQUEST_MAC_WRITE16:
        case VENDOR_REQUEST_VECTOR_WRITE16:
            if (setup.In()) return USBD_STATUS_STALL_PID;
            return MacWrite(setup.index, word, 2);
        case VENDOR_REQUEST_MAC_WRITE_BLOCK:
            if (setup.In()) return USBD_STATUS_STALL_PID;
            return MacWrite(setup.index, data, length);
        case VENDOR_REQUEST_MAC_READ_BLOCK:
            if (!setup.In()) return USBD_STATUS_STALL_PID;
            return MacRead(setup.index, data, length);
        case VENDOR_REQUEST_EEPROM_WRITE:
            if (setup.In()) return USBD_STATUS_STALL_PID;
            // An EEPROM write comes in two forms. Without a data stage it stores the setup
            // packet's 16-bit value, so the range check uses 2 bytes and not the length of 0;
            // otherwise the data stage is stored.
            if (length == 0) {
                if (!InSpace(setup.index, 2, eeprom_.size())) return USBD_STATUS_STALL_PID;
                std::memcpy(eeprom_.data() + setup.index, word, 2);
                RecordRegisterAccess({RegisterSpace::EEPROM, 0, setup.index, Bits(2), true});
                return USBD_STATUS_SUCCESS;
            }
            if (!InSpace(setup.index, length, eeprom_.size())) return USBD_STATUS_STALL_PID;
            std::memcpy(eeprom_.data() + setup.index, data, length);
            RecordRegisterAccess({RegisterSpace::EEPROM, 0, setup.index, Bits(length), true});
            return USBD_STATUS_SUCCESS;
        case VENDOR_REQUEST_EEPROM_READ:
            if (!setup.In()) return USBD_STATUS_STALL_PID;
            // Checked against the image itself, whose size depends on the device, and before the
            // copy, so a stalled read leaves `data` untouched and no record.
            if (!InSpace(setup.index, length, eeprom_.size())) return USBD_STATUS_STALL_PID;
            if (length) std::memcpy(data, eeprom_.data() + setup.index, length);
            RecordRegisterAccess({RegisterSpace::EEPROM, 0, setup.index, Bits(length), false});
            return USBD_STATUS_SUCCESS;
        // A write is acknowledged without changing any register space.
        case VENDOR_REQUEST_HW_ACCESS:
            return setup.In() ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS;
        case VENDOR_REQUEST_EXT1_WRITE16:
            if (setup.In()) return USBD_STATUS_STALL_PID;
            return Ext1Write(setup.index, word, 2);
        case VENDOR_REQUEST_EXT1_WRITE32:
            if (setup.In()) return USBD_STATUS_STALL_PID;
            return Ext1Write(setup.index, data, length);
        case VENDOR_REQUEST_EXT1_READ32:
            if (!setup.In()) return USBD_STATUS_STALL_PID;
            return Ext1Read(setup.index, data, length);
        default:
            return USBD_STATUS_STALL_PID;
    }
}

// The range check comes first, so a stalled read is not recorded and runs no hook; a read with
// side effects, such as popping the status FIFO, then loses nothing.
USBD_STATUS SimUsbDevice::MacRead(uint16_t offset, uint8_t* data, uint32_t length) {
    if (!InSpace(offset, length, spaces_.macBytes)) return USBD_STATUS_STALL_PID;
    RecordRegisterAccess({RegisterSpace::MAC, 0, offset, Bits(length), false});
    // Hooks run before the copy so that they can compute a register on demand: SimCarrierSense
    // writes its FIFO entry into the MAC space here, and the copy below hands it to the host.
    // Copying first would return the previous value.
    for (auto& behaviour : behaviours_) behaviour->BeforeMacRead(*this, offset, length);
    // A zero-length request may come without a buffer, and memcpy must not be given a null pointer
    // even for 0 bytes.
    if (length) std::memcpy(data, mac_.data() + offset, length);
    return USBD_STATUS_SUCCESS;
}

// The reverse order of MacRead: the bytes are stored first, then the hooks run. They receive only
// offset and length, so they have to read the new value back from the register space. A hook may
// therefore replace what the host wrote.
USBD_STATUS SimUsbDevice::MacWrite(uint16_t offset, const uint8_t* data, uint32_t length) {
    if (!InSpace(offset, length, spaces_.macBytes)) return USBD_STATUS_STALL_PID;
    if (length) std::memcpy(mac_.data() + offset, data, length);
    RecordRegisterAccess({RegisterSpace::MAC, 0, offset, Bits(length), true});
    for (auto& behaviour : behaviours_) behaviour->AfterMacWrite(*this, offset, length);
    return USBD_STATUS_SUCCESS;
}

// Same order as MacRead, for the EXT1 space: check, record, hooks, copy. The hooks are separate
// ones, so a behaviour that watches MAC offsets is not woken by equal EXT1 offsets.
USBD_STATUS SimUsbDevice::Ext1Read(uint16_t offset, uint8_t* data, uint32_t length) {
    if (!InSpace(offset, length, spaces_.ext1Bytes)) return USBD_STATUS_STALL_PID;
    RecordRegisterAccess({RegisterSpace::EXT1, 0, offset, Bits(length), false});
    for (auto& behaviour : behaviours_) behaviour->BeforeExt1Read(*this, offset, length);
    if (length) std::memcpy(data, ext1_.data() + offset, length);
    return USBD_STATUS_SUCCESS;
}

// Serves both the 16-bit and the 32-bit request; the latter passes its data stage with whatever
// length it has, so the range check here is what bounds it.
USBD_STATUS SimUsbDevice::Ext1Write(uint16_t offset, const uint8_t* data, uint32_t length) {
    if (!InSpace(offset, length, spaces_.ext1Bytes)) return USBD_STATUS_STALL_PID;
    if (length) std::memcpy(ext1_.data() + offset, data, length);
    RecordRegisterAccess({RegisterSpace::EXT1, 0, offset, Bits(length), true});
    for (auto& behaviour : behaviours_) behaviour->AfterExt1Write(*this, offset, length);
    return USBD_STATUS_SUCCESS;
}

}  // namespace qx::sim
