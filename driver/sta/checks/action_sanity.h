// Checks of received action frames (WMM admission control, SA Query) run by the machines that
// own them before they act. Each keeps no state, never writes the frame and reports TRUE (use
// it) or FALSE (drop it). Frames start with their 24-byte management header; the category is
// the byte right after it.
//
// Callers: the admission-control and PMF machines, in the MLME thread. No lock.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// A WMM admission-control frame (category 17) of at least 91 bytes from a WCID below 32.
BOOLEAN PeerWmmActionSanity(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* frame, ULONG frameLength);

// An SA Query frame (category 8) of at least 28 bytes from a WCID below 32.
BOOLEAN PeerSaQuerySanity(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* frame, ULONG frameLength);
