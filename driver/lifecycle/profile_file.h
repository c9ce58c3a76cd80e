// The saved profile: the SSID of the last connection request and the BSS type, kept across
// restarts in "\SystemRoot\QX_CONFIG.INI". Written at halt, read at initialise when the
// registry names no SSID; both only with the profile-file byte set. Passive level.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// The file's record: an NDIS_802_11_SSID (u32 length, 32 SSID bytes), then the u16 BSS type.
constexpr ULONG PROFILE_SSID_RECORD_SIZE = 36;
constexpr ULONG PROFILE_BSS_TYPE_OFFSET = 36;
constexpr ULONG PROFILE_FILE_SIZE = 38;
constexpr ULONG PROFILE_SSID_MAX = 32;

#pragma pack(push, 1)
struct SavedProfileRecord {
    ULONG SsidLength;           // 0 to 32
    UCHAR Ssid[PROFILE_SSID_MAX];
    USHORT BssType;             // 0 ad hoc, 1 infrastructure
};
#pragma pack(pop)
static_assert(sizeof(SavedProfileRecord) == PROFILE_FILE_SIZE);

// The file's name as the driver opens it.
extern const WCHAR QX_PROFILE_FILE_NAME[];

// Reads the profile into the configured SSID, the requested SSID of the MLME working area
// and the configured BSS type. Nothing happens when an SSID is configured already. A missing
// file changes nothing; a file shorter than the SSID record is ignored; an SSID length above
// 32 is clamped to 32; a BSS type other than 0 or 1 is ignored. Each refusal is traced.
void QXMPReadProfileFile(QXMPAdapter* pAd);
// Writes the requested SSID and the configured BSS type (38 bytes). Returns the status of a
// failed open or of the second write; write failures are only traced.
NTSTATUS QXMPWriteProfileFile(QXMPAdapter* pAd);
