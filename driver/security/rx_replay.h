// Receive replay windows of the software decryption paths: per key, the last packet number
// accepted (TKIP TSC, CCMP PN per TID and for management frames, BIP IPN). A frame is fresh
// when its number exceeds the last one accepted. The number is recorded only after the
// frame's MIC has verified, so a forged frame cannot move the window.
//
// Callers: the receive path's software decryption (bulk-in completion, dispatch level) and
// the key installer, which resets a key's window when it installs the key. Lock-free: an
// accept only moves the window forward, so of two frames with one number one is refused.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr UCHAR RX_REPLAY_TIDS = 16;
constexpr UCHAR RX_REPLAY_MGMT = RX_REPLAY_TIDS;  // the counter of protected management frames
constexpr UCHAR RX_REPLAY_COUNTERS = RX_REPLAY_TIDS + 1;

struct RxReplayWindow {
    ULONGLONG Next[RX_REPLAY_COUNTERS];  // lowest number still fresh (last accepted + 1)
};

// The 48-bit number of a TSC or PN stored low byte first (as CipherKey::TxTsc).
ULONGLONG RxReplayNumber(const UCHAR counter[6]);
// TRUE when `number` on `counter` (a TID, or RX_REPLAY_MGMT) is above the last accepted.
BOOLEAN RxReplayIsFresh(const RxReplayWindow& window, UCHAR counter, ULONGLONG number);
// Records `number` as accepted after the frame verified; FALSE (nothing recorded) when it is
// no longer fresh, e.g. a copy of the frame was accepted in the meantime.
BOOLEAN RxReplayAccept(RxReplayWindow& window, UCHAR counter, ULONGLONG number);
// Forgets every number accepted (a new key).
void RxReplayReset(RxReplayWindow& window);
