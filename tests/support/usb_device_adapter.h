// A driver adapter context bound to a simulated USB device, for tests of the driver's
// register, EEPROM and eFuse access: the adapter rig with the context and its resources as
// initialise makes them, and the chip identity filled in from the model. Also the
// control-request view of the device's log that sequence tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/usb/efuse.h"
#include "sim/device/chip_registers.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/adapter_rig.h"

namespace usbdev {

using qx::sim::SimUsbDevice;

// One control request as the device saw it, without its data.
struct Request {
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint32_t length;
    bool operator==(const Request&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Request& r) {
    char text[80];
    std::snprintf(text, sizeof(text), "{type 0x%02X req 0x%02X value 0x%04X index 0x%04X len %u}", r.type, r.request,
                  r.value, r.index, r.length);
    return os << text;
}

inline std::vector<Request> Requests(SimUsbDevice& device) {
    std::vector<Request> out;
    for (const auto& entry : device.ControlLog()) {
        const auto& s = entry.setup;
        out.push_back({s.requestType, s.request, s.value, s.index, s.length});
    }
    return out;
}

// Only the requests whose index lies in [first, last].
inline std::vector<Request> RequestsAt(SimUsbDevice& device, uint16_t first, uint16_t last) {
    std::vector<Request> out;
    for (const Request& r : Requests(device)) {
        if (r.index >= first && r.index <= last) out.push_back(r);
    }
    return out;
}

// Shorthands for the expected requests.
inline Request MacRead(uint16_t offset) { return {0xC0, 0x07, 0, offset, 4}; }
inline Request MacWrite16(uint16_t offset, uint16_t value) { return {0x40, 0x02, value, offset, 0}; }
inline Request MacWriteBlock(uint16_t offset, uint32_t length) { return {0x40, 0x06, 0, offset, length}; }

// Sits between the driver and the simulated device and notes which thread submitted each
// vendor control request, in the order the requests reached the device.
class SubmitterLog final : public qx::platform::LowerDevice {
public:
    struct Entry {
        std::thread::id thread;
        uint8_t request;
        uint16_t index;
    };
    explicit SubmitterLog(SimUsbDevice& device) : device_(device) {
        object_.StackSize = 1;
        object_.Lower = this;
    }
    PDEVICE_OBJECT Object() { return &object_; }
    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        if (location->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
            auto* urb = static_cast<PURB>(location->Parameters.Others.Argument1);
            if (urb->UrbHeader.Function == URB_FUNCTION_VENDOR_DEVICE) {
                std::lock_guard<std::mutex> lock(mutex_);
                entries_.push_back({std::this_thread::get_id(), urb->UrbControlVendorClassRequest.Request,
                                    urb->UrbControlVendorClassRequest.Index});
            }
        }
        return device_.DispatchInternalDeviceControl(device_.LowerDeviceObject(), irp);
    }
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    SimUsbDevice& device_;
    DEVICE_OBJECT object_{};
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The adapter rig with transfer resources, legacy chips with their mailbox model; the
// product id and hardware-version record are taken from the model at once, and the eFuse
// configuration is known.
class DeviceAdapter {
public:
    explicit DeviceAdapter(const char* modelName, const qx::sim::SimUsbDeviceOptions& options = {})
        : rig_(modelName, adapter_rig::Stage::RESOURCES_CREATED, {.device = options, .legacyMailbox = true}) {
        QXMPAdapter* pAd = rig_.Ad();
        if (pAd == nullptr) return;
        const qx::sim::ChipModel& model = rig_.Model();
        pAd->Usb.Device.UsbProductId = device().ProductId();
        pAd->Chip.HwVersion = {model.hwVersion[0], model.hwVersion[1], model.hwVersion[2], model.hwVersion[3]};
        InitEFuseConfig(pAd);
        device().ClearControlLog();
    }

    QXMPAdapter* get() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    SimUsbDevice& device() { return rig_.Device(); }
    adapter_rig::AdapterRig& rig() { return rig_; }

    template <typename T>
    T& Behaviour() {
        T* found = device().FindBehaviour<T>();
        if (found == nullptr) throw std::runtime_error("device lacks the behaviour");
        return *found;
    }

private:
    adapter_rig::AdapterRig rig_;
};

// Keeps a busy bit of a register set after every host write of its upper half: a chip that
// never finishes its command. Add it after the chip's own behaviours.
class StuckBusy final : public qx::sim::DeviceBehaviour {
public:
    StuckBusy(uint16_t reg, uint32_t busyBit) : reg_(reg), busy_(busyBit) {}
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (qx::sim::WroteUpperHalf(offset, length, reg_)) device.WriteMac32(reg_, device.ReadMac32(reg_) | busy_);
    }

private:
    uint16_t reg_;
    uint32_t busy_;
};

// Records, per access of the host to one 32-bit register, the register's value after a
// write (or before a read).
class RegisterAccessRecorder final : public qx::sim::DeviceBehaviour {
public:
    struct Access {
        bool write;
        bool upperHalf;  // a write that reached bytes 2-3
        uint32_t value;
    };
    explicit RegisterAccessRecorder(uint16_t reg) : reg_(reg) {}
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (offset < reg_ + 4u && offset + length > reg_) Add({false, false, device.ReadMac32(reg_)});
    }
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (offset < reg_ + 4u && offset + length > reg_) {
            Add({true, qx::sim::WroteUpperHalf(offset, length, reg_), device.ReadMac32(reg_)});
        }
    }
    std::vector<Access> Accesses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return accesses_;
    }

private:
    void Add(const Access& access) {
        std::lock_guard<std::mutex> lock(mutex_);
        accesses_.push_back(access);
    }
    uint16_t reg_;
    std::mutex mutex_;
    std::vector<Access> accesses_;
};

}  // namespace usbdev
