// Bulk pipes of the simulated device: bulk-out records, and bulk-in transfers that wait for
// data and end by the USB packet rules.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::sim::SimUsbDevice;
using qx::sim::UsbSpeed;

namespace {

// The short flag lets a transfer succeed with fewer bytes than its buffer holds. The same transfer
// sent without it ends in USBD_STATUS_ERROR_SHORT_TRANSFER, so tests that queue less than a full
// buffer need it.
constexpr ULONG IN_SHORT_OK = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// The first byte is the seed and each next one is 7 more, cut to eight bits: Pattern(5, 9) gives
// 9, 16, 23, 30, 37. Different seeds therefore tell transfers apart by their first byte alone.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Each test gets a configured device, and bulk-in tests send through the two asynchronous IRPs.
// These are declared before the device so that they are destroyed after it, as it may still hold
// one of them.
struct SimDeviceBulk : ::testing::Test {
    AsyncIrp first;
    AsyncIrp second;
    std::unique_ptr<SimUsbDevice> device;
    PDEVICE_OBJECT lower = nullptr;
    Configuration config;

    // A test may call this again to start over with an empty device. Everything taken from the
    // previous device goes stale then, so the device object and the configuration are fetched anew
    // in that order. The fatal assertion returns from this helper only.
    void Open(const char* model, UsbSpeed speed) {
        device = std::make_unique<SimUsbDevice>(*qx::sim::FindChipModel(model),
                                                qx::sim::SimUsbDeviceOptions{.speed = speed});
        lower = device->LowerDeviceObject();
        // PipeOf looks pipes up in this configuration, so it has to belong to the device the URBs
        // are sent to.
        config = SelectConfiguration(lower);
        ASSERT_EQ(STATUS_SUCCESS, config.status);
    }
    void SetUp() override { Open("E1B3", UsbSpeed::HIGH); }
    // Ends the device while both IRPs still exist, whatever state a failed test left them in.
    void TearDown() override { device.reset(); }
};

}  // namespace

TEST_F(SimDeviceBulk, BulkOutTransfersAreRecordedPerEndpoint) {
    std::vector<uint8_t> a = Pattern(300, 1);
    std::vector<uint8_t> b = Pattern(5, 9);
    URB urb;
    // The one URB is rebuilt before each send because the device writes the number of bytes
    // transferred back into TransferBufferLength, which is also the requested length.
    BuildBulk(&urb, PipeOf(config, 0x04), a.data(), static_cast<ULONG>(a.size()), 0);
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &urb));
    EXPECT_EQ(300u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    BuildBulk(&urb, PipeOf(config, 0x09), b.data(), static_cast<ULONG>(b.size()), 0);
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &urb));
    BuildBulk(&urb, PipeOf(config, 0x04), b.data(), static_cast<ULONG>(b.size()), 0);
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &urb));

    EXPECT_EQ((std::vector<std::vector<uint8_t>>{a, b}), device->TakeBulkOut(0x04));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{b}), device->TakeBulkOut(0x09));
    EXPECT_TRUE(device->TakeBulkOut(0x04).empty());  // taken
    // Taking the record empties it but leaves the count alone: a and b both went to 0x04, so it
    // still says 2. An endpoint that got nothing reports 0.
    EXPECT_EQ(2u, device->BulkOutTransferCount(0x04));
    EXPECT_EQ(0u, device->BulkOutTransferCount(0x05));
}

// A long run keeps the newest transfers only: the record stays bounded, the count does not.
// (Endpoint 0x09: no behaviour of the model takes its transfers.)
TEST_F(SimDeviceBulk, TheBulkOutRecordKeepsTheNewestTransfersOnly) {
    // Three more than the record holds, so that exactly the transfers 0, 1 and 2 have to go.
    const size_t sent = SimUsbDevice::BULK_OUT_LOG_LIMIT + 3;
    URB urb;
    for (size_t i = 0; i < sent; ++i) {
        // Length and first byte both change with i, so a record kept in the wrong place or cut
        // short does not match. Lengths run from 20 to 26.
        std::vector<uint8_t> frame = Pattern(20 + i % 7, static_cast<uint8_t>(i));
        BuildBulk(&urb, PipeOf(config, 0x09), frame.data(), static_cast<ULONG>(frame.size()), 0);
        ASSERT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &urb));
    }
    const std::vector<std::vector<uint8_t>> kept = device->TakeBulkOut(0x09);
    ASSERT_EQ(SimUsbDevice::BULK_OUT_LOG_LIMIT, kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        // The record is in order of arrival. With three transfers too many, record 0 is transfer 3
        // and the last record is transfer sent - 1.
        const size_t i = sent - kept.size() + k;  // the oldest three were dropped
        EXPECT_EQ(Pattern(20 + i % 7, static_cast<uint8_t>(i)), kept[k]) << "record " << k;
    }
    EXPECT_EQ(sent, device->BulkOutTransferCount(0x09));
}

// A run that never takes the record (qxsim) turns it off: the record empties and keeps
// nothing more, the count goes on; turned on again it records from then on.
TEST_F(SimDeviceBulk, ARecordTurnedOffOnlyCountsTheTransfers) {
    URB urb;
    // The cast only satisfies the buffer parameter of BuildBulk; data of an outgoing transfer is
    // read, not changed. The lambda returns nothing, which ASSERT_EQ requires of the function it
    // is used in.
    const auto send = [&](const std::vector<uint8_t>& bytes) {
        BuildBulk(&urb, PipeOf(config, 0x09), const_cast<uint8_t*>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
        ASSERT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &urb));
    };
    send(Pattern(30, 1));
    // This also drops the 30-byte transfer already recorded, which is why the record is found
    // empty below although one transfer came before the switch.
    device->RecordBulkOutTransfers(false);
    send(Pattern(40, 2));
    send(Pattern(50, 3));
    EXPECT_TRUE(device->TakeBulkOut(0x09).empty());
    EXPECT_EQ(3u, device->BulkOutTransferCount(0x09));
    device->RecordBulkOutTransfers(true);
    send(Pattern(60, 4));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{Pattern(60, 4)}), device->TakeBulkOut(0x09));
    EXPECT_EQ(4u, device->BulkOutTransferCount(0x09));
}

TEST_F(SimDeviceBulk, ABulkInWaitsForDataAndCompletesOnTheHostController) {
    // The filler shows how far the device wrote: after 100 bytes of data, buffer[100] must still
    // be 0xEE.
    std::vector<uint8_t> buffer(4096, 0xEE);
    URB urb;
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &urb));
    // A timed Wait returns false when the time passes without a completion. The device has no
    // data, so the transfer stays with it instead of ending with zero bytes.
    EXPECT_FALSE(first.Wait(10 * kTicksPerSecond));
    EXPECT_EQ(1u, device->PendingBulkInTransfers());

    std::vector<uint8_t> data = Pattern(100, 3);
    // At high speed a bulk packet is 512 bytes, so 100 bytes make one short packet, which ends the
    // transfer long before its 4096 bytes are full.
    device->QueueBulkIn(data);
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(STATUS_SUCCESS, first.Status());
    // The completion arrives at DISPATCH_LEVEL, as from a real host controller, so completion
    // routines tested against this device must not block.
    EXPECT_EQ(DISPATCH_LEVEL, first.Irql());
    EXPECT_TRUE(first.OnHostController());
    EXPECT_EQ(100u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    EXPECT_EQ(0xEE, buffer[100]);
    EXPECT_EQ(0u, device->PendingBulkInTransfers());
}

TEST_F(SimDeviceBulk, TransfersEndOnAFullBufferOrAShortPacket) {
    // One call of QueueBulkIn. With endTransfer the device closes the transfer after these bytes,
    // if need be with a zero-length packet; without it the next queued bytes carry on in the same
    // transfer.
    struct Queued {
        size_t length;
        bool endTransfer;
    };
    struct Case {
        const char* what;
        std::vector<Queued> queued;
        std::vector<uint32_t> transfers;  // lengths of successive 4096-byte transfers
        size_t left;                      // bytes still queued afterwards
    };
    // Taking 5000 bytes as the example: the first transfer ends when its 4096 bytes are full, and
    // the second gets the other 904 as one packet of 512 and a short one of 392. With 4096 bytes
    // the first buffer is full before the zero-length packet comes, so the next transfer receives
    // that and completes with length 0.
    const Case cases[] = {
        {"short buffer", {{100, true}}, {100}, 0},
        {"whole packet ends with a zero-length packet", {{512, true}}, {512}, 0},
        {"whole packets run on into the next buffer", {{512, false}, {100, true}}, {612}, 0},
        {"a full transfer leaves the zero-length packet to the next", {{4096, true}}, {4096, 0}, 0},
        {"a longer buffer fills the transfer and goes on in the next", {{5000, true}}, {4096, 904}, 0},
        {"data beyond the waiting transfers stays queued", {{4096, false}, {700, true}}, {4096}, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case, so that bytes left in the queue cannot run into the next
        // one.
        Open("E1B3", UsbSpeed::HIGH);
        std::vector<uint8_t> sent;
        for (const Queued& q : c.queued) {
            std::vector<uint8_t> data = Pattern(q.length, static_cast<uint8_t>(sent.size()));
            sent.insert(sent.end(), data.begin(), data.end());
            device->QueueBulkIn(data, q.endTransfer);
        }
        std::vector<uint8_t> received;
        for (uint32_t expected : c.transfers) {
            std::vector<uint8_t> buffer(4096);
            URB urb;
            BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
            first.SendUrb(lower, &urb);
            // Data is queued before the transfer is sent, so Wait needs no further event. It has
            // to succeed for the transfer of length 0 too.
            ASSERT_TRUE(first.Wait(kTicksPerSecond));
            EXPECT_EQ(STATUS_SUCCESS, first.Status());
            // Fatal, because the expected length decides how much of the buffer is copied next.
            ASSERT_EQ(expected, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
            received.insert(received.end(), buffer.begin(), buffer.begin() + expected);
        }
        EXPECT_EQ(c.left, device->QueuedBulkInBytes());
        // Checks that what arrived is the start of what was sent, with nothing lost or swapped
        // where transfers meet. Bytes still queued are not compared.
        EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
    }
}

TEST_F(SimDeviceBulk, WaitingTransfersAreFilledInTheOrderTheyWereSent) {
    std::vector<uint8_t> a(1024);
    std::vector<uint8_t> b(1024);
    URB urbA;
    URB urbB;
    BuildBulk(&urbA, PipeOf(config, 0x84), a.data(), 1024, IN_SHORT_OK);
    BuildBulk(&urbB, PipeOf(config, 0x84), b.data(), 1024, IN_SHORT_OK);
    first.SendUrb(lower, &urbA);
    second.SendUrb(lower, &urbB);
    device->QueueBulkIn(Pattern(10, 1));
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    // The 10 bytes are a short packet and end the first transfer; nothing of them goes to the
    // second, which waits on for data of its own.
    EXPECT_FALSE(second.Wait(kTicksPerSecond));
    EXPECT_EQ(1, a[0]);
    device->QueueBulkIn(Pattern(20, 2));
    ASSERT_TRUE(second.Wait(kTicksPerSecond));
    EXPECT_EQ(20u, urbB.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(2, b[0]);
}

TEST_F(SimDeviceBulk, PacketSizeFollowsTheBusSpeed) {
    // At full speed 100 bytes are a full 64-byte packet and a short one: one transfer.
    Open("E1B3", UsbSpeed::FULL);
    std::vector<uint8_t> buffer(4096);
    URB urb;
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
    device->QueueBulkIn(Pattern(100, 0));
    first.SendUrb(lower, &urb);
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(100u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    // 128 bytes end on a whole packet: the zero-length packet ends the transfer.
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
    // Data queued without a second argument ends its transfer. That matters here, as 128 bytes are
    // two packets of 64 and no short one would follow.
    device->QueueBulkIn(Pattern(128, 0));
    first.SendUrb(lower, &urb);
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(128u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
}

TEST_F(SimDeviceBulk, HostBuffersThatDoNotFitThePacketsFail) {
    // A packet larger than the room left overruns the buffer; the rest of what the device
    // was sending is lost.
    std::vector<uint8_t> small(100);
    URB urb;
    BuildBulk(&urb, PipeOf(config, 0x84), small.data(), 100, IN_SHORT_OK);
    // One packet of 512 bytes meets room for 100. The first 100 are counted as transferred and the
    // other 412 are dropped, not kept for a later transfer, so the queue ends up empty.
    device->QueueBulkIn(Pattern(512, 0));
    first.SendUrb(lower, &urb);
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, first.Status());
    EXPECT_EQ(USBD_STATUS_DATA_OVERRUN, urb.UrbBulkOrInterruptTransfer.Hdr.Status);
    EXPECT_EQ(100u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(0u, device->QueuedBulkInBytes());

    // A short packet without the short-transfer flag is an error.
    std::vector<uint8_t> buffer(4096);
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, USBD_TRANSFER_DIRECTION_IN);
    device->QueueBulkIn(Pattern(10, 0));
    first.SendUrb(lower, &urb);
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, first.Status());
    EXPECT_EQ(USBD_STATUS_ERROR_SHORT_TRANSFER, urb.UrbHeader.Status);
    // The transfer fails, yet its length still tells how many bytes came in.
    EXPECT_EQ(10u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
}

TEST_F(SimDeviceBulk, ACancelledBulkInReportsWhatItHadReceived) {
    std::vector<uint8_t> buffer(4096);
    URB urb;
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
    first.SendUrb(lower, &urb);
    // The false matters: with the default the transfer would end after these 1024 bytes and there
    // would be nothing to cancel.
    device->QueueBulkIn(Pattern(1024, 5), false);  // two whole packets, the transfer goes on
    EXPECT_FALSE(first.Wait(kTicksPerSecond));
    EXPECT_TRUE(IoCancelIrp(first.Irp()));
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(STATUS_CANCELLED, first.Status());
    EXPECT_EQ(1024u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(5, buffer[0]);
    // Bytes already moved into the cancelled transfer do not go back to the queue; the caller
    // finds them in its buffer.
    EXPECT_EQ(0u, device->QueuedBulkInBytes());
}

TEST_F(SimDeviceBulk, AFailedOrDelayedEndpointKeepsTheDataForLaterTransfers) {
    // A fault given no count hits one transfer. It strikes before any data is taken, so the 50
    // bytes stay queued and the delayed transfer below receives them.
    device->InjectFault(qx::sim::UsbFault::Endpoint(0x84).Fail(STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR));
    std::vector<uint8_t> buffer(4096);
    URB urb;
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
    device->QueueBulkIn(Pattern(50, 0));
    first.SendUrb(lower, &urb);
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, first.Status());
    EXPECT_EQ(USBD_STATUS_XACT_ERROR, urb.UrbHeader.Status);
    EXPECT_EQ(0u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(50u, device->QueuedBulkInBytes());

    device->InjectFault(qx::sim::UsbFault::Endpoint(0x84).Delay(3 * kTicksPerMs));
    BuildBulk(&urb, PipeOf(config, 0x84), buffer.data(), 4096, IN_SHORT_OK);
    Ticks start = qx::platform::ClockNow();
    first.SendUrb(lower, &urb);
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(start + 3 * kTicksPerMs, qx::platform::ClockNow());
    EXPECT_EQ(50u, urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
}

TEST_F(SimDeviceBulk, BehavioursSeeBulkOutAndCanAnswerOnBulkIn) {
    // A stand-in for a microcontroller: every command on endpoint 0x04 is answered on bulk-in
    // with the command's first byte, from inside the device.
    class Echo : public qx::sim::DeviceBehaviour {
    public:
        // Returning true means the behaviour took the transfer: it is still counted but not
        // recorded. Returning false leaves it to the device. The length is checked before data[0]
        // is read.
        bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override {
            if (endpoint != 0x04 || length == 0) return false;
            device.QueueBulkIn({0xA5, data[0]});
            return true;
        }
        void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t) override {
            // The hook runs after the value is stored, so it can read the register back and clear
            // one bit: 0x000A1234 becomes 0x00081234.
            if (offset == 0x7028) device.WriteMac32(0x7028, device.ReadMac32(0x7028) & ~0x00020000u);
        }
    };
    device->AddBehaviour(std::make_unique<Echo>());

    std::vector<uint8_t> reply(512);
    URB in;
    BuildBulk(&in, PipeOf(config, 0x84), reply.data(), 512, IN_SHORT_OK);
    // The bulk-in must be waiting before the command goes out, to show that a reply queued from
    // inside OnBulkOut completes a transfer the device already holds.
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &in));
    uint8_t command[8] = {0x42};
    URB out;
    BuildBulk(&out, PipeOf(config, 0x04), command, sizeof(command), 0);
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &out));
    ASSERT_TRUE(first.Wait(kTicksPerSecond));
    EXPECT_EQ(2u, in.UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(0x42, reply[1]);
    EXPECT_TRUE(device->TakeBulkOut(0x04).empty());  // consumed by the behaviour
    EXPECT_EQ(1u, device->BulkOutTransferCount(0x04));

    // A busy bit the chip clears as soon as the command is written.
    ASSERT_EQ(STATUS_SUCCESS, WriteMac(lower, 0x7028, 0x000A1234).status);
    uint32_t value = 0;
    ASSERT_EQ(STATUS_SUCCESS, ReadMac(lower, 0x7028, &value).status);
    EXPECT_EQ(0x00081234u, value);
}
