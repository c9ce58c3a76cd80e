/*
 * Appends the client-extension elements to a request frame through the caller's writer. An
 * association gets a single group, with some pieces also copied for the association information,
 * while a reassociation gets the fast-roaming block first and a trailing group later. Both paths
 * share Ext.CcxAssocFlags, which has to be updated before the element carrying it is written. The
 * fast-roaming block also advances a per-link request number that goes into both the element and
 * its MIC calculation.
 */
#include "driver/sta/auth/assoc_request_ccx.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/vendor_ie.h"
#include "driver/sta/auth/assoc_request_security.h"
#include "driver/sta/auth/assoc_request_templates.h"
#include "driver/sta/auth/assoc_request_writer.h"

namespace {

bool CcxOn(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0; }

// CcxAssocFlags with bit 0 from the configuration on WPA2 networks (cleared on others).
UCHAR AssocFlagsWithWpa2Bit(const QXMPAdapter* pAd) {
    const ULONG authMode = pAd->Security.Cfg.AuthMode;
    const bool wpa2 = authMode == AUTH_MODE_WPA2 || authMode == AUTH_MODE_WPA2_PSK;
    // The bit is cleared first so that a value from an earlier network cannot survive; the other
    // bits pass through. The result is only returned, and the callers store it.
    UCHAR flags = static_cast<UCHAR>(pAd->Ext.CcxAssocFlags & ~CCX_ASSOC_FLAG_WPA2);
    if (wpa2 && (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ASSOC_FLAG)) flags |= CCX_ASSOC_FLAG_WPA2;
    return flags;
}

// The result tells the caller whether the element was written, so that only a written one is
// copied to the association information.
bool AppendCcxVendor(AssocRequestWriter* writer, UCHAR type, UCHAR value) {
    const UCHAR body[CCX_VENDOR_BODY_LEN] = {CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], type, value};
    return writer->Element(EID_VENDOR_SPECIFIC, body, sizeof(body));
}

bool AppendVersionElement(AssocRequestWriter* writer) {
    // The constant goes out as it stands through Append, with no element header added.
    return writer->Append({{sizeof(CCX_VERSION_ELEMENT), CCX_VERSION_ELEMENT}});
}

bool AppendAssocFlagsElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    return AppendCcxVendor(writer, CCX_VENDOR_TYPE_20, pAd->Ext.CcxAssocFlags);
}

void AppendCkipElement(const QXMPAdapter* pAd, AssocRequestWriter* writer) {
    UCHAR body[CCX_CKIP_REQUEST_LEN];
    NdisMoveMemory(body, CCX_CKIP_REQUEST_BODY, sizeof(body));
    // Only the flags byte differs from the constant body, and the mask limits which of the stored
    // CKIP flags reach the access point.
    body[CCX_CKIP_FLAGS] = pAd->Ext.CkipFlags & CCX_CKIP_REQUEST_FLAG_MASK;
    writer->Element(EID_CCX_CKIP, body, sizeof(body));
}

void AppendCapabilityElement(const QXMPAdapter* pAd, AssocRequestWriter* writer) {
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_RADIO_MEASUREMENT)
        writer->Element(EID_VENDOR_SPECIFIC, CCX_CAPABILITY_BODY, sizeof(CCX_CAPABILITY_BODY));
}

}  // namespace

bool AssocClientExtensionsOn(const QXMPAdapter* pAd) {
    // Wider than CcxOn: diagnostic mode or any CKIP flag brings in the group even when the control
    // word has the extensions off.
    return CcxOn(pAd) || pAd->Sta.Cfg.DiagnosticChannelMode != 0 || pAd->Ext.CkipFlags != 0;
}

void AppendAssocClientExtensions(QXMPAdapter* pAd, AssocRequestWriter* writer, AssocIeBuffer* ies) {
    writer->Element(EID_CCX_AP_ADDRESS, CCX_AP_ADDRESS_REQUEST_BODY, sizeof(CCX_AP_ADDRESS_REQUEST_BODY));
    if (AppendVersionElement(writer)) AssocIesAppendLast(ies, *writer);
    // Stored before the append below, which reads the field rather than taking a parameter.
    pAd->Ext.CcxAssocFlags = static_cast<UCHAR>(AssocFlagsWithWpa2Bit(pAd) | CCX_ASSOC_FLAG_REQUEST);
    if (AppendAssocFlagsElement(pAd, writer)) AssocIesAppendLast(ies, *writer);
    if (pAd->Sta.Cfg.DiagnosticChannelMode != 0) {
        if (AppendCcxVendor(writer, CCX_VENDOR_TYPE_DIAGNOSTIC, CCX_DIAGNOSTIC_VALUE)) AssocIesAppendLast(ies, *writer);
        // The diagnostic form ends here, without the CKIP and capability elements.
        return;
    }
    AppendCkipElement(pAd, writer);
    AppendCapabilityElement(pAd, writer);
}

ULONG AppendReassocFastRoam(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    if (!(pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) || pAd->Sta.Connect.CcxKeyReady.Read() != 1) return 0;
    // Taken before the first append, so it is the offset of the CKIP element and the caller can
    // copy the block from there.
    const ULONG start = writer->Length();
    AppendCkipElement(pAd, writer);
    writer->Element(EID_CCX_AP_ADDRESS, CCX_AP_ADDRESS_REQUEST_BODY, sizeof(CCX_AP_ADDRESS_REQUEST_BODY));
    // Incremented before use: a stored 4 sends 5. The same value must go into the element and into
    // FastRoamMic, or the MIC would not match the number sent.
    const ULONG number = ++pAd->Sta.Link.FastRoamRequestNumber;
    const FastRoamTemplate securityTemplate = ChooseFastRoamTemplate(pAd);
    UCHAR body[CCX_FAST_ROAM_LEN];
    ULONG at = 0;
    NdisMoveMemory(body, CCX_FAST_ROAM_PREFIX, sizeof(CCX_FAST_ROAM_PREFIX));
    at += sizeof(CCX_FAST_ROAM_PREFIX);
    PutLe64(body + at, pAd->Sta.Beacon.LastBeaconTsf);
    at += 8;
    PutLe32(body + at, number);
    at += 4;
    // The MIC goes behind the prefix, the 8-byte timestamp and the 4-byte number, at
    // sizeof(CCX_FAST_ROAM_PREFIX) + 12, and has the rest of the body to itself.
    FastRoamMic(pAd, securityTemplate, number, body + at);
    writer->Element(EID_CCX_FAST_ROAM, body, sizeof(body));
    AppendFastRoamSecurityElement(pAd, writer, false);
    return start;
}

void AppendReassocClientExtensions(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    // Narrower than the association's condition: diagnostic mode or CKIP flags alone do not bring
    // in this group.
    if (!CcxOn(pAd)) return;
    AppendVersionElement(writer);
    pAd->Ext.CcxAssocFlags = AssocFlagsWithWpa2Bit(pAd);
    AppendAssocFlagsElement(pAd, writer);
    AppendCapabilityElement(pAd, writer);
}
