/*
 * Answers small station-side questions for the MLME code. Two calls only trace and the ad hoc rate
 * query is constantly FALSE; the SSID test works from its arguments alone and keeps no state.
 */
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/random_byte.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"

#include <cstring>

void StaClearPausedScan(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "scan pause not built yet"); }

void StaClearFastRoamingReassoc(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "fast roaming not built yet"); }

BOOLEAN MlmeSsidIsGenuine(const UCHAR* ssid, UCHAR ssidLen) {
    if (ssidLen != MAX_SSID_LEN) return TRUE;
    // One byte outside 1-31 settles it: 32 bytes of 0x05 give FALSE, but a single 'A' (65) or zero
    // byte among them gives TRUE.
    for (UCHAR i = 0; i < ssidLen; ++i)
        if (ssid[i] < 1 || ssid[i] > 31) return TRUE;
    return FALSE;
}

BOOLEAN StaAdhocPeersCckOnly(const QXMPAdapter*) { return FALSE; }
