// The soft access point's test for EAPOL payloads in received data frames.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// TRUE when the payload (at least 12 bytes; an LLC/SNAP header of either kind may lead) carries
// the EAPOL EtherType and an EAPOL packet type from 0 to 4. Reads nothing past `length`.
// Interim form of the authenticator's check: complete.
BOOLEAN ApRxEapolCheck(QXMPAdapter* pAd, const UCHAR* payload, ULONG length);
