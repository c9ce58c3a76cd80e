// Client-extension, direct-link, TSPEC and energy-detect queries of a configuration utility.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/oid/sta_query_vendor.h"

namespace {

// Fields of the 55-byte TSPEC body (IEEE 802.11 TSPEC element body) the report takes.
constexpr ULONG TSPEC_TS_INFO = 0;               // 3 bytes
// The 3-byte TS info puts the later fields on odd offsets, which is why the query reads them with
// GetLe16 and GetLe32 instead of through a struct.
constexpr ULONG TSPEC_NOMINAL_MSDU = 3;
constexpr ULONG TSPEC_INACTIVITY = 15;
constexpr ULONG TSPEC_MEAN_DATA_RATE = 31;
constexpr ULONG TSPEC_MIN_PHY_RATE = 47;
constexpr ULONG TSPEC_SURPLUS_BANDWIDTH = 51;
// These shifts apply to the three TS info bytes joined into one little-endian number, so bits 8
// and up come from the second byte.
constexpr ULONG TS_INFO_TSID_SHIFT = 1;          // bits 1-4
constexpr ULONG TS_INFO_TSID_MASK = 0xF;
constexpr ULONG TS_INFO_DIRECTION_SHIFT = 5;     // bits 5-6
constexpr ULONG TS_INFO_DIRECTION_MASK = 0x3;
constexpr ULONG TS_INFO_ACCESS_POLICY_SHIFT = 7;
constexpr ULONG TS_INFO_APSD_SHIFT = 10;
constexpr ULONG TS_INFO_UP_SHIFT = 11;           // bits 11-13
constexpr ULONG TS_INFO_UP_MASK = 0x7;
// The TSPEC carries its inactivity interval in microseconds and the report in seconds.
constexpr ULONG US_PER_SECOND = 1000000;

// Offsets of the TSPEC report.
enum : ULONG {
    // Bytes 0-1 and 14-15 are not written by the query. APSD is a 16-bit field at 8-9, unlike the
    // single-byte fields before it, and the gap at 14 keeps the 32-bit rates on multiples of 4.
    REPORT_STATUS = 2, REPORT_TSID = 4, REPORT_DIRECTION = 5, REPORT_ACCESS_POLICY = 6, REPORT_UP = 7,
    REPORT_APSD = 8, REPORT_NOMINAL_MSDU = 10, REPORT_INACTIVITY_S = 12, REPORT_MEAN_DATA_RATE = 16,
    REPORT_MIN_PHY_RATE = 20, REPORT_SURPLUS_BANDWIDTH = 24,
};

// Offsets of the EDCCA status record.
enum : ULONG {
    // Channel and active flag are single bytes at 4 and 5; bytes 6-7 are not written, so that the
    // 32-bit values start at 8. The last one ends at byte 24, the full EDCCA_STATUS_LEN.
    EDCCA_ENABLED = 0, EDCCA_CHANNEL = 4, EDCCA_ACTIVE = 5, EDCCA_LAST_COUNT = 8, EDCCA_HIGH = 12,
    EDCCA_LOW = 16, EDCCA_EVENTS = 20,
};

}  // namespace

NDIS_STATUS QueryCcxControl(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = pAd->Ext.Cfg.CcxControlWord.Read();
    return NDIS_STATUS_SUCCESS;
}

// The access point's address word; with room for 20 bytes also its 16-byte name.
NDIS_STATUS QueryCcxApInfo(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    // The record is handed out as it lies in memory, so its size has to equal the answer's length.
    static_assert(sizeof(CcxApInfoRecord) == CCX_AP_INFO_FULL_LEN);
    // Points into the adapter block and takes no pool memory; the record must stay in place until
    // the answer has been delivered.
    answer->Data = &pAd->Ext.CcxApInfo;
    // A buffer of 20 bytes or more gets the whole record, a smaller one the leading 4. The needed
    // length follows the same choice, so a caller with 8 bytes is told 4, not 20.
    answer->Length = answer->BytesNeeded = request->Length >= CCX_AP_INFO_FULL_LEN ? CCX_AP_INFO_FULL_LEN : CCX_AP_INFO_ADDRESS_LEN;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryCcxCapability(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = CCX_CAPABILITY_WORD;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryConnectDisable(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = pAd->Oid.ConnectDisableWord;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryDls(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = pAd->Ext.DirectLinkEnable;
    return NDIS_STATUS_SUCCESS;
}

// Four 12-byte link records: the TDLS links when TDLS is the enabled kind, else the DLS entries.
NDIS_STATUS QueryDlsParam(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    // The loop below fills the pool block from end to end, so table size and answer length may
    // only change together.
    static_assert(MAX_NUM_OF_DLS_ENTRY * sizeof(DlsLinkRequest) == DLS_PARAM_LEN);
    // One index runs over both tables, which is valid only while they have the same number of
    // entries.
    static_assert(MAX_NUM_OF_TDLS_ENTRY == MAX_NUM_OF_DLS_ENTRY);
    if (request->Length != DLS_PARAM_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (OidAnswerTakePool(answer, DLS_PARAM_LEN, QX_TAG_VENDOR_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    auto* p = static_cast<UCHAR*>(answer->Pool);
    const ExtBlock& ext = pAd->Ext;
    // Both conditions count: with direct links switched off the DLS entries are reported, even if
    // the mode still says TDLS.
    const bool tdls = ext.DirectLinkEnable != 0 && ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS;
    for (ULONG i = 0; i < MAX_NUM_OF_DLS_ENTRY; ++i) {
        // A copy, so that the status change below reaches the answer and not the adapter's own
        // table.
        DlsLinkRequest link = tdls ? ext.TdlsLinks[i].Link : ext.DlsEntries[i].Link;
        // The caller sees one code for an established link, whichever kind it is. Entries that are
        // not valid keep their stored status.
        if (tdls && link.Valid && link.Status == TDLS_STATUS_ESTABLISHED) link.Status = DLS_STATUS_ESTABLISHED;
        NdisMoveMemory(p + i * sizeof(link), &link, sizeof(link));
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWmmTspec(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length < WMM_TSPEC_REPORT_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (OidAnswerTakePool(answer, WMM_TSPEC_REPORT_LEN, QX_TAG_VENDOR_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    auto* p = static_cast<UCHAR*>(answer->Pool);
    const UCHAR* body = pAd->Ext.WorkTspec;
    // For example bytes AC 34 00 give 0x34AC: TSID 6, direction 1, access policy bit 1, APSD 1 and
    // user priority 6.
    const ULONG tsInfo = body[TSPEC_TS_INFO] | ULONG(body[TSPEC_TS_INFO + 1]) << 8 | ULONG(body[TSPEC_TS_INFO + 2]) << 16;
    PutLe16(p + REPORT_STATUS, pAd->Ext.WorkTspecStatus);
    p[REPORT_TSID] = static_cast<UCHAR>(tsInfo >> TS_INFO_TSID_SHIFT & TS_INFO_TSID_MASK);
    p[REPORT_DIRECTION] = static_cast<UCHAR>(tsInfo >> TS_INFO_DIRECTION_SHIFT & TS_INFO_DIRECTION_MASK);
    p[REPORT_ACCESS_POLICY] = static_cast<UCHAR>(tsInfo >> TS_INFO_ACCESS_POLICY_SHIFT & 1);
    p[REPORT_UP] = static_cast<UCHAR>(tsInfo >> TS_INFO_UP_SHIFT & TS_INFO_UP_MASK);
    PutLe16(p + REPORT_APSD, static_cast<USHORT>(tsInfo >> TS_INFO_APSD_SHIFT & 1));
    PutLe16(p + REPORT_NOMINAL_MSDU, GetLe16(body + TSPEC_NOMINAL_MSDU));
    // The division drops the fraction: 2500000 becomes 2. The largest 32-bit interval gives 4294,
    // so the cast to 16 bits loses nothing.
    PutLe16(p + REPORT_INACTIVITY_S, static_cast<USHORT>(GetLe32(body + TSPEC_INACTIVITY) / US_PER_SECOND));
    PutLe32(p + REPORT_MEAN_DATA_RATE, GetLe32(body + TSPEC_MEAN_DATA_RATE));
    PutLe32(p + REPORT_MIN_PHY_RATE, GetLe32(body + TSPEC_MIN_PHY_RATE));
    PutLe16(p + REPORT_SURPLUS_BANDWIDTH, GetLe16(body + TSPEC_SURPLUS_BANDWIDTH));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryEdccaStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    // Checked before pool memory is taken, so a refused query has nothing to release. The caller
    // learns the length to come back with.
    if (request->Length < EDCCA_STATUS_LEN) {
        *request->BytesNeeded = EDCCA_STATUS_LEN;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (OidAnswerTakePool(answer, EDCCA_STATUS_LEN, QX_TAG_VENDOR_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    auto* p = static_cast<UCHAR*>(answer->Pool);
    const TxPowerSettings& txp = pAd->TxPower.Cfg;
    const EdccaMonitorState& monitor = pAd->Mlme.StaPeriodic.Edcca;
    PutLe32(p + EDCCA_ENABLED, txp.EdccaEnable);
    p[EDCCA_CHANNEL] = monitor.Channel;
    // The flag comes from the transmit power settings, not from the monitor state that supplies
    // the channel and the last count.
    p[EDCCA_ACTIVE] = txp.EdccaPaStopped;
    PutLe32(p + EDCCA_LAST_COUNT, monitor.LastCount);
    PutLe32(p + EDCCA_HIGH, pAd->Chip.EepromSettings.EdccaHighThreshold);
    PutLe32(p + EDCCA_LOW, pAd->Chip.EepromSettings.EdccaLowThreshold);
    PutLe32(p + EDCCA_EVENTS, txp.EdccaStopPaCounter);
    return NDIS_STATUS_SUCCESS;
}
