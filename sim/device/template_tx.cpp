/*
 * Plays the chip's template transmitter from MAC register traffic alone. A write that sets the
 * kick bit makes AfterMacWrite copy the descriptor and frame out of MAC memory, record them, set
 * the end of the busy time and hand the frame to the sink. BeforeMacRead rewrites the two status
 * registers just before the host's read, so the busy state is worked out from the clock on demand
 * and needs no timer. The hooks and the test accessors share their state under mutex_.
 */
#include "sim/device/template_tx.h"

#include <utility>

#include "driver/include/byte_order.h"
#include "sim/air/air_phy.h"
#include "sim/air/device_air_link.h"
#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint32_t MPDU_LENGTH_MASK_NEWER = 0x3FFF;  // TxWI word 1 bits 16-29
constexpr uint32_t MPDU_LENGTH_MASK_OLDER = 0xFFF;   // bits 16-27
constexpr uint32_t MPDU_LENGTH_SHIFT = 16;
constexpr uint32_t FCS_BYTES = 4;                    // on the air, not in the template

}  // namespace

SimTemplateTx::SimTemplateTx(const SimUsbDevice& device)
    : base_(device.Model().group == ChipGroup::E1F6 ? TEMPLATE_BASE_E1F6 : TEMPLATE_BASE_OTHER),
      kick_(device.Model().group == ChipGroup::LEGACY ? TEMPLATE_KICK_LEGACY : TEMPLATE_KICK_E1XX),
      format_(TxDescriptorFormatOf(device.Model(), device.ProductId())) {}

void SimTemplateTx::SetSink(Sink sink) {
    qx::platform::MutexLock lock(mutex_);
    sink_ = std::move(sink);
}

void SimTemplateTx::SetQueuedFrames(uint8_t frames) {
    qx::platform::MutexLock lock(mutex_);
    queued_ = frames;
}

// Returns a copy, so a test can walk the list while later kicks append to it.
std::vector<TemplateFrame> SimTemplateTx::Sent() {
    qx::platform::MutexLock lock(mutex_);
    return sent_;
}

uint64_t SimTemplateTx::QueueReads() {
    qx::platform::MutexLock lock(mutex_);
    return queueReads_;
}

void SimTemplateTx::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, MAC_REG_TEMPLATE_KICK)) return;
    const uint32_t value = device.ReadMac32(MAC_REG_TEMPLATE_KICK);
    if ((value & kick_) == 0) return;
    // The kick bit clears itself; bit 6 reads the template's state from now on.
    device.WriteMac32(MAC_REG_TEMPLATE_KICK, value & ~(kick_ | TEMPLATE_BUSY));
    const qx::platform::Ticks now = qx::platform::ClockNow();
    Sink sink;
    TemplateFrame sent;
    {
        qx::platform::MutexLock lock(mutex_);
        // A kick during the previous frame's airtime is dropped, not queued; its bit has already
        // been cleared above.
        if (now < busyUntil_) return;
        sent.txwi = device.ReadMacBytes(base_, format_.txwiSize);
        const uint32_t word1 = GetLe32(&sent.txwi[4]);
        // The shift binds tighter than the mask: a word 1 of 0x00200000 gives 0x20, a 32-byte
        // frame.
        const uint32_t mpduLength =
            word1 >> MPDU_LENGTH_SHIFT & (format_.newerTxWi ? MPDU_LENGTH_MASK_NEWER : MPDU_LENGTH_MASK_OLDER);
        const uint32_t frameAt = uint32_t(base_) + format_.txwiSize;
        // Checked before the read, in 32 bits, so the sum can't wrap and the cast to 16 bits below
        // keeps the address.
        if (mpduLength == 0 || frameAt + mpduLength > SimUsbDevice::MAC_SPACE_BYTES) return;
        sent.frame = device.ReadMacBytes(static_cast<uint16_t>(frameAt), mpduLength);
        sent.sentAt = now;
        const AirPhy phy = PhyOfTxWiWord0(format_, GetLe32(sent.txwi.data()));
        // The FCS takes air time though the template doesn't hold it. A PHY setting without an
        // airtime counts as 0, which leaves the template free again at once.
        sent.airtimeUs = AirtimeUs(phy, mpduLength + FCS_BYTES).value_or(0);
        busyUntil_ = now + qx::platform::Ticks(sent.airtimeUs) * qx::platform::kTicksPerUs;
        sent_.push_back(sent);
        sink = sink_;
    }
    // Called with mutex_ released, so a sink may use Sent() or SetSink() on this object without
    // deadlock.
    if (sink) sink(device, sent);
}

void SimTemplateTx::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const qx::platform::Ticks now = qx::platform::ClockNow();
    if (TouchesRegister(offset, length, MAC_REG_TEMPLATE_KICK)) {
        bool busy;
        {
            qx::platform::MutexLock lock(mutex_);
            busy = now < busyUntil_;
        }
        const uint32_t value = device.ReadMac32(MAC_REG_TEMPLATE_KICK) & ~TEMPLATE_BUSY;
        device.WriteMac32(MAC_REG_TEMPLATE_KICK, busy ? value | TEMPLATE_BUSY : value);
    }
    if (TouchesRegister(offset, length, MAC_REG_FIFO_STATUS)) {
        uint32_t frames;
        {
            qx::platform::MutexLock lock(mutex_);
            ++queueReads_;
            // The template's own frame counts as one more: two held frames and a busy template
            // give 3, written as 0x30000.
            frames = queued_ + (now < busyUntil_ ? 1u : 0u);
        }
        const uint32_t value = device.ReadMac32(MAC_REG_FIFO_STATUS) & ~TX_QUEUED_FRAMES_MASK;
        device.WriteMac32(MAC_REG_FIFO_STATUS, value | (frames << 16 & TX_QUEUED_FRAMES_MASK));
    }
}

}  // namespace qx::sim
