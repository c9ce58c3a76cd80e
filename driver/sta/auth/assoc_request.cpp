// The association and reassociation requests of the station, element by element in the
// order the access point reads them, and the request half of the association information.
#include "driver/sta/auth/assoc_request.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/pending/ext.h"
#include "driver/sta/auth/assoc_info.h"
#include "driver/sta/auth/assoc_request_ccx.h"
#include "driver/sta/auth/assoc_request_elements.h"
#include "driver/sta/auth/assoc_request_security.h"
#include "driver/sta/auth/assoc_request_writer.h"

namespace {

constexpr ULONG ASSOC_FIXED_BYTES = 4;                    // capability, listen interval
// 4 + 6 = 10 bytes. It also sizes the scratch array in WriteHeaderAndFixedFields, so it has to
// remain the larger of the two fixed lengths.
constexpr ULONG REASSOC_FIXED_BYTES = 4 + MAC_ADDR_LEN;   // and the current access point
constexpr USHORT DIAGNOSTIC_LISTEN_INTERVAL = 1;
// CcxRecordAssocTime's kind of a station's own request.
constexpr UCHAR AP_HISTORY_STATION_REQUEST = 2;

// Header and fixed fields; returns their length.
ULONG WriteHeaderAndFixedFields(QXMPAdapter* pAd, UCHAR subtype, const UCHAR address[6], USHORT capabilityInfo,
                                USHORT listenInterval, const UCHAR* currentAp, PUCHAR frame) {
    MgtMacHeaderInit(pAd, frame, subtype, 0, address, address);
    // The fixed fields are gathered here in little-endian order and copied behind the header in
    // one move. With the 24-byte header, the elements start at 24 + 4 = 28 for an association and
    // at 24 + 10 = 34 when currentAp is given. The returned offset is where the caller's writer
    // begins, so it has to match the bytes written here.
    UCHAR fixed[REASSOC_FIXED_BYTES];
    PutLe16(fixed, capabilityInfo);
    PutLe16(fixed + 2, listenInterval);
    ULONG fixedLength = ASSOC_FIXED_BYTES;
    if (currentAp) {
        NdisMoveMemory(fixed + ASSOC_FIXED_BYTES, currentAp, MAC_ADDR_LEN);
        fixedLength = REASSOC_FIXED_BYTES;
    }
    NdisMoveMemory(frame + HDR_LEN_3ADDR, fixed, fixedLength);
    return HDR_LEN_3ADDR + fixedLength;
}

// The request half of the association information: the fixed fields as sent; the element
// copy is filled by the caller, and the response elements follow it.
void StartRequestInfo(QXMPAdapter* pAd, USHORT availableFixed, USHORT capabilityInfo, USHORT listenInterval,
                      const UCHAR* currentAp) {
    AssocInfoRecord& record = pAd->Sta.AssocInfo;
    AssocInformation& info = record.Info;
    info.Length = ASSOC_INFO_LENGTH;
    info.AvailableRequestFixedIEs = availableFixed;
    info.RequestCapabilities = capabilityInfo;
    info.RequestListenInterval = listenInterval;
    // The record is reused from one request to the next, so an association clears the address that
    // a reassociation may have left there.
    if (currentAp)
        NdisMoveMemory(info.RequestCurrentApAddress, currentAp, MAC_ADDR_LEN);
    else
        NdisZeroMemory(info.RequestCurrentApAddress, MAC_ADDR_LEN);
    info.OffsetRequestIEs = ASSOC_INFO_LENGTH;
    // The copy starts empty, otherwise the elements of this request would be added behind those of
    // the previous one.
    record.ReqIes.Length = 0;
}

// Call this after the last element has been copied, because both values derive from the final
// ReqIes.Length. With 40 bytes of request elements the response elements start at
// ASSOC_INFO_LENGTH + 40. AssocPostProc fills in the response half without setting this offset, so
// it relies on the value left here.
void FinishRequestInfo(QXMPAdapter* pAd) {
    AssocInfoRecord& record = pAd->Sta.AssocInfo;
    record.Info.RequestIELength = record.ReqIes.Length;
    record.Info.OffsetResponseIEs = ASSOC_INFO_LENGTH + record.ReqIes.Length;
}

// The security element sent (items of the association request), for the AP history.
struct SentSecurityElement {
    // The empty defaults are what CcxRecordAssocTime receives when the request carries no security
    // element.
    const UCHAR* Data = nullptr;
    ULONG Length = 0;
};

}  // namespace

ULONG MakeAssocRequestFrame(QXMPAdapter* pAd, const UCHAR address[6], USHORT capabilityInfo, USHORT listenInterval,
                            PUCHAR frame) {
    const bool diagnostic = pAd->Sta.Cfg.DiagnosticChannelMode != 0;
    // The interval is replaced before anything is written, so the frame and the association
    // information report the same value.
    if (diagnostic) listenInterval = DIAGNOSTIC_LISTEN_INTERVAL;
    const ULONG fixedEnd =
        WriteHeaderAndFixedFields(pAd, SUBTYPE_ASSOC_REQ, address, capabilityInfo, listenInterval, nullptr, frame);
    AssocRequestWriter writer(frame, MLME_BUFFER_SIZE, fixedEnd);
    StartRequestInfo(pAd, ASSOC_REQ_FIXED_CAPABILITIES | ASSOC_REQ_FIXED_LISTEN_INTERVAL, capabilityInfo,
                     listenInterval, nullptr);
    AssocIeBuffer* ies = &pAd->Sta.AssocInfo.ReqIes;

    AppendSsidAndRates(pAd, &writer, ies);
    // Diagnostic mode and a CCK-only channel 14 target both leave out the HT, VHT and vendor
    // capability elements. The WMM element below is still considered for them.
    if (!diagnostic && !Channel14CckOnlyTarget(pAd)) {
        AppendHtElements(pAd, &writer, true);
        AppendVhtElements(pAd, &writer);
        AppendVendorCapability(pAd, &writer, true);
        AppendVht24GVendorElement(pAd, &writer);
    }
    AppendWmmInformation(pAd, &writer, true);
    AppendPowerCapability(pAd, &writer);

    SentSecurityElement security;
    if (AppendAssocSecurityElement(pAd, &writer, address)) {
        // This has to follow its append directly: the copy and LastPiece both refer to the
        // writer's most recent piece, so an append in between would record the wrong element.
        AssocIesAppendLast(ies, writer);
        security = {writer.LastPiece(), writer.LastPieceLength()};
    }
    if (AssocClientExtensionsOn(pAd)) AppendAssocClientExtensions(pAd, &writer, ies);
    // When this element is written too, it takes the place of the earlier one in `security`, so
    // the AP history gets the last security element of the frame. Both stay in the association
    // information.
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) && AppendFastRoamSecurityElement(pAd, &writer, true)) {
        AssocIesAppendLast(ies, writer);
        security = {writer.LastPiece(), writer.LastPieceLength()};
    }
    CcxRecordAssocTime(pAd, &pAd->Ext.Cfg.ApHistory, pAd->Sta.MlmeAux.Bssid, security.Length, security.Data,
                       AP_HISTORY_STATION_REQUEST);

    AppendP2pElement(pAd, &writer);
    AppendWscElement(pAd, &writer);
    AppendTspecElement(pAd, &writer);
    // The Wi-Fi Direct, WSC and TSPEC elements above are sent but not copied, so the request
    // length set here does not count them.
    FinishRequestInfo(pAd);
    return writer.Length();
}

ULONG MakeReassocRequestFrame(QXMPAdapter* pAd, const UCHAR address[6], USHORT capabilityInfo,
                              USHORT listenInterval, PUCHAR frame) {
    const ULONG fixedEnd =
        WriteHeaderAndFixedFields(pAd, SUBTYPE_REASSOC_REQ, address, capabilityInfo, listenInterval, address, frame);
    AssocRequestWriter writer(frame, MLME_BUFFER_SIZE, fixedEnd);

    // With a null buffer nothing is recorded at this stage; whether the association information
    // changes at all is decided after the frame is complete.
    AppendSsidAndRates(pAd, &writer, nullptr);
    AppendReassocWapiElement(pAd, &writer);
    AppendWmmInformation(pAd, &writer, false);
    if (!Channel14CckOnlyTarget(pAd)) AppendHtElements(pAd, &writer, false);
    AppendVendorCapability(pAd, &writer, false);
    AppendPowerCapability(pAd, &writer);
    // The offset marks where the recorded part begins. Zero can stand for "not sent" because no
    // element can start before the end of the header and fixed fields.
    const ULONG fastRoamStart = AppendReassocFastRoam(pAd, &writer);
    AppendReassocClientExtensions(pAd, &writer);
    AppendTspecElement(pAd, &writer);

    // Only a fast-roaming reassociation replaces the association information's request half:
    // its elements from the fast-roaming block to the end of the frame.
    if (fastRoamStart != 0) {
        StartRequestInfo(pAd,
                         ASSOC_REQ_FIXED_CAPABILITIES | ASSOC_REQ_FIXED_LISTEN_INTERVAL | ASSOC_REQ_FIXED_CURRENT_AP,
                         capabilityInfo, listenInterval, address);
        // The trailing client extensions and the TSPEC element are included, while the SSID, rates
        // and other elements before the block are not. If the block starts at 120 and the frame
        // ends at 200, 80 bytes are copied.
        AssocIesAppend(&pAd->Sta.AssocInfo.ReqIes, writer.Frame() + fastRoamStart, writer.Length() - fastRoamStart);
        FinishRequestInfo(pAd);
    }
    return writer.Length();
}
