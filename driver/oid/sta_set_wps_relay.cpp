// Relay of an enrollee's registration message or probe element to the registrar: the message
// type drives the soft-AP registrar, and push-button enrollees are recorded as PBC sessions.
// The attribute walks stay inside the record: the data length is bounded by the record's
// attribute area and every attribute by what remains of it.
#include "driver/oid/sta_set_wps_ccx.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/wsc_control.h"
#include "driver/include/wsc_ie.h"
#include "driver/pending/wps.h"

namespace {

// WscState from which a new M1 of the same enrollee restarts the registration.
constexpr ULONG WSC_STATE_REGISTRATION_ADVANCED = 12;
constexpr USHORT WSC_PASSWORD_ID_UNSET = 0xFF;

struct Attr {
    USHORT Type;
    const UCHAR* Value;
    ULONG Length;
};

// Calls visit(attr) for each whole attribute while more than a header remains; an attribute
// whose length runs past the data ends the walk. visit returns false to stop.
template <class Visit>
void WalkAttrs(const UCHAR* data, ULONG length, Visit visit) {
    ULONG at = 0;
    while (length - at > WSC_ATTR_HEADER_LEN) {
        const USHORT type = GetBe16(data + at);
        const ULONG attrLen = GetBe16(data + at + 2);
        const ULONG valueAt = at + WSC_ATTR_HEADER_LEN;
        if (attrLen > length - valueAt) return;
        if (!visit(Attr{type, data + valueAt, attrLen})) return;
        at = valueAt + attrLen;
    }
}

// The first byte of the first Message Type attribute with a non-zero first byte, else 0.
ULONG MessageTypeOf(const UCHAR* data, ULONG length) {
    ULONG type = 0;
    WalkAttrs(data, length, [&](const Attr& a) {
        if (a.Type == WSC_ATTR_MESSAGE_TYPE && a.Length >= 1 && a.Value[0] != 0) {
            type = a.Value[0];
            return false;
        }
        return true;
    });
    return type;
}

// The version-2 subelement of the Wi-Fi Alliance vendor extension, else `fallback`.
UCHAR Version2Of(const Attr& ext, UCHAR fallback) {
    const ULONG idLen = sizeof(WFA_VENDOR_EXTENSION_ID);
    if (ext.Length < idLen || !NdisEqualMemory(ext.Value, WFA_VENDOR_EXTENSION_ID, idLen)) return fallback;
    ULONG at = idLen;
    while (ext.Length - at >= 2) {
        const UCHAR id = ext.Value[at];
        const ULONG subLen = ext.Value[at + 1];
        if (subLen > ext.Length - at - 2) break;
        if (id == WFA_SUBELEM_VERSION2 && subLen >= 1) return ext.Value[at + 2];
        at += 2 + subLen;
    }
    return fallback;
}

void RecordPbcSession(QXMPAdapter* pAd, const UCHAR* record, const UCHAR* data, ULONG length) {
    if (pAd->Wps.Session.PbcSessionCount >= WSC_PBC_SESSIONS_MAX) return;
    USHORT passwordId = WSC_PASSWORD_ID_UNSET;
    UCHAR uuidE[WSC_UUID_LEN] = {};
    UCHAR version = WSC_VERSION_1;
    if (length >= sizeof(WSC_OUI_TYPE) && NdisEqualMemory(data, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE))) {
        data += sizeof(WSC_OUI_TYPE);
        length -= sizeof(WSC_OUI_TYPE);
    }
    WalkAttrs(data, length, [&](const Attr& a) {
        if (a.Type == WSC_ATTR_DEVICE_PASSWORD_ID && a.Length >= 2) passwordId = GetBe16(a.Value);
        if (a.Type == WSC_ATTR_UUID_E && a.Length >= WSC_UUID_LEN) NdisMoveMemory(uuidE, a.Value, WSC_UUID_LEN);
        if (a.Type == WSC_ATTR_VENDOR_EXTENSION) version = Version2Of(a, version);
        return true;
    });
    ULONG upTime = 0;
    NdisGetSystemUpTime(&upTime);
    const UCHAR* enrollee = record + WSC_RELAY_ENROLLEE;
    if (passwordId != WSC_DEVICE_PASSWORD_PUSH_BUTTON || NdisEqualMemory(enrollee, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN))
        return;
    WscPBCSessionRecord(pAd, enrollee, version, uuidE, passwordId, upTime);
}

}  // namespace

NDIS_STATUS StaSetWscEnrolleeMessage(QXMPAdapter* pAd, OidSetRequest* request) {
    if (pAd->Wps.Session.RegistrarActive == 0) return NDIS_STATUS_SUCCESS;
    if (request->Buffer == nullptr || request->Length != WSC_RELAY_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* record = static_cast<const UCHAR*>(request->Buffer);
    const UCHAR* data = record + WSC_RELAY_DATA;
    const ULONG length = std::min<ULONG>(GetLe16(record + WSC_RELAY_DATA_LEN), WSC_RELAY_DATA_MAX);
    const bool registration = record[WSC_RELAY_KIND] == 0;
    WpsSettings& cfg = pAd->Wps.Cfg;

    ULONG msgType = 0;
    if (registration && pAd->Wps.Ctl.RoleWord == WSC_ROLE_AP_REGISTRAR && cfg.WscState != WSC_STATE_IDLE) {
        msgType = MessageTypeOf(data, length);
        if (msgType == WSC_MSG_TYPE_M1 && cfg.WscState >= WSC_STATE_REGISTRATION_ADVANCED &&
            NdisEqualMemory(record + WSC_RELAY_ENROLLEE, cfg.WscPeerAddress, MAC_ADDR_LEN))
            cfg.WscState = WSC_STATE_AP_REGISTRAR_WAIT;
        WscRegistrarEAPAction(pAd, msgType, 0, 0, record, record + WSC_RELAY_SECOND_ADDRESS);
    }
    if (!registration || msgType == WSC_MSG_TYPE_M1) RecordPbcSession(pAd, record, data, length);
    return NDIS_STATUS_SUCCESS;
}
