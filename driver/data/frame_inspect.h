// Predicates over outgoing Ethernet frames. They read the frame only and take no lock.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// TRUE when the frame may be paired with another in one transmission: not EAPOL, not
// group-addressed, and (outside an infrastructure link) sent to `address` when one is given.
BOOLEAN QXMPIsNormalTxFrame(QXMPAdapter* pAd, const UCHAR* address, const UCHAR* ethHeader);

// TRUE for an ARP frame, or for a frame whose bytes 35 and 37 are 68 and 67 (the low bytes of
// the UDP ports of a DHCP client message behind a 20-byte IPv4 header). Reads across the
// packet's buffers; bytes past the frame's end count as 0.
BOOLEAN QXMPCheckDHCPFrame(QXMPAdapter* pAd, PNDIS_PACKET packet);

// TRUE when an outgoing SIP request to UDP port 5060 starts ("INVITE sip:") or ends
// ("CANCEL sip:", "BYE sip:") a voice call; the start or end is then posted to the TSPEC
// machine (without waking the MLME thread). Called by the send path while client extensions
// are on.
BOOLEAN QXMPCheckTxSIPPacket(QXMPAdapter* pAd, PNDIS_PACKET packet);

// TRUE when a received SIP request from UDP port 5060 starts or ends a voice call; the start or
// end is then posted to the TSPEC machine and the MLME thread woken. `ipHeader` is the start of
// the IPv4 header of the received frame and `length` the bytes from there on (a 20-byte
// header is assumed); the request word is compared only within those bytes. Called by the
// receive path while client extensions are on.
BOOLEAN QXMPCheckRxSIPPacket(QXMPAdapter* pAd, const UCHAR* ethHeader, const UCHAR* ipHeader, ULONG length);
