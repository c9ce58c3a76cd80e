// A station's power-management state as the soft access point hears it, and the release of
// the frames held for it: one per PS-Poll, all of them when it wakes. Released frames go to the
// best-effort send queue. Receive path, dispatch level; never blocks.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Records the power-management bit (`psm`: PWR_SAVE or PWR_ACTIVE) of a frame the station of
// `wcid` sent to the access point, with its RSSI; a wake-up releases every held frame. Returns
// the station's previous mode (PWR_ACTIVE for a WCID of 32 or more). Nothing changes when the
// entry does not hold `address`.
UCHAR ApPsIndicate(QXMPAdapter* pAd, const UCHAR* address, ULONG wcid, CHAR rssi, UCHAR psm);

// Moves one held frame (onlyOne) or all of them from the station's power-save queue to the
// best-effort send queue; clears its TIM bit when the queue empties (posting a TIM update when
// the bitmap changed) and starts transmission. `aid` indexes the table: below 32. Nothing
// happens when the entry does not hold `address`.
void APHandleRxPsPoll(QXMPAdapter* pAd, const UCHAR* address, USHORT aid, BOOLEAN onlyOne, BOOLEAN wakeUp);
