// The generic NDIS objects the query front answers from constants and adapter memory: sizes,
// medium, vendor identity and description, packet filter, versions, MAC options, the media
// state, the supported GUIDs and the power query.
#include <algorithm>

#include "driver/core/event_log.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

NDIS_STATUS AnswerULong(OidAnswer* answer, ULONG value) {
    OidAnswerU32(answer, value);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS OidQueryHardwareStatus(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_HARDWARE_READY);
}

NDIS_STATUS OidQueryMedium(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_MEDIUM_802_3);
}

NDIS_STATUS OidQueryLookahead(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_LOOKAHEAD_SIZE);
}

NDIS_STATUS OidQueryFrameSize(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_FRAME_SIZE);
}

NDIS_STATUS OidQueryTotalSize(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_TOTAL_FRAME_SIZE);
}

NDIS_STATUS OidQueryReceiveBufferSpace(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_RECEIVE_BUFFER_SPACE);
}

// The maker's prefix of the permanent address, then a zero byte.
NDIS_STATUS OidQueryVendorId(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const UCHAR* address = pAd->Chip.Cfg.PermanentAddress;
    answer->Value = 0;
    NdisMoveMemory(&answer->Value, address, GEN_VENDOR_ID_LEN - 1);
    OidAnswerBytes(answer, &answer->Value, GEN_VENDOR_ID_LEN);
    return NDIS_STATUS_SUCCESS;
}

// The stored description; a stored length beyond the field answers the field only.
NDIS_STATUS OidQueryVendorDescription(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const OidSettings& cfg = pAd->Oid.Cfg;
    OidAnswerBytes(answer, cfg.VendorDesc, std::min<ULONG>(cfg.VendorDescLen, VENDOR_DESC_LEN));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryPacketFilter(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.Cfg.PacketFilter.Read());
}

NDIS_STATUS OidQueryDriverVersion(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = 0;
    PutLe16(reinterpret_cast<PUCHAR>(&answer->Value), GEN_NDIS_VERSION);
    OidAnswerBytes(answer, &answer->Value, sizeof(USHORT));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryGenMacOptions(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_MAC_OPTIONS);
}

// A disconnected answer also counts as indicated: the next connect is indicated afresh.
NDIS_STATUS OidQueryMediaConnectStatus(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    StaSettings& cfg = pAd->Sta.Cfg;
    const ULONG state = cfg.MediaState.Read();
    if (state == MEDIA_STATE_DISCONNECTED) cfg.MediaStateReported.Write(MEDIA_STATE_DISCONNECTED);
    return AnswerULong(answer, state);
}

NDIS_STATUS OidQueryMaximumSendPackets(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_MAXIMUM_SEND_PACKETS);
}

NDIS_STATUS OidQueryVendorDriverVersion(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, QX_VENDOR_DRIVER_VERSION);
}

// One NDIS_GUID record: the status GUID, the private status it maps to, the data size and
// the flag that the GUID maps to a status indication.
NDIS_STATUS OidQuerySupportedGuids(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    if (OidAnswerTakePool(answer, NDIS_GUID_RECORD_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    const PUCHAR record = static_cast<PUCHAR>(answer->Pool);
    NdisMoveMemory(record, QX_STATUS_GUID, sizeof(QX_STATUS_GUID));
    PutLe32(record + 16, static_cast<ULONG>(NDIS_STATUS_QX_PRIVATE_EVENT));
    PutLe32(record + 20, QX_STATUS_GUID_DATA_SIZE);
    PutLe32(record + 24, NDIS_GUID_TO_STATUS);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryPhysicalMedium(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, GEN_PHYSICAL_MEDIUM_WIRELESS_LAN);
}

// The device is always ready for a power change.
NDIS_STATUS OidQueryPnpQueryPower(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, 0);
}
