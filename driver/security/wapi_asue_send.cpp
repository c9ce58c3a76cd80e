// The two packets the WAI supplicant sends: the unicast key negotiation response and the
// multicast key response, each in an unprotected data frame to the AE through the management
// path.
#include <cstring>

#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/supplicant.h"
#include "driver/security/wai_frame.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue.h"
#include "driver/security/wapi_asue_parts.h"
#include "driver/security/wapi_ie.h"

namespace {

constexpr ULONG FRAME_HEAD_LEN = HDR_LEN_3ADDR + LLC_SNAP_BYTES;
static_assert(FRAME_HEAD_LEN == WAI_FRAME_OFFSET);
static_assert(WAI_ASUE_RESPONSE_FRAME_LEN == FRAME_HEAD_LEN + WAI_RESPONSE_LEN);
static_assert(WAI_ASUE_MCAST_RESPONSE_FRAME_LEN == FRAME_HEAD_LEN + WAI_MCAST_RESPONSE_LEN);
static_assert(sizeof(WapiIeTemplate) + 2 == WAI_RSP_WAPI_IE_LEN);

// An MLME buffer for a packet, or null while the device is gone or the adapter halts.
PUCHAR TakeBuffer(QXMPAdapter* pAd, const char* what) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS)) return nullptr;
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI: no MLME buffer for the %s", what);
        return nullptr;
    }
    return buffer;
}

// The data header to the AE (the first address of `addId`) and the WAI LLC/SNAP header; returns
// where the WAI packet starts, with its header written.
PUCHAR WriteFrameHead(QXMPAdapter* pAd, PUCHAR buffer, const UCHAR* addId, UCHAR subtype, USHORT length) {
    WpaMacHeaderInit(pAd, buffer, FALSE, addId);
    std::memcpy(buffer + HDR_LEN_3ADDR, Rfc1042Header, LLC_SNAP_HEADER_BYTES);
    PutBe16(buffer + HDR_LEN_3ADDR + LLC_SNAP_ETHERTYPE, ETHERTYPE_WAI);
    PUCHAR packet = buffer + FRAME_HEAD_LEN;
    ULONG sequence = pAd->Security.Wapi.AsueWaiSequence.Add(1UL);
    WaiWriteHeader(packet, subtype, length, &sequence);
    return packet;
}

}  // namespace

void STAWapiSend_UnicastKeyNegotiate_Rsp(QXMPAdapter* pAd, const UCHAR*, MacTableEntry* entry) {
    if (!entry->WapiPeer.AsuePending.Valid) return;
    PUCHAR buffer = TakeBuffer(pAd, "unicast key response");
    if (buffer == nullptr) return;
    // The answered request's exchange, not yet confirmed.
    const WapiPendingUnicast& w = entry->WapiPeer.AsuePending;
    PUCHAR packet = WriteFrameHead(pAd, buffer, w.AddId, WAI_UNICAST_KEY_RESPONSE, WAI_RESPONSE_LEN);
    packet[WAI_RSP_FLAG] = 0;
    std::memcpy(packet + WAI_RSP_BKID, w.Bkid, WAPI_BKID_LEN);
    packet[WAI_RSP_USKID] = w.Uskid;
    std::memcpy(packet + WAI_RSP_ADDID, w.AddId, WAPI_ADDID_LEN);
    std::memcpy(packet + WAI_RSP_ASUE_CHALLENGE, w.AsueChallenge, WAPI_CHALLENGE_LEN);
    std::memcpy(packet + WAI_RSP_AE_CHALLENGE, w.AeChallenge, WAPI_CHALLENGE_LEN);
    // The own element with its length octet covering a BKID count of 0 after it.
    PUCHAR element = packet + WAI_RSP_WAPI_IE;
    std::memcpy(element, WapiIeTemplate, sizeof(WapiIeTemplate));
    element[1] = static_cast<UCHAR>(WAI_RSP_WAPI_IE_LEN - ELEMENT_HEADER_BYTES);
    element[sizeof(WapiIeTemplate)] = 0;
    element[sizeof(WapiIeTemplate) + 1] = 0;
    WaiSignPacket(packet, w.Usk + WAPI_USK_MAK);

    MiniportMMRequest(pAd, buffer, WAI_ASUE_RESPONSE_FRAME_LEN);
    entry->WpaState = WAPI_ASUE_STATE_UCAST_RSP_SENT;
}

void STAWapiSend_MBcastKeyNegotiate_Rsp(QXMPAdapter* pAd, const UCHAR* announcement, MacTableEntry* entry) {
    if (announcement == nullptr) return;
    PUCHAR buffer = TakeBuffer(pAd, "multicast key response");
    if (buffer == nullptr) return;
    WapiPeerState& w = entry->WapiPeer;
    w.Flag = announcement[WAI_ANN_FLAG];
    w.Mskid = announcement[WAI_ANN_MSKID];
    PUCHAR packet = WriteFrameHead(pAd, buffer, w.AddId, WAI_MULTICAST_KEY_RESPONSE, WAI_MCAST_RESPONSE_LEN);
    packet[WAI_MRSP_FLAG] = w.Flag;
    packet[WAI_MRSP_MSKID] = w.Mskid;
    packet[WAI_MRSP_USKID] = announcement[WAI_ANN_USKID];
    std::memcpy(packet + WAI_MRSP_ADDID, w.AddId, WAPI_ADDID_LEN);
    std::memcpy(packet + WAI_MRSP_ANNOUNCE_ID, w.LastAnnounceId, WAPI_ANNOUNCE_ID_LEN);
    WaiSignPacket(packet, WapiAsueMak(pAd, entry));

    MiniportMMRequest(pAd, buffer, WAI_ASUE_MCAST_RESPONSE_FRAME_LEN);
}
