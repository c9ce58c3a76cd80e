// Disassociation both ways: the station's request (a disassociation, then a deauthentication),
// the pair sent for other subsystems, and a disassociation from the access point, which takes
// the link down.
#include "driver/sta/auth/assoc_machine.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/pending/sta.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/link/link_loss.h"
#include "driver/sta/scan/bss_table.h"

namespace {

// Ends an association on the station's own wish or on the peer's. Outgoing frames are built in two
// pool buffers by AllocatePair and SendPair; MlmeDisassocReqAction then waits in DISASSOC_WAIT_RSP
// for DisassocTimer, while MlmeSendDisassocAndDeauth returns without touching the machine.
// PeerDisassocAction validates a received frame, updates the P2P retry count and then chooses
// between losing the infrastructure link and deleting an ad hoc peer.
constexpr ULONG DISASSOC_FRAME_LEN = HDR_LEN_3ADDR + 2;   // header and reason code
constexpr ULONG P2P_CONFIG_RETRY_AFTER_DISASSOC = 0x4;   // P2pConfigWord bit 2

// Filled by AllocatePair and used up by SendPair, which passes both buffers on; the callers must
// not free them afterwards.
struct FramePair {
    PUCHAR Disassoc = nullptr;
    PUCHAR Deauth = nullptr;
};

// Two MLME buffers, or none (a first one taken is returned).
bool AllocatePair(QXMPAdapter* pAd, FramePair* pair) {
    if (MlmeAllocateMemory(pAd, &pair->Disassoc) != NDIS_STATUS_SUCCESS) return false;
    // If only the second allocation fails, the first buffer goes back to the pool, so a false
    // result leaves the caller nothing to release.
    if (MlmeAllocateMemory(pAd, &pair->Deauth) != NDIS_STATUS_SUCCESS) {
        MlmeFreeMemory(pAd, pair->Disassoc);
        return false;
    }
    return true;
}

// A disassociation and then a deauthentication with the same header but for the subtype.
void SendPair(QXMPAdapter* pAd, const FramePair& pair, const UCHAR* addr1, const UCHAR* addr3, USHORT reason) {
    UCHAR body[2];
    PutLe16(body, reason);
    MgtMacHeaderInit(pAd, pair.Disassoc, SUBTYPE_DISASSOC, 0, addr1, addr3);
    ULONG length = 0;
    MakeOutgoingFrame(pair.Disassoc + HDR_LEN_3ADDR, &length, {{sizeof(body), body}});
    // The deauthentication takes over addresses and reason from the finished first frame, so this
    // copy has to follow MakeOutgoingFrame and precede the hand-over of that buffer.
    NdisMoveMemory(pair.Deauth, pair.Disassoc, DISASSOC_FRAME_LEN);
    PutLe16(pair.Deauth + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_MGMT, SUBTYPE_DEAUTH));
    // The disassociation is queued first, then the deauthentication.
    MiniportMMRequest(pAd, pair.Disassoc, DISASSOC_FRAME_LEN);
    MiniportMMRequest(pAd, pair.Deauth, DISASSOC_FRAME_LEN);
}

// The access point of the infrastructure link disassociated the station.
void LoseInfrastructureLink(QXMPAdapter* pAd, const UCHAR* addr) {
    pAd->Ext.AdmissionState = ADMISSION_NONE;
    NdisZeroMemory(&pAd->Security.Pmkids, sizeof(pAd->Security.Pmkids));
    // Only in this mode is a pending authentication timer stopped and the access point considered
    // for the fail list; other connections skip both.
    if (pAd->Sta.Connect.Ieee8021xWep == 1) {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd->Sta.MlmeAux.AuthTimer, &cancelled);
        // Dropped while its 802.1X exchange was still running.
        if (pAd->Mlme.Machines.Record[MACHINE_AUTH].CurrState.Read() != 0 &&
            pAd->Security.Cfg.PortSecured.Read() != PORT_SECURED)
            FailListAdd(pAd, &pAd->Sta.Cfg.FailList, addr, FAIL_REASON_DROPPED);
    }
    if (pAd->Radio.Cfg.CarrierDetectEnable == 1) BssTableDeleteEntryByBssid(&pAd->Mlme.ScanTab, addr);

    // The loss is recorded and shown before LinkDown runs, and the automatic scan is considered
    // only once the link is down.
    FailReportLinkLost(pAd, FAIL_REPORT_DEAUTHENTICATED);
    LinkLostLed(pAd);
    LinkDown(pAd, TRUE);
    AutoScanAfterLinkLoss(pAd);
    // Set last, whatever state the machine was in when the frame came. This function queues no
    // confirm of its own.
    AssocSetState(pAd, ASSOC_IDLE);
}

}  // namespace

// Works from the request copied out of elem and does not look at the machine's current state, so
// direct callers outside the state table get the same sequence: direct links, frame pair, timer,
// wait state.
void MlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    MlmeDisassocReq request{};
    NdisMoveMemory(&request, elem->Msg, sizeof(request));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "disassociating, reason %u", request.Reason);

    ExtBlock& ext = pAd->Ext;
    if (ext.DirectLinkEnable) {
        if (ext.DirectLinkMode == DIRECT_LINK_MODE_DLS) DlsTearDownAll(pAd);
        else if (ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS) TdlsTearDownAllLinks(pAd, 0);
    }

    FramePair pair;
    if (!AllocatePair(pAd, &pair)) {
        // Without buffers there is nothing to wait for, so the machine goes idle and the failure
        // is confirmed at once.
        AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_DISASSOC_CONF, MLME_STATUS_NO_RESOURCE);
        return;
    }
    QXMPTimer& timer = pAd->Sta.MlmeAux.DisassocTimer;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&timer, &cancelled);
    SendPair(pAd, pair, request.Addr, request.Addr, request.Reason);
    // The confirm follows through the timer at once.
    QXMPSetTimer(pAd, &timer, 0);
    // The time-out message has an action only in this state; in any other it would be dropped and
    // the confirm would not follow.
    AssocSetState(pAd, DISASSOC_WAIT_RSP);
}

void MlmeSendDisassocAndDeauth(QXMPAdapter* pAd, const UCHAR* address) {
    FramePair pair;
    if (!AllocatePair(pAd, &pair)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffers: disassociation not sent");
        return;
    }
    // The snapshot gives SendPair one consistent BSSID. Its data is used within this statement
    // only; do not keep the pointer beyond it.
    SendPair(pAd, pair, address, pAd->Sta.Bssid.Snapshot().data(), REASON_CLASS3_FRAME_FROM_NONASSOC);
}

void PeerDisassocAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!PeerDisassocDeauthSanity(pAd, elem->Msg, elem->MsgLen, addr, &reason)) return;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "disassociation received, reason %u", reason);

    P2pBlock& p2p = pAd->P2p;
    // All three conditions must hold: P2P in use, the configuration bit set, and the client role.
    // The count is set before the link is taken down below.
    if (p2p.P2pDiscoveryState != P2P_DISABLE && (p2p.Cfg.P2pConfigWord & P2P_CONFIG_RETRY_AFTER_DISASSOC) != 0 &&
        p2p.P2pRole == P2P_ROLE_CLIENT)
        p2p.ConnectRetryCount = P2P_DEAUTH_CONNECT_RETRIES;

    // One read of the flags serves both tests, so a change in between cannot mix two states.
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    // In infrastructure mode a disassociation from an address other than the current BSSID does
    // not take the link down.
    if ((op & OP_STATUS_INFRA_ON) && pAd->Sta.Bssid.Equals(addr)) {
        LoseInfrastructureLink(pAd, addr);
    } else if ((op & OP_STATUS_ADHOC_ON) && elem->Wcid < MAX_MAC_TABLE_ENTRIES) {
        MacTableDeleteEntry(pAd, elem->Wcid, addr);
    }
}
