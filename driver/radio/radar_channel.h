// Radar channels: where the scan listens passively and ad hoc and access-point start-up enter
// radar silence before they transmit. There is no radar pulse detector, so the hooks around
// the silence do nothing. Any context: only configuration is read.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// RadarDetectMode of radar silence, which ad hoc and access-point start-up enter on a radar
// channel; while DfsEnable is 1 and the mode is not 0 the transmit paths refuse frames.
constexpr UCHAR RADAR_MODE_SILENCE = 2;

// The 17 radar channels, in the order they are searched.
constexpr UCHAR RADAR_CHANNEL_LIST[] = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 169, 173};

// TRUE for a channel above 14 that is in RADAR_CHANNEL_LIST while DfsEnable is not 0; the
// 2.4 GHz channels are FALSE whatever DfsEnable holds.
BOOLEAN RadarChannelCheck(QXMPAdapter* pAd, UCHAR channel);
// Radar silence starts (ad hoc or access-point start-up on a radar channel): no effect.
void ApCntlTraceOnly(QXMPAdapter* pAd);
// Radar silence may end: always TRUE, no effect (nothing detects radar).
BOOLEAN QXMPAlwaysTrue(QXMPAdapter* pAd);
