// Test rig of the ASIC bring-up and radio switching: the adapter rig with transfer resources,
// configured pipes and configuration defaults on a simulated device of a chip model, and a
// recorder of every register write the device took, decoded into MAC, Ext1, BBP and RF
// writes (the BBP and RF ones from their command registers).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/lifecycle/user_config.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/host_thread.h"
#include "sim/device/chip_registers.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/mac_drain.h"
#include "sim/device/radio_switch.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"
#include "sim/device/wlan_function.h"
#include "tests/support/adapter_rig.h"

namespace asic_test {

using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;

enum class Kind : uint8_t { MAC, EXT1, BBP, RF };

struct Write {
    Kind kind;
    uint16_t reg;     // RF: bank << 8 | register
    uint32_t value;
    bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Write& w) {
    static const char* names[] = {"MAC", "Ext1", "BBP", "RF"};
    char text[64];
    std::snprintf(text, sizeof(text), "%s 0x%04X = 0x%X", names[int(w.kind)], w.reg, w.value);
    return os << text;
}

inline Write Mac(uint16_t reg, uint32_t value) { return {Kind::MAC, reg, value}; }
inline Write Ext1(uint16_t reg, uint32_t value) { return {Kind::EXT1, reg, value}; }
inline Write Bbp(uint8_t id, uint8_t value) { return {Kind::BBP, id, value}; }
inline Write Rf(uint8_t reg, uint8_t value) { return {Kind::RF, reg, value}; }

// Records every register write as the device took it. Added after the chip's own
// behaviours, it sees BBP and RF commands after the chip carried them out: a BBP write keeps
// its kick bit and has no read bit, an RF write keeps its write bit.
class WriteRecorder final : public qx::sim::DeviceBehaviour {
public:
    explicit WriteRecorder(const qx::sim::ChipModel& model)
        : rfLayout_(qx::sim::RfLayoutOf(model)),
          bbpControl_(model.group == qx::sim::ChipGroup::LEGACY ? 0x7028
                      : model.group == qx::sim::ChipGroup::E1A4 ? 0x101C
                                                                : 0) {}

    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        for (uint32_t reg = offset & ~3u; reg < uint32_t(offset) + length; reg += 4) {
            if (!qx::sim::WroteUpperHalf(offset, length, uint16_t(reg))) continue;
            const uint32_t v = device.ReadMac32(uint16_t(reg));
            if (bbpControl_ != 0 && reg == bbpControl_) {
                if ((v & BBP_CSR_KICK) && !(v & BBP_CSR_READ)) Add(Bbp(uint8_t(v >> 8), uint8_t(v)));
                continue;
            }
            if (rfLayout_ != nullptr && reg == 0x0500) {
                if (v & rfLayout_->writeBit) {
                    const uint8_t r = (v >> rfLayout_->registerShift) & rfLayout_->registerMask;
                    const uint8_t bank = rfLayout_->bankMask ? (v >> rfLayout_->bankShift) & rfLayout_->bankMask : 0;
                    Add({Kind::RF, uint16_t(bank << 8 | r), uint8_t(v)});
                }
                continue;
            }
            Add(Mac(uint16_t(reg), v));
        }
    }
    void AfterExt1Write(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        for (uint32_t reg = offset & ~3u; reg < uint32_t(offset) + length; reg += 4) {
            if (qx::sim::WroteUpperHalf(offset, length, uint16_t(reg)))
                Add(Ext1(uint16_t(reg), device.ReadExt1_32(uint16_t(reg))));
        }
    }

    std::vector<Write> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    std::vector<Write> Of(Kind kind) {
        std::vector<Write> out;
        for (const Write& w : All())
            if (w.kind == kind) out.push_back(w);
        return out;
    }
    // MAC writes to one register, in order.
    std::vector<uint32_t> MacValues(uint16_t reg) {
        std::vector<uint32_t> out;
        for (const Write& w : All())
            if (w.kind == Kind::MAC && w.reg == reg) out.push_back(w.value);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.clear();
    }

private:
    void Add(const Write& w) {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back(w);
    }
    const qx::sim::SimRfLayout* rfLayout_;
    const uint32_t bbpControl_;
    std::mutex mutex_;
    std::vector<Write> writes_;
};

inline const qx::sim::ChipModel& ModelOf(const char* name) { return adapter_rig::ModelOf(name); }

// An adapter as initialise leaves it before the ASIC set-up: the adapter rig with the chip
// identified, resources and pipes set up, and configuration defaults loaded; every register
// write from here on recorded.
class AsicRig {
public:
    explicit AsicRig(const char* model, const qx::sim::SimUsbDeviceOptions& options = {})
        : rig_(model, adapter_rig::Stage::USB_CONFIGURED,
               {.device = options, .legacyMailbox = true, .prepare = [this](qx::sim::SimUsbDevice& device) {
                    auto recorder = std::make_unique<WriteRecorder>(device.Model());
                    recorder_ = recorder.get();
                    device.AddBehaviour(std::move(recorder));
                }}) {
        UserCfgInit(Ad());
        Ad()->Usb.BulkIn.BulkInQueueDepth = 4;
        recorder_->Clear();
    }
    ~AsicRig() {
        QXUSBCancelPendingBulkInIRP(Ad());
        for (int i = 0; i < 2000 && (QXUSBPendingBulkIns(Ad()) != 0 ||
                                     Ad()->Usb.McuCmdTx.TransferPending.Read() != 0);
             ++i)
            NdisMSleep(100);
    }
    AsicRig(const AsicRig&) = delete;
    AsicRig& operator=(const AsicRig&) = delete;

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    qx::sim::SimUsbDevice& Device() { return rig_.Device(); }
    const qx::sim::ChipModel& Model() const { return rig_.Model(); }
    qx::platform::ndis::MiniportAdapter& Ndis() { return rig_.Ndis(); }   // what the driver indicated
    WriteRecorder& Writes() { return *recorder_; }
    qx::sim::SimMacDrain& Drain() { return *Device().FindBehaviour<qx::sim::SimMacDrain>(); }
    qx::sim::SimRadioSwitch& Switch() { return *Device().FindBehaviour<qx::sim::SimRadioSwitch>(); }
    qx::sim::SimLegacyMailbox* Mailbox() { return Device().FindBehaviour<qx::sim::SimLegacyMailbox>(); }
    qx::sim::SimVornMcu* Mcu() { return Device().FindBehaviour<qx::sim::SimVornMcu>(); }
    qx::sim::SimRfControl* RfRegisters() { return Device().FindBehaviour<qx::sim::SimRfControl>(); }
    qx::sim::SimBbpRegisters* BbpRegisters() { return Device().FindBehaviour<qx::sim::SimBbpRegisters>(); }
    // Lets the clock run until the device's answers and completions are through.
    void Settle(ULONG ms = 1) { NdisMSleep(ms * 1000); }

private:
    WriteRecorder* recorder_ = nullptr;  // before the rig: the rig's set-up fills it in
    adapter_rig::AdapterRig rig_;
};

inline qx::sim::SimUsbDeviceOptions WithImage(const qx::sim::ConfigImage& image) {
    qx::sim::SimUsbDeviceOptions options;
    options.configImage = image;
    return options;
}

inline qx::sim::SimUsbDeviceOptions WithRevision(uint16_t revision) {
    qx::sim::SimUsbDeviceOptions options;
    options.revision = revision;
    return options;
}

// Runs fn on a thread known to the clock; the caller waits for it in a platform wait, so
// virtual time moves while it sleeps.
using ClockThread = qx::platform::HostThread;

}  // namespace asic_test
