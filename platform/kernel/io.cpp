/*
 * Moves IRPs down and up the stack locations that follow each IRP in its own allocation.
 * IoCallDriver steps CurrentLocation down and hands the IRP to the lower device; IoCompleteRequest
 * steps it back up through the completion routines until one of them keeps the IRP or FinishIrp
 * delivers the result. Cancellation runs beside this under one global spin lock, and the cancel
 * routine pointer changes hands by atomic exchange. Driver object extensions are separate from the
 * IRP code: a linked list on the driver object, guarded by a mutex.
 */
#include "platform/kernel/io.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"

namespace {

constexpr USHORT IO_TYPE_IRP = 6;
constexpr ULONG kIrpTag = QX_TAG("QIrp");
constexpr ULONG kIrpBufferTag = QX_TAG("QIrb");
constexpr ULONG kDriverExtensionTag = QX_TAG("QDrx");

// AllocationFlags bits.
constexpr UCHAR kIrpFromPool = 0x01;     // IoAllocateIrp: IoReuseIrp keeps it
constexpr UCHAR kIrpThreaded = 0x02;     // built by IoBuildDeviceIoControlRequest: freed when finished
constexpr UCHAR kIrpBuffered = 0x04;     // owns a system buffer copied out when finished

// Shared by all IRPs, so a cancel routine that is slow to release it holds up every other
// IoCancelIrp.
KSPIN_LOCK gCancelSpinLock = 0;

PIO_STACK_LOCATION StackBase(PIRP irp) { return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1); }

// The stack location with the given 1-based number, or null outside 1..StackCount.
PIO_STACK_LOCATION Location(PIRP irp, int number) {
    if (number < 1 || number > irp->StackCount) return nullptr;
    return StackBase(irp) + (number - 1);
}

// Success or error is judged by the status at this moment, so a routine lower down that changes
// IoStatus.Status also changes which routines above it run. A cancelled IRP that ends in an error
// still reaches a routine registered for cancellation only.
bool ShouldInvoke(PIRP irp, UCHAR control) {
    if (NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_SUCCESS)) return true;
    if (!NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_ERROR)) return true;
    return IoIsIrpCancelled(irp) && (control & SL_INVOKE_ON_CANCEL);
}

// The walk reached the top: hand the result to whoever waits for it.
void FinishIrp(PIRP irp) {
    // With StackCount 2 the walk ends at 3, and 4 marks the IRP as finished; IoCallDriver and
    // IoCompleteRequest both turn away anything above 3.
    irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 2);  // a further completion is a fault
    if ((irp->AllocationFlags & kIrpBuffered) && irp->AssociatedIrp.SystemBuffer) {
        if (NT_SUCCESS(irp->IoStatus.Status) && irp->UserBuffer) {
            // Information comes from whoever completed the IRP, so it is capped: 100 reported
            // bytes with a 64-byte output buffer copy 64. The system buffer is at least as large
            // as the output length, so the capped read stays inside it.
            ULONG_PTR bytes = irp->IoStatus.Information;
            if (bytes > irp->BufferedOutputLength) bytes = irp->BufferedOutputLength;
            std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
        }
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kIrpBufferTag);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    // Read the pointer out now, because IoFreeIrp below releases the memory that holds it.
    PKEVENT event = irp->UserEvent;
    // Free before signalling so that a waiter that wakes sees the pool settled.
    if (irp->AllocationFlags & kIrpThreaded) IoFreeIrp(irp);
    if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// ---- driver object extensions ----
struct DriverExtensionRecord {
    DriverExtensionRecord* next;
    PVOID clientId;
    // First byte of a variable-length tail: the record is allocated with the client's requested
    // size counted from this offset. The client gets a pointer to here and does not see the links
    // before it.
    alignas(16) unsigned char data[1];
};

qx::platform::Mutex gDriverExtensionMutex;

}  // namespace

// ---- IRP allocation ----

USHORT IoSizeOfIrp(CHAR stackSize) {
    return static_cast<USHORT>(sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
}

// Clears the whole packet, AllocationFlags included, so callers set or restore those flags
// afterwards. For stackSize 2, CurrentLocation becomes 3 and the pointer stands one past location
// 2; the next location, one below, is then location 2. The number and the pointer must always move
// together.
void IoInitializeIrp(PIRP irp, USHORT packetSize, CHAR stackSize) {
    std::memset(static_cast<void*>(irp), 0, packetSize);
    irp->Type = IO_TYPE_IRP;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stackSize;
}

PIRP IoAllocateIrp(CHAR stackSize, BOOLEAN) {
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL, "IoAllocateIrp called above dispatch level");
    QX_PLATFORM_ASSERT(stackSize >= 1, "IoAllocateIrp with no stack location");
    if (stackSize < 1) return nullptr;
    USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
    if (!irp) return nullptr;
    IoInitializeIrp(irp, size, stackSize);
    irp->AllocationFlags = kIrpFromPool;
    return irp;
}

void IoFreeIrp(PIRP irp) {
    if (!irp) return;
    QX_PLATFORM_ASSERT(irp->Type == IO_TYPE_IRP, "IoFreeIrp on something that is not an IRP");
    QX_PLATFORM_ASSERT(irp->CancelRoutine == nullptr, "IoFreeIrp with a cancel routine still set");
    irp->Type = 0;
    ExFreePoolWithTag(irp, kIrpTag);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
    QX_PLATFORM_ASSERT(irp->CancelRoutine == nullptr, "IoReuseIrp with a cancel routine still set");
    // The clearing below would lose how the IRP was allocated. Completion routines, buffers, the
    // event and the Cancel flag are not kept, so the owner must set up the next location again
    // before sending.
    UCHAR flags = irp->AllocationFlags;
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
    irp->IoStatus.Status = status;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // The copy stops short of CompletionRoutine and Context, so the routine of this layer's caller
    // is not passed down. Zeroing Control removes the invoke bits, which means
    // IoSetCompletionRoutine has to come after this call, not before it.
    std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    QX_PLATFORM_ASSERT(irp->CurrentLocation > 1, "IoSetCompletionRoutine: the IRP has no next stack location");
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// ---- sending and completing ----

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL, "IoCallDriver called above dispatch level");
    QX_PLATFORM_ASSERT(device != nullptr && irp != nullptr, "IoCallDriver without a device or an IRP");
    if (!device || !irp) return STATUS_INVALID_PARAMETER;
    QX_PLATFORM_ASSERT(irp->CurrentLocation <= irp->StackCount + 1,
                       "IoCallDriver with an IRP that was completed and not reused");
    if (irp->CurrentLocation > irp->StackCount + 1) return STATUS_INVALID_PARAMETER;
    // A StackSize of 0 counts as 1. With CurrentLocation 3 two locations are left, enough for a
    // device that needs 2.
    QX_PLATFORM_ASSERT(irp->CurrentLocation - 1 >= (device->StackSize > 0 ? device->StackSize : 1),
                       "IoCallDriver: the IRP has too few stack locations for the device");
    if (irp->CurrentLocation - 1 < 1) return STATUS_INVALID_PARAMETER;
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    location->DeviceObject = device;
    // Drops a pending mark left in the location, so that completion sees only marks made during
    // this send.
    location->Control &= static_cast<UCHAR>(~SL_PENDING_RETURNED);
    irp->PendingReturned = FALSE;
    qx::platform::detail::SchedulingPoint();
    if (!device->Lower) {
        QX_PLATFORM_ASSERT(false, "IoCallDriver to a device object nobody answers");
        // The IRP is completed here so that completion routines and waiters still get a result. It
        // may be freed by then, hence the constant in the return statement instead of a read of
        // IoStatus.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NOT_SUPPORTED;
    }
    // The device may already have completed and freed the IRP when this returns, so nothing may
    // touch irp afterwards.
    return device->Lower->DispatchInternalDeviceControl(device, irp);
}

void IoCompleteRequest(PIRP irp, CHAR) {
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL, "IoCompleteRequest called above dispatch level");
    QX_PLATFORM_ASSERT(irp->CurrentLocation <= irp->StackCount + 1, "IRP completed more than once");
    QX_PLATFORM_ASSERT(irp->IoStatus.Status != STATUS_PENDING, "IRP completed with STATUS_PENDING");
    QX_PLATFORM_ASSERT(std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).load() == nullptr,
                       "IRP completed with its cancel routine still set");
    if (irp->CurrentLocation > irp->StackCount + 1) return;
    qx::platform::detail::SchedulingPoint();

    // An IRP with StackCount 2 that was sent down twice starts at 1; the passes handle locations 1
    // and 2, and the loop ends at 3.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION done = IoGetCurrentIrpStackLocation(irp);
        // Step up before the routine is called: it then finds its own driver's location as the
        // current one, and a later IoCompleteRequest resumes above the location already handled.
        IoSkipCurrentIrpStackLocation(irp);
        irp->PendingReturned = (done->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
        PVOID context = done->Context;
        bool invoke = routine != nullptr && ShouldInvoke(irp, done->Control);
        // Cleared before the call, because the routine may free or resend the IRP, and so that a
        // stale routine cannot run on a later trip.
        done->CompletionRoutine = nullptr;
        done->Context = nullptr;
        done->Control = 0;
        // Null once the step has gone past the top location, where the sender has no location of
        // its own.
        PIO_STACK_LOCATION owner = Location(irp, irp->CurrentLocation);
        if (invoke) {
            // The routine belongs to the driver of the location above (none for the top one).
            NTSTATUS status = routine(owner ? owner->DeviceObject : nullptr, irp, context);
            // The routine now owns the IRP and may have freed it, so return without touching it.
            if (status == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && owner) {
            // The pending mark travels up by itself only where no routine ran. A routine that was
            // invoked must check PendingReturned and call IoMarkIrpPending itself.
            owner->Control |= SL_PENDING_RETURNED;
        }
    }
    FinishIrp(irp);
}

// ---- cancellation ----

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&gCancelSpinLock, irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&gCancelSpinLock, irql); }

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine) {
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(cancelRoutine);
}

BOOLEAN IoIsIrpCancelled(PIRP irp) { return std::atomic_ref<BOOLEAN>(irp->Cancel).load(); }

BOOLEAN IoCancelIrp(PIRP irp) {
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL, "IoCancelIrp called above dispatch level");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set the flag before taking the routine. A driver that installs its routine and then checks
    // IoIsIrpCancelled either sees the flag or has left a routine for the exchange below to find.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    // The exchange gives the routine to one taker only: a driver that swaps in null and gets null
    // back knows that cancellation has claimed it.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    // An IRP that has not been sent yet stands at StackCount + 1, so its routine receives a null
    // device.
    PIO_STACK_LOCATION current = Location(irp, irp->CurrentLocation);
    routine(current ? current->DeviceObject : nullptr, irp);
    return TRUE;
}

// ---- device I/O control IRPs ----

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event,
                                   PIO_STATUS_BLOCK ioStatusBlock) {
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL,
                       "IoBuildDeviceIoControlRequest called above passive level");
    // CTL_CODE puts the transfer method in the two lowest bits: 0x222003 gives 3, METHOD_NEITHER.
    ULONG method = ioControlCode & 3;
    QX_PLATFORM_ASSERT(method == METHOD_NEITHER || method == METHOD_BUFFERED,
                       "IoBuildDeviceIoControlRequest: direct I/O is not supported");
    CHAR stackSize = device && device->StackSize > 0 ? device->StackSize : 1;
    PIRP irp = IoAllocateIrp(stackSize, FALSE);
    if (!irp) return nullptr;
    irp->AllocationFlags |= kIrpThreaded;
    irp->UserIosb = ioStatusBlock;
    irp->UserEvent = event;
    irp->RequestorMode = KernelMode;

    // The parameters go into the next location because the IRP has no current one until
    // IoCallDriver steps down.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;

    if (method == METHOD_BUFFERED) {
        // One buffer serves both directions, so it takes the larger length: 16 bytes in and 64 out
        // allocate 64. Zeroing it keeps old pool contents from being copied back to the caller.
        ULONG size = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
        if (size > 0) {
            PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, size, kIrpBufferTag);
            if (!buffer) {
                // Nothing was sent, so the IRP is freed directly; the status block and the event
                // stay untouched.
                irp->AllocationFlags &= static_cast<UCHAR>(~kIrpThreaded);
                IoFreeIrp(irp);
                return nullptr;
            }
            std::memset(buffer, 0, size);
            if (inputBuffer && inputBufferLength) std::memcpy(buffer, inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = buffer;
            irp->AllocationFlags |= kIrpBuffered;
        }
        irp->UserBuffer = outputBuffer;
        irp->BufferedOutputLength = outputBufferLength;
    } else {
        // Without kIrpBuffered FinishIrp copies nothing, so the device works on the caller's
        // buffers directly and they must stay valid until completion.
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
    }
    return irp;
}

// ---- driver object extensions ----

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize, PVOID* driverObjectExtension) {
    *driverObjectExtension = nullptr;
    // Held over both the search and the insertion, so two callers with the same id cannot both add
    // a record.
    qx::platform::MutexLock guard(gDriverExtensionMutex);
    for (auto* r = static_cast<DriverExtensionRecord*>(driverObject->DriverExtensionRecords); r; r = r->next) {
        if (r->clientId == clientIdentificationAddress) return STATUS_OBJECT_NAME_COLLISION;
    }
    size_t size = offsetof(DriverExtensionRecord, data) + (driverObjectExtensionSize ? driverObjectExtensionSize : 1);
    auto* record = static_cast<DriverExtensionRecord*>(ExAllocatePoolWithTag(NonPagedPool, size, kDriverExtensionTag));
    if (!record) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(static_cast<void*>(record), 0, size);
    record->clientId = clientIdentificationAddress;
    record->next = static_cast<DriverExtensionRecord*>(driverObject->DriverExtensionRecords);
    driverObject->DriverExtensionRecords = record;
    *driverObjectExtension = record->data;
    return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress) {
    // The lock covers the walk only, not the client's use of the data. The returned pointer stays
    // good until FreeDriverObjectExtensions runs.
    qx::platform::MutexLock guard(gDriverExtensionMutex);
    for (auto* r = static_cast<DriverExtensionRecord*>(driverObject->DriverExtensionRecords); r; r = r->next) {
        if (r->clientId == clientIdentificationAddress) return r->data;
    }
    return nullptr;
}

namespace qx::platform {

void FreeDriverObjectExtensions(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(gDriverExtensionMutex);
    auto* r = static_cast<DriverExtensionRecord*>(driverObject->DriverExtensionRecords);
    driverObject->DriverExtensionRecords = nullptr;
    while (r) {
        // Save the link first, since the record that holds it is about to be freed.
        auto* next = r->next;
        ExFreePoolWithTag(r, kDriverExtensionTag);
        r = next;
    }
}

}  // namespace qx::platform
