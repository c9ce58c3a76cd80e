// Counted strings and the kernel file calls (create, read, write, query, close).
//
// Every file lives under one sandbox root directory that the host sets. Names map into it:
// "\SystemRoot\a\b", "\??\a\b" and a bare relative "a\b" all name <root>/a/b. A name that
// would leave the root (a ".." component, a drive letter, any other absolute prefix, a
// symbolic link anywhere on the path) is refused with STATUS_OBJECT_NAME_INVALID or
// STATUS_ACCESS_DENIED; nothing outside the root is ever opened.
#pragma once

#include <string>

#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"

using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PSTR = CHAR*;
using PCSTR = const CHAR*;

// Status values of the file calls beyond the basic set.
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS STATUS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xC0000106);
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004);

// ---- Counted strings ----
struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminator
    USHORT MaximumLength;  // bytes of Buffer
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PSTR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;
using STRING = ANSI_STRING;
using PSTRING = ANSI_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
inline void RtlInitString(PSTRING destination, PCSTR source) { RtlInitAnsiString(destination, source); }
// Conversions between 8-bit text (Latin-1 here) and UTF-16. With allocate TRUE the
// destination buffer comes from the pool and is released with RtlFree*String; otherwise
// the destination must be large enough (STATUS_BUFFER_OVERFLOW, nothing written, if not).
// The result is zero-terminated when the buffer has room for it.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestinationString);
void RtlFreeUnicodeString(PUNICODE_STRING unicodeString);
void RtlFreeAnsiString(PANSI_STRING ansiString);

// ---- Object attributes and I/O status ----
constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID securityDescriptor) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = root;
    p->ObjectName = name;
    p->Attributes = attributes;
    p->SecurityDescriptor = securityDescriptor;
    p->SecurityQualityOfService = nullptr;
}

// IO_STATUS_BLOCK: platform/kernel/io.h.

// ---- Create parameters ----
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;

constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x00000080;

constexpr ULONG FILE_SHARE_READ = 0x00000001;
constexpr ULONG FILE_SHARE_WRITE = 0x00000002;
constexpr ULONG FILE_SHARE_DELETE = 0x00000004;

// Create dispositions.
constexpr ULONG FILE_SUPERSEDE = 0;
constexpr ULONG FILE_OPEN = 1;
constexpr ULONG FILE_CREATE = 2;
constexpr ULONG FILE_OPEN_IF = 3;
constexpr ULONG FILE_OVERWRITE = 4;
constexpr ULONG FILE_OVERWRITE_IF = 5;

// Create options.
constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;

// IO_STATUS_BLOCK.Information after a create.
constexpr ULONG_PTR FILE_SUPERSEDED = 0;
constexpr ULONG_PTR FILE_OPENED = 1;
constexpr ULONG_PTR FILE_CREATED = 2;
constexpr ULONG_PTR FILE_OVERWRITTEN = 3;
constexpr ULONG_PTR FILE_EXISTS = 4;
constexpr ULONG_PTR FILE_DOES_NOT_EXIST = 5;

// ByteOffset.HighPart -1 with this LowPart: write at the end of the file; with
// FILE_USE_FILE_POINTER_POSITION: at the handle's current position.
constexpr ULONG FILE_WRITE_TO_END_OF_FILE = 0xFFFFFFFF;
constexpr ULONG FILE_USE_FILE_POINTER_POSITION = 0xFFFFFFFE;

enum FILE_INFORMATION_CLASS {
    FileStandardInformation = 5,
    FilePositionInformation = 14,
    FileEndOfFileInformation = 20,
};

struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};

struct FILE_POSITION_INFORMATION {
    LARGE_INTEGER CurrentByteOffset;
};

using PIO_APC_ROUTINE = void (*)(PVOID apcContext, PIO_STATUS_BLOCK ioStatusBlock, ULONG reserved);

// All calls: passive level only; the I/O is synchronous (the status block is final on return).
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);
// byteOffset null: at the handle's current position. A read at or past the end of the file
// returns STATUS_END_OF_FILE; a shorter read succeeds with the bytes read in Information.
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);
NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                     PULONG key);
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass);
// ZwClose (platform/kernel/thread.h) closes file handles too.

namespace qx::platform {

// The directory that holds every file the driver can reach (firmware, tables, the saved
// profile). Empty (the default): every file call fails with STATUS_OBJECT_PATH_NOT_FOUND.
void SetFileSandboxRoot(const std::string& hostDirectory);
std::string FileSandboxRoot();
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// Maps a driver-side name ("\SystemRoot\x", "\??\x", "x\y") to the host path under the
// sandbox root. Returns STATUS_SUCCESS and the path, or the refusal status for a name that
// would escape the root or is malformed. Does not touch the file system.
NTSTATUS MapSandboxName(const std::u16string& name, std::string* hostPath);

// Opens (read only) a file named as the driver names it, inside the sandbox, without
// following any symbolic link. Case-insensitive when caseInsensitive is set (the last
// component is matched against the directory's entries when the exact name is absent).
// Returns a host file descriptor (>= 0) or -1 with *status set.
int OpenSandboxFileForRead(const std::u16string& name, bool caseInsensitive, NTSTATUS* status);

// File handles created and not yet closed.
int OpenFileHandleCount();

}  // namespace qx::platform
