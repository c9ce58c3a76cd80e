// Direct-link requests in CNTL_IDLE: DLS and TDLS set-up and tear-down, decided against the
// adapter's link tables and handed to the direct-link machines. Infrastructure links only;
// connect control stays idle throughout.
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Carries out direct-link set-up and tear-down by changing a link entry and queueing a message
// built from that entry. Both procedures ignore requests without an infrastructure link, and a
// request's Valid field chooses set-up (nonzero) or tear-down (zero). DLS tries its entries one
// after another against the rules in DlsRule until one applies, while TDLS finds the entry by peer
// address. Since messages are filled from the entry, it must hold the right peer and values before
// each one is queued.
bool InfraLinkUp(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

// Only the address identifies a peer; timeout and status play no part.
bool SamePeer(const DlsLinkRequest& a, const DlsLinkRequest& b) {
    return NdisEqualMemory(a.MacAddr, b.MacAddr, MAC_ADDR_LEN) != 0;
}

bool ReadRequest(const MlmeQueueElem* elem, DlsLinkRequest* request) {
    // A short body is refused before the copy; of a longer one only the leading request is read.
    if (elem->MsgLen < sizeof(*request)) return false;
    NdisMoveMemory(request, elem->Msg, sizeof(*request));
    return true;
}

void QueueDls(QXMPAdapter* pAd, ULONG msgType, DlsEntry* entry, USHORT reason) {
    MlmeDlsReq request{};
    DlsParmFill(pAd, &request, entry, reason);
    MlmeEnqueue(pAd, MACHINE_DLS, msgType, MLME_DLS_REQ_LEN, &request);
}

void QueueTdls(QXMPAdapter* pAd, ULONG msgType, TdlsLinkEntry* entry, USHORT reason) {
    MlmeDlsReq request{};
    DlsParmFill(pAd, &request, entry, reason);
    MlmeEnqueue(pAd, MACHINE_TDLS, msgType, MLME_TDLS_REQ_LEN, &request);
}

void TearDownDls(QXMPAdapter* pAd, DlsEntry* entry) {
    // The peer's address stays in the entry, because the tear-down message is filled from it
    // afterwards.
    entry->Link.Valid = 0;
    entry->Link.Status = 0;
    QueueDls(pAd, DLS_MSG_MLME_TEARDOWN, entry, REASON_QOS_MECHANISM_REFUSED);
}

// One DLS entry against the request; TRUE when a rule applied (the request is then done).
bool DlsRule(QXMPAdapter* pAd, const DlsLinkRequest& request, DlsEntry* entry, bool ownEntry) {
    DlsLinkRequest& link = entry->Link;
    const bool established = link.Valid != 0 && link.Status == DLS_STATUS_ESTABLISHED;
    const bool samePeer = SamePeer(link, request);
    // Nothing to change, yet the request counts as done so that no other entry acts on it.
    if (request.Valid != 0 && established && samePeer && link.TimeOut == request.TimeOut) return true;
    if (request.Valid == 0 && established && samePeer) {
        TearDownDls(pAd, entry);
        return true;
    }
    if (ownEntry && request.Valid != 0 && link.Valid == 0) {
        link = request;
        // The countdown starts from the full timeout: a request with TimeOut 60 starts at 60.
        link.CountDownTimer = link.TimeOut;
        QueueDls(pAd, DLS_MSG_MLME_REQ, entry, REASON_UNSPECIFIED);
        return true;
    }
    if (ownEntry && request.Valid != 0 && established && !samePeer) {
        // The old peer must be torn down before the next line overwrites its address.
        TearDownDls(pAd, entry);
        link = request;
        QueueDls(pAd, DLS_MSG_MLME_REQ, entry, REASON_QOS_MECHANISM_REFUSED);
        return true;
    }
    // Applies to entries opened by peers too. A link with timeout 60 and a request for 90 gets 90
    // in both fields and is asked for again.
    if (request.Valid != 0 && link.Valid != 0 && samePeer && link.TimeOut != request.TimeOut) {
        link.TimeOut = request.TimeOut;
        link.CountDownTimer = request.TimeOut;
        QueueDls(pAd, DLS_MSG_MLME_REQ, entry, REASON_UNSPECIFIED);
        return true;
    }
    // Different timeouts were taken by the rule above, so this repeats an unfinished set-up with
    // its entry unchanged.
    if (request.Valid != 0 && link.Valid != 0 && samePeer && !established) {
        QueueDls(pAd, DLS_MSG_MLME_REQ, entry, REASON_UNSPECIFIED);
        return true;
    }
    // No rule fits, for example a tear-down for a link not yet established; the caller tries the
    // next entry.
    return false;
}

}  // namespace

void CntlOidDlsSetupProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    DlsLinkRequest request{};
    if (!InfraLinkUp(pAd) || !ReadRequest(elem, &request)) return;
    // Entry 0 is the link this station asked for; peers' requests fill 1-3. Last first.
    for (ULONG i = MAX_NUM_OF_DLS_ENTRY; i-- > 0;)
        if (DlsRule(pAd, request, &pAd->Ext.DlsEntries[i], i == 0)) return;
}

void CntlOidTdlsSetupProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    DlsLinkRequest request{};
    if (!InfraLinkUp(pAd) || !ReadRequest(elem, &request)) return;
    const LONG index = TdlsFindLinkByAddr(pAd, request.MacAddr);
    if (index < 0) {
        if (request.Valid == 0) return;   // tearing down an unknown peer: nothing
        // The first free entry is taken; with none free the request is dropped.
        for (TdlsLinkEntry& entry : pAd->Ext.TdlsLinks) {
            if (entry.Link.Valid != 0) continue;
            entry.Link = request;
            QueueTdls(pAd, TDLS_MSG_MLME_SETUP_REQ, &entry, REASON_UNSPECIFIED);
            return;
        }
        return;
    }
    if (index >= static_cast<LONG>(MAX_NUM_OF_TDLS_ENTRY)) return;   // every link in use
    TdlsLinkEntry& entry = pAd->Ext.TdlsLinks[index];
    // A link still being set up is left alone, whether the request is a set-up or a tear-down.
    if (entry.Link.Status != TDLS_STATUS_ESTABLISHED) return;
    // Validity is cleared but the address remains for the tear-down message.
    entry.Link.Valid = 0;
    entry.Link.Status = 0;
    QueueTdls(pAd, TDLS_MSG_MLME_TEARDOWN_REQ, &entry, REASON_TDLS_TEARDOWN_UNSPECIFIED);
    if (request.Valid == 0) return;
    // A new set-up with the same peer replaces the established link.
    BOOLEAN cancelled = FALSE;
    // The entry is about to be reused, so a timeout pending from the earlier set-up must not run
    // into the new one.
    QXMPCancelTimer(&entry.SetupTimer, &cancelled);
    entry.Link = request;
    QueueTdls(pAd, TDLS_MSG_MLME_SETUP_REQ, &entry, REASON_TDLS_TEARDOWN_UNSPECIFIED);
}
