// MACHINE_WAPI_ASUE and the dispatch of a received WAI frame to its handler.
#include "driver/security/wapi_asue.h"

#include "driver/ap/mac_table.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"
#include "driver/mlme/mlme_messages.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/security/wai_frame.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue_parts.h"

namespace {

// Frames the peer's request, confirmation or announcement in their fixed lengths.
struct WaiRoute {
    UCHAR Subtype;
    USHORT Length;
};
constexpr WaiRoute ASUE_ROUTES[] = {
    {WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN},
    {WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN},
    {WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN},
};

const WaiRoute* RouteOf(UCHAR subtype) {
    for (const WaiRoute& route : ASUE_ROUTES)
        if (route.Subtype == subtype) return &route;
    return nullptr;
}

// An announcement is looked at after the confirmation and, on a working infrastructure link,
// at any later time (a new multicast key).
bool AnnouncementExpected(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    return entry->WpaState == WAPI_ASUE_STATE_UCAST_DONE ||
           (WapiAsueInfraOn(pAd) && entry->PortSecured == WPA_802_1X_PORT_SECURED);
}

}  // namespace

void WapiStaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WAPI_ASUE_DIMS.NrState, WAPI_ASUE_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetAction(sm, 0, WAPI_ASUE_MSG_WAI_FRAME, WapiStaWaiFrameReceived);
}

void WapiStaWaiFrameReceived(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const ULONG frameLength = elem->MsgLen;
    if (frameLength > MLME_MSG_MAX_LEN || frameLength < WAI_FRAME_OFFSET + WAI_HEADER_LEN) return;
    const UCHAR* frame = elem->Msg;
    MacTableEntry* entry = MacTableLookup(pAd, frame + HDR_ADDR2);
    if (entry == nullptr) return;
    // The own AE role toward this peer runs: its exchange comes first.
    if (WapiAsueAdhocOn(pAd) && entry->WapiPeer.AdhocAeProgress == WAPI_ADHOC_AE_RUNNING) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WAI: dropped while the own AE role runs");
        return;
    }

    const UCHAR subtype = frame[WAI_FRAME_SUBTYPE];
    const WaiRoute* route = RouteOf(subtype);
    if (route == nullptr) return;
    if (subtype == WAI_UNICAST_KEY_REQUEST && frameLength < WAI_ASUE_REQUEST_FRAME_MIN) return;
    if (!WaiPacketFits(frame, frameLength, route->Length)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAI subtype %u: length does not fit the frame (%u bytes)", subtype,
                 frameLength);
        return;
    }

    const UCHAR* packet = frame + WAI_FRAME_OFFSET;
    switch (subtype) {
    case WAI_UNICAST_KEY_REQUEST:
        WapiStaHandleUnicastKeyRequest(pAd, packet, entry);
        break;
    case WAI_UNICAST_KEY_CONFIRM:
        if (entry->WpaState == WAPI_ASUE_STATE_UCAST_RSP_SENT) WapiStaHandleUnicastKeyConfirm(pAd, packet, entry);
        break;
    case WAI_MULTICAST_KEY_ANNOUNCE:
        if (AnnouncementExpected(pAd, entry)) WapiStaHandleMulticastKeyAnnouncement(pAd, packet, entry);
        break;
    default:
        break;
    }
}

ULONG WapiAsueUskSlot(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    return WapiAsueAdhocOn(pAd) && entry->WapiPeer.AdhocSlotFlag == 0 ? WAPI_USK_SLOT_2 : WAPI_USK_SLOT_1;
}
