/*
 * Drops ad hoc peers that have gone quiet and probes those quiet for a shorter while, judging each
 * by the MLME up-time against its last beacon time.
 */
#include "driver/sta/upkeep/peer_aging.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/sta/scan/probe_request.h"

namespace {

bool SameAddress(const UCHAR* a, const UCHAR* b) { return NdisEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

}  // namespace

void STAPeerAgingCheck(QXMPAdapter* pAd, const UCHAR* address) {
    MacTable& table = pAd->Ap.MacTab;
    const ULONG now = pAd->Mlme.Tick.MlmeUpTime.Read();
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "ad hoc peer aging: %u peers", table.Size.Read());
    // The size is read again on each pass, so the walk ends as soon as the last peer is deleted.
    for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES && table.Size.Read() != 0; ++wcid) {
        MacTableEntry& entry = table.Content[wcid];
        if (entry.ValidAsClient != 1) continue;
        const ULONG lastSeen = pAd->Sta.ConnectedBeacon.PeerTimes[wcid % ADHOC_PEER_TIME_SLOTS].LastBeaconRxTime;
        // The up-time wraps every 49.7 days: the silence is the signed difference, and a
        // last-seen time taken after the tick sampled `now` is negative, never old.
        const LONG silentMs = static_cast<LONG>(now - lastSeen);
        bool remove = address != nullptr && SameAddress(address, entry.Addr);
        // At exactly 6000 ms nothing happens, 6001 to 10000 ms sends a probe and 10001 ms deletes;
        // an address match deletes at any silence and sends no probe.
        if (silentMs > static_cast<LONG>(PEER_AGING_DELETE_MS))
            remove = true;
        else if (!remove && silentMs > static_cast<LONG>(PEER_AGING_PROBE_MS))
            MlmeSendProbeRequest(pAd, entry.Addr);
        if (!remove) continue;
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "ad hoc peer %02x:%02x:%02x:%02x:%02x:%02x aged out (WCID %u)",
                 entry.Addr[0], entry.Addr[1], entry.Addr[2], entry.Addr[3], entry.Addr[4], entry.Addr[5], wcid);
        // entry.Addr lies inside the record about to be deleted, so the delete gets a copy that
        // does not depend on that record.
        UCHAR peer[MAC_ADDR_LEN];
        NdisMoveMemory(peer, entry.Addr, MAC_ADDR_LEN);
        MacTableDeleteEntry(pAd, static_cast<USHORT>(wcid), peer);
    }
}
