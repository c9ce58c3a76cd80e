// A simulated device hearing the air: what its registers let through reaches the host as
// receive records on the bulk-in pipe, with the WCID, the address bits and the block-ack bit
// the design gives; repeats of an acknowledged frame are dropped; the device acknowledges
// frames to its address while receiving is on; and its own unicast frames are retried until
// acknowledged, up to the retry limit of MAC 0x134C.
#include <gtest/gtest.h>

#include <memory>

#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "sim/air/air.h"
#include "sim/air/device_air_link.h"
#include "sim/air/device_air_receiver.h"
#include "sim/device/rx_antennas.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/sim_rx_support.h"
#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::sim::AirAddress;
using qx::sim::AirFrame;
using qx::sim::AirMode;
using qx::sim::AirPhy;
using sim_rx::Bytes;

namespace {

constexpr AirAddress OWN{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr AirAddress BSSID{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr AirAddress OTHER_STA{0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
constexpr AirAddress OTHER_BSS{0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr AirAddress GROUP{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t RX_FILTER_STATION = 0x17F97;

Bytes Header(uint8_t fc0, uint8_t fc1, const AirAddress& a1, const AirAddress& a2, const AirAddress& a3,
             uint16_t sequence) {
    Bytes f(24, 0);
    f[0] = fc0;
    f[1] = fc1;
    std::copy(a1.begin(), a1.end(), f.begin() + 4);
    std::copy(a2.begin(), a2.end(), f.begin() + 10);
    std::copy(a3.begin(), a3.end(), f.begin() + 16);
    PutLe16(&f[22], static_cast<uint16_t>(sequence << 4));
    return f;
}

Bytes WithBody(Bytes f, size_t length, uint8_t fill) {
    for (size_t i = 0; i < length; ++i) f.push_back(static_cast<uint8_t>(fill + i));
    return f;
}

size_t HeaderLength(const Bytes& f) { return (f[0] & 0x8C) == 0x88 ? 26 : 24; }

void PutAddress(qx::sim::SimUsbDevice& device, uint16_t reg, const AirAddress& a, uint32_t high = 0) {
    device.WriteMac32(reg, GetLe32(a.data()));
    device.WriteMac32(static_cast<uint16_t>(reg + 4), GetLe16(a.data() + 4) | high);
}

struct DeviceAirReceiverTest : ::testing::Test {
    std::unique_ptr<qx::sim::SimUsbDevice> device;
    Configuration config;
    qx::sim::Air air{7};
    qx::sim::RadioId radio = 0, ap = 0;
    qx::sim::DeviceAirReceiver* receiver = nullptr;

    void Open(const char* chip) {
        device = std::make_unique<qx::sim::SimUsbDevice>(*qx::sim::FindChipModel(chip),
                                                         qx::sim::SimUsbDeviceOptions{.speed = qx::sim::UsbSpeed::HIGH});
        config = SelectConfiguration(device->LowerDeviceObject());
        ASSERT_EQ(STATUS_SUCCESS, config.status);
        radio = air.AddRadio("device", 6);
        ap = air.AddRadio("ap", 6);
        // The registers as a connected station's driver leaves them; WCID 1 is the access
        // point, with block ack received on TID 0.
        device->WriteMac32(MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX);
        PutAddress(*device, MAC_REG_ADDR_DW0, OWN, ADDR_DW1_UNICAST_MASK);
        PutAddress(*device, MAC_REG_BSSID_DW0, BSSID);
        device->WriteMac32(MAC_REG_RX_FILTER, RX_FILTER_STATION);
        PutAddress(*device, MAC_REG_RX_WCID_TABLE + 8, BSSID, 1u << 16);
        auto r = std::make_unique<qx::sim::DeviceAirReceiver>(*device, air, radio);
        receiver = r.get();
        device->AddBehaviour(std::move(r));
    }
    void TearDown() override {
        if (receiver) receiver->Stop();
        device.reset();
    }

    // Reads bulk-in transfers until none comes within a virtual second.
    std::vector<Bytes> ReadTransfers() {
        std::vector<Bytes> transfers;
        for (;;) {
            AsyncIrp irp;
            Bytes buffer(qx::sim::RX_HOST_BUFFER_BYTES);
            URB urb;
            BuildBulk(&urb, PipeOf(config, device->BulkInEndpoint()), buffer.data(),
                      static_cast<ULONG>(buffer.size()), USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
            irp.SendUrb(device->LowerDeviceObject(), &urb);
            if (!irp.Wait(kTicksPerSecond)) {
                // Cancel the waiting transfer before its buffer goes.
                IoCancelIrp(irp.Irp());
                irp.Wait();
                return transfers;
            }
            buffer.resize(urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
            transfers.push_back(std::move(buffer));
        }
    }

    std::vector<sim_rx::WalkedRecord> ReadRecords(const sim_rx::ChipRxLayout& chip) {
        std::vector<sim_rx::WalkedRecord> records;
        for (const Bytes& b : sim_rx::GatherTransfers(ReadTransfers(), device->MaxPacketSize())) {
            sim_rx::Walk walk = sim_rx::WalkBuffer(sim_rx::ParseLayoutOf(chip), b, HeaderLength);
            EXPECT_EQ(RX_WALK_DONE, walk.result.End);
            for (auto& r : walk.records) records.push_back(std::move(r));
        }
        return records;
    }
};

}  // namespace

TEST_F(DeviceAirReceiverTest, WhatTheRegistersLetThroughReachesTheHostAsRecords) {
    Open("E1B3");
    const AirPhy ofdm{AirMode::OFDM, 7};
    const Bytes toMe = WithBody(Header(0x88, 0x02, OWN, BSSID, OTHER_STA, 100), 80, 1);  // QoS TID 0 inserted below
    Bytes qos = toMe;
    qos.insert(qos.begin() + 24, {0, 0});
    Bytes repeat = qos;
    repeat[1] |= 0x08;  // Retry
    const Bytes beacon = WithBody(Header(0x80, 0, BROADCAST, BSSID, BSSID, 101), 20, 0);
    const Bytes elsewhere = WithBody(Header(0x08, 0x02, OTHER_STA, BSSID, BSSID, 102), 30, 2);
    const Bytes group = WithBody(Header(0x08, 0x02, GROUP, BSSID, OTHER_STA, 103), 40, 3);
    const Bytes adhoc = WithBody(Header(0x08, 0x00, OWN, OTHER_STA, OTHER_BSS, 104), 50, 4);

    const qx::sim::SendOutcome sent = air.SendAcknowledged(ap, AirFrame{6, ofdm, 20, qos}, 7);
    EXPECT_TRUE(sent.acknowledged) << "the device acknowledges frames to its address";
    EXPECT_EQ(1u, sent.attempts);
    air.Transmit(ap, AirFrame{6, ofdm, 20, repeat});
    air.Transmit(ap, AirFrame{6, AirPhy{AirMode::CCK, 0}, 20, beacon});
    air.Transmit(ap, AirFrame{6, ofdm, 20, elsewhere});
    air.Transmit(ap, AirFrame{6, ofdm, 20, group, true});
    air.Transmit(ap, AirFrame{6, AirPhy{AirMode::VHT, 5, 2, 80, false}, 20, adhoc});

    const std::vector<sim_rx::WalkedRecord> records = ReadRecords({"E1B3", 2, 28});
    struct Expected {
        const Bytes* frame;
        ULONG rxInfo;
        UCHAR wcid;
    };
    const Expected expected[] = {
        {&qos, RXINFO_U2M | RXINFO_MY_BSS | RXINFO_BA, 1},
        {&beacon, RXINFO_BCAST | RXINFO_MY_BSS, 1},
        {&group, RXINFO_MCAST | RXINFO_MY_BSS | RXINFO_AMPDU, 1},
        {&adhoc, RXINFO_U2M, 255},
    };
    ASSERT_EQ(std::size(expected), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(*expected[i].frame, records[i].frame) << i;
        EXPECT_EQ(expected[i].rxInfo, records[i].rxInfo) << i;
        EXPECT_EQ(expected[i].wcid, records[i].rxwi.Wcid) << i;
        // Heard at the default path loss from a 20 dBm sender: -30 dBm, 65 dB above the floor.
        EXPECT_EQ(uint8_t(-30), records[i].rxwi.Rssi0) << i;
        EXPECT_EQ(65, records[i].rxwi.Snr0) << i;
    }
    EXPECT_EQ(4, records[3].rxwi.PhyMode);
    EXPECT_EQ(5, records[3].rxwi.PhyMcs);
    EXPECT_EQ(2, records[3].rxwi.Bw);

    const qx::sim::DeviceReceiveCounts counts = receiver->Counts();
    EXPECT_EQ(6u, counts.heard);
    EXPECT_EQ(4u, counts.handedUp);
    EXPECT_EQ(1u, counts.filtered);
    EXPECT_EQ(1u, counts.repeats);
}

// The antenna that takes a frame moves its RSSI and SNR by its gain on the link (E1B3: MAC
// 0x2300 bit 5 selects antenna 1): -30 dBm and 65 dB at the default path loss, 7 dB less on
// an antenna 7 dB down.
TEST_F(DeviceAirReceiverTest, TheReceivingAntennaMovesRssiAndSnr) {
    Open("E1B3");
    qx::sim::SimAntennaGainPoint gains;
    gains.gainDb[0] = 0;
    gains.gainDb[1] = -7;
    qx::sim::SimRxAntennas::Of(*device)->SetGains(ap, {gains});
    const Bytes beacon = WithBody(Header(0x80, 0, BROADCAST, BSSID, BSSID, 200), 20, 0);
    for (uint32_t rxCfg : {0x20u, 0x00u}) {
        SCOPED_TRACE(rxCfg);
        device->WriteMac32(0x2300, rxCfg);
        air.Transmit(ap, AirFrame{6, AirPhy{AirMode::OFDM, 0}, 20, beacon});
        const std::vector<sim_rx::WalkedRecord> records = ReadRecords({"E1B3", 2, 28});
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(uint8_t(rxCfg != 0 ? -37 : -30), records[0].rxwi.Rssi0);
        EXPECT_EQ(rxCfg != 0 ? 58 : 65, records[0].rxwi.Snr0);
    }
}

// The older RxWI has no VHT mode and a 12-bit MPDU length.
TEST_F(DeviceAirReceiverTest, AnOlderChipTakesNoVhtAndMonitorModeTakesEverything) {
    Open("C3D1");
    const Bytes elsewhere = WithBody(Header(0x08, 0x02, OTHER_STA, BSSID, BSSID, 1), 30, 2);
    const Bytes vht = WithBody(Header(0x08, 0x02, OWN, BSSID, BSSID, 2), 30, 2);
    const Bytes tooLong = WithBody(Header(0x08, 0x02, OWN, BSSID, BSSID, 3), 4096 - 24, 2);
    air.Transmit(ap, AirFrame{6, AirPhy{AirMode::VHT, 5, 1, 20, false}, 20, vht});
    air.Transmit(ap, AirFrame{6, AirPhy{AirMode::HT_MIXED, 7}, 20, tooLong});
    device->WriteMac32(MAC_REG_RX_FILTER, 0);  // monitor mode
    air.Transmit(ap, AirFrame{6, AirPhy{AirMode::OFDM, 2}, 20, elsewhere});
    const std::vector<sim_rx::WalkedRecord> records = ReadRecords({"C3D1", 1, 16});
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(elsewhere, records[0].frame);
    EXPECT_EQ(RXINFO_MY_BSS, records[0].rxInfo);
    EXPECT_EQ(2u, receiver->Counts().unsupported);
}

TEST_F(DeviceAirReceiverTest, WithReceivingOffTheDeviceNeitherHandsUpNorAcknowledges) {
    Open("E1F6");
    const Bytes toMe = WithBody(Header(0x08, 0x02, OWN, BSSID, BSSID, 5), 30, 2);
    device->WriteMac32(MAC_REG_SYS_CTRL, SYS_CTRL_TX_ENABLE);
    receiver->AfterMacWrite(*device, MAC_REG_SYS_CTRL, 4);
    const qx::sim::SendOutcome sent = air.SendAcknowledged(ap, AirFrame{6, AirPhy{}, 20, toMe}, 2);
    EXPECT_FALSE(sent.acknowledged);
    EXPECT_EQ(3u, sent.attempts);
    EXPECT_TRUE(ReadRecords({"E1F6", 2, 28}).empty());
    EXPECT_EQ(3u, receiver->Counts().receiverOff);
}

// The device's own frames: a TxWI asking for an acknowledgement makes the device send the
// frame until acknowledged, at most 1 + the retry limit (MAC 0x134C bits 0-7) times, the
// repeats with the Retry bit; without the request it goes once.
TEST(DeviceAirLinkAcknowledged, UnicastFramesAreRetriedUpToTheRetryLimit) {
    const qx::sim::ChipModel& model = *qx::sim::FindChipModel("C3D1");
    qx::sim::SimUsbDevice device(model);
    device.WriteMac32(MAC_REG_TX_RETRY_CFG, 0x47D01F03);  // retry limit 3
    const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(model, device.ProductId());
    ASSERT_EQ(16, format.txwiSize);

    struct Case {
        const char* name;
        AirAddress to;
        bool ackRequested;
        bool peerAcknowledges;
        uint32_t transmissions;   // of the frame
        uint32_t acks;
        uint32_t retriesFlagged;
    };
    const Case cases[] = {
        {"acknowledged at once", OTHER_STA, true, true, 1, 1, 0},
        {"nobody answers", OTHER_BSS, true, false, 4, 0, 3},
        {"no acknowledgement requested", OTHER_STA, false, true, 1, 0, 0},
        {"group frame", BROADCAST, true, true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::Air air(3);
        const qx::sim::RadioId radio = air.AddRadio("device", 1);
        const qx::sim::RadioId peer = air.AddRadio("peer", 1);
        if (c.peerAcknowledges) air.SetAckAddress(peer, OTHER_STA);
        qx::sim::DeviceAirLink link(air, radio, format, true);

        const Bytes frame = WithBody(Header(0x08, 0x01, c.to, OWN, BSSID, 7), 20, 9);
        Bytes record(4 + 16, 0);
        PutLe32(&record[8], (c.ackRequested ? 1u : 0u) | static_cast<uint32_t>(frame.size()) << 16);
        record.insert(record.end(), frame.begin(), frame.end());
        record.resize((record.size() + 3) & ~size_t(3), 0);
        PutLe32(record.data(), static_cast<uint32_t>(record.size() - 4));
        record.insert(record.end(), 4, 0);
        link.OnBulkOut(device, 0x01, record.data(), record.size());

        uint32_t frames = 0, acks = 0, flagged = 0;
        for (const auto& t : air.Transmissions()) (t.ack ? acks : frames) += 1;
        for (const auto& h : air.TakeHeard(peer)) {
            flagged += (h.frame.bytes[1] & 0x08) != 0;
            EXPECT_TRUE(std::equal(frame.begin() + 2, frame.end(), h.frame.bytes.begin() + 2));
        }
        EXPECT_EQ(c.transmissions, frames);
        EXPECT_EQ(c.acks, acks);
        EXPECT_EQ(c.retriesFlagged, flagged);
        EXPECT_EQ(c.transmissions - 1, air.Counts().retries);
    }
}

// As recipient of the agreement the WCID table names (the access point, TID 0), the device
// answers that TID's Block Ack Requests and A-MPDU frames with compressed Block Acks: RA the
// access point, TA its own address, BA control 0x0004 | TID << 12, the window's start and one
// bit per frame heard from it. Another TID, or the bit cleared, gets no Block Ack.
TEST_F(DeviceAirReceiverTest, AnswersTheBlockAckRequestsOfItsAgreements) {
    Open("E1F6");
    const auto bar = [](uint8_t tid, uint16_t ssn) {
        Bytes f = Header(0x84, 0x00, OWN, BSSID, {}, 0);
        f.resize(20);
        PutLe16(&f[16], static_cast<uint16_t>(0x0004 | tid << 12));
        PutLe16(&f[18], static_cast<uint16_t>(ssn << 4));
        return f;
    };
    const auto qosData = [](uint8_t tid, uint16_t seq) {
        Bytes f = Header(0x88, 0x02, OWN, BSSID, BSSID, seq);
        f.push_back(tid);
        f.push_back(0);
        return WithBody(f, 20, 0x40);
    };
    const auto blockAck = [](uint16_t ssn, uint8_t bitmap) {
        Bytes f = Header(0x94, 0x00, BSSID, OWN, {}, 0);
        f.resize(28, 0);
        PutLe16(&f[16], 0x0004);
        PutLe16(&f[18], static_cast<uint16_t>(ssn << 4));
        f[20] = bitmap;
        return f;
    };
    // The device's answer to a frame from the access point, if any.
    const auto answerTo = [&](const Bytes& frame, bool ampdu) -> std::optional<Bytes> {
        const size_t before = air.Transmissions().size();
        air.SendAcknowledged(ap, AirFrame{6, AirPhy{AirMode::HT_MIXED, 7}, 20, frame, ampdu}, 0);
        const auto records = air.Transmissions();
        if (records.size() != before + 2) return std::nullopt;
        EXPECT_EQ(radio, records.back().from);
        EXPECT_TRUE(records.back().ack);
        return records.back().bytes;
    };
    const Bytes ack = Header(0xD4, 0x00, BSSID, {}, {}, 0);

    EXPECT_EQ(blockAck(10, 0), answerTo(bar(0, 10), false));
    EXPECT_EQ(blockAck(10, 0b1), answerTo(qosData(0, 10), true));
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 10), answerTo(qosData(0, 11), false)) << "a single frame: ACK";
    EXPECT_EQ(blockAck(10, 0b111), answerTo(qosData(0, 12), true));
    EXPECT_EQ(std::nullopt, answerTo(bar(1, 10), false)) << "no agreement on TID 1";
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 10), answerTo(qosData(1, 5), true)) << "TID 1 in an A-MPDU: ACK";

    // The driver clears the block-ack bit: no more Block Acks for TID 0.
    ASSERT_EQ(STATUS_SUCCESS, WriteMac(device->LowerDeviceObject(), MAC_REG_RX_WCID_TABLE + 12,
                                       GetLe16(BSSID.data() + 4)).status);
    EXPECT_EQ(std::nullopt, answerTo(bar(0, 10), false));
    // Set again, the agreement starts afresh from the first request.
    ASSERT_EQ(STATUS_SUCCESS, WriteMac(device->LowerDeviceObject(), MAC_REG_RX_WCID_TABLE + 12,
                                       GetLe16(BSSID.data() + 4) | 1u << 16).status);
    EXPECT_EQ(blockAck(300, 0), answerTo(bar(0, 300), false));
}
