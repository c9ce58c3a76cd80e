// Protected management frames on the current link: what the joined access point offers and
// whether the station uses them. With the configured PMF_CONFIG_CAPABLE and AES they decide
// whether a received deauthentication or disassociation starts an SA Query.
#pragma once

#include "platform/kernel/nt_types.h"

struct PmfLinkState {
    USHORT ApRsnCapability;            // RSN capabilities of the joined BSS (RSN_CAP_* bits)
    UCHAR PmfInUse;                    // 1: management frames are protected on the link
};
