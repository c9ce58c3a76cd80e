/*
 * Models a calibration that ends lazily: a write with the busy bit starts it and sets a due time,
 * and the first read of the register at or after that time clears the bit just before the value is
 * returned.
 */
#include "sim/device/full_dcoc.h"

#include "sim/device/register_hooks.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

void SimFullDcoc::SetRunUs(int64_t us) {
    qx::platform::MutexLock lock(mutex_);
    runUs_ = us < 0 ? NEVER : us;
}

uint32_t SimFullDcoc::Runs() {
    qx::platform::MutexLock lock(mutex_);
    return runs_;
}

void SimFullDcoc::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, BB_REG_FULL_DCOC)) return;
    qx::platform::MutexLock lock(mutex_);
    // Writing the bit as 0 abandons a running calibration, and the DC offset stays.
    if ((device.ReadMac32(BB_REG_FULL_DCOC) & BB_FULL_DCOC_BUSY) == 0) {
        running_ = false;
        return;
    }
    running_ = true;
    ++runs_;
    // Fixed at the start, so a later SetRunUs moves no due time; only NEVER still acts on a
    // running calibration.
    due_ = qx::platform::ClockNow() + runUs_ * qx::platform::kTicksPerUs;
}

void SimFullDcoc::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, BB_REG_FULL_DCOC)) return;
    qx::platform::Ticks settled;
    {
        qx::platform::MutexLock lock(mutex_);
        if (!running_ || runUs_ == NEVER || qx::platform::ClockNow() < due_) return;
        running_ = false;
        settled = due_;
    }
    device.WriteMac32(BB_REG_FULL_DCOC, device.ReadMac32(BB_REG_FULL_DCOC) & ~BB_FULL_DCOC_BUSY);
    // Reports the due time, not the time of the read, so late polling does not shift when the
    // offset went away.
    if (SimRxImpairments* impairments = SimRxImpairments::Of(device))
        impairments->Calibrated(SimRxImpairment::DC_OFFSET, settled);
}

}  // namespace qx::sim
