// The MAC's hardware template: a TxWI (the chip's size) at 0xB780 on the E1F6 class, 0x7780
// on every other chip, and the frame right after it, as long as the TxWI's MPDU-length field
// says (word 1 bits 16-29 on the newer TxWI, 16-27 on the older one). Writing the kick value
// to MAC 0x0410 (0x2 on the E1xx chips, 0x40 on the older ones) sends the frame at the PHY
// setting of TxWI word 0: bit 6 of 0x0410 then reads set for the frame's airtime. Bits 16-23
// of MAC 0x0438 count frames still queued for transmission: template frames on the air, and
// those a test holds in the queue. A kick while the template is busy, or with an MPDU length
// of 0 or past the MAC space, sends nothing.
//
// What is sent goes to the sink (the air, sim/air/device_air_template.h) and is kept for
// tests. Attach it after the MAC drain model, which rewrites the whole of 0x0438. The hooks
// run under the device lock; the sink runs there too.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

struct TemplateFrame {
    std::vector<uint8_t> txwi;
    std::vector<uint8_t> frame;
    qx::platform::Ticks sentAt = 0;
    uint32_t airtimeUs = 0;
};

class SimTemplateTx final : public DeviceBehaviour {
public:
    using Sink = std::function<void(SimUsbDevice&, const TemplateFrame&)>;

    explicit SimTemplateTx(const SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    uint16_t Base() const { return base_; }
    void SetSink(Sink sink);
    // Frames held in the transmit queue ahead of the template (a test's busy queue).
    void SetQueuedFrames(uint8_t frames);
    std::vector<TemplateFrame> Sent();
    uint64_t QueueReads();   // host reads of 0x0438

private:
    uint16_t base_;
    uint32_t kick_;
    TxDescriptorFormat format_;
    qx::platform::Mutex mutex_;   // a leaf under the device lock
    Sink sink_;
    std::vector<TemplateFrame> sent_;
    qx::platform::Ticks busyUntil_ = 0;
    uint8_t queued_ = 0;
    uint64_t queueReads_ = 0;
};

}  // namespace qx::sim
