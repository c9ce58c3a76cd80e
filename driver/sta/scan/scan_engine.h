// The scan engine: walks the station's channel list one channel at a time inside the sync
// machine. ScanNextChannel tunes, decides whether the channel may be probed, sends the
// probes of the scan type and arms the dwell timer; channel 0 ends the scan (operating
// channel and bandwidth restored, CNTL_MSG_SCAN_CONF). Also the sync machine's answers to
// requests that meet it busy, and the 40 MHz secondary-channel choice. MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// The channel after `channel` in the walk (Wi-Fi Direct list, scan list), 0 when exhausted.
UCHAR NextChannel(QXMPAdapter* pAd, UCHAR channel);
// Scans MlmeAux.Channel, or ends the scan (or the slice) when it is 0.
void ScanNextChannel(QXMPAdapter* pAd);
// The dwell (ms) on channel `channel` for the effective scan type `scanType`, as the engine
// arms ScanTimer with it (the table is in scan_dwell.cpp). Reads only.
ULONG ScanDwellTime(QXMPAdapter* pAd, UCHAR scanType, UCHAR channel);
// The scan type the engine uses on `channel`: MlmeAux.ScanType turned passive on radar
// channels, 52-64, the restricted channels 12-14 of regions 31/32 and under carrier
// detection, or into a connect-scan probe where a hidden BSS is known or a hidden re-probe
// is pending. PassiveScanOnly is applied after it. Reads only.
UCHAR ScanEffectiveType(QXMPAdapter* pAd, UCHAR channel);
// Chooses the 40 MHz secondary side of a network this station starts or joins.
void ChooseExtChannel(QXMPAdapter* pAd, UCHAR channel);
// Sync-machine actions for a scan, join or start request that meets it busy.
void InvalidStateWhenScan(QXMPAdapter* pAd, MlmeQueueElem* elem);
void InvalidStateWhenJoin(QXMPAdapter* pAd, MlmeQueueElem* elem);
void InvalidStateWhenStart(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Coexistence-scan marks of the channel list: every channel up to 14, or none.
void MarkBgChannelsFlag(QXMPAdapter* pAd);
void ClearChannelsFlag(QXMPAdapter* pAd);
// TRUE when the channel is in the list and carries the coexistence-scan mark.
BOOLEAN ChannelMarkedForCoexistence(const QXMPAdapter* pAd, UCHAR channel);
