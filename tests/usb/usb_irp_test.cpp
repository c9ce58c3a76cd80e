// The IRP model: stack locations, the completion walk, re-completion, cancellation, I/O
// control IRPs built by the I/O manager, and driver object extensions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/pool.h"
#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;

namespace {

// A device that keeps every IRP sent to it until the test completes it.
class HoldingDevice : public qx::platform::LowerDevice {
public:
    // Returns with the IRP neither completed nor freed; the test does both through the held
    // pointer. The pending mark is put in this device's stack location and passed up when the walk
    // leaves it.
    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        IoMarkIrpPending(irp);
        held = irp;
        return STATUS_PENDING;
    }
    // A single pointer without ownership: another IRP sent to the same device replaces it, so a
    // test has to keep its own copy if it needs both.
    PIRP held = nullptr;
};

// A filter device: installs a completion routine and passes the IRP down.
class FilterDevice : public qx::platform::LowerDevice {
public:
    // The copy must come before the routine is set. The routine is stored in the next stack
    // location, and the copy clears that location's routine settings, so in the other order it
    // would be lost.
    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
        return IoCallDriver(lower, irp);
    }
    // This and the routine and context below are used for each IRP without a check, so a test
    // fills them in before it sends one.
    PDEVICE_OBJECT lower = nullptr;
    PIO_COMPLETION_ROUTINE routine = nullptr;
    PVOID context = nullptr;
};

// Shared by both routines through their context pointer, so one list shows the order in which they
// ran and the device each was given. The filterResult field decides whether the walk goes on past
// the filter.
struct Trace {
    std::vector<std::string> calls;
    std::vector<PDEVICE_OBJECT> devices;
    NTSTATUS filterResult = STATUS_SUCCESS;
};

NTSTATUS FilterRoutine(PDEVICE_OBJECT device, PIRP, PVOID context) {
    auto* trace = static_cast<Trace*>(context);
    trace->calls.push_back("filter");
    trace->devices.push_back(device);
    return trace->filterResult;
}

// Stops the walk at the top, so that the test keeps ownership of an IRP it allocated itself and
// can still inspect it before IoFreeIrp.
NTSTATUS TopRoutine(PDEVICE_OBJECT device, PIRP, PVOID context) {
    auto* trace = static_cast<Trace*>(context);
    trace->calls.push_back("top");
    trace->devices.push_back(device);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The filter needs a location for itself and one for the device below, hence sizes 2 and 1. The
// members point at each other, so a copied Stack would still refer to the original's objects.
struct Stack {
    HoldingDevice bottom;
    FilterDevice filter;
    DEVICE_OBJECT bottomObject{};
    DEVICE_OBJECT filterObject{};
    Stack() {
        bottomObject.StackSize = 1;
        bottomObject.Lower = &bottom;
        filterObject.StackSize = 2;
        filterObject.Lower = &filter;
        filter.lower = &bottomObject;
    }
};

}  // namespace

TEST(UsbIrp, CompletionWalksUpwardsAndMoreProcessingStopsIt) {
    Stack stack;
    Trace trace;
    trace.filterResult = STATUS_MORE_PROCESSING_REQUIRED;
    stack.filter.routine = FilterRoutine;
    stack.filter.context = &trace;

    PIRP irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(nullptr, irp);
    // The sender has no stack location of its own, so it prepares the one the first device will
    // see, and its routine goes there too.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, TopRoutine, &trace, TRUE, TRUE, TRUE);
    EXPECT_EQ(STATUS_PENDING, IoCallDriver(&stack.filterObject, irp));
    ASSERT_EQ(irp, stack.bottom.held);
    // The location counts down: 3 after allocating two, 2 in the filter and 1 in the bottom
    // device.
    EXPECT_EQ(1, irp->CurrentLocation);
    EXPECT_EQ(&stack.bottomObject, IoGetCurrentIrpStackLocation(irp)->DeviceObject);

    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The filter's routine held the IRP back: the top routine has not run.
    ASSERT_EQ(std::vector<std::string>{"filter"}, trace.calls);
    EXPECT_EQ(&stack.filterObject, trace.devices[0]);
    // The bottom device's pending mark has been carried up to the filter's level by the completion
    // walk.
    EXPECT_TRUE(irp->PendingReturned);

    // Completing it again resumes the walk at the location above.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ASSERT_EQ((std::vector<std::string>{"filter", "top"}), trace.calls);
    EXPECT_EQ(nullptr, trace.devices[1]);  // the top routine has no device object of its own
    // Both routines stopped the walk, so nothing else has freed the IRP and the test must.
    IoFreeIrp(irp);
}

TEST(UsbIrp, RoutinesAreInvokedOnlyForTheOutcomesTheyAskedFor) {
    // Each row pairs an outcome with the three conditions given to IoSetCompletionRoutine and says
    // whether the routine should run. Rows with the same outcome but other flags show that the
    // flags decide.
    struct Case {
        NTSTATUS status;
        bool cancelled;
        BOOLEAN onSuccess, onError, onCancel;
        bool invoked;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, false, TRUE, FALSE, FALSE, true},
        {STATUS_SUCCESS, false, FALSE, TRUE, TRUE, false},
        {STATUS_UNSUCCESSFUL, false, FALSE, TRUE, FALSE, true},
        {STATUS_UNSUCCESSFUL, false, TRUE, FALSE, FALSE, false},
        {STATUS_CANCELLED, true, FALSE, FALSE, TRUE, true},
        {STATUS_CANCELLED, true, TRUE, FALSE, FALSE, false},
        {STATUS_TIMEOUT, false, TRUE, FALSE, FALSE, true},  // a success-class status
    };
    for (const Case& c : cases) {
        HoldingDevice device;
        DEVICE_OBJECT object{};
        object.StackSize = 1;
        object.Lower = &device;
        Trace trace;
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoSetCompletionRoutine(irp, TopRoutine, &trace, c.onSuccess, c.onError, c.onCancel);
        IoCallDriver(&object, irp);
        // Interest in cancellation is judged by this flag in the IRP and not by the status alone.
        // It is set directly because no cancel routine is involved.
        if (c.cancelled) irp->Cancel = TRUE;
        irp->IoStatus.Status = c.status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        EXPECT_EQ(c.invoked, !trace.calls.empty()) << "status " << std::hex << c.status;
        IoFreeIrp(irp);
    }
}

TEST(UsbIrp, FaultyUsesOfAnIrpTripPlatformAssertions) {
    HoldingDevice device;
    DEVICE_OBJECT object{};
    object.StackSize = 1;
    object.Lower = &device;

    // Collects the assertion messages in place of letting them end the run, so it has to exist
    // before the first misuse.
    AssertRecorder recorder;
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoCallDriver(&object, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);  // no routine: the IRP is finished
    EXPECT_TRUE(AssertRecorder::Messages().empty());
    // The walk has already passed the top of the stack, so this completion has no location left to
    // finish and yields one message.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ASSERT_EQ(1u, AssertRecorder::Messages().size());
    EXPECT_NE(std::string::npos, AssertRecorder::Messages()[0].find("more than once"));

    // Sending a finished IRP again without reusing it.
    AssertRecorder::Messages().clear();
    // Completion doesn't rewind the stack location. Without IoReuseIrp the IRP is refused with an
    // error status, besides the assertion.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, IoCallDriver(&object, irp));
    EXPECT_EQ(1u, AssertRecorder::Messages().size());

    // An IRP with no room for the device's stack location.
    AssertRecorder::Messages().clear();
    // Makes the IRP fit to send again, so the assertion that follows can come only from the depth:
    // the device wants two locations and the IRP has one.
    IoReuseIrp(irp, STATUS_SUCCESS);
    DEVICE_OBJECT deep{};
    deep.StackSize = 2;
    deep.Lower = &device;
    IoCallDriver(&deep, irp);
    EXPECT_FALSE(AssertRecorder::Messages().empty());
    IoFreeIrp(irp);
}

TEST(UsbIrp, CancelCallsTheCancelRoutineWithTheCancelLockHeld) {
    struct Seen {
        int calls = 0;
        KIRQL irql = PASSIVE_LEVEL;
        PDEVICE_OBJECT device = nullptr;
    };
    // A cancel routine gets no context pointer and the lambda can't capture, so the record has to
    // be static. It is reset on the next line so that a repeated run starts from zero.
    static Seen seen;
    seen = Seen{};
    HoldingDevice device;
    DEVICE_OBJECT object{};
    object.StackSize = 1;
    object.Lower = &device;

    PIRP irp = IoAllocateIrp(1, FALSE);
    IoCallDriver(&object, irp);
    // Without a cancel routine nothing is called, but the IRP is marked.
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(IoIsIrpCancelled(irp));

    // The first cancel left the flag set. Clearing it gives the second stage an IRP that looks
    // uncancelled.
    irp->Cancel = FALSE;
    // IoCancelIrp enters the routine holding the cancel lock, and the routine must release it with
    // the IRQL saved in the IRP. Otherwise the lock stays held and the caller doesn't get back to
    // passive level. The IRQL is recorded before the release, as it drops there.
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT dev, PIRP cancelled) {
        ++seen.calls;
        seen.irql = KeGetCurrentIrql();
        seen.device = dev;
        IoReleaseCancelSpinLock(cancelled->CancelIrql);
    });
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(DISPATCH_LEVEL, seen.irql);
    EXPECT_EQ(&object, seen.device);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_EQ(nullptr, irp->CancelRoutine);  // a routine is called at most once
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_EQ(1, seen.calls);
    // Cancelling only calls the routine, which doesn't complete anything here, so the IRP still
    // has to be completed and freed.
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    IoFreeIrp(irp);
}

TEST(UsbIrp, BuiltIoControlIrpsReportThroughTheirEventAndAreFreed) {
    class AnsweringDevice : public qx::platform::LowerDevice {
    public:
        NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
            PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
            code = location->Parameters.DeviceIoControl.IoControlCode;
            major = location->MajorFunction;
            type3 = location->Parameters.DeviceIoControl.Type3InputBuffer;
            // The low two bits of a control code give the transfer method. For 0x220003 they are
            // 3, so no system buffer is used and the device sees the caller's own input pointer.
            if ((code & 3) == METHOD_BUFFERED) {
                auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
                // Input and output share one system buffer, so the input must be saved before the
                // answer overwrites it.
                input.assign(buffer, buffer + location->Parameters.DeviceIoControl.InputBufferLength);
                std::memcpy(buffer, "answer", 6);
                // Tells the I/O manager how many bytes to copy back to the caller; with 0 the
                // output buffer would stay empty.
                irp->IoStatus.Information = 6;
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        }
        ULONG code = 0;
        UCHAR major = 0;
        PVOID type3 = nullptr;
        std::string input;
    };
    AnsweringDevice device;
    DEVICE_OBJECT object{};
    object.StackSize = 1;
    object.Lower = &device;
    uint64_t before = qx::platform::OutstandingPool().allocations;

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    char in[] = "question";
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, &object, in, sizeof(in), nullptr, 0, TRUE,
                                             &event, &iosb);
    ASSERT_NE(nullptr, irp);
    EXPECT_EQ(STATUS_SUCCESS, IoCallDriver(&object, irp));
    EXPECT_EQ(IRP_MJ_INTERNAL_DEVICE_CONTROL, device.major);
    EXPECT_EQ(0x220003u, device.code);
    // Compares addresses and not contents: with this transfer method the input pointer is handed
    // over as it is.
    EXPECT_EQ(in, device.type3);
    EXPECT_EQ(1, KeReadStateEvent(&event));
    EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
    EXPECT_EQ(before, qx::platform::OutstandingPool().allocations);

    // A buffered code copies the input in and the answer out.
    KeClearEvent(&event);
    // The six bytes of the answer carry no terminator, so the comparison as a string relies on the
    // rest of this array being zero.
    char out[16] = {};
    // Works out to 0x22 << 16 | 9 << 2 = 0x220024, whose low two bits are 0, the buffered method.
    const ULONG bufferedCode = CTL_CODE(0x22, 9, METHOD_BUFFERED, FILE_ANY_ACCESS);
    // An input length of 4 cuts "question" down to "ques". FALSE asks for an ordinary
    // device-control IRP, not an internal one.
    irp = IoBuildDeviceIoControlRequest(bufferedCode, &object, in, 4, out, sizeof(out), FALSE, &event, &iosb);
    ASSERT_NE(nullptr, irp);
    IoCallDriver(&object, irp);
    EXPECT_EQ(IRP_MJ_DEVICE_CONTROL, device.major);
    EXPECT_EQ("ques", device.input);
    EXPECT_EQ(std::string("answer"), std::string(out));
    EXPECT_EQ(6u, iosb.Information);
    EXPECT_EQ(before, qx::platform::OutstandingPool().allocations);
}

TEST(UsbIrp, IrpAllocationFailsCleanlyWhenMemoryIsShort) {
    qx::platform::FailPoolAllocationAfter(0);
    PIRP irp = IoAllocateIrp(1, FALSE);
    // Failure injection is switched off before the result is checked, so it can't reach later
    // allocations.
    qx::platform::FailPoolAllocationAfter(-1);
    EXPECT_EQ(nullptr, irp);
}

TEST(UsbDriverObject, ExtensionsAreKeyedByClientIdAndCountedInThePool) {
    DRIVER_OBJECT driver{};
    // The address of the variable is the key, not its value; both hold 0 and still name different
    // extensions.
    int clientA = 0;
    int clientB = 0;
    uint64_t before = qx::platform::OutstandingPool().allocations;

    PVOID a = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoAllocateDriverObjectExtension(&driver, &clientA, 64, &a));
    auto* bytes = static_cast<unsigned char*>(a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, bytes[i]);
    PVOID b = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoAllocateDriverObjectExtension(&driver, &clientB, 8, &b));
    // Starts out non-null to show that a collision clears the output pointer and doesn't merely
    // leave it alone.
    PVOID again = &clientA;
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, IoAllocateDriverObjectExtension(&driver, &clientA, 64, &again));
    EXPECT_EQ(nullptr, again);

    EXPECT_EQ(a, IoGetDriverObjectExtension(&driver, &clientA));
    EXPECT_EQ(b, IoGetDriverObjectExtension(&driver, &clientB));
    DRIVER_OBJECT other{};
    EXPECT_EQ(nullptr, IoGetDriverObjectExtension(&other, &clientA));
    // Two extensions, two allocations: the refused duplicate has left nothing behind in the pool.
    EXPECT_EQ(before + 2, qx::platform::OutstandingPool().allocations);

    qx::platform::FreeDriverObjectExtensions(&driver);
    EXPECT_EQ(nullptr, IoGetDriverObjectExtension(&driver, &clientA));
    EXPECT_EQ(before, qx::platform::OutstandingPool().allocations);
}
