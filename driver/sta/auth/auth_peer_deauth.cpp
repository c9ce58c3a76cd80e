// A deauthentication received from a peer: the access point of the infrastructure link takes
// the link down with it; an ad hoc peer leaves the MAC table; anything else is ignored.
#include "driver/sta/auth/auth_machine.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/link/link_loss.h"
#include "driver/sta/scan/bss_table.h"

namespace {

constexpr ULONG DEAUTH_BODY_START = HDR_LEN_3ADDR + 2;   // after the reason code
// Wi-Fi Direct minor reasons after which the station holds off.
constexpr UCHAR P2P_MINOR_REASON_HOLD_OFF_A = 2;
constexpr UCHAR P2P_MINOR_REASON_HOLD_OFF_B = 4;

// A group owner's deauthentication may carry a Wi-Fi Direct minor reason.
void NoteWifiDirectLeave(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    P2pBlock& p2p = pAd->P2p;
    UCHAR minor = P2P_MINOR_REASON_NONE;
    P2pPeerGroupLeave(pAd, elem->Msg + DEAUTH_BODY_START, elem->MsgLen - DEAUTH_BODY_START, &minor);
    if (minor != P2P_MINOR_REASON_NONE) {
        p2p.DeauthMinorReason = minor;
        if (minor == P2P_MINOR_REASON_HOLD_OFF_A || minor == P2P_MINOR_REASON_HOLD_OFF_B)
            p2p.HoldOffCount = P2P_DEAUTH_HOLD_OFF;
    }
    p2p.ConnectRetryCount = P2P_DEAUTH_CONNECT_RETRIES;
}

void LoseInfrastructureLink(QXMPAdapter* pAd, const UCHAR* ap) {
    NdisZeroMemory(&pAd->Security.Pmkids, sizeof(pAd->Security.Pmkids));
    FailReportLinkLost(pAd, FAIL_REPORT_DEAUTHENTICATED);
    if (pAd->Radio.Cfg.CarrierDetectEnable != 0) BssTableDeleteEntryByBssid(&pAd->Mlme.ScanTab, ap);
    pAd->Ext.AdmissionState = ADMISSION_NONE;
    // Dropped in the middle of an authentication, before the port was secured.
    if (pAd->Security.Cfg.PortSecured.Read() != PORT_SECURED && AuthStateOf(pAd) != AUTH_IDLE)
        FailListAdd(pAd, &pAd->Sta.Cfg.FailList, ap, FAIL_REASON_DROPPED);
    LinkLostLed(pAd);
    LinkDown(pAd, TRUE);
    AutoScanAfterLinkLoss(pAd);
}

}  // namespace

void PeerDeauthAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!PeerDisassocDeauthSanity(pAd, elem->Msg, elem->MsgLen, addr2, &reason)) return;
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) NoteWifiDirectLeave(pAd, elem);

    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if ((op & OP_STATUS_INFRA_ON) != 0 && pAd->Sta.Bssid.Equals(addr2)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "deauthenticated by the access point, reason %u", reason);
        LoseInfrastructureLink(pAd, addr2);
    } else if ((op & OP_STATUS_ADHOC_ON) != 0 && elem->Wcid < MAX_MAC_TABLE_ENTRIES) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "ad hoc peer %u deauthenticated, reason %u", elem->Wcid, reason);
        MacTableDeleteEntry(pAd, elem->Wcid, addr2);
    }
}
