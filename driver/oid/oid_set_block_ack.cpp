// Block-ack session control by request: the deletion of an originator or recipient session
// with a peer of the MAC table.
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/ap/mac_table.h"
#include "driver/mlme/ba_table.h"
#include "driver/oid/oid_set_handlers.h"

namespace {

struct BaSessionRequest {
    UCHAR kind;                 // BA_SESSION_ORIGINATOR or a recipient
    const UCHAR* address;
    UCHAR tid;
    UCHAR allTids;
};

BaSessionRequest ReadRequest(const OidSetRequest* request) {
    const auto* b = static_cast<const UCHAR*>(request->Buffer);
    return {b[BA_REQ_KIND], b + BA_REQ_ADDRESS, b[BA_REQ_TID], b[BA_REQ_ALL_TIDS]};
}

bool StationLinkUp(const QXMPAdapter* pAd) {
    return pAd->Ap.OpMode != OP_MODE_SOFT_AP && (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_INFRA_ON) != 0;
}

}  // namespace

// An associated peer (or the access point of a linked station) is told of the teardown; any
// other entry's originator session is torn down without re-arming.
NDIS_STATUS OidSetDeleteBaSession(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != BA_SESSION_REQUEST_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const BaSessionRequest q = ReadRequest(request);
    if (q.tid > BA_MAX_TID && q.allTids == 0) return NDIS_STATUS_INVALID_DATA;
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
