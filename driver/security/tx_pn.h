// The transmit packet number of a key (TKIP TSC, CCMP PN): a 48-bit counter stored low byte
// first in CipherKey::TxTsc. Every frame sent with the key takes the next number; transmit
// runners of different access classes may send with one key at the same moment, so the read
// and the increment are one step.
#pragma once

#include "platform/kernel/nt_types.h"

struct CipherKey;

constexpr ULONGLONG TX_PN_MASK = 0xFFFFFFFFFFFFULL;   // 48 bits

// Returns the number the frame uses and stores the next one (all ones wraps to 0). Atomic
// against other calls on any key; callable at or below dispatch level.
ULONGLONG TxPnNext(CipherKey& key);
// The six counter bytes of `pn`, low byte first.
void TxPnBytes(ULONGLONG pn, UCHAR out[6]);
// Raises the key's counter to `pn` when it is below (never lowers it); atomic as TxPnNext.
void TxPnAtLeast(CipherKey& key, ULONGLONG pn);
// Sets the key's counter to `pn` (48 bits); for a key no other runner uses yet (a copy, a key
// being installed).
void TxPnPut(CipherKey& key, ULONGLONG pn);
