// The connection-failure reports: IAPP frames that tell the access point of a new connection
// which access point was lost before, when and why.
#include "driver/sta/connect/fail_list.h"

#include "driver/core/mlme_pool.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"

namespace {

constexpr UCHAR IAPP_TYPE_REPORT = 0x30;
constexpr USHORT IAPP_ELEMENT_LOST_AP = 155;
constexpr USHORT IAPP_ELEMENT_FAILURE_REASON = 156;
constexpr USHORT LOST_AP_ELEMENT_LEN = 48;
constexpr USHORT FAILURE_REASON_ELEMENT_LEN = 5;
constexpr ULONG ETH_ADDRESSES_LEN = 12;
constexpr ULONG IAPP_HEADER_LEN = 16;      // length, type, subtype, destination, source
constexpr ULONG REPORT_OUI_LEN = 3;

// Writes the Ethernet header, the SNAP header and the IAPP header; returns where the body goes.
UCHAR* PutIappHeader(QXMPAdapter* pAd, UCHAR* frame, USHORT iappLength) {
    const UCHAR* own = pAd->Chip.Cfg.CurrentAddress;
    pAd->Sta.Bssid.CopyTo(frame);
    NdisMoveMemory(frame + MAC_ADDR_LEN, own, MAC_ADDR_LEN);
    PutBe16(frame + ETH_ADDRESSES_LEN, CCX_IAPP_ETH_FIELD_PLACEHOLDER);
    NdisMoveMemory(frame + ETH_ADDRESSES_LEN + 2, CcxIappSnapHeader, CCX_IAPP_SNAP_HEADER_LEN);
    UCHAR* iapp = frame + FAIL_REPORT_HEADER_LEN;
    PutBe16(iapp, iappLength);
    iapp[2] = IAPP_TYPE_REPORT;
    iapp[3] = 0;
    NdisMoveMemory(iapp + 4, frame, MAC_ADDR_LEN);   // the BSSID copied above
    NdisMoveMemory(iapp + 10, own, MAC_ADDR_LEN);
    return iapp + IAPP_HEADER_LEN;
}

// Element id and length (big-endian), the report OUI and a zero byte; returns what follows.
UCHAR* PutReportElementHeader(UCHAR* at, USHORT id, USHORT length) {
    PutBe16(at, id);
    PutBe16(at + 2, length);
    NdisMoveMemory(at + 4, CCX_IAPP_OUI_PLACEHOLDER, REPORT_OUI_LEN);
    at[4 + REPORT_OUI_LEN] = 0;
    return at + 5 + REPORT_OUI_LEN;
}

UCHAR ReasonByte(UCHAR held) { return held == FAIL_REPORT_NONE ? FAIL_REPORT_UNSPECIFIED : held; }

// The failure-reason element: header and the reason byte.
UCHAR* PutReasonElement(UCHAR* at, UCHAR reason) {
    at = PutReportElementHeader(at, IAPP_ELEMENT_FAILURE_REASON, FAILURE_REASON_ELEMENT_LEN);
    *at = ReasonByte(reason);
    return at + 1;
}

// Composes a report in an MLME buffer and hands it to the IAPP sender; FALSE without a buffer.
template <typename Build>
bool SendReport(QXMPAdapter* pAd, Build build) {
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "failure report skipped: no MLME buffer");
        return false;
    }
    const ULONG length = build(buffer);
    CcxSendIappFrame(pAd, buffer, length);
    MlmeFreeMemory(pAd, buffer);
    return true;
}

bool FullReportOwed(QXMPAdapter* pAd) {
    if (pAd->Sta.FailReport.FailReportPending.Read() != 1) return false;
    const LostLinkRecord& lost = pAd->Sta.FailReport.ApHistoryRecord;
    // Only for a link to the same network, and not when the station is back on the lost AP.
    if (lost.SsidLen != pAd->Sta.CurrentSsidLen || lost.SsidLen > MAX_SSID_LEN ||
        !NdisEqualMemory(lost.Ssid, pAd->Sta.CurrentSsid, lost.SsidLen))
        return false;
    if (pAd->Sta.Bssid.Equals(lost.Bssid)) return false;
    return FailListFind(&pAd->Sta.Cfg.FailList, lost.Bssid) < 0;
}

}  // namespace

void FailReportLinkLost(QXMPAdapter* pAd, UCHAR reason) {
    FailReportState& report = pAd->Sta.FailReport;
    report.FailReportTime.Write(UpTimeMs());
    report.FailReportPending.Write(UCHAR(1));
    report.FailReportReason.CompareExchange(FAIL_REPORT_NONE, reason);
}

void FailReportBeaconLost(QXMPAdapter* pAd, ULONG lastHeard) {
    FailReportState& report = pAd->Sta.FailReport;
    report.FailReportTime.Write(lastHeard);
    report.FailReportPending.Write(UCHAR(1));
    report.FailReportReason.Write(FAIL_REPORT_BEACON_LOST);
}

ULONG BuildFailureReasonReport(QXMPAdapter* pAd, UCHAR* frame, UCHAR reason) {
    UCHAR* at = PutIappHeader(pAd, frame, FAIL_REASON_REPORT_BODY_LEN);
    at = PutReasonElement(at, reason);
    return static_cast<ULONG>(at - frame);
}

ULONG BuildFailureReport(QXMPAdapter* pAd, UCHAR* frame, UCHAR reason, ULONG now) {
    const FailReportState& report = pAd->Sta.FailReport;
    const LostLinkRecord& lost = report.ApHistoryRecord;
    UCHAR* at = PutIappHeader(pAd, frame, FAIL_FULL_REPORT_BODY_LEN);
    at = PutReportElementHeader(at, IAPP_ELEMENT_LOST_AP, LOST_AP_ELEMENT_LEN);
    NdisMoveMemory(at, lost.Bssid, MAC_ADDR_LEN);
    PutBe16(at + 6, lost.Channel);
    const UCHAR ssidLen = lost.SsidLen <= MAX_SSID_LEN ? lost.SsidLen : MAX_SSID_LEN;
    PutBe16(at + 8, ssidLen);
    NdisZeroMemory(at + 10, MAX_SSID_LEN);
    NdisMoveMemory(at + 10, lost.Ssid, ssidLen);
    const ULONG seconds = (now - report.FailReportTime.Read()) / 1000;
    PutBe16(at + 10 + MAX_SSID_LEN, static_cast<USHORT>(seconds));
    at = PutReasonElement(at + 12 + MAX_SSID_LEN, reason);
    return static_cast<ULONG>(at - frame);
}

void SendFailureReasonReport(QXMPAdapter* pAd) {
    const UCHAR reason = pAd->Sta.FailReport.FailReportReason.Read();
    if (reason != FAIL_REPORT_NONE && reason != FAIL_REPORT_UNSPECIFIED) return;
    SendReport(pAd, [&](UCHAR* frame) { return BuildFailureReasonReport(pAd, frame, reason); });
}

void SendFailureReport(QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.AuthMode != AUTH_MODE_OPEN) return;
    if (pAd->Wps.Cfg.WscState != WSC_STATE_IDLE && sec.PortSecured.Read() != PORT_SECURED) return;
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0 && sec.EncryptionStatus.Read() == ENCRYPTION_DISABLED) return;
    SendFailureReasonReport(pAd);
    if (!FullReportOwed(pAd)) return;
    // The reason is taken before the buffer: without one the next try reports reason 5.
    FailReportState& report = pAd->Sta.FailReport;
    const UCHAR reason = report.FailReportReason.Exchange(FAIL_REPORT_NONE);
    if (SendReport(pAd, [&](UCHAR* frame) { return BuildFailureReport(pAd, frame, reason, UpTimeMs()); }))
        report.FailReportPending.Write(UCHAR(0));
}
