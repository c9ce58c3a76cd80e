// Taking the next 802.11 sequence number from a per-peer (or per-TID) counter that several
// senders may reach at once: the counter always holds a number below MAX_SEQUENCE_NUMBER (the
// block-ack code reads it as the next number), and two senders never get the same one.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// The number to use now; the counter moves on to the one after it (wrapping at 4096).
inline USHORT TakeSequenceNumber(Shared<USHORT>& counter) { return TakeWrappingSlot(counter, MAX_SEQUENCE_NUMBER); }
