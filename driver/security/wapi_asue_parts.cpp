// The WAI supplicant's shared steps: links, keys of its USK slot, packet numbers, retry timer,
// and the opening and closing of the port.
#include "driver/security/wapi_asue_parts.h"

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue.h"
#include "driver/security/wapi_port.h"

// Link tests, key lookup and port changes that the WAI supplicant's handlers share, nearly all
// acting on one peer's entry. A request restarts the retry timer, a confirmation may close an ad
// hoc port before the pending keys are installed, and an accepted new announcement cancels the
// timer and opens the port. Port state is kept both per entry and station-wide, and the two are
// written together.
bool WapiAsueInfraOn(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

bool WapiAsueAdhocOn(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0; }

// Points into the entry's keys in force, not a copy; a confirmation is checked with the pending
// MAK instead.
const UCHAR* WapiAsueMak(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    return entry->WapiPeer.Usk[WapiAsueUskSlot(pAd, entry)] + WAPI_USK_MAK;
}

const UCHAR* WapiAsueKek(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    return entry->WapiPeer.Usk[WapiAsueUskSlot(pAd, entry)] + WAPI_USK_KEK;
}

// In ad hoc this runs after the port opens, so it also wipes the multicast number just taken from
// the announcement.
void WapiAsueClearRxPn(MacTableEntry* entry) {
    NdisZeroMemory(entry->WapiPeer.UnicastRxPn, WAPI_PN_LEN);
    NdisZeroMemory(entry->WapiPeer.BaRxPn, sizeof(entry->WapiPeer.BaRxPn));   // the same, per TID
    NdisZeroMemory(entry->WapiPeer.MulticastRxPn, WAPI_PN_LEN);
}

void WapiAsueCancelRetryTimer(MacTableEntry* entry) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry->RetryTimer, &cancelled);
}

void WapiAsueRestartRetryTimer(QXMPAdapter* pAd, MacTableEntry* entry) {
    WapiAsueCancelRetryTimer(entry);
    QXMPSetTimer(pAd, &entry->RetryTimer, WAI_RETRY_PERIOD_MS);
}

void WapiAsueReopenPort(QXMPAdapter* pAd, MacTableEntry* entry) {
    // Lets StartsOwnAe run the own AE role again when AdhocSlotFlag is 0.
    entry->WapiPeer.AdhocAeProgress = WAPI_ADHOC_AE_PEER_RESTARTED;
    // An unsecured entry also makes the next new announcement reset UnicastTxPn.
    entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    entry->PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
    pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WAI: ad hoc peer %02x:%02x:%02x:%02x:%02x:%02x re-keys, port closed",
             entry->Addr[0], entry->Addr[1], entry->Addr[2], entry->Addr[3], entry->Addr[4], entry->Addr[5]);
}

void WapiAsueOpenPort(QXMPAdapter* pAd, MacTableEntry* entry) {
    entry->PortSecured = WPA_802_1X_PORT_SECURED;
    entry->PrivacyFilter = PRIVACY_FILTER_ACCEPT_ALL;
    pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);

    WapiIndicatePortSecured(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WAI: port secured toward %02x:%02x:%02x:%02x:%02x:%02x",
             entry->Addr[0], entry->Addr[1], entry->Addr[2], entry->Addr[3], entry->Addr[4], entry->Addr[5]);
}
