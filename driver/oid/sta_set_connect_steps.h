// Steps the connection set requests share: emptying the PMKID cache, clearing the
// auto-reconnect SSID, the media-disconnect report, and queuing connect-control requests.
// Request context (dispatch level); nothing here waits or touches the chip.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Count 0 and every entry byte zero.
void StaEmptyPmkidCache(QXMPAdapter* pAd);
// Length 32 and all bytes zero: an SSID no network has, so the periodic reconnect finds nothing.
// Cancels the media-disconnect timer, sets the media state to disconnected and indicates
// NDIS_STATUS_MEDIA_DISCONNECT with its completion.
void StaIndicateMediaDisconnect(QXMPAdapter* pAd);
// Queues a message to connect control; NDIS_STATUS_RESOURCES when the MLME queue refuses it.
NDIS_STATUS StaQueueCntl(QXMPAdapter* pAd, ULONG msgType, ULONG length, const void* data);
// Wakes the MLME thread.
void StaWakeMlme(QXMPAdapter* pAd);
