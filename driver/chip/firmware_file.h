// One firmware file as the loaders hold it: opened, maybe mapped, always released by
// FirmwareFileRelease (unmapped when mapped, then closed) whatever the outcome.
#pragma once

#include "platform/ndis/ndis.h"

struct FirmwareFile {
    NDIS_HANDLE Handle;
    UINT Length;
    const UCHAR* Data;   // valid while Mapped
    BOOLEAN Opened;
    BOOLEAN Mapped;
};

// Opens the file by bare name. TRUE when it opened (an empty file opens too).
BOOLEAN FirmwareFileOpen(FirmwareFile* file, PNDIS_STRING name);
// Maps an opened file: NDIS_STATUS_SUCCESS with Data set, or the mapping's failure.
NDIS_STATUS FirmwareFileMap(FirmwareFile* file);
// Unmaps and closes what is open; safe on a file that never opened and on a second call.
void FirmwareFileRelease(FirmwareFile* file);
