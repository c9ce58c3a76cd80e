/*
 * Looks after an ad hoc link once per run: while something was heard recently the peers are aged
 * one by one, and after a long silence the whole network is given up. Giving up empties the peer
 * table first and then reports the disconnect.
 */
#include "driver/sta/upkeep/sta_periodic_steps.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/mac_setters.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/upkeep/peer_aging.h"

namespace {

// Every peer of the ad hoc network is gone: drop them all and report the media disconnected.
void AdhocPeersLost(QXMPAdapter* pAd, ULONG now) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "ad hoc network silent: peers dropped");
    MacTable& table = pAd->Ap.MacTab;
    for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES && table.Size.Read() != 0; ++wcid) {
        MacTableEntry& entry = table.Content[wcid];
        if (!entry.ValidAsClient) continue;
        // The address is copied out first, so the deletion does not depend on bytes inside the
        // entry it is removing.
        UCHAR address[MAC_ADDR_LEN];
        NdisMoveMemory(address, entry.Addr, MAC_ADDR_LEN);
        MacTableDeleteEntry(pAd, static_cast<USHORT>(wcid), address);
        AsicDelWcidTab(pAd, static_cast<UCHAR>(wcid));
    }
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
    BssTableDeleteEntry(&pAd->Mlme.ScanTab, pAd->Sta.Bssid.Snapshot().data(), pAd->Sta.Cfg.Channel.Read());
    pAd->Sta.StaHtLink = 0;
    // Restarts the scan age, which keeps the idle radio-off away for its full waiting time.
    pAd->Mlme.StaPeriodic.LastScanTime.Write(now);
}

}  // namespace

void StaAdhocUpkeep(QXMPAdapter* pAd, ULONG now) {
    const bool connected = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
    // The limit is exclusive: a silence of exactly 10000 ms still goes to normal aging.
    if (connected && MsSince(now, pAd->Data.RxStats.LastBssRxTime.Read()) > ADHOC_PEER_LOSS_MS)
        AdhocPeersLost(pAd, now);
    else
        STAPeerAgingCheck(pAd, nullptr);
}
