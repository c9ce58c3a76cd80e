/*
 * Empties the station's scan channel list and starts a walk over it, rewinding the position and
 * returning the first entry's channel, or 0 without entries.
 */
#include "driver/sta/scan_channel_list.h"

#include "driver/include/adapter.h"

// Stand-ins until the channel list lands.
void BuildChannelList(QXMPAdapter* pAd) { NdisZeroMemory(&pAd->Sta.Cfg.ChannelList, sizeof(pAd->Sta.Cfg.ChannelList)); }

void ReverseChannelList(QXMPAdapter*) {}

UCHAR FirstChannel(QXMPAdapter* pAd) {
    pAd->Sta.Cfg.ScanChannelIndex = 0;
    return pAd->Sta.Cfg.ChannelList.Count ? pAd->Sta.Cfg.ChannelList.Entry[0].Channel : 0;
}

BOOLEAN ChannelIsInList(const QXMPAdapter*, UCHAR) { return FALSE; }
