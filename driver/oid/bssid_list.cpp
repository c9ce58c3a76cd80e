// OID_802_11_BSSID_LIST: a snapshot of the scan table, written as NDIS_WLAN_BSSID_EX items
// (optionally strongest first), merged with the items answered before that are still within
// the retention time; the merged list is kept in BssIEStore for the next query.
#include "driver/oid/bssid_list.h"

#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/sta_query_station.h"
#include "driver/radio/channel_switch_steps.h"
#include "driver/sta/beacon/beacon_parser.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/bss_table_publish.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

constexpr ULONG QX_TAG_BSSID_LIST = QX_TAG("C3Eg");

constexpr ULONG LIST_HEADER_LEN = 4;                 // NumberOfItems
constexpr ULONG ITEM_BASE_LEN = NDIS_WLAN_BSSID_EX_FIXED_LEN + sizeof(BssFixedIes);  // 128
constexpr ULONG LIST_SPARE_LEN = 256;
// A buffer of exactly 123 bytes on an empty table is told to bring 124.
constexpr ULONG EMPTY_LIST_PROBE_LEN = 123;
constexpr ULONG EMPTY_LIST_PROBE_ANSWER = 124;

constexpr LONG CURRENT_SSID_KEY = 99;               // the current network sorts first
constexpr LONG WEAKEST_KEY = -99;                   // never moved by the sort

constexpr ULONGLONG SYSTEM_TIME_PER_SECOND = 10000000;    // system time: 100 ns units

// RSSI correction: row 0 the thresholds in dBm, rows 1-7 the dB added at each level.
constexpr ULONG RSSI_CORRECTION_COLUMNS = 14;
constexpr ULONG RSSI_CORRECTION_MAX_LEVEL = 7;
constexpr LONG RSSI_CORRECTION_LOW = -85;
constexpr LONG RSSI_CORRECTION_HIGH = -40;
constexpr signed char RssiReportCorrectionTable[RSSI_CORRECTION_MAX_LEVEL + 1][RSSI_CORRECTION_COLUMNS] = {
    {-93, -91, -85, -82, -80, -78, -76, -74, -72, -68, -63, -58, -50, -40},
    {0, 0, 5, 1, 6, 7, 3, 2, 1, 2, 6, 2, 0, 0},
    {0, 0, 6, 2, 6, 7, 4, 3, 1, 2, 7, 3, 1, 0},
    {0, 2, 7, 3, 6, 7, 5, 3, 2, 4, 8, 4, 1, 0},
    {0, 2, 8, 4, 8, 7, 5, 4, 2, 4, 9, 5, 2, 1},
    {1, 3, 9, 5, 10, 8, 6, 4, 2, 4, 10, 6, 2, 1},
    {2, 4, 10, 6, 11, 9, 7, 5, 3, 5, 11, 7, 3, 2},
    {3, 5, 11, 7, 12, 10, 8, 6, 4, 6, 12, 8, 4, 3},
};

// One item of the saved list in BssIEStore.
struct SavedItem {
    ULONG Offset;
    ULONG Length;
};

ULONG VarIeLenOf(const BssEntry& entry) {
    return entry.VarIeLen <= BSS_VAR_IES_LEN ? entry.VarIeLen : BSS_VAR_IES_LEN;
}

ULONG ItemLength(const BssEntry& entry) { return (ITEM_BASE_LEN + VarIeLenOf(entry) + 3) & ~3u; }

LONG ReportedRssi(QXMPAdapter* pAd, const BssEntry& entry) {
    LONG rssi = entry.Rssi;
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    if ((ee.AntennaWord & ANTENNA_RSSI_ADD_LNA_GAIN) && ee.LnaGain[0] != LNA_GAIN_BLANK)
        rssi += BandLnaGain(pAd, pAd->Sta.Cfg.Channel.Read());
    if (pAd->Oid.RssiReportCorrection & RSSI_REPORT_CORRECTION_ENABLE) QXMPAdjustRssiForReport(pAd, &rssi);
    return rssi;
}

// A hidden network is listed without its SSID unless hidden SSIDs are shown or a WPA
// connection still waits for its keys.
bool ReportSsid(const QXMPAdapter* pAd, const BssEntry& entry) {
    if (entry.HiddenInBeacon != 1) return true;
    const SecuritySettings& sec = pAd->Security.Cfg;
    return pAd->Oid.Cfg.ShowHiddenSsid != 0 || (sec.AuthMode >= AUTH_MODE_WPA && sec.PortSecured.Read() != PORT_SECURED);
}

// Writes the item of one entry at `at` (ItemLength(entry) zeroed bytes); returns its length.
ULONG WriteItem(QXMPAdapter* pAd, const BssEntry& entry, UCHAR* at) {
    auto* r = reinterpret_cast<NDIS_WLAN_BSSID_EX*>(at);
    const ULONG varIeLen = VarIeLenOf(entry);
    const UCHAR supLen = entry.SupRateLen <= BSS_RATE_LEN ? entry.SupRateLen : BSS_RATE_LEN;
    const UCHAR extLen = entry.ExtRateLen <= BSS_RATE_LEN ? entry.ExtRateLen : BSS_RATE_LEN;

    r->Length = ItemLength(entry);
    NdisMoveMemory(r->MacAddress, entry.Bssid, MAC_ADDR_LEN);
    if (ReportSsid(pAd, entry)) {
        const ULONG ssidLen = entry.SsidLen <= NDIS_802_11_SSID_LEN ? entry.SsidLen : NDIS_802_11_SSID_LEN;
        r->Ssid.SsidLength = ssidLen;
        NdisMoveMemory(r->Ssid.Ssid, entry.Ssid, ssidLen);
    }
    r->Privacy = entry.Privacy;
    r->Rssi = ReportedRssi(pAd, entry);
    r->NetworkTypeInUse = NetworkTypeFromRates(entry.Channel, entry.SupRate, supLen, entry.ExtRate, extLen);
    r->Configuration.Length = sizeof(NDIS_802_11_CONFIGURATION);
    r->Configuration.BeaconPeriod = entry.BeaconPeriod;
    r->Configuration.ATIMWindow = entry.AtimWin;
    r->Configuration.DSConfig = ChannelToDsConfigKhz(entry.Channel);
    r->InfrastructureMode = entry.BssType == BSS_TYPE_INFRA ? Ndis802_11Infrastructure : Ndis802_11IBSS;
    ULONG n = 0;
    for (ULONG i = 0; i < supLen && n < NDIS_802_11_RATES_EX_LEN; ++i) r->SupportedRates[n++] = entry.SupRate[i];
    for (ULONG i = 0; i < extLen && n < NDIS_802_11_RATES_EX_LEN; ++i) r->SupportedRates[n++] = entry.ExtRate[i];
    r->IELength = sizeof(BssFixedIes) + varIeLen;
    NdisMoveMemory(at + NDIS_WLAN_BSSID_EX_FIXED_LEN, &entry.FixedIes, sizeof(BssFixedIes));
    if (varIeLen != 0) NdisMoveMemory(at + ITEM_BASE_LEN, entry.VarIes, varIeLen);
    return r->Length;
}

// The items of the saved list, as far as their lengths stay inside the store.
ULONG ReadSavedItems(const UCHAR* store, SavedItem* items) {
    const ULONG count = GetLe32(store);
    ULONG offset = LIST_HEADER_LEN;
    ULONG n = 0;
    while (n < count && n < BSS_IE_STORE_ITEMS) {
        if (BSS_IE_STORE_SIZE - offset < ITEM_BASE_LEN) break;
        const ULONG length = GetLe32(store + offset);
        if (length < ITEM_BASE_LEN || length > BSS_IE_STORE_SIZE - offset) break;
        items[n++] = {offset, length};
        offset += length;
    }
    return n;
}

// The pending record of the joined network, or null.
const NDIS_WLAN_BSSID_EX* PendingItem(QXMPAdapter* pAd) {
    if (!pAd->Sta.JoinedBss.Valid.Read()) return nullptr;
    return pAd->Sta.JoinedBss.Record;
}

// A saved item whose network is in the snapshot is replaced by the fresh entry (stamp 0); the
// pending record is dropped once an entry compared carries its BSSID.
bool SavedItemIsFresh(QXMPAdapter* pAd, const BssTable& snap, ULONG count, const UCHAR* bssid) {
    for (ULONG e = 0; e < count; ++e) {
        const NDIS_WLAN_BSSID_EX* pending = PendingItem(pAd);
        if (pending != nullptr && BssEntryHasBssid(snap.Entry[e], pending->MacAddress)) JoinedBssRecordFree(pAd);
        if (BssEntryHasBssid(snap.Entry[e], bssid)) return true;
    }
    return false;
}

// Strongest first, the current network before all; ties and entries at -99 dBm or below keep
// their table order. order[] receives the snapshot indices.
void SortByRssi(const QXMPAdapter* pAd, const BssTable& snap, ULONG n, UCHAR* order) {
    LONG key[MAX_LEN_OF_BSS_TABLE];
    for (ULONG i = 0; i < n; ++i) {
        key[i] = snap.Entry[i].Rssi;
        order[i] = static_cast<UCHAR>(i);
    }
    const StaBlock& sta = pAd->Sta;
    for (ULONG i = n; i-- > 0;) {
        const BssEntry& e = snap.Entry[i];
        if (e.SsidLen == sta.CurrentSsidLen && e.SsidLen <= MAX_SSID_LEN && NdisEqualMemory(e.Ssid, sta.CurrentSsid, e.SsidLen)) {
            key[i] = CURRENT_SSID_KEY;
            break;
        }
    }
    for (ULONG p = 0; p < n; ++p) {
        LONG best = WEAKEST_KEY;
        ULONG bestIndex = p;
        for (ULONG j = p; j < n; ++j) {
            if (key[j] > best) {
                best = key[j];
                bestIndex = j;
            }
        }
        // Move the chosen one to p, shifting the ones between by one place.
        const UCHAR chosen = order[bestIndex];
        for (ULONG j = bestIndex; j > p; --j) {
            key[j] = key[j - 1];
            order[j] = order[j - 1];
        }
        key[p] = best;
        order[p] = chosen;
    }
}

// Keeps the answered list in the store: as many whole items as fit its 131,072 bytes (and its
// 128 stamps), the item count adjusted.
void SaveList(QXMPAdapter* pAd, const UCHAR* list, ULONG items) {
    MlmeBlock& mlme = pAd->Mlme;
    ULONG offset = LIST_HEADER_LEN;
    ULONG kept = 0;
    while (kept < items && kept < BSS_IE_STORE_ITEMS) {
        const ULONG length = GetLe32(list + offset);
        if (length > BSS_IE_STORE_SIZE - offset) break;
        offset += length;
        ++kept;
    }
    NdisMoveMemory(mlme.BssIEStore + LIST_HEADER_LEN, list + LIST_HEADER_LEN, offset - LIST_HEADER_LEN);
    PutLe32(mlme.BssIEStore, kept);
    for (ULONG i = kept; i < BSS_IE_STORE_ITEMS; ++i) mlme.BssIEStoreStamp[i] = 0;
}

}  // namespace

void QXMPAdjustRssiForReport(QXMPAdapter* pAd, LONG* rssi) {
    const USHORT correction = pAd->Oid.RssiReportCorrection;
    if (*rssi < RSSI_CORRECTION_LOW || *rssi > RSSI_CORRECTION_HIGH || !(correction & RSSI_REPORT_CORRECTION_ENABLE)) return;
    ULONG level = (correction & RSSI_REPORT_CORRECTION_LEVEL_MASK) >> RSSI_REPORT_CORRECTION_LEVEL_SHIFT;
    if (level == 0) level = 1;
    if (level > RSSI_CORRECTION_MAX_LEVEL) level = RSSI_CORRECTION_MAX_LEVEL;
    const LONG value = static_cast<signed char>(*rssi);
    for (ULONG c = 0; c < RSSI_CORRECTION_COLUMNS; ++c) {
        if (value <= RssiReportCorrectionTable[0][c]) {
            *rssi += RssiReportCorrectionTable[level][c];
            return;
        }
    }
}

NDIS_STATUS BssidListQuery(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    MlmeBlock& mlme = pAd->Mlme;
    const OidSettings& cfg = pAd->Oid.Cfg;

    // The scan table as the MLME thread published it; everything below reads this copy.
    BssTable& snap = pAd->Oid.BssidListSnapshot;
    BssTableCopyPublished(pAd, &snap);
    ULONG count = snap.BssNr.Read() < MAX_LEN_OF_BSS_TABLE ? snap.BssNr.Read() : MAX_LEN_OF_BSS_TABLE;

    LARGE_INTEGER systemTime;
    KeQuerySystemTime(&systemTime);
    const ULONGLONG now = static_cast<ULONGLONG>(systemTime.QuadPart);
    const ULONGLONG retention = ULONGLONG(cfg.BssidRepositTime) * SYSTEM_TIME_PER_SECOND;

    ULONG size = LIST_HEADER_LEN;
    for (ULONG i = 0; i < count; ++i) size += ItemLength(snap.Entry[i]);

    // Saved items still young, absent from the table and on a listed channel stay.
    SavedItem saved[BSS_IE_STORE_ITEMS];
    const ULONG savedCount = mlme.BssIEStore != nullptr ? ReadSavedItems(mlme.BssIEStore, saved) : 0;
    for (ULONG i = 0; i < savedCount; ++i) {
        const auto* item = reinterpret_cast<const NDIS_WLAN_BSSID_EX*>(mlme.BssIEStore + saved[i].Offset);
        ULONGLONG& stamp = mlme.BssIEStoreStamp[i];
        if (SavedItemIsFresh(pAd, snap, count, item->MacAddress)) {
            stamp = 0;
            continue;
        }
        const ULONGLONG age = now > stamp ? now - stamp : 0;
        if (stamp != 0 && age < retention && ChannelIsInList(pAd, DsConfigToChannel(item->Configuration.DSConfig)))
            size += saved[i].Length;
        else
            stamp = 0;
    }

    size += LIST_SPARE_LEN;
    if (const NDIS_WLAN_BSSID_EX* pending = PendingItem(pAd)) size += pending->Length;

    UCHAR* list = nullptr;
    if (QXMPAllocTyped(&list, size, QX_TAG_BSSID_LIST) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    NdisZeroMemory(list, size);
    ULONG items = count;

    UCHAR order[MAX_LEN_OF_BSS_TABLE];
    const bool sorted = cfg.BssidListSortByRssi != 0;
    if (sorted) {
        SortByRssi(pAd, snap, count, order);
        if (count > BSSID_LIST_SORTED_MAX) count = items = BSSID_LIST_SORTED_MAX;
    }

    ULONG length = LIST_HEADER_LEN;
    for (ULONG k = 0; k < count; ++k) length += WriteItem(pAd, snap.Entry[sorted ? order[k] : k], list + length);

    const bool emptyListProbe = count == 0 && request->Length == EMPTY_LIST_PROBE_LEN;
    if (emptyListProbe) {
        length = EMPTY_LIST_PROBE_ANSWER;
    } else if (mlme.BssIEStore != nullptr && !sorted) {
        ULONGLONG stamps[BSS_IE_STORE_ITEMS] = {};
        ULONG stamped = 0;
        for (; stamped < count; ++stamped) stamps[stamped] = now;

        if (const NDIS_WLAN_BSSID_EX* pending = PendingItem(pAd); pending != nullptr && length + pending->Length <= size) {
            NdisMoveMemory(list + length, pending, pending->Length);
            length += pending->Length;
            ++items;
            JoinedBssRecordFree(pAd);
            if (stamped < BSS_IE_STORE_ITEMS) stamps[stamped++] = now;
        }
        for (ULONG i = 0; i < savedCount; ++i) {
            if (mlme.BssIEStoreStamp[i] == 0) continue;
            if (length + saved[i].Length > size) break;
            NdisMoveMemory(list + length, mlme.BssIEStore + saved[i].Offset, saved[i].Length);
            length += saved[i].Length;
            ++items;
            if (stamped < BSS_IE_STORE_ITEMS) stamps[stamped++] = mlme.BssIEStoreStamp[i];
        }
        PutLe32(list, items);
        NdisMoveMemory(mlme.BssIEStoreStamp, stamps, sizeof(stamps));
        SaveList(pAd, list, items);
    }
    PutLe32(list, items);

    answer->Data = list;
    answer->Length = length;
    answer->BytesNeeded = length;
    answer->Pool = list;
    answer->PoolSize = size;
    return NDIS_STATUS_SUCCESS;
}
