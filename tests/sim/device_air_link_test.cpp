// A device's radio link: the frame records of a bulk-out transfer go on the air with the PHY
// setting of their TxWI, on the radio's channel at its power; malformed records and command
// packets stay off the air, and the transfer still reaches the behaviours after the link.
// With the amplifier bits of MAC 0x1328 (bits 0-3) all clear nothing goes on the air.
#include <gtest/gtest.h>

#include <memory>

#include "driver/include/byte_order.h"
#include "sim/air/air.h"
#include "sim/air/device_air_link.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/chip_models.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_pa_gate.h"
#include "sim/device/tx_chain_log.h"
#include "tests/support/usb_test_support.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;
using qx::sim::TxDescriptorFormat;

namespace {

// The two layouts are written out here so that a test can run both on one device, whatever layout
// that device's own model uses. They differ in both descriptor flags and in the TxWI size, 16 or
// 20 bytes.
constexpr TxDescriptorFormat OLDER{false, false, 16};
constexpr TxDescriptorFormat NEWER{true, true, 20};

// TxWI word 0 PHY fields as the descriptor layouts place them: older MCS 16-22, BW 23,
// short GI 24, mode 30-31; newer MCS 16-21 (VHT: MCS 16-19, streams less one 20-21),
// BW 23-24, short GI 25, mode 29-31.
uint32_t Word0(const TxDescriptorFormat& f, uint32_t mode, uint32_t mcs, uint32_t bw, bool sgi) {
    // Nothing is masked, so a value too wide for its field spills into the next one. The VHT case
    // relies on the raw MCS field: 9 | 1 << 4 puts MCS 9 in bits 16-19 and streams less one in
    // bits 20-21, which with mode 4, bandwidth 2 and short GI gives 0x83190000.
    if (f.newerTxWi) return mode << 29 | uint32_t(sgi) << 25 | bw << 23 | mcs << 16;
    return mode << 30 | uint32_t(sgi) << 24 | bw << 23 | mcs << 16;
}

// A management frame of `length` bytes.
std::vector<uint8_t> MgmtFrame(size_t length, uint8_t tag) {
    // The tag fills the whole frame, address bytes included, so it tells frames apart and also
    // decides whether the receiver address is a group one. The length must be at least 2 for the
    // two writes below.
    std::vector<uint8_t> f(length, tag);
    f[0] = 0xD0;  // action
    f[1] = 0x00;
    return f;
}

// One record (TxInfo, TxWI, frame, zero padding) in the given layout.
std::vector<uint8_t> Record(const TxDescriptorFormat& f, uint32_t word0, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> r(4 + f.txwiSize, 0);
    // The TxWI starts right after the 4-byte TxInfo, so its word 0 is at offset 4 and its word 1,
    // with the MPDU length from bit 16 up, at offset 8.
    PutLe32(&r[4], word0);
    PutLe32(&r[8], 1u << 8 | static_cast<uint32_t>(frame.size()) << 16);
    r.insert(r.end(), frame.begin(), frame.end());
    // Rounds the record up to a multiple of 4. With the older layout a 30-byte frame makes 4 + 16
    // + 30 = 50 bytes, padded to 52. The MPDU length written above stays 30, which is how the
    // padding can be told from the frame.
    r.resize((r.size() + 3) & ~size_t(3), 0);
    // The TxInfo length leaves out the TxInfo itself but counts the padding: 48 for the 52-byte
    // record above. It is therefore filled in last, once the final size is known.
    const uint32_t length = static_cast<uint32_t>(r.size() - 4);
    PutLe32(&r[0], f.newerTxInfo ? (length | 1u << 19) : length);
    return r;
}

std::vector<uint8_t> Transfer(std::initializer_list<std::vector<uint8_t>> records) {
    std::vector<uint8_t> t;
    for (const auto& r : records) t.insert(t.end(), r.begin(), r.end());
    // Four zero bytes follow the last record, the size of one more TxInfo with length 0.
    t.insert(t.end(), 4, 0);
    return t;
}

}  // namespace

TEST(DeviceAirLink, TxWiPhyFieldsOfBothLayouts) {
    struct Case {
        const char* name;
        TxDescriptorFormat format;
        uint32_t word0;
        AirPhy phy;
    };
    const Case cases[] = {
        {"older CCK 11 Mb/s", OLDER, Word0(OLDER, 0, 3, 0, false), {AirMode::CCK, 3}},
        {"older OFDM 24 Mb/s", OLDER, Word0(OLDER, 1, 4, 0, false), {AirMode::OFDM, 4}},
        {"older HT MCS 15, 40 MHz, short GI", OLDER, Word0(OLDER, 2, 15, 1, true), {AirMode::HT_MIXED, 15, 1, 40, true}},
        {"older HT greenfield MCS 7", OLDER, Word0(OLDER, 3, 7, 0, false), {AirMode::HT_GREENFIELD, 7, 1, 20, false}},
        {"newer OFDM 54 Mb/s", NEWER, Word0(NEWER, 1, 7, 0, false), {AirMode::OFDM, 7}},
        {"newer HT MCS 23, 40 MHz", NEWER, Word0(NEWER, 2, 23, 1, false), {AirMode::HT_MIXED, 23, 1, 40, false}},
        {"newer VHT MCS 9, 2 streams, 80 MHz, short GI", NEWER, Word0(NEWER, 4, 9 | 1 << 4, 2, true),
         {AirMode::VHT, 9, 2, 80, true}},
    };
    for (const Case& c : cases) {
        const AirPhy phy = qx::sim::PhyOfTxWiWord0(c.format, c.word0);
        EXPECT_EQ(c.phy.mode, phy.mode) << c.name;
        EXPECT_EQ(c.phy.mcs, phy.mcs) << c.name;
        EXPECT_EQ(c.phy.bandwidthMhz, phy.bandwidthMhz) << c.name;
        EXPECT_EQ(c.phy.shortGi, phy.shortGi) << c.name;
        // Streams are compared for VHT alone, where word 0 has a field for them. The HT rows leave
        // 1 in the expected value even for MCS 15 and 23, so they say nothing about the stream
        // count.
        if (c.phy.mode == AirMode::VHT) EXPECT_EQ(c.phy.streams, phy.streams) << c.name;
    }
}

TEST(DeviceAirLink, RecordsOfABulkOutTransferGoOnTheAir) {
    const qx::sim::ChipModel& model = qx::sim::ChipModels().front();
    qx::sim::SimUsbDevice device(model);
    qx::sim::Air air(1);
    const qx::sim::RadioId radio = air.AddRadio("device", 6, 17);
    const qx::sim::RadioId listener = air.AddRadio("listener", 6);
    air.SetPathLoss(radio, listener, 60);

    // Device, air and radios are shared by both passes, while the link is built anew for each
    // layout. The layout comes from the link's argument here, not from the device.
    for (const TxDescriptorFormat& format : {OLDER, NEWER}) {
        qx::sim::DeviceAirLink link(air, radio, format);
        const auto first = MgmtFrame(30, 0x11), second = MgmtFrame(41, 0x22);
        std::vector<uint8_t> bad = Record(format, Word0(format, 1, 0, 0, false), MgmtFrame(28, 0x33));
        // The frame has 28 bytes but the TxWI now claims 20. The 8 bytes of difference are more
        // than padding can explain, as that is at most 3. The bad record comes last, so the test
        // does not settle what happens to records behind one.
        PutLe32(&bad[8], 1u << 8 | 20u << 16);  // MPDU length disagrees with the record
        const std::vector<uint8_t> transfer = Transfer({Record(format, Word0(format, 1, 4, 0, false), first),
                                                        Record(format, Word0(format, 2, 7, 1, true), second), bad});
        // False means the transfer is not consumed, which leaves it to the behaviours that follow.
        EXPECT_FALSE(link.OnBulkOut(device, 0x01, transfer.data(), transfer.size()))
            << "the link only watches";
        // Taking the frames also empties the listener's queue. The second pass and the command
        // packet check below depend on that, or they would find the earlier frames again.
        const auto heard = air.TakeHeard(listener);
        ASSERT_EQ(2u, heard.size());
        EXPECT_EQ(first, heard[0].frame.bytes);
        EXPECT_EQ(AirMode::OFDM, heard[0].frame.phy.mode);
        EXPECT_EQ(4, heard[0].frame.phy.mcs);
        EXPECT_EQ(second, heard[1].frame.bytes);
        EXPECT_EQ(AirMode::HT_MIXED, heard[1].frame.phy.mode);
        EXPECT_EQ(40, heard[1].frame.phy.bandwidthMhz);
        for (const auto& h : heard) {
            // Channel and power are those given to AddRadio, and the path loss set above brings 17
            // dBm down to -43 dBm at the listener.
            EXPECT_EQ(6, h.frame.channel);
            EXPECT_EQ(17, h.frame.powerDbm);
            EXPECT_EQ(17 - 60, h.rssiDbm);
        }
    }

    // A command packet of the newer layout (port bits set) is not a frame record.
    qx::sim::DeviceAirLink link(air, radio, NEWER);
    std::vector<uint8_t> command = Transfer({Record(NEWER, 0, MgmtFrame(24, 0))});
    // The record is otherwise well formed, so bit 30 of the TxInfo is the one thing that keeps it
    // off the air: 0x0008002C becomes 0x4008002C.
    PutLe32(command.data(), GetLe32(command.data()) | 1u << 30);
    EXPECT_FALSE(link.OnBulkOut(device, 0x01, command.data(), command.size()));
    EXPECT_TRUE(air.TakeHeard(listener).empty());
}

TEST(DeviceAirLink, NothingLeavesWhileTheAmplifierBitsAreClear) {
    struct Case {
        uint32_t pins;
        size_t heard;
    };
    // Any one of the four low bits is enough to let the frame out. The third row sets bits 24 and
    // 25 with the low four clear, showing that higher bits do not open the gate.
    const Case cases[] = {{0x00050F0A, 1}, {0x00050F00, 0}, {0x03050F00, 0}, {0x00050F01, 1}, {0x0000000F, 1}};
    const qx::sim::ChipModel& model = qx::sim::ChipModels().front();
    qx::sim::SimUsbDevice device(model);
    qx::sim::SimTxPaGate* gate = device.FindBehaviour<qx::sim::SimTxPaGate>();
    qx::sim::Air air(1);
    const qx::sim::RadioId radio = air.AddRadio("device", 6, 17);
    const qx::sim::RadioId listener = air.AddRadio("listener", 6);
    air.SetPathLoss(radio, listener, 60);
    qx::sim::DeviceAirLink link(air, radio, OLDER);
    uint64_t held = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x1328 = 0x" << std::hex << c.pins);
        device.WriteMac32(0x1328, c.pins);
        // The gate is told of the write by hand, after the register holds the new value. The link
        // is given no gate of its own, just the device.
        gate->AfterMacWrite(device, 0x1328, 4);
        const std::vector<uint8_t> transfer = Transfer({Record(OLDER, Word0(OLDER, 1, 4, 0, false), MgmtFrame(30, 0x44))});
        link.OnBulkOut(device, 0x01, transfer.data(), transfer.size());
        EXPECT_EQ(c.heard, air.TakeHeard(listener).size());
        // Each transfer has one frame, so 1 - heard is the number held back. Held() is a running
        // total over the cases: 0, 1, 2, 2, 2. A row with heard above 1 would wrap this unsigned
        // sum.
        held += 1 - c.heard;
        EXPECT_EQ(held, gate->Held());
    }
}

TEST(DeviceAirLink, TheTransferStillReachesTheRecordParserAfterIt) {
    const qx::sim::ChipModel& model = qx::sim::ChipModels().front();
    qx::sim::SimUsbDevice device(model);
    qx::sim::Air air(1);
    const qx::sim::RadioId radio = air.AddRadio("device", 1);
    const TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(model, device.ProductId());
    // The link has to be added before the parser. The parser consumes the transfer and the loop
    // below stops there, so a link placed after it would not see the records.
    device.AddBehaviour(std::make_unique<qx::sim::DeviceAirLink>(air, radio, format));
    device.AddBehaviour(std::make_unique<qx::sim::BulkOutRecordParser>(format));
    const std::vector<uint8_t> transfer = Transfer({Record(format, Word0(format, 1, 0, 0, false), MgmtFrame(24, 5))});
    bool consumed = false;
    for (qx::sim::DeviceBehaviour* behaviour : device.Behaviours()) {
        consumed = behaviour->OnBulkOut(device, 0x01, transfer.data(), transfer.size());
        if (consumed) break;
    }
    EXPECT_TRUE(consumed);
    EXPECT_EQ(1u, device.FindBehaviour<qx::sim::BulkOutRecordParser>()->Count());
    ASSERT_EQ(1u, air.Transmissions().size());
    // The logged length is that of the frame alone, without TxInfo, TxWI or padding.
    EXPECT_EQ(24u, air.Transmissions()[0].length);
}

// With the air limited by airtime, a transfer completes when the medium is free again: a group
// frame of 32 bytes at OFDM 6 Mb/s on channel 6 holds it 163 us (DIFS 28 and a mean backoff of
// 67, then the frame's 68), and a second transfer right behind waits for the first. Off, both
// complete at once.
TEST(DeviceAirLink, UnderTheAirtimeLimitATransferCompletesWhenTheAirIsFree) {
    using namespace qx::usbtest;
    for (const bool limited : {true, false}) {
        SCOPED_TRACE(limited ? "limited" : "not limited");
        AsyncIrp first, second;
        auto device = std::make_unique<qx::sim::SimUsbDevice>(*qx::sim::FindChipModel("E1B3"));
        qx::sim::Air air(1);
        air.LimitByAirtime(limited);
        const qx::sim::RadioId radio = air.AddRadio("device", 6);
        const TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(device->Model(), device->ProductId());
        device->AddBehaviour(std::make_unique<qx::sim::DeviceAirLink>(air, radio, format, true));
        PDEVICE_OBJECT lower = device->LowerDeviceObject();
        const Configuration config = SelectConfiguration(lower);
        ASSERT_EQ(STATUS_SUCCESS, config.status);
        // The tag 0xFF makes the receiver address broadcast, so no acknowledgement adds to the
        // time the frame holds the air.
        std::vector<uint8_t> transfer = Transfer({Record(format, Word0(format, 1, 0, 0, false), MgmtFrame(32, 0xFF))});
        URB a, b;
        BuildBulk(&a, PipeOf(config, 0x04), transfer.data(), static_cast<ULONG>(transfer.size()), 0);
        BuildBulk(&b, PipeOf(config, 0x04), transfer.data(), static_cast<ULONG>(transfer.size()), 0);
        // Read after the configuration is selected, so that any time spent there is not counted.
        const Ticks start = qx::platform::ClockNow();
        // The frame's 68 us are 20 us of preamble and header plus 12 symbols of 4 us: 16 + 256 + 6
        // bits at 24 bits a symbol, rounded up. The ticks per microsecond are worked out first,
        // which keeps HELD a whole number of ticks.
        constexpr Ticks HELD = 163 * (qx::platform::kTicksPerSecond / 1000000);
        first.SendUrb(lower, &a);
        // Sent before the first is waited for, so both are pending together. The second then ends
        // at 2 x 163 = 326 us under the limit.
        second.SendUrb(lower, &b);
        ASSERT_TRUE(first.Wait());
        EXPECT_EQ(limited ? start + HELD : start, qx::platform::ClockNow());
        ASSERT_TRUE(second.Wait());
        EXPECT_EQ(limited ? start + 2 * HELD : start, qx::platform::ClockNow());
        EXPECT_EQ(STATUS_SUCCESS, first.Status());
        EXPECT_EQ(STATUS_SUCCESS, second.Status());
        // Both frames go out in either mode; the limit moves the completions, not what is sent.
        EXPECT_EQ(2u, air.Counts().frames);
        // Destroys the device, and the link it owns, while the air, the URBs and the buffer still
        // exist. Locals go in reverse order of declaration, so without this line those would be
        // destroyed first.
        device.reset();
    }
}

// Each frame sent is logged with its spatial streams (HT MCS 0-7 one, 8-15 two, 16-23 three;
// VHT its NSS; legacy rates one) and whether 0x1328 had the third chain's amplifier of the
// frame's band on: bit 25 on 2.4 GHz, bit 24 on 5 GHz.
TEST(DeviceAirLink, EachFrameLogsItsStreamsWithItsBandsThirdChainBit) {
    qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("C8F1"));
    qx::sim::SimTxChainLog& log = qx::sim::SimTxChainLog::Attach(device);
    qx::sim::Air air(1);
    const qx::sim::RadioId radio = air.AddRadio("device", 6);
    struct Case {
        const char* name;
        TxDescriptorFormat format;
        uint8_t channel;
        uint32_t pins;
        uint32_t word0;
        uint8_t streams;
        bool on;
    };
    // The third chain's bit is logged whatever the stream count, so one-stream frames expect true
    // when their band's bit is set. For HT the streams are MCS / 8 + 1: MCS 20 gives 3. The VHT
    // row sets both band bits.
    const Case cases[] = {
        {"OFDM, 2.4 GHz bit on", OLDER, 6, 1u << 25, Word0(OLDER, 1, 4, 0, false), 1, true},
        {"HT MCS 7", OLDER, 6, 1u << 25, Word0(OLDER, 2, 7, 0, false), 1, true},
        {"HT MCS 15", OLDER, 6, 1u << 25, Word0(OLDER, 2, 15, 1, false), 2, true},
        {"HT MCS 16", OLDER, 6, 1u << 25, Word0(OLDER, 2, 16, 0, false), 3, true},
        {"HT MCS 23, only the 5 GHz bit on", OLDER, 6, 1u << 24, Word0(OLDER, 2, 23, 0, false), 3, false},
        {"HT MCS 20 on 5 GHz, its bit on", OLDER, 36, 1u << 24, Word0(OLDER, 2, 20, 1, false), 3, true},
        {"HT MCS 20 on 5 GHz, the 2.4 GHz bit on", OLDER, 36, 1u << 25, Word0(OLDER, 2, 20, 1, false), 3, false},
        {"VHT two streams", NEWER, 36, 0x0300000F, Word0(NEWER, 4, 9 | 1 << 4, 2, false), 2, true},
        {"CCK", OLDER, 1, 0, Word0(OLDER, 0, 3, 0, false), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        air.Tune(radio, c.channel);
        // The gate's AfterMacWrite is not called here, unlike in the amplifier test. Most rows
        // leave bits 0-3 clear and still expect their frame to be logged.
        device.WriteMac32(0x1328, c.pins);
        qx::sim::DeviceAirLink link(air, radio, c.format);
        const std::vector<uint8_t> transfer = Transfer({Record(c.format, c.word0, MgmtFrame(30, 1))});
        // The log lives through all cases and keeps growing, so each case checks for one more
        // record than before and looks at the last.
        const size_t before = log.Records().size();
        link.OnBulkOut(device, 0x01, transfer.data(), transfer.size());
        const std::vector<qx::sim::TxChainRecord> records = log.Records();
        ASSERT_EQ(before + 1, records.size());
        EXPECT_EQ(c.streams, records.back().streams);
        // The band follows the channel the radio was tuned to above: up to 14 is 2.4 GHz, higher
        // is 5 GHz.
        EXPECT_EQ(c.channel > 14, records.back().band5G);
        EXPECT_EQ(c.on, records.back().thirdChainOn);
    }
}
