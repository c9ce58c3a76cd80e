// Placeholders of the soft access point subsystem, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

// The group owner's part of admitting a client (its Wi-Fi Direct peer entry and the group's
// connect state). Placeholder until Wi-Fi Direct's peer table exists: nothing (traced).
void GOBuildAssociation(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* rsnIe, UCHAR rsnIeLength,
                        const UCHAR* p2pIe, ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength,
                        const UCHAR* htCap, UCHAR htCapLength);
