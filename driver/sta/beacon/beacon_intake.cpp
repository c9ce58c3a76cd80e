/*
 * Turns a received beacon or probe response into what the beacon handlers work with.
 * BeaconIntakeParse comes first: it takes the Wi-Fi Direct buffers, points the parser at the
 * record's own element store and runs it. The SSID and hidden-name tests then read the parsed
 * fields, and BeaconBssFrameFields builds the scan table's input from them, sorting the stored
 * elements on the way. That input points into the intake and the BeaconTableIes, so both must
 * outlive its use.
 */
#include "driver/sta/beacon/beacon_intake.h"

#include <algorithm>

#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_memory.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_rates.h"
#include "driver/include/trace_flags.h"
#include "driver/include/wsc_ie.h"
#include "driver/radio/rssi_convert.h"
#include "driver/radio/rx_gain.h"

namespace {

bool TakeBuffer(PUCHAR* buffer) {
    if (QXMPAllocTyped(buffer, BEACON_P2P_IE_BUFFER_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return false;
    NdisZeroMemory(*buffer, BEACON_P2P_IE_BUFFER_LEN);
    return true;
}

bool IsWscElement(const UCHAR* element) {
    return element[0] == EID_VENDOR_SPECIFIC && element[1] >= sizeof(WSC_OUI_TYPE) &&
           QXMPEqualMemory(element + ELEMENT_HEADER_BYTES, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE));
}

// Appends at most what `room` has left; the length grows by what was copied.
void AppendBounded(UCHAR* buffer, ULONG room, USHORT* length, const UCHAR* bytes, ULONG count) {
    // The subtraction is unsigned and relies on *length being at most room on entry; growing by n
    // keeps that true for the next call.
    const ULONG n = std::min<ULONG>(count, room - *length);
    if (n != 0) NdisMoveMemory(buffer + *length, bytes, n);
    *length = static_cast<USHORT>(*length + n);
}

// Adds one WSC fragment's attributes to the joined element. FALSE, with nothing added, when
// its body would pass what one length byte can say.
bool JoinWscFragment(BeaconTableIes* out, const UCHAR* element) {
    // Only the first fragment brings the header and the OUI; later ones add their attributes
    // alone. The first always fits, its own length byte being at most 255, so a refusal below
    // never leaves a bare header.
    if (out->WscLen == 0) {
        out->Wsc[0] = EID_VENDOR_SPECIFIC;
        out->Wsc[1] = sizeof(WSC_OUI_TYPE);
        NdisMoveMemory(out->Wsc + ELEMENT_HEADER_BYTES, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE));
        out->WscLen = WSC_IE_ATTRS_OFFSET;
    }
    const ULONG attrsLen = element[1] - sizeof(WSC_OUI_TYPE);
    // Example: with 200 in the joined length byte, 55 more attribute bytes make 255 and are taken;
    // 56 would make 256 and are refused whole.
    if (out->Wsc[1] + attrsLen > std::numeric_limits<UCHAR>::max()) return false;
    AppendBounded(out->Wsc, sizeof(out->Wsc), &out->WscLen, element + WSC_IE_ATTRS_OFFSET, attrsLen);
    out->Wsc[1] = static_cast<UCHAR>(out->Wsc[1] + attrsLen);
    return true;
}

}  // namespace

void BeaconSplitWscIes(const UCHAR* ies, ULONG length, BeaconTableIes* out) {
    out->WscLen = 0;
    out->OthersLen = 0;
    // Others is as large as this limit, so the appends below copy elements whole even when none of
    // them is WSC.
    const ULONG end = std::min<ULONG>(length, BEACON_VAR_IE_BUFFER_LEN);
    // Once a fragment is refused, later ones are skipped even if they would fit, since their
    // attributes would follow a gap.
    bool joining = true;
    ULONG pos = 0;
    while (pos + ELEMENT_HEADER_BYTES <= end) {
        const UCHAR* element = ies + pos;
        const ULONG whole = ELEMENT_HEADER_BYTES + element[1];
        // Example: with 10 bytes in all and pos at 7, a length byte of 4 gives 6 against 3 left;
        // the walk stops and the last 3 bytes are appended after the loop.
        if (whole > end - pos) break;
        if (!IsWscElement(element))
            AppendBounded(out->Others, sizeof(out->Others), &out->OthersLen, element, whole);
        else if (joining && !JoinWscFragment(out, element)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WSC fragments beyond one element left out");
            joining = false;
        }
        pos += whole;
    }
    if (pos < end) AppendBounded(out->Others, sizeof(out->Others), &out->OthersLen, ies + pos, end - pos);
}

// Also covers a parse that got only the first of the two buffers, so callers have nothing to give
// back when BeaconIntakeParse fails.
BeaconIntake::~BeaconIntake() {
    QXMPFreeMemory(&Fields.BeaconP2pIe, BEACON_P2P_IE_BUFFER_LEN);
    QXMPFreeMemory(&Fields.ProbeRspP2pIe, BEACON_P2P_IE_BUFFER_LEN);
}

BOOLEAN BeaconIntakeParse(QXMPAdapter* pAd, const MlmeQueueElem* elem, BeaconIntake* intake) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS)) return FALSE;
    if (!TakeBuffer(&intake->Fields.BeaconP2pIe) || !TakeBuffer(&intake->Fields.ProbeRspP2pIe)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no memory for the Wi-Fi Direct elements: frame dropped");
        return FALSE;
    }
    // Must be set before the parser runs, which stores elements only when this pointer is not
    // null.
    intake->Fields.VarIes = intake->VarIes;
    return PeerBeaconAndProbeRspSanity(pAd, elem, &intake->Fields);
}

BOOLEAN BeaconSsidEquals(const UCHAR* ssid, UCHAR ssidLen, const UCHAR* other, UCHAR otherLen) {
    // The limit is tested before the bytes are compared, so two SSIDs of the same length above 32
    // never count as equal.
    return ssidLen == otherLen && ssidLen <= MAX_SSID_LEN && QXMPEqualMemory(ssid, other, ssidLen) ? TRUE : FALSE;
}

BOOLEAN JoinSsidFilterPasses(const QXMPAdapter* pAd, const BeaconFields& fields) {
    const JoinSsidFilterRecord& filter = pAd->Sta.Beacon.JoinSsidFilter;
    if (filter.Enabled == 0) return TRUE;
    return BeaconSsidEquals(fields.Ssid, fields.SsidLen, filter.Ssid, filter.SsidLen);
}

CHAR BeaconFrameRssi(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    const UCHAR raw[RX_PATHS] = {elem->Rssi0, elem->Rssi1, elem->Rssi2};
    CHAR dbm[RX_PATHS];
    for (ULONG path = 0; path < RX_PATHS; ++path)
        dbm[path] = ConvertToRssi(pAd, raw[path], static_cast<UCHAR>(path), elem->Signal, 0);
    return QXMPMaxRssi(pAd, dbm[0], dbm[1], dbm[2]);
}

BOOLEAN BeaconFrameIsBeacon(const MlmeQueueElem* elem) {
    return elem->MsgLen > HDR_FRAME_CONTROL && FrameSubtypeOf(elem->Msg[HDR_FRAME_CONTROL]) == SUBTYPE_BEACON ? TRUE
                                                                                                       : FALSE;
}

BOOLEAN BeaconSsidHidden(const BeaconFields& fields) {
    const ULONG length = std::min<ULONG>(fields.SsidLen, MAX_SSID_LEN);
    return length == 0 || QXMPAllZero(fields.Ssid, length) ? TRUE : FALSE;
}

void BeaconUpdateHiddenMark(BssEntry* entry, const MlmeQueueElem* elem, const BeaconFields& fields) {
    // A network that hides its name in beacons gives it in probe responses, so letting those clear
    // the mark would lose it.
    if (!BeaconFrameIsBeacon(elem)) return;
    entry->HiddenInBeacon = BeaconSsidHidden(fields) ? 1 : 0;
}

BssFrameFields BeaconBssFrameFields(const BeaconFields& f, BOOLEAN isBeacon, CHAR rssi, UCHAR updateRssi,
                                    BeaconTableIes* ies) {
    BssFrameFields out{};
    out.Bssid = f.Bssid;
    out.Ssid = f.Ssid;
    out.SsidLen = f.SsidLen;
    out.BssType = f.BssType;
    out.BeaconPeriod = f.BeaconPeriod;
    out.CfParm = &f.CfParm;
    out.AtimWin = f.AtimWin;
    out.CapabilityInfo = f.CapabilityInfo;
    out.SupRate = f.SupRate;
    out.SupRateLen = f.SupRateLen;
    out.ExtRate = f.ExtRate;
    out.ExtRateLen = f.ExtRateLen;
    out.HtCapability = reinterpret_cast<const UCHAR*>(&f.HtCapability);
    out.VhtCapability = f.VhtCapability;
    out.VhtOperation = f.VhtOperation;
    out.AddHtInfo = f.AddHtInfo;
    // A standard or pre-standard HT capability: either way the 26-byte body.
    out.HtCapabilityLen = (f.HtCapabilityLen != 0 || f.PreNHtCapabilityLen != 0) ? BSS_HT_CAP_LEN : 0;
    out.AddHtInfoLen = f.AddHtInfoLen;
    out.NewExtChanOffset = f.NewExtChannelOffset;
    out.Channel = f.Channel;
    out.Rssi = rssi;
    out.TimeStamp = f.Timestamp;
    out.CkipFlag = f.CkipFlag;
    out.EdcaParm = reinterpret_cast<const UCHAR*>(&f.EdcaParm);
    out.QosCapability = f.QosCapability;
    out.QbssLoad = reinterpret_cast<const UCHAR*>(&f.QbssLoad);
    // The WSC element in the slot of the frame's kind, kept out of the other elements (the
    // table appends it to them itself).
    BeaconSplitWscIes(f.VarIes, f.VarIes != nullptr ? f.VarIeLen : 0, ies);
    // Valid only after the split has filled ies. Example: a probe response with 40 bytes of joined
    // WSC gets WscProbeRspIeLen 40, while the beacon slot has length 0 and a null pointer.
    const USHORT wscLen = ies->WscLen;
    out.WscBeaconIeLen = isBeacon ? wscLen : 0;
    out.WscBeaconIe = isBeacon && wscLen != 0 ? ies->Wsc : nullptr;
    out.WscProbeRspIeLen = isBeacon ? 0 : wscLen;
    out.WscProbeRspIe = !isBeacon && wscLen != 0 ? ies->Wsc : nullptr;
    out.VarIeLen = ies->OthersLen;
    out.VarIes = ies->OthersLen != 0 ? ies->Others : nullptr;
    out.UpdateRssi = updateRssi;
    out.CcxVendorType20 = f.CcxType20;
    return out;
}
