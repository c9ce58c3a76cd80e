// Block-ack session control by request: the set-up of an originator session and the deletion
// of an originator or recipient session with a peer of the MAC table.
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/action_frame.h"
#include "driver/data/ba/ba_table.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/peer/mac_table.h"

namespace {

struct BaSessionRequest {
    UCHAR kind;                 // BA_SESSION_ORIGINATOR or a recipient
    const UCHAR* address;
    UCHAR tid;
    UCHAR allTids;
    UCHAR window;
    USHORT param;               // handed on to the ADDBA request
};

BaSessionRequest ReadRequest(const OidSetRequest* request) {
    const auto* b = static_cast<const UCHAR*>(request->Buffer);
    return {b[BA_REQ_KIND], b + BA_REQ_ADDRESS, b[BA_REQ_TID], b[BA_REQ_ALL_TIDS], b[BA_REQ_WINDOW],
            GetLe16(b + BA_REQ_PARAM)};
}

// The window of a new originator session: the one asked for once the link-up flag says so,
// else the one asked for when it is a valid change of the peer's limit.
UCHAR ChosenWindow(const QXMPAdapter* pAd, const MacTableEntry* entry, UCHAR asked) {
    if (pAd->Sta.Link.LinkUpBaFlag.Read() == 1) return asked;
    return asked != entry->BaWinSize && asked <= BA_REQ_WINDOW_MAX ? asked : entry->BaWinSize;
}

bool StationLinkUp(const QXMPAdapter* pAd) {
    return pAd->Ap.OpMode.Read() != OP_MODE_SOFT_AP && (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
}

}  // namespace

// An associated peer (or the access point of a linked station) is told of the teardown; any
// other entry's originator session is torn down without re-arming.
NDIS_STATUS OidSetDeleteBaSession(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != BA_SESSION_REQUEST_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const BaSessionRequest q = ReadRequest(request);
    // Sessions exist for the eight user priorities only (TIDs 0-7), as the add refuses too.
    if (q.tid >= NUM_BA_TIDS && q.allTids == 0) return NDIS_STATUS_INVALID_DATA;
    MacTableEntry* entry = MacTableLookup(pAd, q.address);
    if (entry == nullptr) return NDIS_STATUS_SUCCESS;
    const auto wcid = static_cast<UCHAR>(entry->Aid);
    if (q.kind != BA_SESSION_ORIGINATOR) {
        BATableTearRECEntry(pAd, q.tid, wcid, q.allTids);
    } else {
        const bool connected = entry->Sst == SST_ASSOC || StationLinkUp(pAd);
        BATableTearORIEntry(pAd, q.tid, wcid, connected ? FALSE : TRUE, q.allTids);
    }
    return NDIS_STATUS_SUCCESS;
}

// A full-speed link is reported (INVALID_LENGTH) but the session is still set up. Only an
// originator request does anything. A peer that prefers A-MSDU gets a window of 16 or, with
// the link-up flag, A-MSDU instead of a session: no session is inserted and no ADDBA request
// is sent for it.
NDIS_STATUS OidSetAddBaSession(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != BA_SESSION_REQUEST_LEN) return NDIS_STATUS_INVALID_LENGTH;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (pAd->Usb.Device.BulkOutMaxPacketSize == FULL_SPEED_BULK_MAX_PACKET) status = NDIS_STATUS_INVALID_LENGTH;
    const BaSessionRequest q = ReadRequest(request);
    // Block-ack sessions exist for the eight user priorities only (TIDs 0-7).
    if (q.tid >= NUM_BA_TIDS) return NDIS_STATUS_INVALID_DATA;
    MacTableEntry* entry = MacTableLookup(pAd, q.address);
    if (entry == nullptr || q.kind != BA_SESSION_ORIGINATOR) return status;
    const bool amsduPeer = entry->PeerTypeFlag == 1;
    if (amsduPeer) entry->BaWinSize = BA_AMSDU_PEER_WINDOW;
    if (amsduPeer && pAd->Sta.Link.LinkUpBaFlag.Read() == 1) {
        entry->ClientFlags.Or(CLIENT_FLAG_AMSDU);
        return status;
    }
    const UCHAR window = ChosenWindow(pAd, entry, q.window);
    BATableInsertEntry(pAd, entry->Aid, 0, 0, q.tid, window, ORI_BA_PENDING, 0);

    BaAddbaRequest message{};
    message.Wcid = static_cast<UCHAR>(entry->Aid);
    NdisMoveMemory(message.Addr, q.address, MAC_ADDR_LEN);
    message.BaBufSize = window;
    message.TimeOutValue = q.param;
    message.Tid = q.tid;
    message.Token = BA_ADD_REQUEST_TOKEN;
    if (!MlmeEnqueue(pAd, MACHINE_ACTION, ACTION_MSG_MLME_ADDBA_REQ, sizeof message, &message))
        return NDIS_STATUS_RESOURCES;
    request->SetMlmeEvent = TRUE;
    return status;
}
