/*
 * Reacts to what neighbouring networks send, through a one-state machine. A neighbour's beacon
 * leaves time stamps behind and may raise the HT protection mode, first in the announced operation
 * information and then in the MAC. The ageing call compares the stamp with the clock and sets the
 * mode back to zero, so it has to run periodically for the protection to end.
 */
#include "driver/ap/ap_sync.h"

#include "driver/ap/ap_mgmt_sanity.h"
#include "driver/ap/ap_probe.h"
#include "driver/ap/ap_protection.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/include/phy_mode.h"
#include "driver/pending/p2p.h"
#include "driver/rate/protection.h"

namespace {

constexpr UCHAR LEGACY_RATE_COUNT = 4;          // an 11b BSS announces at most four rates
constexpr ULONG HT_PROTECT_REGISTERS = 0x3C;    // mixed-mode and greenfield, 20 and 40 MHz
constexpr UCHAR BG_PROTECTION_KEPT = 0;

// Replaces the mode bits and keeps the others; the dirty mark records that the beacon no longer
// matches.
void SetHtProtectionMode(QXMPAdapter* pAd, USHORT mode) {
    const USHORT info = pAd->Ap.HtOperationInfo.Read();
    pAd->Ap.HtOperationInfo.Write(static_cast<USHORT>((info & ~HT_OPERATION_MODE_MASK) | mode));
    pAd->Ap.Protection.BeaconDirty.Write(1);
}

}  // namespace

void APSyncStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_SYNC_DIMS.NrState, AP_SYNC_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetActions(sm, {StateMachineRow{0, AP_SYNC_MSG_PEER_PROBE_REQ, APPeerProbeReqAction},
                                StateMachineRow{0, AP_SYNC_MSG_PEER_BEACON, APPeerBeaconAction},
                                StateMachineRow{0, AP_SYNC_MSG_P2P_PEER_FRAME, APPeerP2pBeaconProbeAction}});
}

void APPeerBeaconAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    ApPeerBss bss;
    if (!APPeerBeaconAndProbeRspSanity(pAd, elem->Msg, elem->MsgLen, &bss)) return;
    // Beacons can be heard from adjacent channels, so the channel the sender announces decides.
    if (bss.Channel != pAd->Sta.Cfg.Channel.Read()) return;
    ApProtection& prot = pAd->Ap.Protection;
    const ULONGLONG now = UpTimeMs();
    if ((bss.Erp & ERP_NON_ERP_PRESENT) != 0 || bss.RatesLength <= LEGACY_RATE_COUNT) prot.LastOlbcDetectTime.Write(now);

    if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode) || bss.HtCapLength != 0) return;
    if (static_cast<CHAR>(elem->Rssi0) >= AP_NON_HT_NEIGHBOUR_RSSI_BELOW) return;
    prot.LastNonHtBssTime.Write(now);
    const USHORT mode = static_cast<USHORT>(pAd->Ap.HtOperationInfo.Read() & HT_OPERATION_MODE_MASK);
    // When non-member mode is already on, the new time stamp is enough and the registers are not
    // written again.
    if (mode != 0 && mode != HT_PROTECTION_20MHZ) return;
    SetHtProtectionMode(pAd, HT_PROTECTION_NON_MEMBER);
    AsicUpdateProtect(pAd, HT_PROTECTION_NON_MEMBER, HT_PROTECT_REGISTERS, BG_PROTECTION_KEPT, TRUE);
}

void APPeerP2pBeaconProbeAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (pAd->P2p.P2pRole != P2P_ROLE_GO) return;
    PeerP2pBeaconProbeRspAtScan(pAd, elem, 0, pAd->Sta.Cfg.Channel.Read());
}

void ApAgeNeighbourHtProtection(QXMPAdapter* pAd) {
    if ((pAd->Ap.HtOperationInfo.Read() & HT_OPERATION_MODE_MASK) != HT_PROTECTION_NON_MEMBER) return;
    // With the 10 s period, a beacon heard at 50000 ms keeps the mode through 59999 ms; a call at
    // 60000 ends it.
    if (pAd->Ap.Protection.LastNonHtBssTime.Read() + OLBC_PROTECTION_MS > UpTimeMs()) return;
    SetHtProtectionMode(pAd, 0);
}
