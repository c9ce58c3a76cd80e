// The NDIS BSSID-list record of the joined BSS, built from one of its beacons while
// connected and handed out beside the scan table's entries by the BSSID-list query. One
// record at a time; MLME thread (built) and OID path (taken or freed).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"
#include "platform/ndis/ndis_802_11.h"

constexpr ULONG QX_TAG_JOINED_BSS_RECORD = QX_TAG("C3Ep");

struct JoinedBssRecord {
    NDIS_WLAN_BSSID_EX* Record;      // heap block of Record->Length bytes, or null
    Shared<UCHAR> Valid;                     // 1 while Record is built and not yet taken
};

struct QXMPAdapter;

// The inputs of one beacon of the joined BSS.
struct JoinedBssBeacon {
    const UCHAR* Bssid;
    const UCHAR* Ssid;
    UCHAR SsidLen;
    UCHAR BssType;                   // BSS_TYPE_*
    USHORT BeaconPeriod;
    USHORT AtimWin;
    USHORT CapabilityInfo;
    const UCHAR* SupRate;
    UCHAR SupRateLen;
    const UCHAR* ExtRate;
    UCHAR ExtRateLen;
    UCHAR Channel;
    CHAR Rssi;                       // dBm
    ULONGLONG Timestamp;
    USHORT VarIeLen;
    const UCHAR* VarIes;
};

// Builds the record when none is pending; a failed allocation leaves it absent so that a
// later beacon tries again.
void BuildBssidListEntry(QXMPAdapter* pAd, const JoinedBssBeacon& beacon);
// Frees the record and clears the flag (the query found the BSS in the scan table, or halt).
void JoinedBssRecordFree(QXMPAdapter* pAd);
// The DSConfig of a channel: its centre frequency in kHz (2412000 for an unknown channel).
ULONG ChannelToDsConfigKhz(UCHAR channel);
// The channel of a DSConfig (kHz); 1 for a frequency that names no channel.
UCHAR DsConfigToChannel(ULONG dsConfigKhz);
