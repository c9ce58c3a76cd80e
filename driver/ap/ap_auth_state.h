// The soft access point's shared-key challenge: one for the whole access point, sent to the
// station that last asked; spent by the first answer to it. MLME thread only.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG AP_CHALLENGE_TEXT_LEN = 128;

struct ApAuthState {
    UCHAR ChallengeAddr[MAC_ADDR_LEN];            // zero: no challenge outstanding
    UCHAR ChallengeText[AP_CHALLENGE_TEXT_LEN];
};
