// The association and reassociation request frames, element by element, and the request half
// of the association information.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Builds the whole frame (24-byte header included) into `frame`, an MLME buffer, for the access
// point `address`, and writes the request half of the association information. Returns the
// frame length.
ULONG MakeAssocRequestFrame(QXMPAdapter* pAd, const UCHAR address[6], USHORT capabilityInfo, USHORT listenInterval,
                            PUCHAR frame);
ULONG MakeReassocRequestFrame(QXMPAdapter* pAd, const UCHAR address[6], USHORT capabilityInfo,
                              USHORT listenInterval, PUCHAR frame);
