/*
 * Loads and stores one small record on disk that carries a station's network name and BSS type
 * from one driver run to the next. Reading fills the configured SSID and the MLME working copy,
 * but only while no SSID is configured. Writing takes its SSID from that working copy, so a loaded
 * name goes back to disk unless something replaced it in between. Both directions close the handle
 * on each path that opened it. The SSID part and the type are transferred separately, so a file
 * holding only the SSID part is still usable.
 */
#include "driver/lifecycle/profile_file.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "platform/kernel/files.h"
#include "platform/kernel/thread.h"

const WCHAR QX_PROFILE_FILE_NAME[] = u"\\SystemRoot\\QX_CONFIG.INI";

namespace {

constexpr ULONG PROFILE_OBJECT_ATTRIBUTES = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE;

// The attributes keep a pointer to the name member, so an instance must stay where it was
// constructed; a copy would still point into the original.
struct ProfileName {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    ProfileName() {
        RtlInitUnicodeString(&name, QX_PROFILE_FILE_NAME);
        InitializeObjectAttributes(&attributes, &name, PROFILE_OBJECT_ATTRIBUTES, nullptr, nullptr);
    }
};

// Reads at an absolute offset and reports zero bytes on failure, so callers can test the count
// without meeting a stale one.
NTSTATUS ReadAt(HANDLE file, PVOID buffer, ULONG length, ULONG offset, ULONG* got) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    *got = NT_SUCCESS(status) ? static_cast<ULONG>(io.Information) : 0;
    return status;
}

}  // namespace

void QXMPReadProfileFile(QXMPAdapter* pAd) {
    ProfileName profile;
    StaSettings& sta = pAd->Sta.Cfg;
    if (sta.SsidLen != 0) return;  // an SSID from the registry wins

    HANDLE file = nullptr;
    IO_STATUS_BLOCK io{};
    NTSTATUS status = ZwCreateFile(&file, GENERIC_READ, &profile.attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "saved profile not opened: 0x%08x", status);
        return;
    }

    SavedProfileRecord record{};
    ULONG got = 0;
    // Asks for 36 of the record's 38 bytes; the type field of the record stays zero and is not
    // used, as the type is read on its own below.
    status = ReadAt(file, &record, PROFILE_SSID_RECORD_SIZE, 0, &got);
    if (!NT_SUCCESS(status) || got < PROFILE_SSID_RECORD_SIZE) {
        // A short or unreadable record says nothing reliable: the whole file is ignored.
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile ignored: 0x%08x, %u of %u bytes", status, got,
                 PROFILE_SSID_RECORD_SIZE);
        ZwClose(file);
        return;
    }
    ULONG length = record.SsidLength;
    if (length > PROFILE_SSID_MAX) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile SSID length %u clamped to %u", length, PROFILE_SSID_MAX);
        length = PROFILE_SSID_MAX;
    }
    NdisZeroMemory(sta.Ssid, sizeof(sta.Ssid));
    NdisMoveMemory(sta.Ssid, record.Ssid, length);
    sta.SsidLen = static_cast<UCHAR>(length);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, record.Ssid, length);
    aux.SsidLen = static_cast<UCHAR>(length);

    // Starts at a value that is neither BSS type. A failed read or an unknown type keeps the
    // configured mode, while the SSID stored above stays in force.
    UCHAR bssType = 0xFF;
    status = ReadAt(file, &bssType, 1, PROFILE_BSS_TYPE_OFFSET, &got);
    if (!NT_SUCCESS(status) || got != 1) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile without a BSS type: 0x%08x", status);
    } else if (bssType == BSS_TYPE_ADHOC || bssType == BSS_TYPE_INFRA) {
        sta.InfrastructureMode = bssType;
    } else {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile BSS type %u ignored", bssType);
    }
    ZwClose(file);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "saved profile read: SSID of %u bytes, infrastructure %u", length,
             sta.InfrastructureMode);
}

NTSTATUS QXMPWriteProfileFile(QXMPAdapter* pAd) {
    ProfileName profile;
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    SavedProfileRecord record{};  // SSID bytes past the length stay zero
    record.SsidLength = std::min<ULONG>(aux.SsidLen, PROFILE_SSID_MAX);
    NdisMoveMemory(record.Ssid, aux.Ssid, record.SsidLength);
    record.BssType = pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_ADHOC ? BSS_TYPE_ADHOC : BSS_TYPE_INFRA;

    HANDLE file = nullptr;
    IO_STATUS_BLOCK io{};
    // FILE_OVERWRITE_IF empties an old file first, so no bytes of a longer one survive.
    NTSTATUS status = ZwCreateFile(&file, GENERIC_WRITE, &profile.attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                                   FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile not created: 0x%08x", status);
        return status;
    }
    status = ZwWriteFile(file, nullptr, nullptr, nullptr, &io, &record, PROFILE_SSID_RECORD_SIZE, nullptr, nullptr);
    if (!NT_SUCCESS(status)) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile SSID not written: 0x%08x", status);
    // With no offset given, a synchronous handle writes at its current position: after the 36
    // bytes above, the type lands at offset 36, where the reader looks for it.
    status = ZwWriteFile(file, nullptr, nullptr, nullptr, &io, &record.BssType, sizeof(record.BssType), nullptr,
                         nullptr);
    if (!NT_SUCCESS(status)) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "saved profile type not written: 0x%08x", status);
    ZwClose(file);
    return status;
}
