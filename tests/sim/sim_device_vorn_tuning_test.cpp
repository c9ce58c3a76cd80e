// The E1F6-class firmware's channel switch seen from the bus: command 30 packets on the
// command endpoint, and the channel, bandwidth and primary position the device then reports.
#include <gtest/gtest.h>

#include <vector>

#include "sim/device/radio_tuning.h"
#include "sim/device/vorn_mcu.h"
#include "tests/support/usb_test_support.h"

using qx::sim::SimUsbDevice;

namespace {

// Command 30, tag 0, packet type 2, port 1, then the payload and four zero bytes.
std::vector<uint8_t> Command30(const std::vector<uint8_t>& payload) {
    // The payload length sits in the low bits, and bits 16 to 19 stay clear, which makes the tag
    // 0. An eight-byte payload gives 0x08 + 0x01E00000 + 0x10000000 + 0x40000000 = 0x51E00008.
    const uint32_t info = uint32_t(payload.size()) | 30u << 20 | 2u << 27 | 1u << 30;
    // The word goes out low byte first, so 0x51E00008 becomes 08 00 E0 51.
    std::vector<uint8_t> bytes = {uint8_t(info), uint8_t(info >> 8), uint8_t(info >> 16), uint8_t(info >> 24)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

// What the device should report after a case's last payload. It stays all zero when no switch was
// accepted, because each case starts on a fresh device.
struct Tuned {
    uint8_t centre;
    uint8_t bandwidth;
    // Taken from the low two bits of extensions 0xE0 to 0xE3. At 80 MHz it counts 20 MHz channels
    // from the bottom: centre 42 covers 36 to 48, so position 2 is channel 44. At 40 MHz, 1 means
    // the lower half and 3 the upper, so centre 38 gives 36 or 40.
    uint8_t position;
    uint8_t primary;
    // Counts accepted commands, including one that repeats the current channel and changes only
    // the position; refused ones add nothing.
    uint64_t switches;
};

struct Case {
    const char* name;
    // All of them go to the same device, so a later payload meets the state an earlier one left.
    // Position 3 set on centre 38 carries over to centre 46 and gives primary 48.
    std::vector<std::vector<uint8_t>> payloads;   // sent in order
    Tuned expected;
};

// Expected values from the payload layout (channel, scan, bandwidth, 0, paths, paths,
// extension, 0) and the channel plan.
const Case kCases[] = {
    {"20 MHz channel 6", {{6, 0, 0, 0, 1, 1, 0, 0}}, {6, 0, 0, 6, 1}},
    {"channel 14", {{14, 1, 0, 0, 2, 2, 0, 0}}, {14, 0, 0, 14, 1}},
    {"channel 36", {{36, 0, 0, 0, 2, 2, 0, 0}}, {36, 0, 0, 36, 1}},
    {"channel 165", {{165, 0, 0, 0, 2, 2, 0, 0}}, {165, 0, 0, 165, 1}},
    {"40 MHz lower primary", {{38, 0, 1, 0, 2, 2, 0xE1, 0}}, {38, 1, 1, 36, 1}},
    {"40 MHz upper primary", {{38, 0, 1, 0, 2, 2, 0xE3, 0}}, {38, 1, 3, 40, 1}},
    {"80 MHz third", {{42, 0, 2, 0, 2, 2, 0xE2, 0}}, {42, 2, 2, 44, 1}},
    {"80 MHz first", {{106, 0, 2, 0, 2, 2, 0xE0, 0}}, {106, 2, 0, 100, 1}},
    {"switch then position", {{38, 0, 1, 0, 2, 2, 0, 0}, {38, 0, 1, 0, 2, 2, 0xE3, 0}}, {38, 1, 3, 40, 2}},
    {"no extension keeps the position", {{38, 0, 1, 0, 2, 2, 0xE3, 0}, {46, 0, 1, 0, 2, 2, 0, 0}}, {46, 1, 3, 48, 2}},
    {"extension 0xE4 keeps the position", {{38, 0, 1, 0, 2, 2, 0xE1, 0}, {38, 0, 1, 0, 2, 2, 0xE4, 0}}, {38, 1, 1, 36, 2}},
    {"20 MHz resets the position", {{38, 0, 1, 0, 2, 2, 0xE3, 0}, {36, 0, 0, 0, 2, 2, 0, 0}}, {36, 0, 0, 36, 2}},
    {"channel 0", {{0, 0, 0, 0, 2, 2, 0, 0}}, {0, 0, 0, 0, 0}},
    {"channel 15", {{15, 0, 0, 0, 2, 2, 0, 0}}, {0, 0, 0, 0, 0}},
    {"channel 37", {{37, 0, 0, 0, 2, 2, 0, 0}}, {0, 0, 0, 0, 0}},
    {"channel 166", {{166, 0, 0, 0, 2, 2, 0, 0}}, {0, 0, 0, 0, 0}},
    {"channel 255", {{255, 0, 0, 0, 2, 2, 0, 0}}, {0, 0, 0, 0, 0}},
    {"bandwidth 3", {{36, 0, 3, 0, 2, 2, 0, 0}}, {0, 0, 0, 0, 0}},
    {"short payload", {{36, 0, 0, 0, 2, 2, 0}}, {0, 0, 0, 0, 0}},
    {"a bad switch leaves the last one", {{11, 0, 0, 0, 2, 2, 0, 0}, {15, 0, 0, 0, 2, 2, 0, 0}}, {11, 0, 0, 11, 1}},
};

}  // namespace

TEST(SimDeviceVornTuning, CommandThirtyTunesTheRadioOfEveryE1F6ClassModel) {
    for (const char* model : {"E1F6", "E1B5", "E1A8", "E1C7", "E100"}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << model << ": " << c.name);
            // Built anew for each case, since a kept position or switch count would otherwise leak
            // into the next expectation.
            SimUsbDevice device(*qx::sim::FindChipModel(model));
            auto config = qx::usbtest::SelectConfiguration(device.LowerDeviceObject());
            ASSERT_EQ(STATUS_SUCCESS, config.status);
            const uint8_t endpoint = device.BulkOutEndpointAddresses().front();
            for (const std::vector<uint8_t>& payload : c.payloads) {
                std::vector<uint8_t> bytes = Command30(payload);
                URB urb;
                qx::usbtest::BuildBulk(&urb, qx::usbtest::PipeOf(config, endpoint), bytes.data(), ULONG(bytes.size()),
                                       USBD_TRANSFER_DIRECTION_OUT);
                // Refused payloads must also complete with success on the bus; the refusal shows
                // only in the tuning state read below.
                ASSERT_EQ(STATUS_SUCCESS, qx::usbtest::SubmitUrb(device.LowerDeviceObject(), &urb));
            }
            qx::sim::SimRadioTuning& tuning = qx::sim::SimRadioTuning::Of(device);
            const qx::sim::SimTuning now = tuning.Current();
            EXPECT_EQ(c.expected.centre, now.centreChannel);
            EXPECT_EQ(c.expected.bandwidth, now.bandwidth);
            EXPECT_EQ(c.expected.position, now.primaryPosition);
            EXPECT_EQ(c.expected.primary, now.PrimaryChannel());
            EXPECT_EQ(c.expected.switches, tuning.SwitchCount());
            // The MCU counts each packet it takes, even one whose switch is refused: channel 11
            // followed by channel 15 gives two commands but one switch.
            EXPECT_EQ(c.payloads.size(), device.FindBehaviour<qx::sim::SimVornMcu>()->CommandCount());
            EXPECT_EQ(0u, device.QueuedBulkInBytes()) << "an untagged switch is not answered";
        }
    }
}
