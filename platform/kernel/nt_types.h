// Basic types, status codes and IRQL values of the kernel platform the driver is written for.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using PVOID = void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using NTSTATUS = int32_t;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using PUSHORT = USHORT*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// One signed 64-bit value that can also be reached as two halves; on a little-endian machine
// LowPart overlays the low 32 bits of QuadPart. HighPart carries the sign, so a QuadPart of -1
// reads as LowPart 0xFFFFFFFF and HighPart -1.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
static_assert(sizeof(LARGE_INTEGER) == 8);

// The numeric order matters: KeRaiseIrql and KeLowerIrql compare levels by value, and
// QX_ASSERT_MAY_BLOCK accepts only 0.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;

// Tests just the sign, so STATUS_TIMEOUT (0x102) and STATUS_PENDING (0x103) count as success. A
// caller that must tell a timeout from a satisfied wait has to compare the status itself.
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

constexpr NTSTATUS STATUS_SUCCESS = 0;
// Equal to STATUS_SUCCESS, so the two cannot be separate cases of one switch.
constexpr NTSTATUS STATUS_WAIT_0 = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// Codes with the top bit set exceed the largest int32_t, hence the cast: 0xC0000016 becomes
// -1073741802, which NT_SUCCESS reports as a failure.
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xC00002B6);
constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
