// Stand-in until the sanity checks are built: everything is refused.
#include "driver/sta/mlme_sanity.h"

// Returns without writing through the pointer arguments, so a caller must not read its output
// variables after FALSE; the same goes for the checks below.
BOOLEAN MlmeScanReqSanity(QXMPAdapter*, const void*, ULONG, UCHAR*, UCHAR*, UCHAR*, UCHAR*) { return FALSE; }
BOOLEAN MlmeStartReqSanity(QXMPAdapter*, const void*, ULONG, UCHAR*, UCHAR*) { return FALSE; }
BOOLEAN MlmeAssocReqSanity(QXMPAdapter*, const void*, ULONG, UCHAR*, USHORT*, ULONG*, USHORT*) { return FALSE; }
BOOLEAN MlmeAuthReqSanity(QXMPAdapter*, const void*, ULONG, UCHAR*, ULONG*, USHORT*) { return FALSE; }
// The AssocRspFields record keeps whatever the caller had in it, because neither the frame nor its
// length is looked at.
BOOLEAN PeerAssocRspSanity(QXMPAdapter*, const UCHAR*, ULONG, AssocRspFields*) { return FALSE; }
BOOLEAN PeerDisassocDeauthSanity(QXMPAdapter*, const UCHAR*, ULONG, UCHAR*, USHORT*) { return FALSE; }
BOOLEAN PeerAuthSanity(QXMPAdapter*, const UCHAR*, ULONG, UCHAR*, USHORT*, USHORT*, USHORT*, UCHAR*) { return FALSE; }
BOOLEAN PeerProbeReqSanity(QXMPAdapter*, const UCHAR*, ULONG, UCHAR*, UCHAR*, UCHAR*) { return FALSE; }
