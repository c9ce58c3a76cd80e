// Station queries of a configuration utility: WPS, direct links, TSPEC, CCX, EDCCA, event logs, transmitter log.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_request.h"
#include "platform/kernel/pool.h"

// WscStatus of a PBC session overlap: reported once, then WPS returns to idle.
constexpr ULONG WSC_STATUS_PBC_OVERLAP = 0x101;
// Bits 28-31 of the WPS status answer: the WPS mode.
constexpr ULONG WSC_STATUS_MODE_MASK = 0xF0000000;
// Short form of the answer: QueryCcxApInfo gives these 4 bytes to a buffer below 20 bytes, so a
// length of 19 still yields 4, never a part of the name.
constexpr ULONG CCX_AP_INFO_ADDRESS_LEN = 4;
constexpr ULONG CCX_AP_INFO_FULL_LEN = 20;
// Four link records of 12 bytes. QueryDlsParam accepts exactly this length and checks at compile
// time that the DLS table still multiplies out to it.
constexpr ULONG DLS_PARAM_LEN = 48;
// A minimum, not an exact length. The last field the query writes ends at byte 25; the rest of the
// block stays as the pool call delivered it.
constexpr ULONG WMM_TSPEC_REPORT_LEN = 156;
constexpr ULONG WSC_PEER_ADDRESS_REPORT_LEN = 16;
constexpr ULONG WSC_PEER_ADDRESS_AT = 8;
// u32 length plus 32 SSID bytes. It is also the largest buffer length QueryWscSsid accepts.
constexpr ULONG WSC_SSID_REPORT_LEN = 36;
constexpr ULONG EDCCA_STATUS_LEN = 24;
// Room for the 8-byte header and 256 slots: 8 + 12 x 256 = 3080, with 4 bytes over. The log query
// asserts that RX_SAMPLE_RECORDS fits, so raising that count past 256 stops the build.
constexpr ULONG RX_TRANSMITTER_LOG_LEN = 3084;
// 6 address bytes, 2 bytes not written, then the RSSI as a 32-bit value at byte 8.
constexpr ULONG RX_TRANSMITTER_LOG_SLOT_LEN = 12;
constexpr ULONG RX_TRANSMITTER_LOG_SLOTS_AT = 8;
constexpr ULONG CCX_CAPABILITY_WORD = 0x00430C00;

// Pool tag of the vendor answers built in pool memory (the query tail releases them).
constexpr ULONG QX_TAG_VENDOR_ANSWER = QX_TAG("C3Ej");

// ---- WPS (sta_query_vendor_wps.cpp) ----
NDIS_STATUS QueryWscStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscProfile(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
// Reading has an effect: the stored button press is cleared, so a second query sees 0 until a new
// press is recorded.
NDIS_STATUS QueryWscHwPbc(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscPbcMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscApChannel(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscVersion(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscOptions(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscPeerAddress(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWscSsid(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- CCX, direct links, TSPEC, EDCCA (sta_query_vendor_ccx.cpp) ----
NDIS_STATUS QueryCcxControl(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryCcxApInfo(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryCcxCapability(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryConnectDisable(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryDls(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryDlsParam(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryWmmTspec(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryEdccaStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// ---- Logs (sta_query_vendor_logs.cpp) ----
NDIS_STATUS QueryEventLogEnable(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryEventLog(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
// Uses the same log reader as QueryEventLog, but without looking at the log's enable switch first.
NDIS_STATUS QueryPrivateEvent(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
NDIS_STATUS QueryCcxIappFrame(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);
// Empties the log after copying it, so each record is reported to one caller only.
NDIS_STATUS QueryRxTransmitterLog(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

// Codes that differ only in prefix share a handler, so a change to it shows under both. The count
// must follow the rows: one row too many fails to compile, while one too few leaves a zero-filled
// row at the end.
inline constexpr std::array<OidQueryRow, 27> STA_QUERY_VENDOR_ROWS{{
    {OID_QX_CCX_CONTROL, QueryCcxControl},
    {OID_QX_CCX_AP_INFO, QueryCcxApInfo},
    {OID_QX_EVENT_LOG_ENABLE, QueryEventLogEnable},
    {OID_QX_EVENT_LOG, QueryEventLog},
    {OID_QX_PRIVATE_EVENT, QueryPrivateEvent},
    {OID_QX_DLS, QueryDls},
    {OID_QX_DLS_PARAM, QueryDlsParam},
    {OID_QX_WSC_STATUS, QueryWscStatus},
    {OID_QXC_WSC_STATUS, QueryWscStatus},
    {OID_QX_WSC_PROFILE, QueryWscProfile},
    {OID_QXC_WSC_PROFILE, QueryWscProfile},
    {OID_QX_WSC_HW_PBC, QueryWscHwPbc},
    {OID_QXC_WSC_HW_PBC, QueryWscHwPbc},
    {OID_QX_WSC_PBC_MODE, QueryWscPbcMode},
    {OID_QX_WSC_AP_CHANNEL, QueryWscApChannel},
    {OID_QX_WMM_TSPEC, QueryWmmTspec},
    {OID_QX_CONNECT_DISABLE, QueryConnectDisable},
    {OID_QX_CCX_IAPP_FRAME, QueryCcxIappFrame},
    {OID_QX_WSC_VERSION, QueryWscVersion},
    {OID_QX_WSC_OPTIONS, QueryWscOptions},
    {OID_QX_WSC_PEER_ADDRESS, QueryWscPeerAddress},
    {OID_QX_EDCCA_STATUS, QueryEdccaStatus},
    {OID_QXX_EDCCA_STATUS, QueryEdccaStatus},
    {OID_QX_RX_TRANSMITTER_LOG, QueryRxTransmitterLog},
    {OID_QXX_RX_TRANSMITTER_LOG, QueryRxTransmitterLog},
    {OID_QX_WSC_SSID, QueryWscSsid},
    {OID_QX_CCX_CAPABILITY, QueryCcxCapability},
}};
