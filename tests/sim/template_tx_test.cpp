// The simulated hardware template: a kick of MAC 0x0410 sends the TxWI and frame held at the
// template address on the air at the TxWI's rate, bit 6 of 0x0410 busy for the frame's
// airtime and bits 16-23 of 0x0438 counting it meanwhile; a frame asking for an ACK is
// retried as the MAC does.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/include/byte_order.h"
#include "platform/ndis/ndis.h"
#include "sim/air/air.h"
#include "sim/air/device_air_template.h"
#include "sim/device/chip_models.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/template_tx.h"

namespace {

constexpr uint16_t KICK = 0x0410;
constexpr uint16_t FIFO = 0x0438;
constexpr uint16_t RETRY_CFG = 0x134C;

struct Chip {
    const char* name;
    uint16_t base;
    uint32_t txwiSize;
    uint32_t kick;
    bool newerTxWi;   // MPDU length in word 1 bits 16-29, else 16-27; mode in bits 29-31, else 30-31
};
const Chip kChips[] = {
    {"C5A1", 0x7780, 16, 0x40, false},
    {"E1A4", 0x7780, 20, 0x2, false},
    {"E1B3", 0x7780, 20, 0x2, true},
    {"E1F6", 0xB780, 20, 0x2, true},
};

// A BlockAck (control, subtype 9), 28 bytes.
std::vector<uint8_t> BlockAck() {
    std::vector<uint8_t> f(28, 0);
    f[0] = 0x94;
    f[16] = 0x05;
    return f;
}

class TemplateRig {
public:
    explicit TemplateRig(const Chip& chip) : chip_(chip), device_(*qx::sim::FindChipModel(chip.name)), air_(1) {
        tx_ = device_.FindBehaviour<qx::sim::SimTemplateTx>();   // one of the chip's behaviours
        radio_ = air_.AddRadio("device", 6);
        listener_ = air_.AddRadio("listener", 6);
        qx::sim::SendTemplateFramesOnAir(device_, air_, radio_);
    }
    // The TxWI (CCK 1 Mb/s, the ACK flag as given) and the frame into the template.
    void Load(const std::vector<uint8_t>& frame, bool ack) {
        std::vector<uint8_t> txwi(chip_.txwiSize, 0);
        PutLe32(&txwi[4], (ack ? 1u : 0u) | static_cast<uint32_t>(frame.size()) << 16);
        device_.WriteMacBytes(chip_.base, txwi);
        device_.WriteMacBytes(static_cast<uint16_t>(chip_.base + chip_.txwiSize), frame);
    }
    void Write(uint16_t reg, uint32_t value) {
        device_.WriteMac32(reg, value);
        for (qx::sim::DeviceBehaviour* b : device_.Behaviours()) b->AfterMacWrite(device_, reg, 4);
    }
    uint32_t Read(uint16_t reg) {
        for (qx::sim::DeviceBehaviour* b : device_.Behaviours()) b->BeforeMacRead(device_, reg, 4);
        return device_.ReadMac32(reg);
    }
    std::vector<qx::sim::HeardFrame> Heard() { return air_.TakeHeard(listener_); }
    qx::sim::SimTemplateTx& Tx() { return *tx_; }

private:
    const Chip& chip_;
    qx::sim::SimUsbDevice device_;
    qx::sim::Air air_;
    qx::sim::SimTemplateTx* tx_ = nullptr;
    qx::sim::RadioId radio_{}, listener_{};
};

TEST(SimTemplateTx, AKickSendsTheTemplateBusyForItsAirtime) {
    for (const Chip& chip : kChips) {
        SCOPED_TRACE(chip.name);
        TemplateRig rig(chip);
        rig.Load(BlockAck(), false);
        rig.Write(KICK, chip.kick);
        const auto sent = rig.Tx().Sent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(BlockAck(), sent[0].frame);
        // 28 bytes and the FCS at 1 Mb/s, long preamble: 192 us + 32 x 8 us.
        EXPECT_EQ(448u, sent[0].airtimeUs);
        EXPECT_EQ(0x40u, rig.Read(KICK) & 0x40) << "busy while on the air";
        EXPECT_EQ(1u, (rig.Read(FIFO) >> 16) & 0xFF) << "the frame still queued";
        NdisMSleep(448);
        EXPECT_EQ(0u, rig.Read(KICK) & 0x40);
        EXPECT_EQ(0u, (rig.Read(FIFO) >> 16) & 0xFF);
        const auto heard = rig.Heard();
        ASSERT_EQ(1u, heard.size());
        EXPECT_EQ(BlockAck(), heard[0].frame.bytes);
        EXPECT_EQ(qx::sim::AirMode::CCK, heard[0].frame.phy.mode);
    }
}

TEST(SimTemplateTx, WritesThatAreNoKickSendNothing) {
    for (const Chip& chip : kChips) {
        SCOPED_TRACE(chip.name);
        TemplateRig rig(chip);
        rig.Load(BlockAck(), false);
        rig.Write(KICK, 0x10);   // the packet-buffer clear of bulk-out recovery
        rig.Write(KICK, chip.kick == 0x2 ? 0x40 : 0x2);   // the other generation's kick
        EXPECT_TRUE(rig.Tx().Sent().empty());
        rig.Load({}, false);     // an MPDU length of 0
        rig.Write(KICK, chip.kick);
        EXPECT_TRUE(rig.Tx().Sent().empty());
    }
}

TEST(SimTemplateTx, AKickWhileBusySendsNothing) {
    TemplateRig rig(kChips[0]);
    rig.Load(BlockAck(), false);
    rig.Write(KICK, 0x40);
    rig.Write(KICK, 0x40);
    EXPECT_EQ(1u, rig.Tx().Sent().size());
}

TEST(SimTemplateTx, AQueueHeldByATestReadsInBits16To23) {
    TemplateRig rig(kChips[3]);
    rig.Tx().SetQueuedFrames(5);
    EXPECT_EQ(5u << 16, rig.Read(FIFO) & 0x00FF0000);
    EXPECT_EQ(1u, rig.Tx().QueueReads());
}

// No station acknowledges a BlockAck: one whose TxWI asks for an ACK is sent again and again,
// up to the retry limit, the Retry bit set on the repeats.
TEST(SimTemplateTx, AControlFrameAskingForAnAckGoesUpToTheRetryLimit) {
    const struct {
        bool ack;
        uint32_t retryLimit;
        size_t sends;
    } cases[] = {{false, 7, 1}, {true, 7, 8}, {true, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ack " << c.ack << " limit " << c.retryLimit);
        TemplateRig rig(kChips[2]);
        rig.Write(RETRY_CFG, 0x1F00 | c.retryLimit);
        rig.Load(BlockAck(), c.ack);
        rig.Write(KICK, 0x2);
        const auto heard = rig.Heard();
        ASSERT_EQ(c.sends, heard.size());
        for (size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(i == 0 ? 0 : 0x08, heard[i].frame.bytes[1] & 0x08) << i;
    }
}

}  // namespace
