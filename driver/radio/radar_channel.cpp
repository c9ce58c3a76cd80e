/*
 * Looks a channel up in the radar list while DFS is enabled, and supplies the two hooks around
 * radar silence, which only trace or return TRUE.
 */
#include "driver/radio/radar_channel.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"

BOOLEAN RadarChannelCheck(QXMPAdapter* pAd, UCHAR channel) {
    if (channel <= LAST_2G_CHANNEL || pAd->Radio.Cfg.DfsEnable == 0) return FALSE;
    for (UCHAR radar : RADAR_CHANNEL_LIST)
        if (radar == channel) return TRUE;
    return FALSE;
}

void ApCntlTraceOnly(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "radar silence starts"); }

BOOLEAN QXMPAlwaysTrue(QXMPAdapter*) { return TRUE; }
