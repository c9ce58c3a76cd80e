// ROM patch of the E1F6 class: sent once, unless the chip reports it applied (Ext1 0x0208
// bit 0 from revision 0x22, Ext1 0x0230 bits 0-1 below), then applied by two class requests.
#include "driver/chip/chip_id.h"
#include "driver/chip/firmware.h"
#include "driver/chip/firmware_file.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"
#include "driver/usb/vendor_request.h"

namespace {

// The local buffer has the size of ROM_PATCH_COMMAND_1, so length must not exceed that. The wait
// follows a failed request as well, and the status is handed back after it.
NTSTATUS SendPatchCommand(QXMPAdapter* pAd, const UCHAR* command, ULONG length) {
    UCHAR data[sizeof(ROM_PATCH_COMMAND_1)];
    NdisMoveMemory(data, command, length);
    const NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, ROM_PATCH_CLASS_REQUEST_TYPE,
                                                VENDOR_REQUEST_DEVICE, DEVICE_REQUEST_START_VORN_FW, 0, data, length);
    QXMPusecDelay(VORN_PATCH_COMMAND_WAIT_US);
    return status;
}

}  // namespace

NDIS_STATUS LoadVornROMPatch(QXMPAdapter* pAd) {
    const bool newStatusRegister = AsicRevision(pAd->Chip.AsicVersionId) >= E1F6_MIN_SUPPORTED_REVISION;
    const USHORT statusRegister = newStatusRegister ? EXT1_REG_ROM_PATCH_STATUS : EXT1_REG_FW_STATUS;
    const ULONG appliedBits = newStatusRegister ? VORN_ROM_PATCH_APPLIED : VORN_ROM_PATCH_APPLIED_OLD;

    ULONG saved = 0;
    // The value read here has two uses: it tells whether the patch is applied, and on older
    // revisions it is written back after the download.
    if (!NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, statusRegister, &saved))) return NDIS_STATUS_FAILURE;
    if (saved & appliedBits) {
        ULONG mark = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_ROM_PATCH_MARK, &mark);
        QXUSBWriteMACRegister(pAd, MAC_REG_ROM_PATCH_MARK, mark | 1);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "ROM patch already applied");
        return NDIS_STATUS_SUCCESS;
    }

    FirmwareFile file;
    NDIS_STRING name = NDIS_STRING_CONST(QX_ROM_PATCH_FILE_NAME);
    // An empty file opens successfully, hence the separate length test. The release fits both
    // cases, since a failed open leaves the flags cleared.
    if (!FirmwareFileOpen(&file, &name) || file.Length == 0) {
        FirmwareFileRelease(&file);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, QX_ROM_PATCH_FILE_NAME " missing or empty");
        return NDIS_STATUS_FAILURE;
    }

    // The USB DMA setting and the setup writes must be in place before the first chunk. LoadVornFW
    // makes the same call again for its own download.
    VornWriteDownloadSetup(pAd);

    if (FirmwareFileMap(&file) != NDIS_STATUS_SUCCESS) {
        FirmwareFileRelease(&file);
        return NDIS_STATUS_FAILURE;
    }
    // A file that is all header (or less) carries no patch.
    if (file.Length <= VORN_ROM_PATCH_HEADER_SIZE) {
        FirmwareFileRelease(&file);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, QX_ROM_PATCH_FILE_NAME " of %u bytes has no body: refused", file.Length);
        return NDIS_STATUS_FAILURE;
    }
    VornRomPatchHeader header;
    NdisMoveMemory(&header, file.Data, sizeof(header));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "ROM patch of %u bytes, header word %04x", file.Length,
             header.TraceWord);

    const UCHAR* body = file.Data + VORN_ROM_PATCH_HEADER_SIZE;
    // The length test above keeps this unsigned subtraction from wrapping and leaves at least one
    // byte, which USB_Load_ILM_DLM requires.
    const ULONG bodyLength = file.Length - VORN_ROM_PATCH_HEADER_SIZE;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // Source and target advance by the same offset, and USB_Load_ILM_DLM splits each piece further
    // into chunks. A body ten bytes longer than one piece takes two calls, the second with 10
    // bytes at the target plus one piece. The first failure ends the loop.
    for (ULONG offset = 0; offset < bodyLength && status == NDIS_STATUS_SUCCESS; offset += VORN_ROM_PATCH_PIECE) {
        const ULONG remaining = bodyLength - offset;
        const ULONG piece = remaining < VORN_ROM_PATCH_PIECE ? remaining : VORN_ROM_PATCH_PIECE;
        status = USB_Load_ILM_DLM(pAd, body + offset, VORN_ROM_PATCH_TARGET + offset, static_cast<LONG>(piece));
    }
    // The body is not read after the loop, so one release here serves success and failure alike.
    FirmwareFileRelease(&file);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "ROM patch download failed: 0x%08x", status);
        return status;
    }

    // LoadChunk writes each chunk's target address into this same register, so the earlier content
    // is put back before the patch is applied. On newer revisions the saved value came from a
    // different register and must not be written here.
    if (!newStatusRegister) QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_FW_STATUS, saved);
    QXMPusecDelay(VORN_PRE_START_WAIT_US);
    SendPatchCommand(pAd, ROM_PATCH_COMMAND_1, sizeof(ROM_PATCH_COMMAND_1));
    const NTSTATUS applyStatus = SendPatchCommand(pAd, ROM_PATCH_COMMAND_2, sizeof(ROM_PATCH_COMMAND_2));

    if (!newStatusRegister) {
        // No register confirms the patch on these revisions.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "ROM patch sent; revision %04x cannot confirm it",
                 AsicRevision(pAd->Chip.AsicVersionId));
        // NICLoadFirmware takes this as final and does not go on to LoadVornFW.
        return NDIS_STATUS_FAILURE;
    }
    // Starts at zero so that the trace has a defined value when the read fails; a failed read and
    // a clear bit both count as unconfirmed.
    ULONG patchStatus = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, EXT1_REG_ROM_PATCH_STATUS, &patchStatus)) ||
        (patchStatus & VORN_ROM_PATCH_APPLIED) == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "ROM patch not confirmed (%08x)", patchStatus);
        return NDIS_STATUS_FAILURE;
    }
    // The result of the second command still counts after the confirmation: if that request
    // failed, the caller sees a failure although the applied bit is set.
    return applyStatus;
}
