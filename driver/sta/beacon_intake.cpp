/*
 * Turns a received beacon or probe response into parsed fields, and those into the scan table's
 * input record. BeaconIntakeParse must succeed first, because the SSID, hidden-mark and
 * translation helpers read the fields it fills. The signal strength comes from the queue element
 * instead, and the caller hands it to the translation. The translated record borrows pointers into
 * the fields and the intake's buffers, so the intake must outlive its use.
 */
#include "driver/sta/beacon_intake.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_memory.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/pending/radio.h"
#include "driver/sta/rssi.h"

namespace {

constexpr ULONG RX_PATHS = 3;

bool TakeBuffer(PUCHAR* buffer) {
    if (QXMPAllocTyped(buffer, BEACON_P2P_IE_BUFFER_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return false;
    NdisZeroMemory(*buffer, BEACON_P2P_IE_BUFFER_LEN);
    return true;
}

}  // namespace

// Also runs after a parse that stopped early; a buffer not yet taken then still has the pointer
// value that Fields{} gave it.
BeaconIntake::~BeaconIntake() {
    QXMPFreeMemory(&Fields.BeaconP2pIe, BEACON_P2P_IE_BUFFER_LEN);
    QXMPFreeMemory(&Fields.ProbeRspP2pIe, BEACON_P2P_IE_BUFFER_LEN);
}

BOOLEAN BeaconIntakeParse(QXMPAdapter* pAd, const MlmeQueueElem* elem, BeaconIntake* intake) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS)) return FALSE;
    // Nothing is freed on failure here, because the intake's destructor gives back what was taken.
    // Use a fresh intake for each frame: the pointers are overwritten without a free of earlier
    // buffers.
    if (!TakeBuffer(&intake->Fields.BeaconP2pIe) || !TakeBuffer(&intake->Fields.ProbeRspP2pIe)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no memory for the Wi-Fi Direct elements: frame dropped");
        return FALSE;
    }
    // Must be set before the parser runs, which gets only Fields. It points into the intake
    // itself, so a copied intake would point at the wrong record.
    intake->Fields.VarIes = intake->VarIes;
    return PeerBeaconAndProbeRspSanity(pAd, elem, &intake->Fields);
}

BOOLEAN BeaconSsidEquals(const UCHAR* ssid, UCHAR ssidLen, const UCHAR* other, UCHAR otherLen) {
    // The bound on the length comes before the compare, so no more than MAX_SSID_LEN bytes are
    // read; longer SSIDs never match, even with equal lengths.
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
    // A message too short to hold the frame control byte counts as no beacon, so
    // BeaconUpdateHiddenMark leaves the entry alone.
    return elem->MsgLen > HDR_FRAME_CONTROL && FrameSubtypeOf(elem->Msg[HDR_FRAME_CONTROL]) == SUBTYPE_BEACON ? TRUE
                                                                                                       : FALSE;
}

BOOLEAN BeaconSsidHidden(const BeaconFields& fields) {
    // A length above the maximum is cut, so the zero test stays within MAX_SSID_LEN bytes.
    const ULONG length = std::min<ULONG>(fields.SsidLen, MAX_SSID_LEN);
    return length == 0 || QXMPAllZero(fields.Ssid, length) ? TRUE : FALSE;
}

void BeaconUpdateHiddenMark(BssEntry* entry, const MlmeQueueElem* elem, const BeaconFields& fields) {
    // An access point that hides its SSID in beacons can still reveal it in a probe response,
    // which must not clear the mark.
    if (!BeaconFrameIsBeacon(elem)) return;
    entry->HiddenInBeacon = BeaconSsidHidden(fields) ? 1 : 0;
}

BssFrameFields BeaconBssFrameFields(const BeaconFields& f, CHAR rssi, UCHAR updateRssi) {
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
    // The table's two per-kind element slots take the frame's Wi-Fi Direct elements.
    out.WscBeaconIeLen = f.BeaconP2pIe != nullptr ? f.BeaconP2pIeLen : 0;
    out.WscBeaconIe = f.BeaconP2pIe;
    out.WscProbeRspIeLen = f.ProbeRspP2pIe != nullptr ? f.ProbeRspP2pIeLen : 0;
    out.WscProbeRspIe = f.ProbeRspP2pIe;
    // As with the two slots above, a null pointer goes out with length 0, so no length is reported
    // without data behind it.
    out.VarIeLen = f.VarIes != nullptr ? f.VarIeLen : 0;
    out.VarIes = f.VarIes;
    out.UpdateRssi = updateRssi;
    out.CcxVendorType20 = f.CcxType20;
    return out;
}
