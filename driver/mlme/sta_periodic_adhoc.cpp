/*
 * Once-a-second care of an ad hoc network: StaAdhocUpkeep either declares the whole network lost
 * after a long silence, dropping every peer and reporting the disconnect, or leaves single peers
 * to the aging check.
 */
#include "driver/mlme/sta_periodic_steps.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/ap/mac_table.h"
#include "driver/mlme/bss_table.h"
#include "driver/sta/peer_aging.h"
#include "driver/radio/mac_setters.h"

namespace {

// Every peer of the ad hoc network is gone: drop them all and report the media disconnected.
void AdhocPeersLost(QXMPAdapter* pAd, ULONG now) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "ad hoc network silent: peers dropped");
    MacTable& table = pAd->Ap.MacTab;
    // Starts at 1, so entry 0 is never dropped, and stops early once the table is empty.
    for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES && ReadShared(table.Size) != 0; ++wcid) {
        MacTableEntry& entry = table.Content[wcid];
        if (!entry.ValidAsClient) continue;
        UCHAR address[MAC_ADDR_LEN];
        // The address is copied out first, so the delete call does not depend on the entry it is
        // removing.
        NdisMoveMemory(address, entry.Addr, MAC_ADDR_LEN);
        MacTableDeleteEntry(pAd, static_cast<USHORT>(wcid), address);
        AsicDelWcidTab(pAd, static_cast<UCHAR>(wcid));
    }
    // With this bit cleared the next run takes the aging path, so the loss is reported once.
    AndShared(pAd->Mlme.OpStatusFlags, ~OP_STATUS_MEDIA_CONNECTED);
    WriteShared(pAd->Sta.Cfg.MediaState, MEDIA_STATE_DISCONNECTED);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
    BssTableDeleteEntry(&pAd->Mlme.ScanTab, pAd->Sta.Bssid, pAd->Sta.Cfg.Channel);
    pAd->Sta.StaHtLink = 0;
    WriteShared(pAd->Mlme.StaPeriodic.LastScanTime, now);
}

}  // namespace

void StaAdhocUpkeep(QXMPAdapter* pAd, ULONG now) {
    const bool connected = (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_MEDIA_CONNECTED) != 0;
    if (connected && MsSince(now, ReadShared(pAd->Data.RxStats.LastBssRxTime)) > ADHOC_PEER_LOSS_MS)
        AdhocPeersLost(pAd, now);
    else
        STAPeerAgingCheck(pAd, nullptr);
}
