// The BSS table: every BSS heard in beacons and probe responses, one BssEntry each. One
// table (ScanTab) lives in the adapter; the same type serves every copy and selection of
// BSSs (candidate and roaming tables, the WPS access-point table, callers' scratch tables).
// A table carries no lock. Look-ups return an index, BSS_NOT_FOUND for none.
#pragma once

#include "driver/core/qxmp_memory.h"
#include "driver/include/bss_entry.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// What a beacon or probe response says of a BSS: the inputs of BssEntrySet and
// BssTableSetEntry, in their order. Pointers may be null where the field says so.
struct BssFrameFields {
    const UCHAR* Bssid;
    const UCHAR* Ssid;
    UCHAR SsidLen;
    UCHAR BssType;
    USHORT BeaconPeriod;
    const BssCfParm* CfParm;
    USHORT AtimWin;
    USHORT CapabilityInfo;
    const UCHAR* SupRate;
    UCHAR SupRateLen;
    const UCHAR* ExtRate;
    UCHAR ExtRateLen;
    const UCHAR* HtCapability;     // 26 bytes
    const UCHAR* VhtCapability;    // 12 bytes
    const UCHAR* VhtOperation;     // 5 bytes
    const UCHAR* AddHtInfo;        // 22 bytes
    UCHAR HtCapabilityLen;
    UCHAR AddHtInfoLen;
    UCHAR NewExtChanOffset;
    UCHAR Channel;
    CHAR Rssi;
    ULONGLONG TimeStamp;
    UCHAR CkipFlag;
    const UCHAR* EdcaParm;         // 30 bytes or null
    const UCHAR* QosCapability;    // 5 bytes or null
    const UCHAR* QbssLoad;         // 8 bytes or null
    USHORT WscBeaconIeLen;
    const UCHAR* WscBeaconIe;
    USHORT WscProbeRspIeLen;
    const UCHAR* WscProbeRspIe;
    USHORT VarIeLen;
    const UCHAR* VarIes;
    UCHAR UpdateRssi;              // 1: overwrite the stored Rssi
    UCHAR CcxVendorType20;
};

// TRUE when the entry carries this BSSID.
inline bool BssEntryHasBssid(const BssEntry& entry, const UCHAR* bssid) {
    return QXMPEqualMemory(entry.Bssid, bssid, MAC_ADDR_LEN) != 0;
}

// ---- Filling, searching and pruning ----
void BssTableInit(BssTable* table);
void BssIEStoreReset(QXMPAdapter* pAd);
ULONG BssTableSearch(QXMPAdapter* pAd, const BssTable* table, const UCHAR* bssid, UCHAR channel);
ULONG BssTableSearchWithSsid(const BssTable* table, const UCHAR* bssid, const UCHAR* ssid, UCHAR ssidLen,
                             UCHAR channel);
// Also matches an empty or all-zero searched SSID, one that begins with the Wi-Fi Direct
// wildcard, and a stored hidden SSID; a searched SSID over 32 bytes meets only the last.
ULONG BssTableSearchWithSsidOrHidden(const BssTable* table, const UCHAR* bssid, const UCHAR* ssid,
                                     UCHAR ssidLen, UCHAR channel);
// Index of the entry written, or BSS_NOT_FOUND when the frame was dropped (full table).
ULONG BssTableSetEntry(QXMPAdapter* pAd, BssTable* table, const BssFrameFields& fields);
// Merges one frame into an entry. An SSID over 32 bytes is refused; element inputs longer than
// their fields (rates, HT elements, WSC elements, VarIes) are cut to the field.
void BssEntrySet(QXMPAdapter* pAd, BssEntry* entry, const BssFrameFields& fields);
void BssTableDeleteEntry(BssTable* table, const UCHAR* bssid, UCHAR channel);
void BssTableDeleteEntryByBssid(BssTable* table, const UCHAR* bssid);
void BssTableDeleteEntryByChannel(QXMPAdapter* pAd, BssTable* table, UCHAR channel);

// ---- Security elements of an entry ----
// Rewrites the entry's security fields from VarIes, Privacy and BssType.
void BssCipherParse(BssEntry* entry);
// Decodes one record of the multiple-SSID vendor element into the entry (recordLen bytes
// from record; elementList: elementListLen bytes whose non-WPA elements become VarIes).
void BssParseVendorSecurityIe(QXMPAdapter* pAd, BssEntry* entry, const UCHAR* record, ULONG recordLen,
                              USHORT elementListLen, const UCHAR* elementList);

// ---- Join candidates ----
// The radar channels on which no ad hoc network is joined or started while DFS is on.
bool IsAdhocRadarChannel(UCHAR channel);
void BssTableSsidSort(QXMPAdapter* pAd, BssTable* out, const UCHAR* ssid, UCHAR ssidLen);
void BssTableSortByRssi(QXMPAdapter* pAd, BssTable* table);
void BssTableABandFirst(QXMPAdapter* pAd, BssTable* table);
void BssTableWPSAPFirst(QXMPAdapter* pAd, BssTable* table);
