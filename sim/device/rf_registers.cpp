/*
 * Plays the chip's side of three RF command registers kept as MAC words. Each write hook waits
 * until the upper half of its register is written, then reads the assembled word back and acts on
 * it. A control register command can outlast the write: later host reads drive busy_, and Finish
 * delivers the result. Indirect and serial commands finish inside the write hook. Each class
 * guards its stored registers or words with its own mutex, which the accessors take too.
 */
#include "sim/device/rf_registers.h"

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

// clang-format off
//                                              name             reg shift, mask  bank shift, mask  write bit    busy bit
const SimRfLayout SIM_RF_LAYOUT_LEGACY_5BIT = {"legacy 5-bit",   8, 0x1F,          0,  0x0,          0x00010000u, 0x00020000u};
const SimRfLayout SIM_RF_LAYOUT_LEGACY_6BIT = {"legacy 6-bit",   8, 0x3F,          0,  0x0,          0x00010000u, 0x00020000u};
// The banked layouts put the bank directly above the register field: 8 + 6 bits gives shift 14
// here, 8 + 7 bits gives 15 for the Jx4x.
const SimRfLayout SIM_RF_LAYOUT_E1A4 =        {"E1A4 banked",    8, 0x3F,          14, 0xF,          0x40000000u, 0x80000000u};
const SimRfLayout SIM_RF_LAYOUT_JX4X =        {"Jx4x banked",    8, 0x7F,          15, 0x7,          0x40000000u, 0x80000000u};
// clang-format on

void SimRfControl::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, CONTROL)) return;
    qx::platform::MutexLock lock(mutex_);
    const uint32_t command = device.ReadMac32(CONTROL);
    // A word without the busy bit starts nothing and cancels a command still pending. A read
    // cancelled this way leaves no access entry, because reads are recorded in Finish.
    if ((command & layout_.busyBit) == 0) {
        busy_.Cancel();
        return;
    }
    if (command & layout_.writeBit) {
        const auto [bank, reg] = AddressOf(command);
        registers_[{bank, reg}] = static_cast<uint8_t>(command);
        ++writes_;
        device.RecordRegisterAccess({RegisterSpace::RF, bank, reg, 8, true});
    }
    // When Start returns true the command ends within this host write; otherwise BeforeMacRead
    // finishes it.
    if (busy_.Start()) Finish(device);
}

void SimRfControl::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, CONTROL)) return;
    qx::platform::MutexLock lock(mutex_);
    ++controlReads_;
    // Finishing ahead of the read lets the very read that ends the countdown see the busy bit
    // clear and the value in place.
    if (busy_.OnRead()) Finish(device);
}

// With the E1A4 layout, 0xC0008512 gives register 5 (bits 8-13) and bank 2 (bits 14-17), leaving
// 0x12 as the data byte. A bank mask of 0 yields bank 0.
std::pair<uint8_t, uint8_t> SimRfControl::AddressOf(uint32_t command) const {
    const uint8_t reg = (command >> layout_.registerShift) & layout_.registerMask;
    const uint8_t bank = (command >> layout_.bankShift) & layout_.bankMask;
    return {bank, reg};
}

// The command is done: a read places the register's value in bits 0-7; the busy bit clears.
void SimRfControl::Finish(SimUsbDevice& device) {
    // Both hooks call this with mutex_ already held, so it must not lock again. The command is
    // read back from the MAC word, as no copy of it is kept.
    uint32_t command = device.ReadMac32(CONTROL);
    if ((command & layout_.writeBit) == 0) {
        const auto [bank, reg] = AddressOf(command);
        // A register that was never set reads 0, since the map lookup inserts a zero entry. The
        // value is fetched only now, so a SetRegister made while the command was busy shows in the
        // result.
        command = (command & ~0xFFu) | registers_[{bank, reg}];
        device.RecordRegisterAccess({RegisterSpace::RF, bank, reg, 8, false});
    }
    device.WriteMac32(CONTROL, command & ~layout_.busyBit);
}

void SimRfControl::SetBusyReads(int reads) {
    qx::platform::MutexLock lock(mutex_);
    busy_.SetReads(reads);
}

uint64_t SimRfControl::ControlReads() {
    qx::platform::MutexLock lock(mutex_);
    return controlReads_;
}

uint8_t SimRfControl::Register(uint8_t bank, uint8_t reg) {
    qx::platform::MutexLock lock(mutex_);
    auto it = registers_.find({bank, reg});
    return it == registers_.end() ? 0 : it->second;
}

// Changes the value directly, without counting a write or recording an access.
void SimRfControl::SetRegister(uint8_t bank, uint8_t reg, uint8_t value) {
    qx::platform::MutexLock lock(mutex_);
    registers_[{bank, reg}] = value;
}

uint64_t SimRfControl::WriteCount() {
    qx::platform::MutexLock lock(mutex_);
    return writes_;
}

void SimIndirectRf::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, COMMAND)) return;
    const uint32_t command = device.ReadMac32(COMMAND);
    const uint8_t path = (command & PATH) ? 1 : 0;
    const uint16_t reg = command & REGISTER_MASK;
    {
        qx::platform::MutexLock lock(mutex_);
        if (command & WRITE) {
            // VALUE is sampled as the command lands, so the host has to write it before the
            // command's upper half.
            registers_[{path, reg}] = device.ReadMac32(VALUE);
        } else {
            // Looks up with find so that reading an unset register returns 0 without adding an
            // entry.
            auto it = registers_.find({path, reg});
            device.WriteMac32(RESULT, it == registers_.end() ? 0 : it->second);
        }
        device.RecordRegisterAccess({RegisterSpace::RF_INDIRECT, path, reg, 32, (command & WRITE) != 0});
    }
    device.WriteMac32(COMMAND, command & ~BUSY);
}

uint32_t SimIndirectRf::Register(uint8_t path, uint16_t reg) {
    qx::platform::MutexLock lock(mutex_);
    auto it = registers_.find({path, reg});
    return it == registers_.end() ? 0 : it->second;
}

void SimIndirectRf::SetRegister(uint8_t path, uint16_t reg, uint32_t value) {
    qx::platform::MutexLock lock(mutex_);
    registers_[{path, reg}] = value;
}

void SimSerialRf::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, SERIAL)) return;
    const uint32_t word = device.ReadMac32(SERIAL);
    {
        qx::platform::MutexLock lock(mutex_);
        // The word is kept as the host wrote it, busy bit included; only the MAC register has the
        // bit cleared.
        words_.push_back(word);
    }
    device.WriteMac32(SERIAL, word & ~BUSY);
}

std::vector<uint32_t> SimSerialRf::Words() {
    qx::platform::MutexLock lock(mutex_);
    return words_;
}

}  // namespace qx::sim
