// Driver and device objects, I/O request packets (IRPs) and the I/O calls that move them
// between a driver and the lower device object beneath it.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

struct IRP;
using PIRP = IRP*;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;

namespace qx::platform {
// What a lower device object does with the IRPs passed to it (the simulated USB device).
class LowerDevice {
public:
    virtual ~LowerDevice() = default;
    // Handles an IRP at the lower device's current stack location; returns STATUS_PENDING
    // when the IRP completes later, or its final status once it has been completed.
    virtual NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT* device, PIRP irp) = 0;
};
}  // namespace qx::platform

struct DRIVER_OBJECT {
    PVOID DriverExtensionRecords;  // platform-owned list of driver object extensions
    PVOID HostContext;             // the simulated machine that loaded the driver
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    DEVICE_OBJECT* AttachedDevice;   // the next lower device object
    char StackSize;                  // stack locations an IRP sent here needs
    ULONG Flags;
    PVOID DeviceExtension;
    qx::platform::LowerDevice* Lower;  // set on a lower device object: who answers its IRPs
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// Driver-wide records hang off the driver object (one per loaded driver instance).
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize, PVOID* driverObjectExtension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress);
// Releases every extension of a driver object (the host calls it when it unloads the driver).
namespace qx::platform {
void FreeDriverObjectExtensions(PDRIVER_OBJECT driverObject);
}

// Returned when a driver object extension with the same client id already exists.
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);

// ---- I/O status ----
#ifndef QX_IO_STATUS_BLOCK_DEFINED
#define QX_IO_STATUS_BLOCK_DEFINED
struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;
#endif

// ---- IRP stack locations ----
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;

// IO_STACK_LOCATION.Control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr CHAR IO_NO_INCREMENT = 0;

// Device I/O control codes: device type, function, transfer method, access.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            alignas(8) ULONG InputBufferLength;
            alignas(8) ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;   // the device this location was sent to
    PVOID FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;  // set by the driver above, for this location
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;
static_assert(sizeof(PVOID) != 8 || sizeof(IO_STACK_LOCATION) == 72);

// ---- IRPs ----
// An IRP is followed in the same allocation by StackCount stack locations. Locations are
// numbered 1..StackCount; CurrentLocation is StackCount + 1 before the IRP is first sent,
// IoCallDriver moves it down by one, completion moves it back up.
struct IRP {
    USHORT Type;
    USHORT Size;                  // bytes of the IRP and its stack locations
    PVOID MdlAddress;
    ULONG Flags;
    union {
        PIRP MasterIrp;
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;
    BOOLEAN Cancel;               // set by IoCancelIrp (read it with IoIsIrpCancelled across threads)
    KIRQL CancelIrql;             // the level to restore when a cancel routine releases the lock
    UCHAR AllocationFlags;        // platform-owned
    PIO_STATUS_BLOCK UserIosb;    // receives IoStatus when the IRP is finished
    PKEVENT UserEvent;            // signalled when the IRP is finished
    PDRIVER_CANCEL CancelRoutine; // change it with IoSetCancelRoutine only
    PVOID UserBuffer;
    struct {
        struct {
            PVOID DriverContext[4];  // free for the driver that currently owns the IRP
            PVOID Thread;
            PIO_STACK_LOCATION CurrentStackLocation;
        } Overlay;
    } Tail;
    ULONG BufferedOutputLength;   // platform-owned (buffered I/O controls)
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline void IoSetNextIrpStackLocation(PIRP irp) {
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

// Bytes an IRP with the given number of stack locations takes.
USHORT IoSizeOfIrp(CHAR stackSize);
// Allocates an IRP (from the tagged pool, so a leaked IRP shows in the pool accounting);
// null when memory is short.
PIRP IoAllocateIrp(CHAR stackSize, BOOLEAN chargeQuota);
void IoInitializeIrp(PIRP irp, USHORT packetSize, CHAR stackSize);
void IoFreeIrp(PIRP irp);
// Makes a completed IRP ready to be sent again, with IoStatus.Status = status.
void IoReuseIrp(PIRP irp, NTSTATUS status);

// Installs `routine` in the next stack location, called when the lower device completes the
// IRP with a success status (invokeOnSuccess), an error status (invokeOnError) or after a
// cancellation (invokeOnCancel).
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);

// Sends the IRP to `device` (its next stack location becomes the device's current one) and
// returns what the device's dispatch returned: STATUS_PENDING or the final status.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);

// Completes the IRP: walks the stack locations upwards calling completion routines. A routine
// that returns STATUS_MORE_PROCESSING_REQUIRED stops the walk; the owner may complete the IRP
// again later, which resumes the walk where it stopped. When the walk ends, IoStatus is copied
// to UserIosb, UserEvent is signalled, and an IRP built by IoBuildDeviceIoControlRequest is
// freed. Callable up to dispatch level; the routines run at the caller's level.
void IoCompleteRequest(PIRP irp, CHAR priorityBoost);

// Marks the IRP cancelled and calls its cancel routine, if one is set, with the cancel spin
// lock held (the routine releases it with IoReleaseCancelSpinLock(irp->CancelIrql)).
// Returns TRUE when a cancel routine was called.
BOOLEAN IoCancelIrp(PIRP irp);
// Atomically replaces the cancel routine; returns the previous one.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);
// Reads the cancel flag without tearing (it may be set by another thread at any time).
BOOLEAN IoIsIrpCancelled(PIRP irp);

// Builds a device I/O control IRP for `device` (passive level). METHOD_NEITHER codes pass
// the buffers as they are (Type3InputBuffer, UserBuffer); METHOD_BUFFERED codes go through a
// system buffer. The IRP belongs to the I/O manager: when its completion finishes, IoStatus is
// stored in *ioStatusBlock, `event` is signalled and the IRP is freed. Null when memory is short.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event,
                                   PIO_STATUS_BLOCK ioStatusBlock);
