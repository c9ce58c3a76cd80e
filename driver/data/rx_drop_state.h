// The link defences' drop counters: one per cause, so a report can say why each frame the
// receive path refused never reached the host.
//
// Written by the receive path (bulk-in completion, dispatch level) and read by tools and
// queries on other threads: every access goes through the shared-field helpers.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

enum RxDropCause : UCHAR {
    RX_DROP_REPLAY = 0,     // packet number not above the key's replay counter
    RX_DROP_PLAINTEXT,      // unprotected data (not EAPOL to us) on a protected link
    RX_DROP_FRAGMENT,       // a fragment that breaks the reassembly rules
    RX_DROP_AMSDU,          // an A-MSDU whose first subframe opens like an LLC/SNAP header
    RX_DROP_DECRYPT,        // no key, an ICV failure or a CCMP MIC failure
    RX_DROP_MIC,            // a TKIP Michael MIC failure
    RX_DROP_CAUSES
};

struct RxDropCounters {
    Shared<ULONG> Count[RX_DROP_CAUSES];
};
