// The wireless mode without HT that stands in for an HT mode while HT is banned together
// with WEP and TKIP ("ProhibitTKIPonHT"). One map serves the mode application and the
// connection requests, so both pick the same mode: every mode keeps its bands.
//
// Any context; reads configuration only.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// TRUE when the ban is on and WEP or TKIP is the configured encryption.
BOOLEAN HtBannedForCipher(const QXMPAdapter* pAd);

// 5 -> 3, 6 -> 4, 7 -> 4, 8 -> 2, 9 -> 0, 10 -> 3, 11 -> 3; every other mode (12 included) is
// returned unchanged.
UCHAR PhyModeWithoutHtForCipher(UCHAR mode);
