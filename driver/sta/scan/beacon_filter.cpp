/*
 * During a scan or channel switch, passes one beacon per cached BSSID and drops repeats; at other
 * times each frame passes. The adapter's cache fills from the front and is emptied only as a
 * whole, after which a known BSS passes again.
 */
#include "driver/core/mlme_queue.h"

#include "driver/core/qxmp_memory.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

BOOLEAN FilterDuplicateBeacon(QXMPAdapter* pAd, const UCHAR* frame) {
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) && pAd->Radio.ChannelSwitchInProgress.Read() == 0)
        return TRUE;
    static constexpr UCHAR FREE_SLOT[BEACON_CACHE_ADDR_LEN] = {};
    const UCHAR* bssid = frame + HDR_ADDR3;
    for (UCHAR(&slot)[BEACON_CACHE_ADDR_LEN] : pAd->Mlme.Beacons.Bssid) {
        if (QXMPEqualMemory(slot, bssid, BEACON_CACHE_ADDR_LEN) == 1) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "repeated beacon dropped");
            return FALSE;
        }
        // Slots fill in order, so the first zeroed one proves the BSSID is in no later slot.
        if (QXMPEqualMemory(slot, FREE_SLOT, BEACON_CACHE_ADDR_LEN) == 1) {
            NdisMoveMemory(slot, bssid, BEACON_CACHE_ADDR_LEN);
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "first beacon of a BSS kept");
            return TRUE;
        }
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "beacon cache full: beacon dropped");
    return FALSE;
}

void MlmeClearBeaconCache(QXMPAdapter* pAd) { NdisZeroMemory(&pAd->Mlme.Beacons, sizeof(pAd->Mlme.Beacons)); }
