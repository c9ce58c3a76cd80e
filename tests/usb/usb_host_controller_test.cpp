// The host controller: completions of a lower USB device reach the driver's completion
// routines on the host-controller thread at dispatch level; timed work runs on the clock.
#include <gtest/gtest.h>

#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::platform::ClockNow;

namespace {

// A device that answers every IRP at once, handing it to the host controller.
class ImmediateDevice : public qx::platform::LowerDevice {
public:
    // The IRP is marked pending before the hand-over, because from then on it may be completed and
    // freed on the other thread. That is also why the return value is a constant and not read from
    // the IRP.
    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        IoMarkIrpPending(irp);
        irp->IoStatus.Status = answer;
        qx::platform::HostControllerCompleteIrp(irp);
        return STATUS_PENDING;
    }
    // Copied into each IRP as it is dispatched, so a test sets it before sending; it stays in
    // force until changed.
    NTSTATUS answer = STATUS_SUCCESS;
};

// The host controller is stopped in TearDown, while the device and its object still exist, so its
// thread can't outlive what it works on.
struct HostControllerTest : ::testing::Test {
    void SetUp() override {
        qx::platform::StartHostController();
        object.StackSize = 1;
        object.Lower = &device;
    }
    void TearDown() override { qx::platform::StopHostController(); }
    ImmediateDevice device;
    DEVICE_OBJECT object{};
};

}  // namespace

TEST_F(HostControllerTest, CompletionRoutinesRunAtDispatchLevelOnTheHostControllerThread) {
    AsyncIrp irp;
    device.answer = STATUS_UNSUCCESSFUL;
    Ticks start = ClockNow();
    // The send reports only that the request is pending. The failure set in the answer shows up
    // later, in the status the completion routine recorded, so that must not be read before Wait
    // has succeeded.
    EXPECT_EQ(STATUS_PENDING, irp.Send(&object, IOCTL_INTERNAL_USB_SUBMIT_URB, nullptr));
    ASSERT_TRUE(irp.Wait());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, irp.Status());
    EXPECT_EQ(DISPATCH_LEVEL, irp.Irql());
    EXPECT_TRUE(irp.OnHostController());
    EXPECT_NE(std::this_thread::get_id(), irp.Thread());
    EXPECT_EQ(start, ClockNow());  // an immediate answer costs no time
    EXPECT_FALSE(qx::platform::IsHostControllerThread());
}

TEST_F(HostControllerTest, BuiltIrpsSignalTheirWaiterAfterTheHostControllerCompletedThem) {
    // SendIoctl turns the pending answer into a synchronous result: it waits for the completion
    // and returns the final status, here once a success and once a failure.
    EXPECT_EQ(STATUS_SUCCESS, SendIoctl(&object, IOCTL_INTERNAL_USB_RESET_PORT, nullptr));
    device.answer = STATUS_DEVICE_NOT_CONNECTED;
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, SendIoctl(&object, IOCTL_INTERNAL_USB_RESET_PORT, nullptr));
}

TEST_F(HostControllerTest, RecompletionAfterMoreProcessingFinishesABuiltIrp) {
    // The synchronous-request pattern: the routine holds the IRP back; its owner completes it
    // again at passive level, which signals the event and frees the IRP.
    struct Holder {
        // The event is set last, since the waiting test may go on at once and read the recorded
        // IRQL. Returning more-processing-required ends the walk before the I/O manager signals
        // the caller's event or frees the IRP.
        static NTSTATUS Routine(PDEVICE_OBJECT, PIRP, PVOID context) {
            auto* self = static_cast<Holder*>(context);
            self->irql = KeGetCurrentIrql();
            KeSetEvent(&self->ran, IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        KEVENT ran;
        KIRQL irql = PASSIVE_LEVEL;
    } holder;
    KeInitializeEvent(&holder.ran, NotificationEvent, FALSE);
    KEVENT finished;
    KeInitializeEvent(&finished, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // Preset so that the check after the first completion can tell an untouched status block from
    // one already filled in with success.
    iosb.Status = STATUS_PENDING;
    // Counted before the IRP is built; getting back to the same number at the end proves that the
    // second completion released it.
    uint64_t before = qx::platform::OutstandingPool().allocations;

    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, &object, nullptr, 0, nullptr, 0, TRUE,
                                             &finished, &iosb);
    ASSERT_NE(nullptr, irp);
    IoSetCompletionRoutine(irp, &Holder::Routine, &holder, TRUE, TRUE, TRUE);
    ASSERT_EQ(STATUS_PENDING, IoCallDriver(&object, irp));
    KeWaitForSingleObject(&holder.ran, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(DISPATCH_LEVEL, holder.irql);
    // The wait ends while the routine is still running on the other thread. Flushing first keeps
    // the two checks below from passing merely because the rest of the completion had not happened
    // yet.
    qx::platform::FlushHostController();
    EXPECT_EQ(0, KeReadStateEvent(&finished));
    EXPECT_EQ(STATUS_PENDING, iosb.Status);

    // Resumes the completion that the routine stopped. The IRP is freed in the course of it, so
    // the pointer must not be used after this line.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(1, KeReadStateEvent(&finished));
    EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
    EXPECT_EQ(before, qx::platform::OutstandingPool().allocations);
}

TEST_F(HostControllerTest, TimedWorkRunsWhenTheClockReachesItsDueTime) {
    struct Box {
        KEVENT ran;
        Ticks at = 0;
        KIRQL irql = PASSIVE_LEVEL;
        // Time and IRQL are stored before the event is set, because the waiting test reads both as
        // soon as it wakes.
        static void Run(PVOID context) {
            auto* self = static_cast<Box*>(context);
            self->at = ClockNow();
            self->irql = KeGetCurrentIrql();
            KeSetEvent(&self->ran, IO_NO_INCREMENT, FALSE);
        }
    } late, cancelled;
    KeInitializeEvent(&late.ran, NotificationEvent, FALSE);
    KeInitializeEvent(&cancelled.ran, NotificationEvent, FALSE);

    Ticks start = ClockNow();
    uint64_t lateId = qx::platform::HostControllerScheduleAt(start + 5 * kTicksPerSecond, &Box::Run, &late);
    // Due at 2 seconds, before the other item at 5. By the time the later one has run this due
    // time has passed, so an unset event shows that the cancel worked and not that it was too
    // early.
    uint64_t cancelledId = qx::platform::HostControllerScheduleAt(start + 2 * kTicksPerSecond, &Box::Run, &cancelled);
    EXPECT_NE(lateId, cancelledId);
    EXPECT_TRUE(qx::platform::HostControllerCancelScheduled(cancelledId));

    KeWaitForSingleObject(&late.ran, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(start + 5 * kTicksPerSecond, late.at);
    EXPECT_EQ(DISPATCH_LEVEL, late.irql);
    EXPECT_EQ(0, KeReadStateEvent(&cancelled.ran));
    EXPECT_FALSE(qx::platform::HostControllerCancelScheduled(lateId));  // already ran
}

TEST(HostControllerLifetime, StartsNestAndTheLastStopEndsTheThread) {
    // The host controller may already have been started by someone else, so the end state is
    // compared with this value and not with false.
    bool wasRunning = qx::platform::HostControllerRunning();
    qx::platform::StartHostController();
    qx::platform::StartHostController();
    EXPECT_TRUE(qx::platform::HostControllerRunning());
    // Two starts need two stops: the first one only lowers the count and the thread keeps running.
    qx::platform::StopHostController();
    EXPECT_TRUE(qx::platform::HostControllerRunning());
    qx::platform::StopHostController();
    EXPECT_EQ(wasRunning, qx::platform::HostControllerRunning());

    // A restarted host controller completes IRPs again.
    qx::platform::StartHostController();
    ImmediateDevice device;
    DEVICE_OBJECT object{};
    object.StackSize = 1;
    object.Lower = &device;
    // This returns only once the IRP has been completed, so it also proves that the new thread is
    // at work. The stop comes after it, while the device and object on the stack are still alive.
    EXPECT_EQ(STATUS_SUCCESS, SendIoctl(&object, IOCTL_INTERNAL_USB_RESET_PORT, nullptr));
    qx::platform::StopHostController();
}
