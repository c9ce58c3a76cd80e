// Vorn firmware path: the entry NICLoadFirmware, the download of the group's firmware file
// (or built-in image) and the chunk transfer with its Ext1 handshake.
#include "driver/chip/chip_id.h"
#include "driver/chip/firmware.h"
#include "driver/chip/firmware_file.h"
#include "driver/chip/radio_power.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "driver/usb/vendor_request.h"

// TransferChunk lays out head, information word, payload and trailer without checking the length
// itself, so raising VORN_CHUNK_MAX too far has to stop the build here.
static_assert(MCU_CMD_CONTEXT_HEAD_SIZE + MCU_CMD_INFO_SIZE + VORN_CHUNK_MAX + MCU_CMD_TRAILER_SIZE <=
                  MCU_CMD_BUFFER_SIZE,
              "a firmware chunk fits the command context");
static_assert(VORN_CHUNK_MAX <= MCU_INFO_LENGTH_MASK, "a chunk length fits the information word");

namespace {

// UsbDmaCfg of the E1F6 class: bits 0-7 0x18, bits 8-15 0x14, bit 18, bit 21 on a
// high-speed or faster bulk-in pipe, bits 22 and 23.
constexpr ULONG E1F6_DMA_CFG_BASE =
    USB_DMA_AGG_TIMEOUT | USB_DMA_AGG_LIMIT | USB_DMA_E1F6_BIT18 | USB_DMA_RX_ENABLE | USB_DMA_TX_ENABLE;
constexpr ULONG E1F6_DMA_CFG_FAST_BULK_IN = 1u << 21;

// Records the stage at which a load failed, next to the plain status the caller gets. Without a
// driver record the code is dropped and the load result stays the same.
void SetVornFwLoadError(QXMPAdapter* pAd, ULONG code) {
    if (pAd->Lifecycle.Driver == nullptr) return;
    pAd->Lifecycle.Driver->VornFwLoadError.Write(code);
}

// Holds the cause at chunk level, while SetVornFwLoadError holds the stage. A failed transfer in
// the ILM sets both: LoadChunk writes the cause here, then DownloadVornImage writes the stage.
void SetVornChunkError(QXMPAdapter* pAd, ULONG code) {
    if (pAd->Lifecycle.Driver == nullptr) return;
    pAd->Lifecycle.Driver->VornChunkError.Write(code);
}

// Takes the command context as every MCU sender does: the in-use byte under McuCmdLock,
// at most 300 polls 100 microseconds apart. A chunk never overwrites a packet in flight.
bool ClaimCommandContext(QXMPAdapter* pAd) {
    TxContext* ctx = &pAd->Usb.McuCmdTx;
    for (ULONG poll = 0; poll < MCU_CMD_BUFFER_POLLS; ++poll) {
        bool claimed = false;
        // Testing and setting the byte under one hold of the lock keeps two senders from both
        // claiming it. The delay lies outside the lock, so other users of the lock can get in
        // between polls. After 300 polls, about 30 ms, the claim is given up.
        NdisAcquireSpinLock(&pAd->Locks.McuCmdLock);
        if (ctx->InUse.Read() == 0) {
            ctx->InUse.Write(1);
            claimed = true;
        }
        NdisReleaseSpinLock(&pAd->Locks.McuCmdLock);
        if (claimed) return true;
        QXMPusecDelay(MCU_CMD_BUFFER_POLL_US);
    }
    return false;
}

// Places one chunk in the command context, hands it to the bulk-out scheduler and waits for
// its completion. Returns a VornChunkErrorCode (NONE: the transfer completed well).
ULONG TransferChunk(QXMPAdapter* pAd, const UCHAR* source, ULONG length) {
    TxContext* ctx = &pAd->Usb.McuCmdTx;
    // The buffer is tested before the claim, so this exit leaves no context marked in use. From
    // here on the context is given back by the completion or by McuCmdDropPending.
    if (ctx->TransferBuffer == nullptr || !ClaimCommandContext(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware chunk: command buffer not available");
        return VORN_CHUNK_ERROR_TRANSFER;
    }
    UCHAR* area = ctx->TransferBuffer + MCU_CMD_CONTEXT_HEAD_SIZE;
    // The clearing covers the trailer too, which the copy below does not reach, so no bytes of an
    // earlier command stay behind the payload.
    NdisZeroMemory(area, MCU_CMD_INFO_SIZE + length + MCU_CMD_TRAILER_SIZE);
    PutLe32(area, McuCmdInfoWord(length, MCU_TAG_NONE, MCU_CMD_FW_CHUNK, MCU_PKT_TYPE_CMD, MCU_PORT_FW_CHUNK));
    NdisMoveMemory(area + MCU_CMD_INFO_SIZE, source, length);
    ctx->TransferLength = length + MCU_CMD_INFO_SIZE;

    // A completion of an earlier command must not be taken for this chunk's.
    KeClearEvent(&pAd->Lifecycle.Threads.McuCmdDoneEvent);
    // The pending mark is set once the buffer and its length are complete, because the scheduler
    // may take the chunk from then on. The event has to be cleared before this point: clearing it
    // later could wipe out the signal of a fast completion and leave the wait to run into its
    // timeout.
    NdisAcquireSpinLock(&pAd->Locks.McuDoneLock);
    pAd->Usb.BulkOut.McuCmdPending.Write(1);
    NdisReleaseSpinLock(&pAd->Locks.McuDoneLock);
    QXUSBKickBulkOut(pAd);

    LARGE_INTEGER timeout;
    // A negative value means a time relative to now, in units of 100 ns, so one millisecond is
    // 10,000 units; a wait of 10 ms would be -100,000.
    timeout.QuadPart = -static_cast<LONGLONG>(VORN_CHUNK_EVENT_WAIT_MS) * 10000;
    const NTSTATUS wait =
        KeWaitForSingleObject(&pAd->Lifecycle.Threads.McuCmdDoneEvent, Executive, KernelMode, FALSE, &timeout);
    // Compared with STATUS_SUCCESS itself, because STATUS_TIMEOUT also passes NT_SUCCESS and would
    // look like a finished transfer.
    if (wait != STATUS_SUCCESS) {
        // Never submitted (the pipe could not be used): take the chunk back so that a later
        // kick does not send a half-reused buffer. A submitted one is freed by its completion.
        McuCmdDropPending(pAd);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware chunk: no completion (0x%08x)", wait);
        return wait == STATUS_TIMEOUT ? VORN_CHUNK_ERROR_TIMEOUT : VORN_CHUNK_ERROR_TRANSFER;
    }
    // The event tells that the command ended, not that it went well; a cleared flag stands for a
    // failed transfer. USB_Load_ILM_DLM raises the flag before its first chunk, so a call from
    // outside that loop would find it clear and report a failure.
    if (pAd->Usb.BulkOut.VornFwDownloadActive.Read() == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware chunk: transfer failed");
        return VORN_CHUNK_ERROR_TRANSFER;
    }
    return VORN_CHUNK_ERROR_NONE;
}

// One chunk: target and length through Ext1, the transfer, the counter, the handshake.
NDIS_STATUS LoadChunk(QXMPAdapter* pAd, const UCHAR* source, ULONG target, ULONG length) {
    // The status register doubles as the target address register during a download. Its former
    // content is lost here, which is why LoadVornROMPatch and LoadVornFW write a saved value back
    // before they start anything on chips that need it.
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, target);
    ULONG control = 0;
    QXUSBReadMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, &control);
    // The low 16 bits are kept and the length goes above them; the shift binds tighter than the
    // OR.
    control = (control & 0xFFFF) | length << VORN_CHUNK_TAKEN_SHIFT;
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, control);
    // Read back for the trace below; the polls further down overwrite the value.
    QXUSBReadMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, &control);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "chunk of %u bytes to %06x, handshake %08x", length, target, control);

    const ULONG error = TransferChunk(pAd, source, length);
    if (error != VORN_CHUNK_ERROR_NONE) {
        SetVornChunkError(pAd, error);
        return NDIS_STATUS_FAILURE;
    }

    ULONG counter = 0;
    // The counter goes up once the USB transfer has completed, before the chip has confirmed the
    // chunk.
    QXUSBReadMACRegister(pAd, MAC_REG_VORN_CHUNK_COUNTER, &counter);
    QXUSBWriteMACRegister(pAd, MAC_REG_VORN_CHUNK_COUNTER, counter + 1);

    bool done = false;
    // Each round waits before it reads, so even the first reading gives the chip time to take the
    // chunk.
    for (ULONG poll = 0; poll < VORN_CHUNK_DONE_POLLS && !done; ++poll) {
        QXMPusecDelay(VORN_CHUNK_DONE_POLL_US);
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, &control);
        done = (control & VORN_CHUNK_DONE) != 0;
    }
    if (!done) {
        SetVornChunkError(pAd, VORN_CHUNK_ERROR_NOT_DONE);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "chunk to %06x not taken (%08x)", target, control);
        return NDIS_STATUS_FAILURE;
    }
    // The same field that carried the requested length now gives the count the chip took; the
    // shift is evaluated before the mask. A count that differs from the request in either
    // direction fails the chunk.
    const ULONG taken = control >> VORN_CHUNK_TAKEN_SHIFT & VORN_CHUNK_TAKEN_MASK;
    if (taken != length) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "chunk to %06x: %u of %u bytes taken", target, taken, length);
        return NDIS_STATUS_FAILURE;
    }
    return NDIS_STATUS_SUCCESS;
}

// Resets an MCU that already runs firmware, so that the download starts from a clean MCU.
void ResetRunningMcu(QXMPAdapter* pAd, ULONG fwStatus) {
    const bool e1f6 = CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6;
    // These writes stand before the running test, so an E1A4 gets them on each load, whether or
    // not its MCU runs.
    if (!e1f6 && CHIP_ID_OF(pAd) == CHIP_ID_E1A4) {
        QXUSBWriteMACRegister(pAd, MAC_REG_E1A4_PRE_RESET_A, 0);
        QXUSBWriteMACRegister(pAd, MAC_REG_E1A4_PRE_RESET_B, 0);
    }
    if ((fwStatus & VORN_FW_RUNNING) == 0) return;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "MCU runs firmware: resetting it before the download");
    // The status is cleared and given time to act before the device reset, and a second wait lets
    // the reset settle before further register access.
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, 0);
    QXMPusecDelay(VORN_MCU_RESET_STOP_US);
    QXUSBDeviceResetRequest(pAd);
    QXMPusecDelay(VORN_MCU_RESET_SETTLE_US);
    // The register pulse below is for the E1F6 class alone, and it is left out while an adapter
    // reset is in progress.
    if (!e1f6 || QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS)) return;
    ULONG a = 0;
    ULONG b = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_VORN_RESET_A, &a);
    QXUSBReadMACRegister(pAd, MAC_REG_VORN_RESET_B, &b);
    // The pulse is nested: A is set, B is set, B is cleared, A is cleared. Both values were read
    // beforehand, so the other bits go back as they were, while the reset bits end at zero even if
    // they were set at the start.
    QXUSBWriteMACRegister(pAd, MAC_REG_VORN_RESET_A, a | VORN_RESET_A_BIT);
    QXUSBWriteMACRegister(pAd, MAC_REG_VORN_RESET_B, b | VORN_RESET_B_BITS);
    QXUSBWriteMACRegister(pAd, MAC_REG_VORN_RESET_B, b & ~VORN_RESET_B_BITS);
    QXUSBWriteMACRegister(pAd, MAC_REG_VORN_RESET_A, a & ~VORN_RESET_A_BIT);
}

// The 64-byte head through the 16-bit vector-block writes (VendorWrite16Flag).
void WriteVectorBlock16(QXMPAdapter* pAd, const UCHAR* head) {
    QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                        DEVICE_REQUEST_VECTOR_OPEN, 0, nullptr, 0);
    // The 64 bytes go out as 32 requests between the open and close requests, with word and
    // address in the request itself and no data stage. Head bytes 0x34, 0x12 at offset 0 become
    // the word 0x1234 at VORN_VECTOR_BASE.
    for (ULONG i = 0; i < VORN_ILM_HEAD_SIZE; i += 2) {
        const USHORT word = GetLe16(head + i);
        QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_VECTOR_WRITE16, word,
                            static_cast<USHORT>(VORN_VECTOR_BASE + i), nullptr, 0);
    }
    QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                        DEVICE_REQUEST_VECTOR_CLOSE, 0, nullptr, 0);
}

// Downloads the segments of a checked image and records the version. The file (if any)
// is released by the caller.
NDIS_STATUS DownloadVornImage(QXMPAdapter* pAd, const UCHAR* image, const VornFirmwareHeader& header,
                              UCHAR head[VORN_ILM_HEAD_SIZE]) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    const bool e1f6 = group == CHIP_GROUP_E1F6;
    const UCHAR* ilm = image + VORN_FW_HEADER_SIZE;
    // The head is copied out because LoadVornFW needs it after the file is unmapped. The caller
    // has already checked that the ILM is longer than the head and that both segments lie within
    // the image.
    NdisMoveMemory(head, ilm, VORN_ILM_HEAD_SIZE);

    const ULONG ilmTarget = e1f6 ? VORN_ILM_TARGET_E1F6 : VORN_ILM_TARGET_OTHER;
    // The first 64 ILM bytes are left out here; LoadVornFW delivers them at the start. For the
    // built-in Jx4x image, with an ILM of 63,488 bytes, 63,424 bytes go out from image offset 96.
    NDIS_STATUS status = USB_Load_ILM_DLM(pAd, ilm + VORN_ILM_HEAD_SIZE, ilmTarget,
                                          static_cast<LONG>(header.IlmLength - VORN_ILM_HEAD_SIZE));
    if (status != NDIS_STATUS_SUCCESS) {
        SetVornFwLoadError(pAd, VORN_FW_ERROR_ILM);
        return status;
    }
    // An E1A4 image gets no DLM download, which suits its built-in image with a DLM length of 0.
    // For the other groups a length of 0 is refused by USB_Load_ILM_DLM and fails the load.
    if (group != CHIP_GROUP_E1A4) {
        ULONG dlmTarget = VORN_DLM_TARGET_JX4X;
        if (e1f6) {
            dlmTarget = AsicRevision(pAd->Chip.AsicVersionId) >= E1F6_MIN_SUPPORTED_REVISION ? VORN_DLM_TARGET_E1F6
                                                                                             : VORN_DLM_TARGET_E1F6_OLD;
        }
        // The DLM follows the whole ILM, head included. In the built-in Jx4x image it starts at
        // offset 32 + 63,488 = 63,520 and has 17,004 bytes.
        status = USB_Load_ILM_DLM(pAd, ilm + header.IlmLength, dlmTarget, static_cast<LONG>(header.DlmLength));
        if (status != NDIS_STATUS_SUCCESS) {
            SetVornFwLoadError(pAd, VORN_FW_ERROR_DLM);
            return status;
        }
    }
    // Recorded after the last segment, so a failed download leaves the earlier version in the
    // field.
    pAd->Chip.Fw.FirmwareVersion = header.Version;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Has to run before the first chunk of a download; the ROM patch and the firmware load each call
// it for themselves.
void VornWriteDownloadSetup(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) {
        const USHORT packet = pAd->Usb.Device.BulkInMaxPacketSize;
        // A bulk-in packet size of 512 belongs to high speed and 1024 to SuperSpeed. A full-speed
        // pipe, with at most 64, leaves the bit clear.
        const ULONG value = E1F6_DMA_CFG_BASE | (packet == 512 || packet == 1024 ? E1F6_DMA_CFG_FAST_BULK_IN : 0);
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_USB_DMA_CFG_E1F6, value);
        ULONG readBack = 0;
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_USB_DMA_CFG_E1F6, &readBack);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "USB DMA configuration %08x (read back %08x)", value, readBack);
    } else {
        QXUSBWriteMACRegister(pAd, MAC_REGISTER_MAP_NEW.UsbDmaCfg, VORN_USB_DMA_CFG_OTHER);
    }
    for (const VornSetupWrite& write : VORN_DOWNLOAD_SETUP) QXUSBWriteMACRegister(pAd, write.Offset, write.Value);
}

// Sends a block of any positive length as consecutive chunks, with target and source moving on
// together. A length of two full chunks plus 5 bytes makes three chunks, the last of 5 bytes. The
// length is signed, so a header length above 0x7FFFFFFF arrives negative and is refused with the
// zero case.
NDIS_STATUS USB_Load_ILM_DLM(QXMPAdapter* pAd, const UCHAR* source, ULONG target, LONG length) {
    if (length < 1) {
        SetVornChunkError(pAd, VORN_CHUNK_ERROR_LENGTH);
        return NDIS_STATUS_FAILURE;
    }
    // Raised for the whole loop, since TransferChunk reads it after each completion. The loop ends
    // through its status instead of a return, so the flag is lowered after a failure too.
    pAd->Usb.BulkOut.VornFwDownloadActive.Write(1);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG offset = 0;
    while (offset < static_cast<ULONG>(length) && status == NDIS_STATUS_SUCCESS) {
        const ULONG remaining = static_cast<ULONG>(length) - offset;
        const ULONG n = remaining < VORN_CHUNK_MAX ? remaining : VORN_CHUNK_MAX;
        status = LoadChunk(pAd, source + offset, target, n);
        target += n;
        offset += n;
    }
    pAd->Usb.BulkOut.VornFwDownloadActive.Write(0);
    return status;
}

// Brings one image onto the chip and starts it: stop a running MCU, choose and check the image,
// download the segments, deliver the head, request the start and poll for the running bit. It
// keeps no state of its own between calls, so NICLoadFirmware can call it again; the second call
// reads the status and opens the file afresh.
NDIS_STATUS LoadVornFW(QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    ULONG fwStatus = 0;
    // Read before ResetRunningMcu, which may write zero to this register; the value is used again
    // just before the E1F6 start.
    if (!NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, &fwStatus))) {
        SetVornFwLoadError(pAd, VORN_FW_ERROR_STATUS_READ);
        return NDIS_STATUS_FAILURE;
    }
    ResetRunningMcu(pAd, fwStatus);

    FirmwareFile file;
    NDIS_STRING nameE1f6 = NDIS_STRING_CONST(QX_VORN_FW_FILE_NAME_E1F6);
    NDIS_STRING nameJx4x = NDIS_STRING_CONST(QX_VORN_FW_FILE_NAME_JX4X);
    NDIS_STRING nameE1a4 = NDIS_STRING_CONST(QX_VORN_FW_FILE_NAME_E1A4);
    PNDIS_STRING name = group == CHIP_GROUP_E1F6 ? &nameE1f6 : group == CHIP_GROUP_JX4X ? &nameJx4x : &nameE1a4;
    // An empty file is treated like an absent one, but it is open, so the branch below releases it
    // before falling back.
    const bool useFile = FirmwareFileOpen(&file, name) && file.Length != 0;
    const UCHAR* image = nullptr;
    ULONG imageLength = 0;
    if (!useFile) {
        FirmwareFileRelease(&file);
        if (group == CHIP_GROUP_E1F6) {
            // There is no built-in image for this class: without the file there is no firmware.
            SetVornFwLoadError(pAd, VORN_FW_ERROR_NO_FILE);
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, QX_VORN_FW_FILE_NAME_E1F6 " missing or empty: no firmware");
            return NDIS_STATUS_FAILURE;
        }
        image = group == CHIP_GROUP_JX4X ? VornBuiltinFirmwareJx4x() : VornBuiltinFirmwareE1A4();
        imageLength = group == CHIP_GROUP_JX4X ? VORN_BUILTIN_SIZE_JX4X : VORN_BUILTIN_SIZE_E1A4;
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "no firmware file: built-in image of %u bytes", imageLength);
    }

    VornWriteDownloadSetup(pAd);

    if (useFile) {
        const NDIS_STATUS mapStatus = FirmwareFileMap(&file);
        if (mapStatus != NDIS_STATUS_SUCCESS) {
            FirmwareFileRelease(&file);
            SetVornFwLoadError(pAd, VORN_FW_ERROR_MAP);
            return NDIS_STATUS_FAILURE;
        }
        // The pointer reaches into the mapping, so the file has to stay open until the download
        // has ended.
        image = file.Data;
        imageLength = file.Length;
    }

    // The header must fit the image and so must the segments it names.
    VornFirmwareHeader header{};
    // Tested before the copy so that the header is not read past the end of a short file. An image
    // of exactly 32 bytes passes here and is refused by the checks on its segment lengths.
    if (imageLength < VORN_FW_HEADER_SIZE) {
        FirmwareFileRelease(&file);
        SetVornFwLoadError(pAd, VORN_FW_ERROR_BAD_HEADER);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware image of %u bytes has no header", imageLength);
        return NDIS_STATUS_FAILURE;
    }
    NdisMoveMemory(&header, image, sizeof(header));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "firmware: ILM %u, DLM %u, build %08x, version %08x, %08x",
             header.IlmLength, header.DlmLength, header.BuildInfo, header.Version, header.Reserved24);
    // An ILM of exactly 64 bytes is refused as well, because nothing would be left to download
    // once the head is taken off.
    if (header.IlmLength <= VORN_ILM_HEAD_SIZE) {
        FirmwareFileRelease(&file);
        SetVornFwLoadError(pAd, VORN_FW_ERROR_IMAGE_TOO_SHORT);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware ILM of %u bytes is too short", header.IlmLength);
        return NDIS_STATUS_FAILURE;
    }
    // Summed in 64 bits because the header's lengths can be any 32-bit values. With an ILM of
    // 0xFFFFFFF0 and a DLM of 0x20 the sum is 0x100000030, while 32 bits would wrap to 0x30 and
    // pass. Bytes beyond the named segments are tolerated.
    const ULONGLONG needed = ULONGLONG(VORN_FW_HEADER_SIZE) + header.IlmLength + header.DlmLength;
    if (needed > imageLength) {
        FirmwareFileRelease(&file);
        SetVornFwLoadError(pAd, VORN_FW_ERROR_BAD_HEADER);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware header names %llu bytes, image has %u: refused",
                 static_cast<unsigned long long>(needed), imageLength);
        return NDIS_STATUS_FAILURE;
    }

    UCHAR head[VORN_ILM_HEAD_SIZE];
    const NDIS_STATUS status = DownloadVornImage(pAd, image, header, head);
    // From here on only the copied head is needed, so the file can go before the status is looked
    // at.
    FirmwareFileRelease(&file);
    if (status != NDIS_STATUS_SUCCESS) return status;

    // An additional delivery for devices with the flag set; the head still goes out below, as a
    // chunk or with the start request.
    if (pAd->Usb.Regs.VendorWrite16Flag != 0) WriteVectorBlock16(pAd, head);
    const bool e1f6 = group == CHIP_GROUP_E1F6;
    if (e1f6 && USB_Load_ILM_DLM(pAd, head, VORN_HEAD_TARGET_E1F6, VORN_ILM_HEAD_SIZE) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "ILM head not downloaded; the start poll decides");
    }
    QXMPusecDelay(VORN_PRE_START_WAIT_US);

    NTSTATUS startStatus;
    if (e1f6) {
        // The head chunk has just put its target address into this register. The value from the
        // start of the load is restored without the running bit, so that the poll below does not
        // take an old bit for a started MCU.
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, fwStatus & ~VORN_FW_RUNNING);
        startStatus = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                                          DEVICE_REQUEST_START_VORN_FW, 0, nullptr, 0);
    } else {
        // Outside the E1F6 class the head travels as the data of the start request itself.
        startStatus = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                                          DEVICE_REQUEST_START_VORN_FW, 0, head, VORN_ILM_HEAD_SIZE);
    }

    QXMPusecDelay(VORN_START_POLL_US);
    for (ULONG poll = 0; poll < VORN_START_POLLS; ++poll) {
        ULONG value = 0;
        // A failed read ends the load at once, unlike a clear running bit, which leads to another
        // poll.
        if (!NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, &value))) {
            SetVornFwLoadError(pAd, VORN_FW_ERROR_START_POLL_READ);
            return NDIS_STATUS_FAILURE;
        }
        if (value & VORN_FW_RUNNING) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "Vorn firmware %08x runs", pAd->Chip.Fw.FirmwareVersion);
            // A running MCU does not hide a failed start request: its status is returned, and
            // NICLoadFirmware then treats the load as failed.
            return startStatus;
        }
        QXMPusecDelay(VORN_START_POLL_US);
    }
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "Vorn firmware did not start");
    return NDIS_STATUS_FAILURE;
}

// Entry for both firmware paths. InitFwCtrl runs first in either case, then VornMcuFlag decides
// between the legacy loader and the Vorn sequence.
NDIS_STATUS NICLoadFirmware(QXMPAdapter* pAd) {
    InitFwCtrl(pAd);
    if (pAd->Chip.VornMcuFlag != 1) return LoadLegacyFirmware(pAd);

    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) {
        // The chip is switched on before the patch, whose first step is a register read. A failed
        // patch ends the load without a second attempt, because the retry below covers LoadVornFW
        // alone.
        AsicWlanChipOnOff(pAd, 1);
        if (LoadVornROMPatch(pAd) != NDIS_STATUS_SUCCESS) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "ROM patch not applied");
            return NDIS_STATUS_FAILURE;
        }
    }
    if (LoadVornFW(pAd) == NDIS_STATUS_SUCCESS) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "firmware download failed, trying once more");
    // The second attempt repeats the whole load, and if the first one left the MCU running,
    // ResetRunningMcu resets it first.
    if (LoadVornFW(pAd) == NDIS_STATUS_SUCCESS) return NDIS_STATUS_SUCCESS;

    if (IS_E1F6_CLASS_CHIP(pAd)) {
        ULONG value = 0;
        // Recovery is requested when the register can be read and shows the MCU not running. It
        // does not change the result: the load still reports failure.
        if (NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, &value)) && (value & VORN_FW_RUNNING) == 0) {
            PerformFunctionSet(pAd, VORN_FUNCTION_SET_RECOVER);
            QXMPusecDelay(VORN_RECOVER_WAIT_US);
        }
    }
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware download failed twice");
    return NDIS_STATUS_FAILURE;
}
