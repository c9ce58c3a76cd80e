// A behaviour that keeps the device busy sending a bulk-out transfer: the transfer completes,
// whole, at the time the behaviour named on the clock; cancelled while held, it ends then.
// Without a time, or with one already past, it completes at once.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::platform::ClockNow;
using qx::sim::SimUsbDevice;

namespace {

constexpr Ticks BUSY = 3 * kTicksPerSecond / 1000;  // 3 ms

// Bytes no built-in behaviour of the chip takes for a command of its own.
std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(1 + i * 7);
    return bytes;
}

// Finishes each bulk-out transfer `busy` after it arrives (none: leaves it alone).
class BusySender final : public qx::sim::DeviceBehaviour {
public:
    explicit BusySender(std::optional<Ticks> busy) : busy_(busy) {}
    bool OnBulkOut(SimUsbDevice& device, uint8_t, const uint8_t*, size_t) override {
        if (busy_) device.FinishBulkOutAt(ClockNow() + *busy_);
        return false;
    }

private:
    std::optional<Ticks> busy_;
};

struct SimDeviceBulkBusy : ::testing::Test {
    AsyncIrp first;
    std::unique_ptr<SimUsbDevice> device = std::make_unique<SimUsbDevice>(*qx::sim::FindChipModel("E1B3"));
    PDEVICE_OBJECT lower = device->LowerDeviceObject();
    Configuration config = SelectConfiguration(lower);
    std::vector<uint8_t> bytes = Pattern(300);
    URB urb{};

    void SetUp() override {
        ASSERT_EQ(STATUS_SUCCESS, config.status);
        BuildBulk(&urb, PipeOf(config, 0x04), bytes.data(), static_cast<ULONG>(bytes.size()), 0);
    }
    void TearDown() override { device.reset(); }
};

}  // namespace

TEST_F(SimDeviceBulkBusy, ATransferCompletesWhenTheDeviceHasSentIt) {
    device->AddBehaviour(std::make_unique<BusySender>(BUSY));
    const Ticks start = ClockNow();
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &urb));
    EXPECT_EQ(1u, device->HeldRequestCount());
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(start + BUSY, ClockNow());
    EXPECT_EQ(STATUS_SUCCESS, first.Status());
    EXPECT_EQ(300u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(1, first.Completions());
    EXPECT_EQ(0u, device->HeldRequestCount());
    EXPECT_EQ(1u, device->TakeBulkOut(0x04).size());  // recorded when it arrived
}

TEST_F(SimDeviceBulkBusy, ACancelledTransferEndsAtTheCancel) {
    device->AddBehaviour(std::make_unique<BusySender>(BUSY));
    const Ticks start = ClockNow();
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &urb));
    EXPECT_TRUE(IoCancelIrp(first.Irp()));
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(start, ClockNow());
    EXPECT_EQ(STATUS_CANCELLED, first.Status());
    LARGE_INTEGER later = Relative(2 * BUSY);
    KeDelayExecutionThread(KernelMode, FALSE, &later);
    EXPECT_EQ(1, first.Completions());  // the due time completes nothing more
}

TEST_F(SimDeviceBulkBusy, WithoutABusyTimeOrWithOnePastTheTransferCompletesAtOnce) {
    for (const std::optional<Ticks> busy : {std::optional<Ticks>{}, std::optional<Ticks>{0}}) {
        SCOPED_TRACE(busy ? "due now" : "no due time");
        std::unique_ptr<SimUsbDevice> plain = std::make_unique<SimUsbDevice>(*qx::sim::FindChipModel("E1B3"));
        plain->AddBehaviour(std::make_unique<BusySender>(busy));
        PDEVICE_OBJECT plainLower = plain->LowerDeviceObject();
        const Configuration plainConfig = SelectConfiguration(plainLower);
        ASSERT_EQ(STATUS_SUCCESS, plainConfig.status);
        URB plainUrb{};
        BuildBulk(&plainUrb, PipeOf(plainConfig, 0x04), bytes.data(), static_cast<ULONG>(bytes.size()), 0);
        const Ticks start = ClockNow();
        EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(plainLower, &plainUrb));
        EXPECT_EQ(start, ClockNow());
        EXPECT_EQ(300u, plainUrb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    }
}
