// Vendor requests and synchronous URBs: the control transfers they build, serialisation of
// the control path, retries, the 1 s time-out with its cancellation, and the accounting that
// marks a device gone.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"
#include "sim/device/control_transfer_monitor.h"
#include "tests/support/usb_vendor_support.h"

namespace {

using namespace usb_vendor_test;
using qx::sim::ControlTransferMonitor;
using qx::sim::FindChipModel;
using qx::sim::SimUsbDevice;
using qx::sim::UsbFault;

// Gives each test a fresh simulated device with the monitor tapped into its transfers and an
// adapter on top. A test that leaves pool memory outstanding fails in TearDown, even when its own
// expectations hold.
class VendorRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the device, monitor and adapter exist, so that the comparison in TearDown
        // starts from a pool without their allocations.
        poolBefore = qx::platform::OutstandingPool();
        device = std::make_unique<SimUsbDevice>(*FindChipModel("E1F6"));
        monitor = std::make_shared<ControlTransferMonitor>();
        device->AddTransferTap(monitor);
        pAd = MakeAdapter(device->LowerDeviceObject());
    }
    void TearDown() override {
        // The adapter was built on the device's lower device object, so it goes before the device.
        // The pool is compared only after all three are gone, or their live allocations would look
        // like leaks.
        pAd.reset();
        device.reset();
        monitor.reset();
        EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));
    }

    // Value and register offset both travel in the setup packet (the value field and the index
    // field), so there is no data stage and the buffer is null with length 0. Note that the
    // request takes the value before the offset, the reverse of this helper.
    NTSTATUS WriteMac16(USHORT offset, USHORT value) {
        return QXUSB_VendorRequest(pAd.get(), VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                   VENDOR_REQUEST_MAC_WRITE16, value, offset, nullptr, 0);
    }
    // Assembles the four bytes in little-endian order: 0D F0 FE CA becomes 0xCAFEF00D. The output
    // is written on failure too, and the buffer starts zeroed, so a read that delivers nothing
    // yields 0. The top byte is cast first because shifting it as an int could run into the sign
    // bit.
    NTSTATUS ReadMac32(USHORT offset, ULONG* value) {
        UCHAR bytes[4] = {};
        NTSTATUS status = QXUSB_VendorRequest(pAd.get(), VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN,
                                              VENDOR_REQUEST_MAC_READ_BLOCK, 0, offset, bytes, 4);
        *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<ULONG>(bytes[3]) << 24;
        return status;
    }
    // A synchronous URB of its own: one 4-byte MAC read.
    NTSTATUS SubmitMacRead() {
        UCHAR bytes[4];
        URB urb{};
        // Goes straight to the URB layer and so makes one attempt only. The tests use it where the
        // retries of QXUSB_VendorRequest would hide the status or the failure count of a single
        // transfer.
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN, VENDOR_REQUEST_MAC_READ_BLOCK, 0, 0x1000,
                              bytes, nullptr, 4, nullptr);
        return QXUSB_SubmitUrbSync(pAd.get(), &urb);
    }
    // Consecutive failed URBs as the driver counts them: a success sets the count back to 0, and a
    // time-out leaves it alone.
    ULONG Failures() const { return pAd->Usb.Control.UrbFailureCount.Read(); }
    // Once this flag is set, requests are refused before they reach the USB stack; the tests clear
    // it by hand to use the adapter again.
    bool Gone() const { return QXMPTestFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST); }

    qx::platform::PoolUsage poolBefore;
    std::unique_ptr<SimUsbDevice> device;
    std::shared_ptr<ControlTransferMonitor> monitor;
    std::unique_ptr<QXMPAdapter> pAd;
};

// ---- the control transfers the requests build ----

TEST_F(VendorRequest, EachRequestSendsItsExactControlTransfer) {
    // Seeds the bytes that the EEPROM row expects back from offset 0x20.
    device->Eeprom()[0x20] = 0xA5;
    device->Eeprom()[0x21] = 0x5A;
    // Read back as little-endian bytes, this value is the 01 00 01 00 of the Ext1 row.
    device->WriteExt1_32(0x0C, 0x00010001);
    UCHAR buffer[16] = {};
    UCHAR patch[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct Case {
        const char* name;
        // Held as a callable so that the request runs inside the loop, after the log has been
        // cleared and the buffer zeroed.
        std::function<NTSTATUS()> call;
        uint8_t requestType;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        uint32_t length;
        std::vector<uint8_t> data;  // what the device saw going out, or what came back
    };
    // In the request type, bit 7 is the direction and bits 5 and 6 the kind: 0x40 is a vendor
    // request to the device, 0xC0 a vendor request from it, and 0x20 a class request to it.
    const Case cases[] = {
        {"device reset", [&] { return QXUSBDeviceResetRequest(pAd.get()); }, 0x40, 0x01, 1, 0, 0, {}},
        {"disconnect", [&] { return USB_Disconnect(pAd.get()); }, 0x40, 0x01, 2, 8, 4, {2, 0, 0, 0}},
        {"16-bit MAC write", [&] { return WriteMac16(0x1004, 0x1234); }, 0x40, 0x02, 0x1234, 0x1004, 0, {}},
        {"EEPROM read, short accepted",
         [&] {
             return QXUSB_VendorRequest(pAd.get(), VENDOR_TRANSFER_IN_SHORT_OK, VENDOR_REQUEST_TYPE_IN,
                                        VENDOR_REQUEST_EEPROM_READ, 0, 0x20, buffer, 2);
         },
         0xC0, 0x09, 0, 0x20, 2, {0xA5, 0x5A}},
        {"Ext1 read",
         [&] {
             return QXUSB_VendorRequest(pAd.get(), VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN,
                                        VENDOR_REQUEST_EXT1_READ32, 0, 0x0C, buffer, 4);
         },
         0xC0, 0x47, 0, 0x0C, 4, {0x01, 0x00, 0x01, 0x00}},
        {"class request (ROM patch)",
         [&] {
             return QXUSB_VendorRequest(pAd.get(), VENDOR_TRANSFER_OUT, CLASS_REQUEST_TYPE_OUT,
                                        VENDOR_REQUEST_DEVICE, DEVICE_REQUEST_START_VORN_FW, 0, patch, 11);
         },
         0x20, 0x01, 0x12, 0, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the log emptied for each row, entry 0 can only be the transfer of this row.
        device->ClearControlLog();
        std::memset(buffer, 0, sizeof(buffer));
        EXPECT_EQ(STATUS_SUCCESS, c.call());
        auto log = device->ControlLog();
        // An ASSERT, since the lines below index log[0] and an empty log must end the test here.
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(c.requestType, log[0].setup.requestType);
        EXPECT_EQ(c.request, log[0].setup.request);
        EXPECT_EQ(c.value, log[0].setup.value);
        EXPECT_EQ(c.index, log[0].setup.index);
        EXPECT_EQ(c.length, log[0].setup.length);
        EXPECT_EQ(c.data, log[0].data);
        // For a read, the log shows what the device sent; this also proves that the bytes reached
        // the caller. The buffer was zeroed above, so data left by an earlier row cannot pass.
        if (log[0].setup.In()) {
            EXPECT_EQ(0, std::memcmp(c.data.data(), buffer, c.data.size()));
        }
    }
    // The 16-bit write also has to land in the register. The read covers 32 bits, so the mask
    // keeps the half that was written.
    EXPECT_EQ(0x1234u, device->ReadMac32(0x1004) & 0xFFFF);
    // A path left busy would make the next request wait for an owner that no longer exists.
    EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
}

// ---- refusals ----

TEST_F(VendorRequest, GoneDeviceFailsAtOnceWithoutReachingTheStack) {
    QXMPSetFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST);
    const Ticks start = ClockNow();
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, WriteMac16(0x1000, 1));
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, SubmitMacRead());
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, QXUSBDeviceResetRequest(pAd.get()));
    // An unchanged clock shows that neither a retry pause nor a time-out ran in any of the three
    // calls.
    EXPECT_EQ(start, ClockNow());
    EXPECT_EQ(0u, monitor->Submitted());
    EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
}

TEST_F(VendorRequest, WaiterForTheControlPathGivesUpWhenTheDeviceGoes) {
    pAd->Usb.Control.ControlPipeBusy = 1;  // someone else owns the path
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::atomic<Ticks> ended{0};
    const Ticks start = ClockNow();
    // Thread 0 waits for the busy path while thread 1 sets the gone flag 10 ms later. Nobody
    // releases the path, so the flag is the only way out of the wait.
    RunOnSystemThreads(2, [&](int i) {
        if (i == 0) {
            result = WriteMac16(0x1000, 7);
            ended = ClockNow();
        } else {
            LARGE_INTEGER wait;
            // A negative interval is relative to now, in units of 100 ns.
            wait.QuadPart = -10 * kTicksPerMs;
            KeDelayExecutionThread(KernelMode, FALSE, &wait);
            QXMPSetFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST);
        }
    });
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, result.load());
    // It polled in 500 us sleeps and saw the flag at its first poll after 10 ms.
    EXPECT_GE(ended.load() - start, 10 * kTicksPerMs);
    // The upper bound allows one more poll interval: 500 us is 500 * 10 ticks of 100 ns.
    EXPECT_LE(ended.load() - start, 10 * kTicksPerMs + 500 * 10);
    EXPECT_EQ(0u, monitor->Submitted());
    EXPECT_EQ(1u, pAd->Usb.Control.ControlPipeBusy);  // never taken, so never released
}

TEST_F(VendorRequest, AbovePassiveLevelNothingIsSent) {
    struct Case {
        const char* name;
        bool spinLock;
    };
    // Acquiring a spin lock raises the IRQL to dispatch level as well, so both rows meet the same
    // refusal by different routes. Waiting for a transfer is not allowed at that level.
    for (const Case& c : {Case{"raised to dispatch", false}, Case{"holding a spin lock", true}}) {
        SCOPED_TRACE(c.name);
        NDIS_SPIN_LOCK lock;
        NdisAllocateSpinLock(&lock);
        KIRQL old = PASSIVE_LEVEL;
        if (c.spinLock) {
            NdisAcquireSpinLock(&lock);
        } else {
            KeRaiseIrql(DISPATCH_LEVEL, &old);
        }
        // The results are kept in locals and checked only after the IRQL is back down, so that the
        // expectations run at passive level.
        NTSTATUS vendor = WriteMac16(0x1000, 1);
        NTSTATUS urb = SubmitMacRead();
        if (c.spinLock) {
            NdisReleaseSpinLock(&lock);
        } else {
            KeLowerIrql(old);
        }
        EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, vendor);
        EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, urb);
        EXPECT_EQ(0u, monitor->Submitted());
        EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
        NdisFreeSpinLock(&lock);
    }
}

// ---- retries ----

TEST_F(VendorRequest, FailedAttemptsAreRetriedAfter100Ms) {
    struct Case {
        const char* name;
        UsbFault fault;
        NTSTATUS expected;
        uint64_t attempts;
        Ticks elapsed;
    };
    // Each failed attempt costs one 100 ms pause, the last one included: three failures before a
    // success take 300 ms and four attempts, ten failures take 1000 ms.
    // STATUS_INSUFFICIENT_RESOURCES ends the request on its first attempt, without a pause.
    const Case cases[] = {
        {"three stalls, then success", UsbFault::ControlRequest(0x02).Fail(STATUS_UNSUCCESSFUL).Times(3),
         STATUS_SUCCESS, 4, 300 * kTicksPerMs},
        {"USB error under a successful IRP",
         UsbFault::ControlRequest(0x02).Fail(STATUS_SUCCESS, USBD_STATUS_STALL_PID).Times(2), STATUS_SUCCESS, 3,
         200 * kTicksPerMs},
        {"every attempt fails: ten, with a pause after the last",
         UsbFault::ControlRequest(0x02).Fail(STATUS_UNSUCCESSFUL).Always(), STATUS_UNSUCCESSFUL, 10,
         1000 * kTicksPerMs},
        {"USB error every time", UsbFault::ControlRequest(0x02).Fail(STATUS_SUCCESS, USBD_STATUS_STALL_PID).Always(),
         STATUS_UNSUCCESSFUL, 10, 1000 * kTicksPerMs},
        {"resources short: no retry", UsbFault::ControlRequest(0x02).Fail(STATUS_INSUFFICIENT_RESOURCES).Always(),
         STATUS_INSUFFICIENT_RESOURCES, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearFaults();
        monitor->Clear();
        // Failures carry over between requests, and the eleventh in a row makes the driver ask the
        // port. Starting each row at 0 keeps a row of ten failed attempts just below that.
        pAd->Usb.Control.UrbFailureCount.Write(0);
        device->InjectFault(c.fault);
        const Ticks start = ClockNow();
        EXPECT_EQ(c.expected, WriteMac16(0x1000, 0x55));
        EXPECT_EQ(c.elapsed, ClockNow() - start);
        EXPECT_EQ(c.attempts, monitor->CountOf(0x02));
        EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
        // Even ten failed attempts in one request do not mark the device gone.
        EXPECT_FALSE(Gone());
    }
}

// The IRP status and the URB status are judged separately. The caller gets a failure because of
// the URB status, but the successful IRP shows that the stack answered, so the count is reset.
TEST_F(VendorRequest, UsbErrorUnderSuccessIsAFailureThatDoesNotCount) {
    // Starts above zero so that a reset can be told from a count that was merely left unchanged.
    pAd->Usb.Control.UrbFailureCount.Write(5);
    device->InjectFault(UsbFault::ControlRequest(0x07).Fail(STATUS_SUCCESS, USBD_STATUS_STALL_PID));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SubmitMacRead());
    EXPECT_EQ(0u, Failures());
}

// ---- the 1 s time-out ----

TEST_F(VendorRequest, UnansweredUrbTimesOutAfterOneSecondAndIsCancelled) {
    // Stall() makes the device hold the request without answering, which is not the same as the
    // USBD_STATUS_STALL_PID error used above.
    device->InjectFault(UsbFault::ControlRequest(0x07).Stall());
    const Ticks start = ClockNow();
    EXPECT_EQ(STATUS_TIMEOUT, SubmitMacRead());
    EXPECT_EQ(kTicksPerSecond, ClockNow() - start);
    // Nothing may stay held: the URB and its buffer live on the stack of SubmitMacRead, so the
    // transfer has to be over when the call returns.
    EXPECT_EQ(0u, device->HeldRequestCount());
    auto records = monitor->Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(STATUS_CANCELLED, records[0].irpStatus);
    EXPECT_EQ(0u, Failures());  // a time-out skips the failure accounting
}

TEST_F(VendorRequest, AnswerLaterThanOneSecondIsATimeoutAndTheRequestIsSentAgain) {
    // The fault applies to the first request only. Its answer would come at 1500 ms, but the
    // driver gives up at 1000 ms and the second attempt is answered at once.
    device->InjectFault(UsbFault::ControlRequest(0x07).Delay(1500 * kTicksPerMs));
    device->WriteMac32(0x1000, 0xCAFEF00D);
    ULONG value = 0;
    const Ticks start = ClockNow();
    EXPECT_EQ(STATUS_SUCCESS, ReadMac32(0x1000, &value));
    EXPECT_EQ(0xCAFEF00Du, value);
    // One second of waiting plus the 100 ms retry pause, 1100 ms in all, which is before the
    // delayed answer would have been due.
    EXPECT_EQ(kTicksPerSecond + 100 * kTicksPerMs, ClockNow() - start);
    EXPECT_EQ(2u, monitor->CountOf(0x07));
}

TEST_F(VendorRequest, StalledVendorRequestRetriesAfterItsTimeout) {
    device->InjectFault(UsbFault::ControlRequest(0x02).Stall().Times(2));
    const Ticks start = ClockNow();
    EXPECT_EQ(STATUS_SUCCESS, WriteMac16(0x1000, 0x77));
    // Each unanswered attempt costs its time-out and the pause, 1100 ms, so two take 2200 ms and
    // the third transfer succeeds without delay.
    EXPECT_EQ(2 * (kTicksPerSecond + 100 * kTicksPerMs), ClockNow() - start);
    EXPECT_EQ(3u, monitor->CountOf(0x02));
    EXPECT_EQ(0u, device->HeldRequestCount());
}

// The cancellation race: the device completes the IRP inside the cancel call, so the
// completion routine holds it back and the waiter completes it again; with a device that lets
// the first cancel pass, the waiter cancels once more a second later. Either way the IRP is
// finished and freed before the call returns.
TEST(VendorRequestCancel, CompletionDuringTheCancelIsCompletedAgainByTheWaiter) {
    struct Case {
        const char* name;
        bool ignoreFirstCancel;
        int cancelCalls;
        Ticks elapsed;
    };
    const Case cases[] = {
        {"completed inside the first cancel", false, 1, kTicksPerSecond},
        {"first cancel ignored, second one completes", true, 2, 2 * kTicksPerSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto poolBefore = qx::platform::OutstandingPool();
        CancelOnlyDevice lower(c.ignoreFirstCancel);
        auto pAd = MakeAdapter(lower.Object());
        UCHAR bytes[4];
        URB urb{};
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN, VENDOR_REQUEST_MAC_READ_BLOCK, 0, 0, bytes,
                              nullptr, 4, nullptr);
        const Ticks start = ClockNow();
        // The URB and its buffer are locals of this loop body, so an IRP that outlived the call
        // would refer to a dead stack frame.
        EXPECT_EQ(STATUS_TIMEOUT, QXUSB_SubmitUrbSync(pAd.get(), &urb));
        EXPECT_EQ(c.elapsed, ClockNow() - start);
        EXPECT_EQ(c.cancelCalls, lower.CancelCalls());
        EXPECT_EQ(USBD_STATUS_CANCELED, urb.UrbHeader.Status);
        // The adapter is released before the pool is compared, so that its own allocations do not
        // count as a leaked IRP.
        pAd.reset();
        EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));  // the IRP was finished and freed
    }
}

// Calls the completion routine directly, with a null device object and IRP, so the state passed as
// context alone decides the result. STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from
// finishing the IRP and leaves that to the waiter; STATUS_SUCCESS lets it carry on.
TEST(VendorRequestCancel, CompletionRoutineHoldsTheIrpBackOnlyWhileTheWaiterCancels) {
    const struct {
        LONG before;
        NTSTATUS result;
    } cases[] = {
        {SYNC_URB_PENDING, STATUS_SUCCESS},
        {SYNC_URB_CANCELLING, STATUS_MORE_PROCESSING_REQUIRED},
        {SYNC_URB_CANCEL_DONE, STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        SyncUrbCompletionState state;
        state.State.Write(c.before);
        state.Done.Write(0);
        EXPECT_EQ(c.result, QXUSB_SyncUrbCompletion(nullptr, nullptr, &state)) << c.before;
        // Whichever result is returned, the routine records the completion and sets Done, which
        // shows the waiter that the IRP has come back.
        EXPECT_EQ(SYNC_URB_COMPLETED, state.State.Read());
        EXPECT_EQ(1, state.Done.Read());
    }
}

// ---- failure accounting and the gone device ----

TEST_F(VendorRequest, DeviceGoneStatusMarksTheDeviceAtOnce) {
    for (NTSTATUS gone : {STATUS_DEVICE_NOT_CONNECTED, STATUS_DEVICE_REMOVED, STATUS_NO_SUCH_DEVICE}) {
        SCOPED_TRACE(testing::Message() << std::hex << gone);
        // Each row ends with the flag set, and without this the next one would be refused before
        // its fault could act.
        QXMPClearFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST);
        device->ClearFaults();
        monitor->Clear();
        // A nonzero start shows that a gone status neither adds to the count nor resets it: it is
        // still 3 afterwards.
        pAd->Usb.Control.UrbFailureCount.Write(3);
        device->InjectFault(UsbFault::ControlRequest(0x02).Fail(gone));
        const Ticks start = ClockNow();
        EXPECT_EQ(gone, WriteMac16(0x1000, 1));
        EXPECT_EQ(start, ClockNow());  // no retry, no pause
        EXPECT_TRUE(Gone());
        EXPECT_EQ(3u, Failures());
        EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, WriteMac16(0x1000, 2));
        // Only the first write reached the stack; the second was turned away by the flag.
        EXPECT_EQ(1u, monitor->Submitted());
    }
}

TEST_F(VendorRequest, DeviceThatLeavesTheBusIsMarkedGoneAndLaterRequestsFailAtOnce) {
    EXPECT_EQ(STATUS_SUCCESS, WriteMac16(0x1000, 1));
    device->LeaveBus();
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, WriteMac16(0x1000, 2));
    EXPECT_TRUE(Gone());
    // The baseline is taken after the request that discovered the loss. The three writes and the
    // read that follow must add nothing to it.
    const uint64_t submitted = monitor->Submitted();
    const Ticks start = ClockNow();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, WriteMac16(0x1000, 3));
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, SubmitMacRead());
    EXPECT_EQ(submitted, monitor->Submitted());
    EXPECT_EQ(start, ClockNow());
}

// Eleven consecutive failures ask the port; what it says decides whether the device is gone.
TEST_F(VendorRequest, EleventhConsecutiveFailureAsksThePort) {
    struct Case {
        const char* name;
        std::optional<ULONG> port;     // port status word; none: the query itself fails
        NTSTATUS queryFailure;
        NTSTATUS eleventh;
        bool gone;
    };
    // The connected bit decides: an enabled port without it still means a removed device, and the
    // failing call then returns STATUS_DEVICE_REMOVED. When the query itself fails, the call keeps
    // its own STATUS_UNSUCCESSFUL, and the device is marked gone only if the query failed with a
    // device-gone status.
    const Case cases[] = {
        {"port connected", USBD_PORT_ENABLED | USBD_PORT_CONNECTED, 0, STATUS_UNSUCCESSFUL, false},
        {"port disconnected", 0, 0, STATUS_DEVICE_REMOVED, true},
        {"port enabled only", USBD_PORT_ENABLED, 0, STATUS_DEVICE_REMOVED, true},
        {"query: device gone", std::nullopt, STATUS_NO_SUCH_DEVICE, STATUS_UNSUCCESSFUL, true},
        {"query: other failure", std::nullopt, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXMPClearFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST);
        pAd->Usb.Control.UrbFailureCount.Write(0);
        device->ClearFaults();
        device->InjectFault(UsbFault::ControlRequest(0x07).Fail(STATUS_UNSUCCESSFUL).Always());
        if (c.port) {
            device->OverridePortStatus(*c.port);
        } else {
            // Removes the port word set by an earlier row, so that this row depends on the failing
            // query alone.
            device->OverridePortStatus(std::nullopt);
            device->InjectFault(UsbFault::PortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS).Fail(c.queryFailure).Always());
        }
        // Ten failures only raise the count. Even in the rows with a dead port the device is not
        // yet marked gone, because the threshold is more than ten.
        for (int i = 1; i <= 10; ++i) {
            EXPECT_EQ(STATUS_UNSUCCESSFUL, SubmitMacRead());
            EXPECT_EQ(static_cast<ULONG>(i), Failures());
            EXPECT_FALSE(Gone()) << i;
        }
        EXPECT_EQ(c.eleventh, SubmitMacRead());
        EXPECT_EQ(11u, Failures());
        EXPECT_EQ(c.gone, Gone());
        if (!c.gone) {
            // Still usable: every further failure asks again; a success resets the count.
            EXPECT_EQ(STATUS_UNSUCCESSFUL, SubmitMacRead());
            EXPECT_EQ(12u, Failures());
            // Also removes the fault on the port query, so the read below succeeds and brings the
            // count from 12 back to 0.
            device->ClearFaults();
            EXPECT_EQ(STATUS_SUCCESS, SubmitMacRead());
            EXPECT_EQ(0u, Failures());
        }
    }
    device->OverridePortStatus(std::nullopt);
}

// The failure count spans requests: the ten attempts of the first write bring it to 10, and the
// first attempt of the second write makes it 11. The port then reports nothing connected, which
// ends that write without a retry or a pause.
TEST_F(VendorRequest, FailingDeviceOnADeadPortIsGoneAfterElevenFailedTransfers) {
    device->InjectFault(UsbFault::ControlRequest(0x02).Fail(STATUS_UNSUCCESSFUL).Always());
    device->OverridePortStatus(0);
    Ticks start = ClockNow();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, WriteMac16(0x1000, 1));  // ten attempts
    EXPECT_EQ(1000 * kTicksPerMs, ClockNow() - start);
    EXPECT_FALSE(Gone());
    start = ClockNow();
    EXPECT_EQ(STATUS_DEVICE_REMOVED, WriteMac16(0x1000, 2));  // the eleventh failure
    EXPECT_EQ(start, ClockNow());
    EXPECT_TRUE(Gone());
    // Ten attempts of the first write and one of the second; the third write adds none.
    EXPECT_EQ(11u, monitor->Submitted());
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, WriteMac16(0x1000, 3));
    EXPECT_EQ(11u, monitor->Submitted());
    device->OverridePortStatus(std::nullopt);
}

// ---- one control transfer at a time ----

TEST_F(VendorRequest, ConcurrentRequestsNeverOverlapOnTheControlPath) {
    ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
    // Drops the records of the initialisation, so that the totals below cover only the transfers
    // of the threads.
    monitor->Clear();
    // Every transfer stays with the device for a while, so overlapping ones would show.
    device->InjectFault(UsbFault::ControlRequest(0x02).Delay(2 * kTicksPerMs).Always());
    device->InjectFault(UsbFault::ControlRequest(0x07).Delay(1 * kTicksPerMs).Always());
    device->InjectFault(UsbFault::Urb(URB_FUNCTION_RESET_PIPE).Delay(3 * kTicksPerMs).Always());
    constexpr int kWriters = 4;
    constexpr int kRequests = 20;
    std::atomic<int> failures{0};
    // Threads 0 to 3 write, and thread 4 alternates between a register read on even rounds and a
    // pipe reset on odd ones. The reset is a different kind of URB, yet it has to queue for the
    // same control path.
    RunOnSystemThreads(kWriters + 1, [&](int t) {
        for (int i = 0; i < kRequests; ++i) {
            NTSTATUS status;
            if (t == kWriters) {
                status = (i % 2) ? QXUSB_ResetPipe(pAd.get(), 1) : [&] {
                    ULONG v;
                    return ReadMac32(0x1100, &v);
                }();
            } else {
                // Each writer has its own register, 0x1200 to 0x1206, and writes 1 to 20 in order,
                // so the final contents reveal a lost or reordered write.
                status = WriteMac16(static_cast<USHORT>(0x1200 + 2 * t), static_cast<USHORT>(i + 1));
            }
            if (!NT_SUCCESS(status)) ++failures;
        }
    });
    EXPECT_EQ(0, failures.load());
    // Five threads with 20 requests each make 100 transfers. An exact match also means that no
    // request was sent twice by a retry.
    EXPECT_EQ(static_cast<uint64_t>((kWriters + 1) * kRequests), monitor->Submitted());
    EXPECT_EQ(monitor->Submitted(), monitor->Completed());
    EXPECT_EQ(1u, monitor->MaxOutstanding());
    // Each transfer began only after the one before it had finished.
    auto records = monitor->Records();
    for (size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].submitted, records[i - 1].completed);
    // The last value written by each thread is 20; the mask drops the neighbouring register from
    // the 32-bit read.
    for (int t = 0; t < kWriters; ++t) EXPECT_EQ(static_cast<ULONG>(kRequests), device->ReadMac32(0x1200 + 2 * t) & 0xFFFF);
    EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
    EXPECT_EQ(0u, QXMPReadFlags(pAd.get()) & ADAPTER_FLAG_PIPE_RESET);
    // Releases what QXUSB_InitDevice set up before TearDown compares the pool.
    QXUSB_FreeDescriptors(pAd.get());
}

}  // namespace
