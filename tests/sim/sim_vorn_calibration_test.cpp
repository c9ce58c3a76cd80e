// The Vorn MCU's calibrations seen from the bus: which calibration commands are answered on
// which chip, that an answer leaves only once the calibration has settled, silenced ids, and
// the log of what the device took.
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "sim/device/vorn_calibration.h"
#include "sim/device/vorn_mcu.h"
#include "tests/support/usb_test_support.h"

using qx::platform::kTicksPerUs;
using qx::sim::SimUsbDevice;
using qx::sim::SimVornCalibration;
using qx::sim::SimVornMcu;

namespace {

// Command 31 with a tag and the payload {id, parameter}.
std::vector<uint8_t> Calibration(uint8_t tag, uint32_t id, uint32_t parameter) {
    // With tag 7 the word is 0x51F70008, sent as 08 00 F7 51. The tag has only the four bits below
    // the command at bit 20: a tag of 16 would land on a command bit that is already set and go
    // out as tag 0.
    const uint32_t info = 8u | uint32_t(tag) << 16 | 31u << 20 | 2u << 27 | 1u << 30;
    // Four bytes of info word, eight of payload, and four more that the loop leaves at zero.
    std::vector<uint8_t> bytes(4 + 8 + 4, 0);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(info >> (8 * i));
        bytes[4 + i] = uint8_t(id >> (8 * i));
        bytes[8 + i] = uint8_t(parameter >> (8 * i));
    }
    return bytes;
}

// Takes the bytes by value because the URB needs a writable buffer. A failed ASSERT leaves only
// this helper, so the calling test runs on and fails again at its answer or log checks.
void Send(SimUsbDevice& device, const qx::usbtest::Configuration& config, std::vector<uint8_t> bytes) {
    URB urb;
    qx::usbtest::BuildBulk(&urb, qx::usbtest::PipeOf(config, device.BulkOutEndpointAddresses().front()),
                           bytes.data(), ULONG(bytes.size()), USBD_TRANSFER_DIRECTION_OUT);
    ASSERT_EQ(STATUS_SUCCESS, qx::usbtest::SubmitUrb(device.LowerDeviceObject(), &urb));
}

void Wait(qx::platform::Ticks ticks) {
    LARGE_INTEGER delay;
    // A negative due time is relative to now; a positive one would be read as an absolute time.
    delay.QuadPart = -ticks;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

}  // namespace

TEST(SimVornCalibration, AnswersByChipIdAndTagOnceSettled) {
    struct Case {
        const char* model;
        uint8_t tag;
        uint32_t id;
        bool answered;
    };
    // The E1B3 row pairs tag 7 with id 4, so there the tag need not equal the id. Both E1A4 rows
    // carry a tag, so their silence comes from the chip and not from a missing tag.
    const Case cases[] = {
        {"E1F6", 7, 7, true},       // LO leakage, tagged with its id
        {"E1B5", 10, 10, true},     // TSSI compensation
        {"E1F6", 15, 15, false},    // transmit shaping never answers
        {"E1F6", 0, 3, false},      // untagged
        {"E1B3", 7, 4, true},       // E1B3/E1D9 answer when tagged
        {"E1D9", 0, 4, false},
        {"E1A4", 6, 3, false},      // E1A4 answers no calibration
        {"E1A4", 11, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " tag " << int(c.tag) << " id " << c.id);
        SimUsbDevice device(*qx::sim::FindChipModel(c.model));
        auto config = qx::usbtest::SelectConfiguration(device.LowerDeviceObject());
        ASSERT_EQ(STATUS_SUCCESS, config.status);
        SimVornMcu& mcu = *device.FindBehaviour<SimVornMcu>();
        const uint64_t settleUs = SimVornCalibration::SettleUs(device.Model().group, c.id);
        // With a settle time of zero both waits below would be empty and the early checks would
        // prove nothing.
        EXPECT_GT(settleUs, 0u) << "every calibration takes time";

        Send(device, config, Calibration(c.tag, c.id, 1));
        // Not before it has settled.
        EXPECT_EQ(0u, mcu.AnswersSent());
        Wait(qx::platform::Ticks(settleUs) * kTicksPerUs / 2);
        EXPECT_EQ(0u, mcu.AnswersSent());
        // The two waits add up to one and a half settle times: for 200 us the checks fall at 100
        // and 300 us, clear of the moment of the answer on either side.
        Wait(qx::platform::Ticks(settleUs) * kTicksPerUs);
        EXPECT_EQ(c.answered ? 1u : 0u, mcu.AnswersSent());

        const auto log = SimVornCalibration::Of(device)->Calibrations();
        // Unanswered calibrations are logged too, so each case expects one entry; the ASSERT
        // guards the indexing below.
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(31, log[0].command);
        EXPECT_EQ(c.id, log[0].id);
        EXPECT_EQ(c.tag, log[0].tag);
        EXPECT_EQ(c.answered, log[0].answeredAt.has_value());
        if (log[0].answeredAt) {
            // Both stamps come from the device's log, so the match can be exact however late the
            // waits return.
            EXPECT_EQ(qx::platform::Ticks(settleUs) * kTicksPerUs, *log[0].answeredAt - log[0].sentAt);
        }
    }
}

TEST(SimVornCalibration, ASilencedIdGoesUnansweredWhileOthersAreAnswered) {
    SimUsbDevice device(*qx::sim::FindChipModel("E1F6"));
    auto config = qx::usbtest::SelectConfiguration(device.LowerDeviceObject());
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    SimVornMcu& mcu = *device.FindBehaviour<SimVornMcu>();
    // Silence is set per command and id, so id 8 of the same command is still answered.
    mcu.SetSilentCommand(31, 7, true);
    Send(device, config, Calibration(7, 7, 0));
    Send(device, config, Calibration(8, 8, 0));
    Wait(100 * qx::platform::kTicksPerMs);
    const auto log = SimVornCalibration::Of(device)->Calibrations();
    ASSERT_EQ(2u, log.size());
    EXPECT_FALSE(log[0].answeredAt.has_value());
    EXPECT_TRUE(log[1].answeredAt.has_value());
    EXPECT_EQ(1u, mcu.AnswersSent());

    mcu.SetSilentCommand(31, 7, false);
    Send(device, config, Calibration(7, 7, 0));
    Wait(100 * qx::platform::kTicksPerMs);
    // Two, not three: lifting the silence answers the new command but does not send the withheld
    // answer late.
    EXPECT_EQ(2u, mcu.AnswersSent());
}

TEST(SimVornCalibration, OlderChipsHaveNoCalibrationModel) {
    SimUsbDevice device(*qx::sim::FindChipModel("C3E8"));
    EXPECT_EQ(nullptr, SimVornCalibration::Of(device));
}
