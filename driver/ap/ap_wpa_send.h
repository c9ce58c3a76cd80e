// A driver-built frame to one station of the access point (the authenticator's EAPOL, the WAI
// authenticator's packets, ad hoc WAI). EAPOL goes through the access point's send path, so it
// is queued, sealed and sent like any other data to the station; WAI packets and frames in ad
// hoc go out unprotected on the management ring.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Sends the 14-byte Ethernet header and `body` to the station of `wcid`: in access-point-like
// operation a driver packet (memory tag "C3E6") through APSendPacket, then a dequeue pass and a
// bulk-out kick. Gives up
// silently when no packet, memory or buffer can be had (the retry timer covers it). The
// caller keeps its buffers.
void APToWirelessSta(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* ethernetHeader, ULONG headerLength,
                     const UCHAR* body, ULONG bodyLength);
