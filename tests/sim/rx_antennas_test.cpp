// The simulated receive antennas: each link's gains run in straight lines between their points;
// the antenna the registers select takes the frame; a D4B8 of revision 0x503 or later with its
// per-packet diversity programmed takes each frame on the better antenna, an earlier revision
// never; the mailbox command 0x73 drives MAC 0x228 bit 3; a frame heard through the device's
// receiver has its RSSI and SNR moved by the gain.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/kernel/clock.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/rf_registers.h"
#include "sim/device/rx_antennas.h"
#include "sim/device/sim_usb_device.h"

namespace {

using qx::platform::kTicksPerSecond;
using qx::sim::SimAntennaGainPoint;
using qx::sim::SimRxAntennas;
using qx::sim::SimUsbDevice;

constexpr qx::sim::RadioId AP = 7;
constexpr qx::sim::RadioId OTHER = 8;

std::unique_ptr<SimUsbDevice> Device(const char* chip, uint16_t revision = 0) {
    qx::sim::SimUsbDeviceOptions options;
    if (revision != 0) options.revision = revision;
    return std::make_unique<SimUsbDevice>(*qx::sim::FindChipModel(chip), options);
}

SimAntennaGainPoint Point(double seconds, double g0, double g1) {
    SimAntennaGainPoint p;
    p.time = static_cast<qx::platform::Ticks>(seconds * kTicksPerSecond);
    p.gainDb[0] = g0;
    p.gainDb[1] = g1;
    return p;
}

}  // namespace

// Antenna 0 from 0 to -12 dB over 60 s, antenna 1 at -4: at 30 s antenna 0 is at -6.
TEST(SimRxAntennas, GainsRunInLinesPerLinkAndTheSelectedAntennaTakesTheFrame) {
    auto device = Device("C5A1");
    SimRxAntennas* antennas = SimRxAntennas::Of(*device);
    ASSERT_NE(nullptr, antennas);
    antennas->SetGains(AP, {Point(0, 0, -4), Point(60, -12, -4)});
    struct Case {
        double seconds;
        uint32_t gpio;
        uint8_t antenna;
        double gainDb;
    };
    const Case cases[] = {
        {0, 0x08, 0, 0}, {30, 0x08, 0, -6}, {90, 0x08, 0, -12}, {30, 0x00, 1, -4}, {90, 0x04, 1, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        device->WriteMac32(0x0228, c.gpio);
        const qx::sim::SimAntennaTake take =
            antennas->Take(*device, AP, static_cast<qx::platform::Ticks>(c.seconds * kTicksPerSecond));
        EXPECT_EQ(c.antenna, take.antenna);
        EXPECT_DOUBLE_EQ(c.gainDb, take.gainDb);
        EXPECT_EQ(std::optional<uint8_t>(c.antenna), antennas->LastTaken());
    }
    // Another link has no gains of its own; an empty list clears the link's.
    EXPECT_DOUBLE_EQ(0, antennas->Take(*device, OTHER, 30 * kTicksPerSecond).gainDb);
    antennas->SetGains(AP, {});
    EXPECT_DOUBLE_EQ(0, antennas->Take(*device, AP, 30 * kTicksPerSecond).gainDb);
}

// The legacy mailbox's antenna command sets or clears MAC 0x228 bit 3 by its first argument.
TEST(SimRxAntennas, TheMailboxCommandDrivesTheAntennaPin) {
    auto device = Device("C5A1");
    SimRxAntennas* antennas = SimRxAntennas::Of(*device);
    for (uint8_t antenna : {1, 0, 1}) {
        SCOPED_TRACE(int(antenna));
        device->WriteMac32(0x7010, 0x01FF0000u | antenna);
        device->WriteMac32(0x0404, 0x73);
        antennas->AfterMacWrite(*device, 0x0404, 4);
        EXPECT_EQ(antenna == 0 ? 0x08u : 0u, device->ReadMac32(0x0228) & 0x08);
        EXPECT_EQ(std::optional<uint8_t>(antenna), antennas->Selected(*device));
    }
    // Another command leaves the pin.
    device->WriteMac32(0x7010, 0x01FF0000u);
    device->WriteMac32(0x0404, 0x74);
    antennas->AfterMacWrite(*device, 0x0404, 4);
    EXPECT_EQ(0u, device->ReadMac32(0x0228) & 0x08);
}

// Per packet: the better antenna takes each frame (a tie antenna 0), on a D4B8 of revision
// 0x503 or later with R150, R151 and RF R29 bits 6-7 programmed; R152 decides otherwise.
TEST(SimRxAntennas, PerPacketDiversityTakesTheBetterAntenna) {
    struct Case {
        const char* name;
        const char* chip;
        uint16_t revision;
        uint8_t r150;
        uint8_t rf29;
        bool perPacket;
    };
    const Case cases[] = {
        {"D4B8 0x503 programmed", "D4B8", 0x0503, 0xBE, 0xC0, true},
        {"D4B8 0x502 programmed", "D4B8", 0x0502, 0xBE, 0xC0, false},
        {"thresholds cleared", "D4B8", 0x0503, 0x00, 0xC0, false},
        {"switch off", "D4B8", 0x0503, 0xBE, 0x40, false},
        {"D4BC programmed", "D4BC", 0x0503, 0xBE, 0xC0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Device(c.chip, c.revision);
        SimRxAntennas* antennas = SimRxAntennas::Of(*device);
        auto* bbp = device->FindBehaviour<qx::sim::SimBbpRegisters>();
        bbp->SetRegister(150, c.r150);
        bbp->SetRegister(151, 0xAE);
        bbp->SetRegister(152, 0xA0);   // antenna 0 when R152 decides
        device->FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, 29, c.rf29);
        antennas->SetGains(AP, {Point(0, 0, -4), Point(60, -12, -4)});
        EXPECT_EQ(c.perPacket, !antennas->Selected(*device).has_value());
        const qx::sim::SimAntennaTake early = antennas->Take(*device, AP, 10 * kTicksPerSecond);
        const qx::sim::SimAntennaTake late = antennas->Take(*device, AP, 50 * kTicksPerSecond);
        EXPECT_EQ(0, early.antenna);
        EXPECT_DOUBLE_EQ(-2, early.gainDb);
        EXPECT_EQ(c.perPacket ? 1 : 0, late.antenna);
        EXPECT_DOUBLE_EQ(c.perPacket ? -4 : -10, late.gainDb);
    }
}

// Both antennas equal: a tie goes to antenna 0.
TEST(SimRxAntennas, ATieGoesToAntennaZero) {
    auto device = Device("D4B8", 0x0503);
    SimRxAntennas* antennas = SimRxAntennas::Of(*device);
    auto* bbp = device->FindBehaviour<qx::sim::SimBbpRegisters>();
    bbp->SetRegister(150, 0xBE);
    bbp->SetRegister(151, 0xAE);
    device->FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, 29, 0xC0);
    antennas->SetGains(AP, {Point(0, -3, -3)});
    EXPECT_EQ(0, antennas->Take(*device, AP, 0).antenna);
}
