// Checks of block-ack requests and received block-ack action frames, run by the action
// machine before it uses them. Each looks only at the fields its caller relies on, keeps no
// state and reports TRUE (use it) or FALSE (drop it). Frames start with their 24-byte
// management header; requests are the 12-byte records the action machine is posted.
//
// Callers: the action machine's actions, in the MLME thread (passive level). No lock.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// An ADDBA request of at least 33 bytes that asks for the immediate policy. On TRUE the
// frame's transmitter address is copied to `transmitter` (6 bytes); on FALSE it is untouched.
BOOLEAN PeerAddBAReqActionSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, PUCHAR transmitter);

// An ADDBA response of at least 33 bytes whose parameter set has the immediate policy.
BOOLEAN PeerAddBARspActionSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength);

// A DELBA of exactly 30 bytes from a WCID below 32.
BOOLEAN PeerDelBAActionSanity(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* frame, ULONG frameLength);

// A 12-byte BaAddbaRequest for a WCID below 32, a buffer size of 2 to 100 and an individual
// (not group) peer address.
BOOLEAN MlmeAddBAReqSanity(QXMPAdapter* pAd, const void* request, ULONG length);

// A 12-byte BaDelbaRequest for a WCID below 32 and a TID below 16.
BOOLEAN MlmeDelBAReqSanity(QXMPAdapter* pAd, const void* request, ULONG length);
