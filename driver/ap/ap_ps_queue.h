// Frames the soft access point holds for dozing stations: the traffic-indication bits that the
// beacon's TIM announces, and the release of held group frames right after the next TBTT.
//
// TimBitmap bits change with atomic or/and from any context up to dispatch level: the send
// path sets them, the PS-Poll and wake-up release, the flush timer and the table upkeep clear
// them.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG MCAST_PS_QUEUE_LIMIT = 64;   // group frames held at most
constexpr ULONG TIM_GROUP_AID = 0;           // bit 0 of word 0: group frames held

// Sets / clears the bit of `aid` (0: group frames; 1-63 the stations). Set returns whether the
// bit turned on, clear whether the bit was set.
bool ApSetTimBit(QXMPAdapter* pAd, ULONG aid);
bool ApClearTimBit(QXMPAdapter* pAd, ULONG aid);

// Timer routine of ApMcastPsTimer (context: the adapter): moves every held group frame, in
// order, to the best-effort send queue, clears the group bit, posts the TIM update and starts
// transmission. Dispatch level.
void ApMcastPsFlushTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
