// Vendor requests and synchronous USB requests: every control transfer to the chip goes
// through QXUSB_VendorRequest, which serialises the control path, retries failed attempts and
// hands each attempt to QXUSB_SubmitUrbSync. QXUSB_SubmitUrbSync sends one URB to the lower
// device object and waits for it (at most 1 s before it cancels); it also counts failures and
// marks the device gone. Both block: PASSIVE_LEVEL only.
#pragma once

#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"
#include "platform/usb/urb.h"

struct QXMPAdapter;

// ---- The request byte of a vendor or class control transfer ----
enum VendorRequestCode : UCHAR {
    VENDOR_REQUEST_DEVICE = 0x01,          // device commands; the value selects one (below)
    VENDOR_REQUEST_MAC_WRITE16 = 0x02,     // value = 16-bit data, index = MAC offset
    VENDOR_REQUEST_MAC_WRITE_BLOCK = 0x06, // index = MAC offset, data out
    VENDOR_REQUEST_MAC_READ_BLOCK = 0x07,  // index = MAC offset, data in
    VENDOR_REQUEST_EEPROM_WRITE = 0x08,    // index = EEPROM offset; data out, or one word in the value
    VENDOR_REQUEST_EEPROM_READ = 0x09,     // index = EEPROM offset, data in
    VENDOR_REQUEST_HW_ACCESS = 0x0C,       // passed on for the hardware-register vendor OID
    VENDOR_REQUEST_VECTOR_WRITE16 = 0x22,  // value = 16-bit data, index = target from 0xEF00
    VENDOR_REQUEST_EXT1_WRITE16 = 0x42,    // value = 16-bit half, index = Ext1 offset (+2 upper half)
    VENDOR_REQUEST_EXT1_WRITE32 = 0x46,    // value = low 16 bits, index = Ext1 offset, 4 bytes out
    VENDOR_REQUEST_EXT1_READ32 = 0x47,     // index = Ext1 offset, 4 bytes in
};

// Values of VENDOR_REQUEST_DEVICE.
constexpr USHORT DEVICE_REQUEST_RESET = 0x0001;             // index 0, no data
constexpr USHORT DEVICE_REQUEST_02 = 0x0002;                // index 0: device request OID 02
constexpr USHORT DEVICE_REQUEST_DISCONNECT = 0x0002;        // index 8, 4 bytes (u32 2)
constexpr USHORT DEVICE_REQUEST_DISCONNECT_INDEX = 0x0008;
constexpr ULONG DEVICE_REQUEST_DISCONNECT_ARGUMENT = 2;
constexpr USHORT DEVICE_REQUEST_04 = 0x0004;                // index 1: OID 0C, index 0: OID 0D
constexpr USHORT DEVICE_REQUEST_START_LEGACY_MCU = 0x0008;  // index 0, no data
constexpr USHORT DEVICE_REQUEST_READ_MODE_WORD = 0x0011;    // 4 bytes in, short transfer accepted
constexpr USHORT DEVICE_REQUEST_START_VORN_FW = 0x0012;     // vendor: start firmware (no data or 64-byte
                                                            // vector block); class: ROM-patch command
constexpr USHORT DEVICE_REQUEST_VECTOR_OPEN = 0x0013;       // open the 16-bit vector-block write
constexpr USHORT DEVICE_REQUEST_VECTOR_CLOSE = 0x0014;      // close it

// ---- Transfer flags of a control transfer ----
constexpr ULONG VENDOR_TRANSFER_OUT = 0;           // host to device
constexpr ULONG VENDOR_TRANSFER_IN = 1;            // device to host
constexpr ULONG VENDOR_TRANSFER_IN_SHORT_OK = 3;   // device to host, a short transfer accepted

// ---- Request types (placed unchanged in the URB) ----
constexpr UCHAR VENDOR_REQUEST_TYPE_OUT = 0x40;    // vendor, host to device
constexpr UCHAR VENDOR_REQUEST_TYPE_IN = 0xC0;     // vendor, device to host
constexpr UCHAR CLASS_REQUEST_TYPE_OUT = 0x20;     // class, host to device (class-device URB)

// Sends one control transfer to the chip and returns its status. The buffer belongs to the
// caller and may be null when length is 0; device-to-host data land in it. Fails at once with
// STATUS_DEVICE_NOT_CONNECTED once the device is gone and with STATUS_INSUFFICIENT_RESOURCES
// above PASSIVE_LEVEL (nothing is sent). One control transfer runs at a time per adapter;
// a failed attempt is retried after 100 ms, at most 10 attempts.
NTSTATUS QXUSB_VendorRequest(QXMPAdapter* pAd, ULONG transferFlags, UCHAR requestType, UCHAR request,
                             USHORT value, USHORT index, PVOID buffer, ULONG length);

// Sends one URB (owned by the caller) to the lower device object and waits for it: at most
// 1 s, then the IRP is cancelled and the call returns STATUS_TIMEOUT once the stack has given
// it back. A success whose URB carries a USB error becomes STATUS_UNSUCCESSFUL. Counts
// consecutive failures and marks the device gone (ADAPTER_FLAG_NIC_NOT_EXIST).
NTSTATUS QXUSB_SubmitUrbSync(QXMPAdapter* pAd, PURB urb);

// Completion state shared between QXUSB_SubmitUrbSync and its completion routine.
constexpr LONG SYNC_URB_COMPLETED = 0;     // the completion routine has run
constexpr LONG SYNC_URB_PENDING = 1;       // sent, not yet completed
constexpr LONG SYNC_URB_CANCELLING = 2;    // the waiter is cancelling the IRP
constexpr LONG SYNC_URB_CANCEL_DONE = 3;   // the waiter's cancel call has returned
struct SyncUrbCompletionState {
    LONG State;  // exchanged atomically by both sides
    LONG Done;   // set to 1 by the completion routine
};

// The I/O completion routine QXUSB_SubmitUrbSync installs (context: SyncUrbCompletionState).
NTSTATUS QXUSB_SyncUrbCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

// Device reset: request 0x01, value 1, index 0, no data (vendor, host to device).
NTSTATUS QXUSBDeviceResetRequest(QXMPAdapter* pAd);

// The control path's ownership mark (ControlPipeBusy under ControlPipeLock), shared by
// vendor requests, pipe resets and pipe aborts. Acquire waits in 500-microsecond sleeps
// until the path is free; with stopWhenGone it gives up (FALSE) once the device is gone.
BOOLEAN QXUSBAcquireControlPath(QXMPAdapter* pAd, BOOLEAN stopWhenGone);
void QXUSBReleaseControlPath(QXMPAdapter* pAd);
