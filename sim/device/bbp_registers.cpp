/*
 * Carries out baseband register commands that the host gives through one MAC control word. The
 * write hook decodes the word once it has landed, and the read hook runs before the bytes are
 * copied out, counts the read and ends the command when its countdown is over. Both paths end in
 * Finish, which expects the mutex to be held already. The same mutex guards the register array,
 * the countdown and the counters against the test accessors.
 */
#include "sim/device/bbp_registers.h"

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

void SimBbpRegisters::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // READ and BUSY are bits 16 and 17, so the upper half of the word decides whether a command
    // starts.
    if (!WroteUpperHalf(offset, length, control_)) return;
    qx::platform::MutexLock lock(mutex_);
    const uint32_t command = device.ReadMac32(control_);
    if ((command & BUSY) == 0) {
        busy_.Cancel();
        return;
    }
    if ((command & READ) == 0) {
        const uint8_t id = static_cast<uint8_t>(command >> 8);
        registers_[id] = static_cast<uint8_t>(command & VALUE_MASK);
        ++commands_;
        device.RecordRegisterAccess({RegisterSpace::BBP, 0, id, 8, true});
    }
    // Start returns true just for a count of 0, where the command ends before any host read.
    if (busy_.Start()) Finish(device);
}

void SimBbpRegisters::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, control_)) return;
    qx::platform::MutexLock lock(mutex_);
    ++controlReads_;
    // With a count of 2, two reads still see the busy bit and the third finds the command done.
    if (busy_.OnRead()) Finish(device);
}

// The command is done: a read places the register's value in bits 0-7; the busy bit clears.
void SimBbpRegisters::Finish(SimUsbDevice& device) {
    uint32_t command = device.ReadMac32(control_);
    if (command & READ) {
        const uint8_t id = static_cast<uint8_t>(command >> 8);
        // The value is fetched at completion, so a SetRegister call during the busy time shows in
        // the result.
        command = (command & ~VALUE_MASK) | registers_[id];
        ++commands_;
        device.RecordRegisterAccess({RegisterSpace::BBP, 0, id, 8, false});
    }
    device.WriteMac32(control_, command & ~BUSY);
}

void SimBbpRegisters::SetBusyReads(int reads) {
    qx::platform::MutexLock lock(mutex_);
    busy_.SetReads(reads);
}

uint8_t SimBbpRegisters::Register(uint8_t id) {
    qx::platform::MutexLock lock(mutex_);
    return registers_[id];
}

void SimBbpRegisters::SetRegister(uint8_t id, uint8_t value) {
    qx::platform::MutexLock lock(mutex_);
    registers_[id] = value;
}

uint64_t SimBbpRegisters::CommandCount() {
    qx::platform::MutexLock lock(mutex_);
    return commands_;
}

uint64_t SimBbpRegisters::ControlReads() {
    qx::platform::MutexLock lock(mutex_);
    return controlReads_;
}

}  // namespace qx::sim
