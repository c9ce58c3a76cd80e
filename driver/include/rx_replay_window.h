// A receive replay window: per counter (a TID, protected management frames, non-QoS data) the
// lowest packet number still fresh. Kept per key by the security block and per station by the
// MAC table; driver/security/rx_replay.h moves it.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr UCHAR RX_REPLAY_TIDS = 16;
constexpr UCHAR RX_REPLAY_MGMT = RX_REPLAY_TIDS;         // the counter of protected management frames
constexpr UCHAR RX_REPLAY_NON_QOS = RX_REPLAY_TIDS + 1;  // the counter of non-QoS data frames
constexpr UCHAR RX_REPLAY_COUNTERS = RX_REPLAY_TIDS + 2;

struct RxReplayWindow {
    Shared<ULONGLONG> Next[RX_REPLAY_COUNTERS];  // lowest number still fresh (last accepted + 1)
};
