// APQueryInformation: the access point's query handler. Answers made in place follow one
// completion rule; the receive-path signal of chains 1 and 2 is read by the command thread;
// set-class values go to APSetInformation.
#include <algorithm>
#include <array>

#include "driver/ap/ap_event_log.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/ap_oid.h"
#include "driver/oid/oid_table.h"

namespace {

// Looks a queried OID up in a table built at compile time and calls that row's handler with an
// ApQuery holding the caller's buffer, its length and the two count pointers. Answers made in
// place end in Answer, which owns the length test and both counts; the event log is the exception
// and goes straight into the caller's buffer. Signal requests for chains 1 and 2 are queued and
// end as pending. Set-class values run the set handler instead. The supported list is computed
// from the own query rows and the set rows, so a row added to either is listed too.
struct ApQuery {
    NDIS_OID Oid;
    PVOID Buffer;
    ULONG Length;
    PULONG BytesWritten;
    PULONG BytesNeeded;
};
using ApQueryHandler = NDIS_STATUS (*)(QXMPAdapter* pAd, ApQuery* q);
struct ApQueryRow {
    NDIS_OID Oid;
    ApQueryHandler Handler;
};

constexpr ULONG SNR_RAW_OFFSET = 235;
// Reported as written when the request is queued, before the command thread has filled the buffer.
constexpr ULONG DEFERRED_ANSWER_LEN = 4;

// The completion rule: n bytes of `source`, or buffer too short with bytes needed n.
NDIS_STATUS Answer(const ApQuery* q, const void* source, ULONG n) {
    *q->BytesNeeded = n;
    // Bytes needed is already set here, so a caller whose buffer is too short learns the size to
    // bring; nothing is copied.
    if (n > q->Length) return NDIS_STATUS_BUFFER_TOO_SHORT;
    NdisMoveMemory(q->Buffer, source, n);
    *q->BytesWritten = n;
    return NDIS_STATUS_SUCCESS;
}

// The value goes out little-endian whatever the processor's order: 1 becomes the bytes 01 00 00
// 00.
NDIS_STATUS AnswerU32(const ApQuery* q, ULONG value) {
    UCHAR bytes[4];
    PutLe32(bytes, value);
    return Answer(q, bytes, sizeof(bytes));
}

ULONG RxPaths(const QXMPAdapter* pAd) { return AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord); }

bool IsNewerChip(const QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) != CHIP_GROUP_LEGACY; }

// Signal-to-noise of chain `chain` in the chip's own scale.
LONG SnrOf(const QXMPAdapter* pAd, ULONG chain) {
    const USHORT chip = CHIP_ID_OF(pAd);
    // `direct` picks between two scales. A direct reading is multiplied by 3/16, so raw 160 gives
    // 30; otherwise the reading is first taken from 235, so raw 75 also gives 30.
    bool direct = false;
    if (chain == 0) direct = chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC || chip == CHIP_ID_C8F1 || chip == CHIP_ID_D6BC || IsNewerChip(pAd);
    if (chain == 1) direct = chip == CHIP_ID_D4BC || chip == CHIP_ID_C8F1 || chip == CHIP_ID_D6BC || IsNewerChip(pAd);
    // Unlike chains 0 and 1, the newer chip groups do not count as direct here.
    if (chain == 2) direct = chip == CHIP_ID_C8F1;
    const LONG raw = pAd->Ap.Rx.Signal.LastSnr[chain].Read();
    // The offset is cast to LONG because mixing it in as ULONG would make the arithmetic unsigned.
    // Raw 251 then gives -16 * 3 / 16 = -3 instead of a huge number, and callers send it as
    // 0xFFFFFFFD.
    return direct ? raw * 3 / 16 : (static_cast<LONG>(SNR_RAW_OFFSET) - raw) * 3 / 16;
}

// Declared early because OWN_QUERY_ROWS names this handler, while its body needs the list computed
// from those same rows.
NDIS_STATUS QuerySupportedList(QXMPAdapter* pAd, ApQuery* q);

NDIS_STATUS QueryBssid(QXMPAdapter* pAd, ApQuery* q) { return Answer(q, pAd->Sta.Bssid.Snapshot().data(), MAC_ADDR_LEN); }

NDIS_STATUS QuerySsid(QXMPAdapter* pAd, ApQuery* q) {
    const StaSettings& sta = pAd->Sta.Cfg;
    // The stored length is capped so that the copy stays inside `bytes`. The answer is only as
    // long as the name: a three-character SSID needs 4 + 3 = 7 bytes.
    const ULONG length = sta.SsidLen <= MAX_SSID_LEN ? sta.SsidLen : MAX_SSID_LEN;
    UCHAR bytes[4 + MAX_SSID_LEN];
    PutLe32(bytes, length);
    NdisMoveMemory(bytes + 4, sta.Ssid, length);
    return Answer(q, bytes, 4 + length);
}

NDIS_STATUS QueryInfrastructure(QXMPAdapter*, ApQuery* q) { return AnswerU32(q, 1); }

NDIS_STATUS QueryRssi(QXMPAdapter* pAd, ApQuery* q) {
    // Widening to LONG first keeps the sign, so -60 goes out as 0xFFFFFFC4.
    return AnswerU32(q, static_cast<ULONG>(static_cast<LONG>(pAd->Ap.Rx.Signal.LastRssi[0].Read())));
}

// An item count of zero: the access point reports an empty network list.
NDIS_STATUS QueryBssidList(QXMPAdapter*, ApQuery* q) { return AnswerU32(q, 0); }

// Chains 1 and 2 are read by the command thread, which writes the caller's buffer.
NDIS_STATUS QueryDeferredRssi(QXMPAdapter* pAd, ApQuery* q) {
    const ULONG needed = q->Oid == OID_QX_RSSI_2 ? 3 : 2;
    // RSSI_2 needs three receive paths and the RSSI_1 values need two; with fewer, nothing is
    // queued.
    if (RxPaths(pAd) < needed) return NDIS_STATUS_NOT_SUPPORTED;
    // Both RSSI_1 values share one command code, so the command thread does not see which of them
    // was asked.
    const InternalCmdCode code = q->Oid == OID_QX_RSSI_2 ? OID_QX_RSSI_2 : OID_QX_RSSI_1;
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, code, FALSE, q->Buffer, q->Length);
    // An enqueue reported as success is also turned into pending, because the buffer is filled
    // later by the command thread and must not be read yet.
    if (status == NDIS_STATUS_PENDING || status == NDIS_STATUS_SUCCESS) {
        *q->BytesWritten = DEFERRED_ANSWER_LEN;
        return NDIS_STATUS_PENDING;
    }
    return status;
}

NDIS_STATUS QuerySnr0(QXMPAdapter* pAd, ApQuery* q) { return AnswerU32(q, static_cast<ULONG>(SnrOf(pAd, 0))); }

NDIS_STATUS QuerySnr1(QXMPAdapter* pAd, ApQuery* q) {
    if (RxPaths(pAd) < 2) return NDIS_STATUS_NOT_SUPPORTED;
    return AnswerU32(q, static_cast<ULONG>(SnrOf(pAd, 1)));
}

NDIS_STATUS QuerySnr2(QXMPAdapter* pAd, ApQuery* q) {
    // A raw reading of zero on the third chain counts as no reading; without this test the
    // inverted scale would turn it into 235 * 3 / 16 = 44.
    if (RxPaths(pAd) < 3 || pAd->Ap.Rx.Signal.LastSnr[2].Read() == 0) return NDIS_STATUS_NOT_SUPPORTED;
    return AnswerU32(q, static_cast<ULONG>(SnrOf(pAd, 2)));
}

// The log's records are returned and the log emptied in one step.
NDIS_STATUS QueryEventLog(QXMPAdapter* pAd, ApQuery* q) {
    // The length is tested before the log is taken, since taking empties it and a refused call
    // would otherwise lose the records.
    if (q->Length != sizeof(ApEventLog)) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG n = ApTakeEventLog(pAd, static_cast<ApEventLog*>(q->Buffer));
    *q->BytesNeeded = n;
    *q->BytesWritten = n;
    return NDIS_STATUS_SUCCESS;
}

// The access point's record, laid out as its set request carries it.
NDIS_STATUS QueryApConfig(QXMPAdapter* pAd, ApQuery* q) {
    if (q->Length != AP_CONFIG_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ApThreadSettings& ap = pAd->Ap.Thread;
    // Zeroed first because not all of the record is filled below: bytes 4 to 7, for example, go
    // out as zero instead of old stack contents.
    UCHAR r[AP_CONFIG_RECORD_LEN] = {};
    PutLe32(r + 0, ap.ShortSlotEnabled);
    PutLe32(r + 8, ap.ApIsolateStations);
    PutLe32(r + 12, ap.BeaconFlag);
    PutLe32(r + 16, ap.PeerBeaconSetting);
    PutLe32(r + 20, ap.SlotByte);
    PutLe16(r + 24, static_cast<USHORT>(pAd->Ap.Cfg.AgeOutTime.Read()));
    return Answer(q, r, sizeof(r));
}

NDIS_STATUS QueryAcl(QXMPAdapter* pAd, ApQuery* q) {
    if (q->Length < sizeof(ApAclRecord)) return NDIS_STATUS_INVALID_LENGTH;
    ApAclRecord acl;
    // The list is copied whole under the lock ApSetAcl stores it with, so count and entries belong
    // together. The caller's buffer is written only after the release, which keeps the lock short.
    NdisAcquireSpinLock(&pAd->Locks.ApRecordsLock);
    acl = pAd->Ap.Acl;
    NdisReleaseSpinLock(&pAd->Locks.ApRecordsLock);
    return Answer(q, &acl, sizeof(acl));
}

NDIS_STATUS QueryRekey(QXMPAdapter* pAd, ApQuery* q) {
    // A longer buffer is accepted; only the record's own length is written and reported.
    if (q->Length < AP_REKEY_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    UCHAR r[AP_REKEY_RECORD_LEN];
    PutLe32(r, pAd->Ap.Start.Rekey.RekeyMethod);
    PutLe32(r + 4, pAd->Ap.Start.Rekey.RekeyInterval);
    return Answer(q, r, sizeof(r));
}

NDIS_STATUS QueryOpMode(QXMPAdapter* pAd, ApQuery* q) { return AnswerU32(q, pAd->Ap.OpMode.Read()); }

// A set-class value on the query path is a set; a success reports no bytes.
NDIS_STATUS QueryAsSet(QXMPAdapter* pAd, ApQuery* q) {
    // The set handler reads its argument from the query's buffer. On success it reports the bytes
    // it read, which would look like answer data on this path, hence the zeroing below. Other
    // results keep the counts as the set path left them.
    const NDIS_STATUS status = APSetInformation(pAd, q->Oid, q->Buffer, q->Length, q->BytesWritten, q->BytesNeeded);
    if (status == NDIS_STATUS_SUCCESS) {
        *q->BytesWritten = 0;
        *q->BytesNeeded = 0;
    }
    return status;
}

// Listing a value here only routes it to APSetInformation, which still answers not supported if it
// has no row for it.
constexpr ULONG SET_CLASS_VALUES[] = {
    0x0D810101, 0x0D810102, 0x0D810108, 0x0D810113, 0x0D810114, 0x0D810115, 0x0D810118, 0x0D810119,
    0x0D81011A, 0x0D81011B, 0x0D81011C, 0x0D81011D, 0x0D81011E, 0x0D810204, 0x0D810209, 0x0D81020A,
    0x0D81020E, 0x0D810210, 0x0D810211, 0x0DF10104, 0x0DF1010C, 0x0DF1010F, 0x0DF10110, 0x0DF10114,
    0x0DF10118, 0x0DF10126, 0xFF8C0002, 0xFF8C0007, 0xFF8C001A, 0xFF8C0028, 0xFF8C0035, 0xFF8C0036,
    0xFF8C0038, 0xFF8C0039, 0xFF8C003B, 0xFF8C0040, 0xFF8C0041, 0xFF8C0045, 0xFF8C0046,
};
constexpr ULONG SET_CLASS_COUNT = sizeof(SET_CLASS_VALUES) / sizeof(SET_CLASS_VALUES[0]);
// Must equal the number of rows below. Too many rows fail to compile, but too few leave a zero OID
// with a null handler, and a single one of those is still unique.
constexpr ULONG OWN_QUERY_COUNT = 25;

constexpr std::array<ApQueryRow, OWN_QUERY_COUNT> OWN_QUERY_ROWS{{
    {OID_GEN_SUPPORTED_LIST, QuerySupportedList},
    {OID_802_11_BSSID, QueryBssid},
    {OID_802_11_SSID, QuerySsid},
    {OID_802_11_INFRASTRUCTURE_MODE, QueryInfrastructure},
    {OID_802_11_RSSI, QueryRssi},
    {OID_QXC_RSSI, QueryRssi},
    {OID_802_11_BSSID_LIST, QueryBssidList},
    {OID_QX_RSSI_1, QueryDeferredRssi},
    {OID_QXC_RSSI_1, QueryDeferredRssi},
    {OID_QX_RSSI_2, QueryDeferredRssi},
    {OID_QX_SNR_0, QuerySnr0},
    {OID_QXC_SNR_0, QuerySnr0},
    {OID_QX_SNR_1, QuerySnr1},
    {OID_QXC_SNR_1, QuerySnr1},
    {OID_QX_SNR_2, QuerySnr2},
    {OID_QX_AP_EVENT_LOG, QueryEventLog},
    {OID_QXC_AP_EVENT_LOG, QueryEventLog},
    {OID_QX_AP_CONFIG_QUERY, QueryApConfig},
    {OID_QXC_AP_CONFIG_QUERY, QueryApConfig},
    {OID_QX_AP_ACL_QUERY, QueryAcl},
    {OID_QXC_AP_ACL_QUERY, QueryAcl},
    {OID_QX_AP_REKEY_QUERY, QueryRekey},
    {OID_QXC_AP_REKEY_QUERY, QueryRekey},
    {OID_QX_OP_MODE, QueryOpMode},
    {OID_QXC_OP_MODE, QueryOpMode},
}};

constexpr std::array<ApQueryRow, SET_CLASS_COUNT> SetClassRows() {
    std::array<ApQueryRow, SET_CLASS_COUNT> rows{};
    for (ULONG i = 0; i < SET_CLASS_COUNT; ++i) rows[i] = {SET_CLASS_VALUES[i], QueryAsSet};
    return rows;
}

constexpr auto AP_QUERY_TABLE = MergeOidRows(OWN_QUERY_ROWS, SetClassRows());
// Also catches a value that has both its own query row and a place in SET_CLASS_VALUES.
static_assert(OidRowsUnique(AP_QUERY_TABLE), "two access point query rows claim one OID");

// Every query value and every set value the access point answers, ascending (a value with
// two rows once).
constexpr auto AllAnsweredValues() {
    constexpr auto SET_TABLE = MergeOidRows(AP_SET_SECURITY_ROWS, AP_SET_CONFIG_ROWS);
    std::array<ULONG, OWN_QUERY_COUNT + SET_TABLE.size()> all{};
    ULONG n = 0;
    for (const ApQueryRow& r : OWN_QUERY_ROWS) all[n++] = r.Oid;
    for (const OidSetRow& r : SET_TABLE) all[n++] = r.Oid;
    // Sorting puts the two copies of a value with both a query and a set row side by side, which
    // the neighbour comparisons below depend on.
    std::sort(all.begin(), all.end());
    return all;
}
constexpr auto ALL_VALUES = AllAnsweredValues();
// Counted in a separate pass because the list's array size must be a compile-time constant. For 5,
// 5, 9 the second 5 equals its neighbour and is skipped, giving 2.
constexpr ULONG CountUnique() {
    ULONG u = 0;
    for (ULONG i = 0; i < ALL_VALUES.size(); ++i)
        if (i == 0 || ALL_VALUES[i - 1] != ALL_VALUES[i]) ++u;
    return u;
}
constexpr std::array<ULONG, CountUnique()> BuildSupportedList() {
    std::array<ULONG, CountUnique()> unique{};
    ULONG u = 0;
    for (ULONG i = 0; i < ALL_VALUES.size(); ++i)
        if (i == 0 || ALL_VALUES[i - 1] != ALL_VALUES[i]) unique[u++] = ALL_VALUES[i];
    return unique;
}
constexpr auto AP_SUPPORTED_LIST = BuildSupportedList();

NDIS_STATUS QuerySupportedList(QXMPAdapter*, ApQuery* q) {
    UCHAR bytes[sizeof(AP_SUPPORTED_LIST)];
    // Four bytes per value, so the needed size reported to a short buffer is four times the number
    // of values.
    for (size_t i = 0; i < AP_SUPPORTED_LIST.size(); ++i) PutLe32(bytes + 4 * i, AP_SUPPORTED_LIST[i]);
    return Answer(q, bytes, sizeof(bytes));
}

}  // namespace

NDIS_STATUS APQueryInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                               PULONG bytesWritten, PULONG bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    const ApQueryRow* row = FindOidRow(AP_QUERY_TABLE, oid);
    if (row == nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "access point query 0x%08x not supported", oid);
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    // A null buffer is treated as zero length, so Answer reports the needed size and never copies
    // through the null pointer.
    if (informationBuffer == nullptr) informationBufferLength = 0;
    ApQuery q{oid, informationBuffer, informationBufferLength, bytesWritten, bytesNeeded};
    return row->Handler(pAd, &q);
}
