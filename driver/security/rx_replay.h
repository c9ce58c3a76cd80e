// Receive replay windows: per key, the last packet number accepted (TKIP TSC, CCMP PN) per
// TID, for non-QoS data frames and for management frames (BIP IPN). A frame is fresh when its
// number exceeds the last one accepted. The number is recorded only after the frame's MIC has
// verified (by the driver or, for frames the device decrypted, by the device), so a forged
// frame cannot move the window.
//
// Callers: the receive path (bulk-in completion, dispatch level), whichever side decrypted
// the frame, and the key installer, which resets a key's window when it installs a new key
// (a group key starting above the RSC it came with). Lock-free: an accept only moves the
// window forward, so of two frames with one number one is refused.
#pragma once

#include "driver/include/rx_replay_window.h"
#include "platform/kernel/nt_types.h"

// The 48-bit number of a TSC or PN stored low byte first (as CipherKey::TxTsc).
ULONGLONG RxReplayNumber(const UCHAR counter[6]);
// TRUE when `number` on `counter` (a TID, or RX_REPLAY_MGMT) is above the last accepted.
BOOLEAN RxReplayIsFresh(const RxReplayWindow& window, UCHAR counter, ULONGLONG number);
// Records `number` as accepted after the frame verified; FALSE (nothing recorded) when it is
// no longer fresh, e.g. a copy of the frame was accepted in the meantime.
BOOLEAN RxReplayAccept(RxReplayWindow& window, UCHAR counter, ULONGLONG number);
// Forgets every number accepted (a new key).
void RxReplayReset(RxReplayWindow& window);
// A new key whose sender has used numbers up to `rsc`: every counter takes only numbers above.
void RxReplayStartAbove(RxReplayWindow& window, ULONGLONG rsc);
// The counter of a data frame: its TID, or RX_REPLAY_NON_QOS.
UCHAR RxReplayDataCounter(bool qos, UCHAR tid);
