// Firmware download: the single entry NICLoadFirmware (initialise and the reset thread) and
// its two paths.
//
//  - Older chips: a 4,096-byte program written into the MCU's program memory (MAC 0x3000 on)
//    unless the device's mode word says firmware is present; the program comes from
//    "qxC3E4.bin" when that file is well formed, intact (CRC) and newer than the built-in
//    image, and then the legacy MCU is started.
//  - E1xx chips: the Vorn MCU takes a file with a 32-byte header (ILM and DLM segments) in
//    chunks of at most 8,192 bytes over the command bulk-out pipe, each acknowledged through
//    Ext1 0x0234; E1F6-class chips first get the ROM patch ("Patch_E1F6.bin", 30-byte
//    header, body at 0x90000) unless the chip reports it applied.
//
// Files are read through NdisOpenFile/NdisMapFile by bare name and released (unmapped,
// closed) on every exit. Header lengths are checked against the file: a short or
// inconsistent file is refused and never read past its end. Everything here blocks:
// PASSIVE_LEVEL only.
#pragma once

#include <cstddef>

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- File names ----
#define QX_LEGACY_FW_FILE_NAME "qxC3E4.bin"
#define QX_VORN_FW_FILE_NAME_E1F6 "FW_E1F6.bin"
#define QX_VORN_FW_FILE_NAME_JX4X "FW_E1B3.bin"
#define QX_VORN_FW_FILE_NAME_E1A4 "FW_E1A4.bin"
#define QX_ROM_PATCH_FILE_NAME "Patch_E1F6.bin"

// ---- Legacy image (LegacyFirmwareImage) ----
constexpr ULONG LEGACY_FW_IMAGE_SIZE = 4096;
constexpr ULONG LEGACY_FW_FILE_SIZE_LARGE = 8192;        // two images; most chips use the second
constexpr ULONG LEGACY_FW_VERSION_OFFSET = 4093;
constexpr ULONG LEGACY_FW_CRC_HIGH_OFFSET = 4094;        // bit-reversed high byte of the CRC
constexpr ULONG LEGACY_FW_CRC_LOW_OFFSET = 4095;         // bit-reversed low byte
constexpr ULONG LEGACY_FW_CRC_SPAN = 4094;               // bytes 0-4093 are covered
constexpr UCHAR LEGACY_FW_BUILTIN_VERSION = 35;          // FirmwareVersion without a newer file
constexpr UCHAR LEGACY_FW_MIN_FILE_VERSION = 36;         // older file images are ignored
constexpr UCHAR C8F1_FW_MODE_VERSION_A = 232;            // file versions that set C8F1FwMode
constexpr UCHAR C8F1_FW_MODE_VERSION_B = 222;
constexpr ULONG LEGACY_VERSION_POLLS = 501;
constexpr ULONG LEGACY_VERSION_POLL_US = 10;
constexpr ULONG DEVICE_MODE_FW_PRESENT_C3D1 = 3;         // mode bits 0-1 on C3D1 and C3E8 ...
constexpr ULONG DEVICE_MODE_FW_PRESENT = 2;              // ... and on the other older chips

// Legacy MCU start sequence.
constexpr ULONG LEGACY_MCU_START_WAIT_US = 10000;
constexpr UCHAR LEGACY_MCU_START_COMMAND = 0x72;

// Which built-in legacy image a chip takes.
enum LegacyBuiltinImage : UCHAR {
    LEGACY_BUILTIN_A = 0,  // C3D1, C3E8, C5A1
    LEGACY_BUILTIN_B = 1,  // every other older chip
    LEGACY_BUILTIN_C = 2,  // C8F1 while C8F1FwMode is 1
};
const UCHAR* LegacyBuiltinFirmware(LegacyBuiltinImage which);  // LEGACY_FW_IMAGE_SIZE bytes

// ---- Vorn image (VornFirmwareHeader, little-endian) ----
#pragma pack(push, 1)
struct VornFirmwareHeader {
    ULONG IlmLength;
    ULONG DlmLength;
    ULONG BuildInfo;      // traced
    ULONG Version;        // becomes FirmwareVersion
    UCHAR BuildDate[8];   // traced
    ULONG Reserved24;     // traced
    ULONG Reserved28;     // not read
};
#pragma pack(pop)
static_assert(sizeof(VornFirmwareHeader) == 32);
static_assert(offsetof(VornFirmwareHeader, Version) == 12);
constexpr ULONG VORN_FW_HEADER_SIZE = sizeof(VornFirmwareHeader);
constexpr ULONG VORN_ILM_HEAD_SIZE = 64;                 // ILM bytes 0-63: the vector block

// Download targets (MCU address space).
constexpr ULONG VORN_ILM_TARGET_E1F6 = 0x80040;
constexpr ULONG VORN_DLM_TARGET_E1F6 = 0x110800;         // revision 0x22 or higher
constexpr ULONG VORN_DLM_TARGET_E1F6_OLD = 0x110000;
constexpr ULONG VORN_HEAD_TARGET_E1F6 = 0x80000;
constexpr ULONG VORN_ILM_TARGET_OTHER = 0x40;
constexpr ULONG VORN_DLM_TARGET_JX4X = 0x80000;

// Built-in images (JX4X and E1A4; the E1F6 class has none).
constexpr ULONG VORN_BUILTIN_SIZE_JX4X = 80524;
constexpr ULONG VORN_BUILTIN_SIZE_E1A4 = 47032;
const UCHAR* VornBuiltinFirmwareJx4x();
const UCHAR* VornBuiltinFirmwareE1A4();

// ---- ROM patch (VornRomPatchHeader) ----
#pragma pack(push, 1)
struct VornRomPatchHeader {
    UCHAR Reserved[28];   // not read
    USHORT TraceWord;     // traced
};
#pragma pack(pop)
static_assert(sizeof(VornRomPatchHeader) == 30);
constexpr ULONG VORN_ROM_PATCH_HEADER_SIZE = sizeof(VornRomPatchHeader);
constexpr ULONG VORN_ROM_PATCH_TARGET = 0x90000;
constexpr ULONG VORN_ROM_PATCH_PIECE = 2048;
constexpr UCHAR ROM_PATCH_CLASS_REQUEST_TYPE = 0x20;     // class, host to device, device
constexpr UCHAR ROM_PATCH_COMMAND_1[11] = {0x6F, 0xFC, 0x08, 0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x09, 0x00};
constexpr UCHAR ROM_PATCH_COMMAND_2[8] = {0x6F, 0xFC, 0x05, 0x01, 0x07, 0x01, 0x00, 0x04};

// ---- Vorn registers ----
constexpr ULONG VORN_FW_RUNNING = 0x1;
constexpr ULONG VORN_ROM_PATCH_APPLIED_OLD = 0x3; // revision < 0x22: bit 0 or 1 of 0x0230
constexpr ULONG VORN_CHUNK_DONE = 0x80000000;
constexpr ULONG VORN_CHUNK_TAKEN_SHIFT = 16;      // bits 16-29: length taken
constexpr ULONG VORN_CHUNK_TAKEN_MASK = 0x3FFF;
constexpr ULONG VORN_ROM_PATCH_APPLIED = 0x1;
constexpr ULONG VORN_USB_DMA_CFG_OTHER = 0xC00000; // UsbDmaCfg (MAC 0x0238) of Jx4x and E1A4

// Set-up written before a download, in order.
struct VornSetupWrite {
    USHORT Offset;
    ULONG Value;
};
constexpr VornSetupWrite VORN_DOWNLOAD_SETUP[] = {
    {0x0800, 1}, {0x09A0, 0x400230}, {0x09A4, 1}, {0x09A8, 0}, {0x09C4, 0x44}, {0x0A6C, 3},
};

// Chunks and waits.
constexpr ULONG VORN_CHUNK_MAX = 8192;
constexpr ULONG VORN_CHUNK_EVENT_WAIT_MS = 1000;
constexpr ULONG VORN_CHUNK_DONE_POLLS = 101;
constexpr ULONG VORN_CHUNK_DONE_POLL_US = 100;
constexpr ULONG VORN_START_POLLS = 50;
constexpr ULONG VORN_START_POLL_US = 10000;
constexpr ULONG VORN_MCU_RESET_STOP_US = 5000;
constexpr ULONG VORN_MCU_RESET_SETTLE_US = 20000;
constexpr ULONG VORN_PRE_START_WAIT_US = 100000;
constexpr ULONG VORN_PATCH_COMMAND_WAIT_US = 10000;
constexpr ULONG VORN_FUNCTION_SET_RECOVER = 8;     // PerformFunctionSet after two failed loads
constexpr ULONG VORN_RECOVER_WAIT_US = 10000;
constexpr USHORT VORN_VECTOR_BASE = 0xEF00;        // 16-bit vector-block writes (request 0x22)

// ---- Diagnostic codes in the driver instance ----
enum VornFwLoadErrorCode : ULONG {
    VORN_FW_ERROR_NONE = 0,
    VORN_FW_ERROR_STATUS_READ = 1,     // first read of Ext1 0x0230 failed
    VORN_FW_ERROR_MAP = 2,             // mapping the file failed
    VORN_FW_ERROR_IMAGE_TOO_SHORT = 3, // the ILM is 64 bytes or shorter
    VORN_FW_ERROR_START_POLL_READ = 4, // a read of Ext1 0x0230 in the start poll failed
    VORN_FW_ERROR_ILM = 5,
    VORN_FW_ERROR_DLM = 6,
    VORN_FW_ERROR_NO_FILE = 7,         // E1F6 class without a firmware file
    VORN_FW_ERROR_BAD_HEADER = 8,      // file shorter than its header and the segments it names
};
enum VornChunkErrorCode : ULONG {
    VORN_CHUNK_ERROR_NONE = 0,
    VORN_CHUNK_ERROR_TRANSFER = 1,     // the transfer failed or the wait ended otherwise
    VORN_CHUNK_ERROR_TIMEOUT = 2,      // no completion within 1 s
    VORN_CHUNK_ERROR_NOT_DONE = 3,     // bit 31 of Ext1 0x0234 not set within 101 polls
    VORN_CHUNK_ERROR_LENGTH = 4,       // a segment length below 1
};

// ---- Interfaces ----
// Downloads and starts the chip's firmware: NDIS_STATUS_SUCCESS or NDIS_STATUS_FAILURE.
NDIS_STATUS NICLoadFirmware(QXMPAdapter* pAd);
// Legacy path of NICLoadFirmware.
NDIS_STATUS LoadLegacyFirmware(QXMPAdapter* pAd);
// Downloads and starts the Vorn firmware; 0 on success, else a failure status (after a
// successful start: the start request's status).
NDIS_STATUS LoadVornFW(QXMPAdapter* pAd);
// Downloads the ROM patch of the E1F6 class unless the chip reports it applied; 0 on success.
NDIS_STATUS LoadVornROMPatch(QXMPAdapter* pAd);
// Sends one segment to `target` in chunks of at most 8,192 bytes, each through the Ext1
// handshake. A length below 1 fails.
NDIS_STATUS USB_Load_ILM_DLM(QXMPAdapter* pAd, const UCHAR* source, ULONG target, LONG length);
// UsbDmaCfg (Ext1 0x9018 on the E1F6 class, MAC 0x0238 otherwise) and the set-up registers
// written before a firmware or ROM-patch download.
void VornWriteDownloadSetup(QXMPAdapter* pAd);
// Vendor request 0x01 value 8: starts the legacy MCU.
NTSTATUS QXUSBFirmwareRun(QXMPAdapter* pAd);

// Bit 7 becomes bit 0, and so on.
UCHAR BitReverse(UCHAR value);
// The loader's CRC over bytes 0-4,093 of a legacy image (table form, bytes bit-reversed).
USHORT LegacyFirmwareCrc(const UCHAR* image);
// Bytes 4,094 and 4,095 hold the bit-reversed high and low bytes of LegacyFirmwareCrc.
BOOLEAN LegacyFirmwareIntact(const UCHAR* image);
