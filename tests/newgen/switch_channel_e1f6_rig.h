// Test rig of the E1F6-class channel switch: an adapter with transfer resources, configured
// pipes and configuration defaults on a simulated device of a chip model, an MCU event pump
// that hands the MCU's answers to the driver, and one log, in the order the device saw them,
// of the MAC register writes, the MAC register reads and the MCU command packets.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/lifecycle/user_config.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "platform/kernel/clock.h"
#include "sim/device/mac_drain.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/usb_transfer_tap.h"
#include "sim/device/vorn_mcu.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/usb_mcu_support.h"

namespace e1f6_switch_test {

using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;

// One thing the device saw: "W 13A8=35160AAB" (MAC write), "R 1200=00000001" (MAC read, the
// value it returned), "MCU 30/0 06 00 00 00 02 02 00 00" (command id / tag, payload bytes).
struct Event {
    std::string text;
    Ticks time;
};

class EventLog {
public:
    void Add(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({std::move(text), qx::platform::ClockNow()});
    }
    std::vector<Event> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const Event& e : All()) out.push_back(e.text);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

inline std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", v);
    return text;
}
inline std::string Hex16(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", v);
    return text;
}
inline std::string W(uint16_t reg, uint32_t value) { return "W " + Hex16(reg) + "=" + Hex32(value); }
inline std::string R(uint16_t reg, uint32_t value) { return "R " + Hex16(reg) + "=" + Hex32(value); }
inline std::string Mcu(int id, int tag, const std::vector<uint8_t>& payload) {
    std::string text = "MCU " + std::to_string(id) + "/" + std::to_string(tag);
    char byte[4];
    for (uint8_t b : payload) {
        std::snprintf(byte, sizeof(byte), " %02X", b);
        text += byte;
    }
    return text;
}

// MAC writes and reads as the device took them. Added after the chip's own behaviours, a read
// is logged with the value the device returns.
class RegisterLogger final : public qx::sim::DeviceBehaviour {
public:
    explicit RegisterLogger(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        for (uint32_t reg = offset & ~3u; reg < uint32_t(offset) + length; reg += 4) {
            if (qx::sim::WroteUpperHalf(offset, length, uint16_t(reg)))
                log_->Add(W(uint16_t(reg), device.ReadMac32(uint16_t(reg))));
        }
    }
    void BeforeMacRead(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (length == 4 && (offset & 3) == 0) log_->Add(R(offset, device.ReadMac32(offset)));
    }

private:
    std::shared_ptr<EventLog> log_;
};

// MCU command packets on the command endpoint, as they are submitted.
class McuLogger final : public qx::sim::UsbTransferTap {
public:
    McuLogger(std::shared_ptr<EventLog> log, uint8_t endpoint) : log_(std::move(log)), endpoint_(endpoint) {}
    void OnUsbTransfer(qx::sim::SimUsbDevice&, const qx::sim::UsbTransferEvent& event) override {
        if (event.type != 'S' || event.transfer != qx::sim::UsbTransferType::BULK || event.endpoint != endpoint_ ||
            event.dataLength < 4)
            return;
        const ULONG info = ULONG(event.data[0]) | ULONG(event.data[1]) << 8 | ULONG(event.data[2]) << 16 |
                           ULONG(event.data[3]) << 24;
        if (McuCmdInfoPort(info) != MCU_PORT_CPU) return;
        const ULONG length = std::min<ULONG>(McuCmdInfoLength(info), event.dataLength - 4);
        log_->Add(Mcu(McuCmdInfoId(info), McuCmdInfoTag(info),
                      std::vector<uint8_t>(event.data + 4, event.data + 4 + length)));
    }

private:
    std::shared_ptr<EventLog> log_;
    const uint8_t endpoint_;
};

class SwitchRig {
public:
    explicit SwitchRig(const char* model)
        : log_(std::make_shared<EventLog>()),
          rig_(model, adapter_rig::Stage::USB_CONFIGURED, {.prepare = [this](qx::sim::SimUsbDevice& device) {
                   device.AddBehaviour(std::make_unique<RegisterLogger>(log_));
                   device.AddTransferTap(
                       std::make_shared<McuLogger>(log_, device.BulkOutEndpointAddresses().front()));
               }}) {
        UserCfgInit(Ad());
        pump_ = std::make_unique<mcu_test::McuEventPump>(Ad(), Device().LowerDeviceObject(),
                                                         Ad()->Usb.Device.BulkInPipes[0]);
        log_->Clear();
    }
    ~SwitchRig() {
        pump_->Stop();
        for (int i = 0; i < 1000 && Ad()->Usb.McuCmdTx.TransferPending.Read() != 0; ++i)
            NdisMSleep(100);
    }
    SwitchRig(const SwitchRig&) = delete;
    SwitchRig& operator=(const SwitchRig&) = delete;

    QXMPAdapter* Ad() { return rig_.Ad(); }
    qx::sim::SimUsbDevice& Device() { return rig_.Device(); }
    EventLog& Log() { return *log_; }
    qx::sim::SimVornMcu& VornMcu() { return *Device().FindBehaviour<qx::sim::SimVornMcu>(); }
    qx::sim::SimMacDrain& Drain() { return *Device().FindBehaviour<qx::sim::SimMacDrain>(); }
    qx::sim::SimTuning Tuning() { return qx::sim::SimRadioTuning::Of(Device()).Current(); }

    // The MAC running, as after start-up: the drain registers have work to finish.
    void MacRunning(uint32_t sysCtrl) { QXUSBWriteMACRegister(Ad(), MAC_REG_SYS_CTRL, sysCtrl); }
    // Sets a register's value on the device without the driver.
    void Preset(uint16_t reg, uint32_t value) { Device().WriteMac32(reg, value); }

private:
    std::shared_ptr<EventLog> log_;
    adapter_rig::AdapterRig rig_;
    std::unique_ptr<mcu_test::McuEventPump> pump_;
};

}  // namespace e1f6_switch_test
