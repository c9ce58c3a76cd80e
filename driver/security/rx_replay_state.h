// Receive replay windows (TKIP TSC, CCMP PN, BIP IPN), whichever side decrypted the frames.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/security/rx_replay.h"
#include "platform/kernel/nt_types.h"

struct RxReplayState {
    RxReplayWindow Shared[4];    // the shared-key slots (pairwise key in slot 0 on a station)
    RxReplayWindow Igtk[2];      // integrity group keys 4 and 5 (counter RX_REPLAY_MGMT)
    ::Shared<ULONG> ReplaysDropped;       // frames refused as replays, all keys (data ones also under RX_DROP_REPLAY)
};
