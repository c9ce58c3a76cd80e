// Injected faults of the simulated device: failing, stalled and slow requests, a device
// that leaves the bus, and the port requests.
#include <gtest/gtest.h>

#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::platform::ClockNow;
using qx::sim::SimUsbDevice;
using qx::sim::UsbFault;

namespace {

// Tests inject a fault first and then send the request it should hit. Plain requests go through
// the synchronous helpers; those the device is to hold use the two IRPs, so that the test can go
// on and cancel them, move the clock or remove the device.
struct SimDeviceFaults : ::testing::Test {
    // IRPs of the test outlive the device, which finishes whatever it still holds.
    AsyncIrp first;
    AsyncIrp second;
    std::unique_ptr<SimUsbDevice> device = std::make_unique<SimUsbDevice>(*qx::sim::FindChipModel("E1F6"));
    PDEVICE_OBJECT lower = device->LowerDeviceObject();
    void TearDown() override { device.reset(); }

    // Prepares the same kind of register read that ReadMac sends, but leaves the sending to the
    // test. The buffer takes four bytes and, like the URB, must stay valid until the IRP
    // completes.
    void BuildRead(URB* urb, uint8_t* buffer, USHORT offset = 0x1000) {
        *urb = URB{};
        UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_IN, 0xC0, 0x07, 0, offset, buffer, nullptr, 4, nullptr);
    }
};

}  // namespace

TEST_F(SimDeviceFaults, FailuresHitAsManyMatchingRequestsAsAsked) {
    struct Case {
        const char* what;
        UsbFault fault;
        std::vector<NTSTATUS> statuses;  // of four reads of MAC 0x1000 in a row
    };
    // A fault counts only the requests it matches. With Times(2) the first two reads fail and the
    // third succeeds, while a fault for another request code or index lets all four reads through.
    const Case cases[] = {
        {"once", UsbFault::ControlRequest(0x07).Fail(STATUS_UNSUCCESSFUL).Once(),
         {STATUS_UNSUCCESSFUL, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}},
        {"twice", UsbFault::ControlRequest(0x07).Fail(STATUS_IO_TIMEOUT).Times(2),
         {STATUS_IO_TIMEOUT, STATUS_IO_TIMEOUT, STATUS_SUCCESS, STATUS_SUCCESS}},
        {"always", UsbFault::ControlRequest(0x07).Fail(STATUS_UNSUCCESSFUL).Always(),
         {STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL}},
        {"other request", UsbFault::ControlRequest(0x06).Fail(STATUS_UNSUCCESSFUL).Always(),
         {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}},
        {"other index", UsbFault::ControlRequest(0x07).WithIndex(0x1004).Fail(STATUS_UNSUCCESSFUL).Always(),
         {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}},
        {"matching index", UsbFault::ControlRequest(0x07).WithIndex(0x1000).Fail(STATUS_UNSUCCESSFUL).Once(),
         {STATUS_UNSUCCESSFUL, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}},
    };
    for (const Case& c : cases) {
        // Faults marked Always, and those that matched nothing, are still in place after their
        // case and would spill over into the next one.
        device->ClearFaults();
        device->InjectFault(c.fault);
        std::vector<NTSTATUS> seen;
        for (int i = 0; i < 4; ++i) {
            uint32_t value;
            seen.push_back(ReadMac(lower, 0x1000, &value).status);
        }
        EXPECT_EQ(c.statuses, seen) << c.what;
    }
}

TEST_F(SimDeviceFaults, AFailureCarriesAMatchingUsbStatusUnlessOneIsGiven) {
    // Starts out nonzero so that the zero checked after the failed read is seen to come from that
    // read.
    uint32_t value = 0x5A5A5A5A;
    // Only an NTSTATUS is given, so the device picks the USB status: STATUS_UNSUCCESSFUL turns
    // into a stall, and STATUS_DEVICE_REMOVED further down into USBD_STATUS_DEVICE_GONE.
    device->InjectFault(UsbFault::ControlRequest(0x07).Fail(STATUS_UNSUCCESSFUL));
    VendorResult stalled = ReadMac(lower, 0x0000, &value);
    EXPECT_EQ(USBD_STATUS_STALL_PID, stalled.urbStatus);
    EXPECT_EQ(0u, stalled.transferred);
    EXPECT_EQ(0u, value);  // nothing was read into the buffer

    // The I/O succeeds but the URB carries a USB error.
    device->InjectFault(UsbFault::ControlRequest(0x07).Fail(STATUS_SUCCESS, USBD_STATUS_DEV_NOT_RESPONDING));
    VendorResult urbError = ReadMac(lower, 0x0000, &value);
    // Code that looks at the IRP status alone would take this request for a success; the error
    // shows only in the URB.
    EXPECT_EQ(STATUS_SUCCESS, urbError.status);
    EXPECT_EQ(USBD_STATUS_DEV_NOT_RESPONDING, urbError.urbStatus);

    device->InjectFault(UsbFault::ControlRequest(0x07).Fail(STATUS_DEVICE_REMOVED));
    EXPECT_EQ(USBD_STATUS_DEVICE_GONE, ReadMac(lower, 0x0000, &value).urbStatus);
}

TEST_F(SimDeviceFaults, AStalledRequestWaitsUntilItIsCancelled) {
    device->InjectFault(UsbFault::ControlRequest(0x07).Stall());
    URB urb;
    uint8_t buffer[4] = {};
    BuildRead(&urb, buffer);
    Ticks start = ClockNow();
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &urb));
    // The wait gives up after exactly five seconds of the test's clock, and the device still holds
    // the request. A stall has no end of its own.
    EXPECT_FALSE(first.Wait(5 * kTicksPerSecond));
    EXPECT_EQ(start + 5 * kTicksPerSecond, ClockNow());
    EXPECT_EQ(1u, device->HeldRequestCount());

    EXPECT_TRUE(IoCancelIrp(first.Irp()));
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(STATUS_CANCELLED, first.Status());
    EXPECT_EQ(USBD_STATUS_CANCELED, urb.UrbHeader.Status);
    // Cancelling does not complete the IRP in the caller's context: the completion still comes
    // from the host controller, at DISPATCH_LEVEL.
    EXPECT_EQ(DISPATCH_LEVEL, first.Irql());
    EXPECT_TRUE(first.OnHostController());
    EXPECT_EQ(0u, device->HeldRequestCount());
    EXPECT_EQ(1, first.Completions());

    // The fault was used up: the next read is answered.
    uint32_t value;
    EXPECT_EQ(STATUS_SUCCESS, ReadMac(lower, 0x0000, &value).status);
}

TEST_F(SimDeviceFaults, AnIrpCancelledBeforeItReachesTheDeviceIsNotLost) {
    device->InjectFault(UsbFault::ControlRequest(0x07).Stall());
    URB urb;
    uint8_t buffer[4] = {};
    BuildRead(&urb, buffer);
    // Cancel flag already set when the device holds the IRP.
    IoReuseIrp(first.Irp(), STATUS_SUCCESS);
    // The IRP is set up by hand because its cancel flag has to be set between preparing and
    // sending it. IoReuseIrp initialises the IRP anew, so the flag must come after that call.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(first.Irp());
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &urb;
    first.Irp()->Cancel = TRUE;
    IoCallDriver(lower, first.Irp());
    // No completion routine was set on this IRP, so the test cannot wait for it. It lets the host
    // controller finish its work and then reads the status from the IRP itself.
    qx::platform::FlushHostController();
    // Nobody will cancel this IRP a second time. Had the device held it without looking at the
    // flag, it would stay there for good.
    EXPECT_EQ(0u, device->HeldRequestCount());
    EXPECT_EQ(STATUS_CANCELLED, first.Irp()->IoStatus.Status);
}

TEST_F(SimDeviceFaults, ADelayedRequestIsCarriedOutWhenItIsAnswered) {
    device->InjectFault(UsbFault::ControlRequest(0x06).Delay(2 * kTicksPerSecond));
    uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_OUT, 0x40, 0x06, 0, 0x1100, bytes, nullptr, 4, nullptr);
    Ticks start = ClockNow();
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &urb));
    EXPECT_FALSE(first.Wait(1 * kTicksPerSecond));  // a 1-second waiter gives up first
    // The delay holds back the write itself and not just its completion: after one of the two
    // seconds the register is still zero.
    EXPECT_EQ(0u, device->ReadMac32(0x1100));
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(start + 2 * kTicksPerSecond, ClockNow());
    EXPECT_EQ(STATUS_SUCCESS, first.Status());
    EXPECT_EQ(0x12345678u, device->ReadMac32(0x1100));

    // Cancelled while it waits: never carried out.
    device->InjectFault(UsbFault::ControlRequest(0x06).Delay(2 * kTicksPerSecond));
    // Makes the second write differ from the first. Had it been carried out, the register would
    // read 0x12345600 at the end.
    bytes[0] = 0x00;
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &urb));
    EXPECT_TRUE(IoCancelIrp(first.Irp()));
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(STATUS_CANCELLED, first.Status());
    // Three seconds go past the two-second due time, so a timer that still acted on the cancelled
    // request would show up as a changed register or a second completion.
    LARGE_INTEGER later = Relative(3 * kTicksPerSecond);
    KeDelayExecutionThread(KernelMode, FALSE, &later);
    EXPECT_EQ(0x12345678u, device->ReadMac32(0x1100));
    EXPECT_EQ(1, first.Completions());
}

TEST_F(SimDeviceFaults, ADeviceThatLeftTheBusFailsEverythingAndReportsItsPortDisconnected) {
    Configuration config = SelectConfiguration(lower);
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    ULONG port = 0;
    ASSERT_EQ(STATUS_SUCCESS, SendIoctl(lower, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port));
    EXPECT_EQ(USBD_PORT_ENABLED | USBD_PORT_CONNECTED, port);

    // A bulk-in waiting for data when the device goes.
    std::vector<uint8_t> buffer(4096);
    URB bulk;
    BuildBulk(&bulk, PipeOf(config, 0x84), buffer.data(), 4096, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    // The transfer has to be waiting when the device leaves, since leaving must end what is held
    // as well as refuse what comes later.
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &bulk));
    device->LeaveBus();
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, first.Status());
    EXPECT_EQ(USBD_STATUS_DEVICE_GONE, bulk.UrbHeader.Status);
    EXPECT_TRUE(device->IsGone());

    uint32_t value;
    VendorResult read = ReadMac(lower, 0x0000, &value);
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, read.status);
    EXPECT_EQ(USBD_STATUS_DEVICE_GONE, read.urbStatus);
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, SelectConfiguration(lower).status);
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, SendIoctl(lower, IOCTL_INTERNAL_USB_RESET_PORT, nullptr));
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, SendIoctl(lower, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr));
    // Set to all ones so that the zero below must have been written by the request. The port
    // status is still answered after the device is gone; that is how a driver can find out.
    port = 0xFFFFFFFF;
    ASSERT_EQ(STATUS_SUCCESS, SendIoctl(lower, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port));
    EXPECT_EQ(0u, port);
}

TEST_F(SimDeviceFaults, PortResetAndCycleEndTheTransfersInProgress) {
    Configuration config = SelectConfiguration(lower);
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    std::vector<uint8_t> buffer(4096);
    URB bulk;
    BuildBulk(&bulk, PipeOf(config, 0x84), buffer.data(), 4096, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    // The two requests are tried in turn with a transfer waiting each time. It ends as cancelled,
    // not as disconnected, because the device stays on the bus.
    for (ULONG code : {IOCTL_INTERNAL_USB_RESET_PORT, IOCTL_INTERNAL_USB_CYCLE_PORT}) {
        ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &bulk));
        EXPECT_EQ(STATUS_SUCCESS, SendIoctl(lower, code, nullptr));
        ASSERT_TRUE(first.Wait());
        EXPECT_EQ(STATUS_CANCELLED, first.Status());
    }
    EXPECT_EQ(1u, device->PortResetCount());
    EXPECT_EQ(1u, device->PortCycleCount());

    // Port requests can fail or stall like any other.
    device->InjectFault(UsbFault::PortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS).Fail(STATUS_UNSUCCESSFUL));
    ULONG port = 0;
    // The fault is used up by this request, so the same one succeeds right after it.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SendIoctl(lower, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port));
    EXPECT_EQ(STATUS_SUCCESS, SendIoctl(lower, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port));
    EXPECT_EQ(USBD_PORT_ENABLED | USBD_PORT_CONNECTED, port);

    // A device still on the bus whose port says it is not connected.
    device->OverridePortStatus(0);
    ASSERT_EQ(STATUS_SUCCESS, SendIoctl(lower, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port));
    EXPECT_EQ(0u, port);
    uint32_t value;
    // The override changes only what the port reports; the device itself goes on answering.
    EXPECT_EQ(STATUS_SUCCESS, ReadMac(lower, 0x0000, &value).status);
    // An empty value removes the override, and the port reports its actual state again. Zero would
    // not do, as it is itself a status.
    device->OverridePortStatus(std::nullopt);
    ASSERT_EQ(STATUS_SUCCESS, SendIoctl(lower, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port));
    EXPECT_EQ(USBD_PORT_ENABLED | USBD_PORT_CONNECTED, port);
}

TEST_F(SimDeviceFaults, AbortPipeEndsOnlyThatPipesTransfers) {
    Configuration config = SelectConfiguration(lower);
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    // A bulk-out does not wait for data as the bulk-in does, so a stall is what keeps it at the
    // device. That gives one held transfer on each of two pipes.
    device->InjectFault(UsbFault::Endpoint(0x05).Stall());
    std::vector<uint8_t> in(4096);
    uint8_t out[16] = {};
    URB bulkIn;
    URB bulkOut;
    BuildBulk(&bulkIn, PipeOf(config, 0x84), in.data(), 4096, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    BuildBulk(&bulkOut, PipeOf(config, 0x05), out, sizeof(out), 0);
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &bulkIn));
    ASSERT_EQ(STATUS_PENDING, second.SendUrb(lower, &bulkOut));
    qx::platform::FlushHostController();
    EXPECT_EQ(2u, device->HeldRequestCount());

    URB abort;
    BuildPipeRequest(&abort, URB_FUNCTION_ABORT_PIPE, PipeOf(config, 0x84));
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &abort));
    EXPECT_TRUE(first.Completed());  // completed before the abort itself
    EXPECT_EQ(STATUS_CANCELLED, first.Status());
    // The transfer on the other pipe is untouched by the abort and needs one of its own.
    EXPECT_FALSE(second.Completed());

    BuildPipeRequest(&abort, URB_FUNCTION_ABORT_PIPE, PipeOf(config, 0x05));
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &abort));
    EXPECT_TRUE(second.Completed());
    EXPECT_EQ(STATUS_CANCELLED, second.Status());
    EXPECT_EQ(0u, device->BulkOutTransferCount(0x05));  // the stalled transfer never arrived

    URB reset;
    BuildPipeRequest(&reset, URB_FUNCTION_RESET_PIPE, PipeOf(config, 0x05));
    EXPECT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &reset));
    // The address of the URB stands in for a handle that no configuration gave out. The device
    // must refuse it as an invalid parameter.
    BuildPipeRequest(&reset, URB_FUNCTION_RESET_PIPE, reinterpret_cast<USBD_PIPE_HANDLE>(&reset));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SubmitUrb(lower, &reset));
}

TEST_F(SimDeviceFaults, DestroyingTheDeviceFinishesWhatItHolds) {
    Configuration config = SelectConfiguration(lower);
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    // Without the stall the read would be answered at once. With it the device holds two requests
    // of different kinds, one waiting for data and one stalled.
    device->InjectFault(UsbFault::ControlRequest(0x07).Stall());
    std::vector<uint8_t> in(4096);
    URB bulkIn;
    BuildBulk(&bulkIn, PipeOf(config, 0x84), in.data(), 4096, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    URB read;
    uint8_t buffer[4];
    BuildRead(&read, buffer);
    ASSERT_EQ(STATUS_PENDING, first.SendUrb(lower, &bulkIn));
    ASSERT_EQ(STATUS_PENDING, second.SendUrb(lower, &read));
    // Done inside the test, while the URBs and buffers are still in scope. Both IRPs must be
    // complete when this returns, so the checks below do not wait. The reset in TearDown then
    // finds an empty pointer and does nothing.
    device.reset();
    EXPECT_TRUE(first.Completed());
    EXPECT_TRUE(second.Completed());
    EXPECT_EQ(STATUS_CANCELLED, first.Status());
    EXPECT_EQ(STATUS_CANCELLED, second.Status());
}
