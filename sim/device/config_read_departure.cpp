/*
 * Watches control requests for the first sign that the host is reading configuration memory, then
 * takes the device off the bus. OnControlRequest only observes: it returns false on each path,
 * leaving the answer to the normal handling.
 */
#include "sim/device/config_read_departure.h"

#include "driver/include/byte_order.h"
#include "sim/device/efuse_controller.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {

ConfigReadDeparture::ConfigReadDeparture(const ChipModel& model)
    : efuseControl_(model.group == ChipGroup::LEGACY ? SimEfuseController::CONTROL_LEGACY
                                                     : SimEfuseController::CONTROL_NEW) {}

bool ConfigReadDeparture::OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data,
                                           uint32_t& length, USBD_STATUS&) {
    if (setup.In()) {
        if (setup.request == VENDOR_REQUEST_EEPROM_READ) Depart(device);
        return false;
    }
    // Registers are little-endian, so bits 16-31, where the kick bit lies, start two bytes in.
    const uint16_t upperIndex = static_cast<uint16_t>(efuseControl_ + 2);
    if (setup.request == VENDOR_REQUEST_MAC_WRITE16 && setup.index == upperIndex) {
        if (StartsEfuseRead(device, setup.value)) Depart(device);
    } else if (setup.request == VENDOR_REQUEST_MAC_WRITE_BLOCK && data != nullptr && setup.index <= upperIndex &&
               uint32_t(setup.index) + length >= uint32_t(upperIndex) + 2) {
        const uint8_t* upper = data + (upperIndex - setup.index);
        if (StartsEfuseRead(device, GetLe16(upper))) Depart(device);
    }
    return false;
}

bool ConfigReadDeparture::StartsEfuseRead(SimUsbDevice& device, uint16_t upperHalf) {
    const uint32_t kickInUpperHalf = SimEfuseController::KICK >> 16;
    if ((upperHalf & kickInUpperHalf) == 0) return false;
    // The mode sits in the lower half, which the caller does not pass, so it comes from the
    // register.
    const uint8_t mode = (device.ReadMac32(efuseControl_) >> 6) & 3;
    return mode != SimEfuseController::MODE_PROGRAM;
}

void ConfigReadDeparture::Depart(SimUsbDevice& device) {
    // The exchange lets only the first trigger through, so LeaveBus is called once.
    if (departed_.exchange(true)) return;
    device.LeaveBus();
}

}  // namespace qx::sim
