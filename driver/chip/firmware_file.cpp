/*
 * Wraps the NDIS file calls around one record whose two flags say how far a file has got, so that
 * opening, mapping and releasing can be called in that order and the release undoes just the steps
 * that succeeded.
 */
#include "driver/chip/firmware_file.h"

#include "driver/include/trace_flags.h"

BOOLEAN FirmwareFileOpen(FirmwareFile* file, PNDIS_STRING name) {
    NdisZeroMemory(file, sizeof(*file));
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NdisOpenFile(&status, &file->Handle, &file->Length, name, NDIS_PHYSICAL_ADDRESS_CONST(0xFFFFFFFF, -1));
    if (status != NDIS_STATUS_SUCCESS) {
        file->Handle = nullptr;
        file->Length = 0;
        return FALSE;
    }
    file->Opened = TRUE;
    return TRUE;
}

NDIS_STATUS FirmwareFileMap(FirmwareFile* file) {
    if (!file->Opened) return NDIS_STATUS_FAILURE;
    // A repeated call keeps the first mapping and its Data pointer.
    if (file->Mapped) return NDIS_STATUS_SUCCESS;
    PVOID mapped = nullptr;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NdisMapFile(&status, &mapped, file->Handle);
    if (status != NDIS_STATUS_SUCCESS || mapped == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware file could not be mapped: 0x%08x", status);
        // A success status with a null pointer becomes a failure, so a caller may rely on the
        // status alone.
        return status != NDIS_STATUS_SUCCESS ? status : NDIS_STATUS_FAILURE;
    }
    file->Data = static_cast<const UCHAR*>(mapped);
    file->Mapped = TRUE;
    return NDIS_STATUS_SUCCESS;
}

void FirmwareFileRelease(FirmwareFile* file) {
    if (file->Mapped) NdisUnmapFile(file->Handle);
    if (file->Opened) NdisCloseFile(file->Handle);
    file->Mapped = FALSE;
    file->Opened = FALSE;
    file->Data = nullptr;
    file->Handle = nullptr;
}
