// The soft access point's test for EAPOL payloads in received data frames: what the receive
// path hands to the authenticator through the MLME queue.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// TRUE when the payload (at least 12 bytes; an LLC/SNAP header of either kind may lead) carries
// the EAPOL EtherType and an EAPOL packet type from 0 to 4. Reads nothing past `length`.
BOOLEAN ApRxEapolCheck(QXMPAdapter* pAd, const UCHAR* payload, ULONG length);
