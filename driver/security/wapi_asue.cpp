// MACHINE_WAPI_ASUE and the dispatch of a received WAI frame to its handler.
#include "driver/security/wapi_asue.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue_parts.h"

namespace {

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

    switch (frame[WAI_FRAME_SUBTYPE]) {
    case WAI_UNICAST_KEY_REQUEST:   // in any state: a new request restarts the exchange
        WapiStaHandleUnicastKeyRequest(pAd, frame, frameLength, entry);
        break;
    case WAI_UNICAST_KEY_CONFIRM:
        if (entry->WpaState == WAPI_ASUE_STATE_UCAST_RSP_SENT)
            WapiStaHandleUnicastKeyConfirm(pAd, frame, frameLength, entry);
        break;
    case WAI_MULTICAST_KEY_ANNOUNCE:
        if (AnnouncementExpected(pAd, entry)) WapiStaHandleMulticastKeyAnnouncement(pAd, frame, frameLength, entry);
        break;
    default:
        break;
    }
}

ULONG WapiAsueUskSlot(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    return WapiAsueAdhocOn(pAd) && entry->WapiPeer.AdhocSlotFlag == 0 ? WAPI_USK_SLOT_2 : WAPI_USK_SLOT_1;
}
