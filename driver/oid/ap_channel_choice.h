// The channel of the access point's configuration request: from the frequency it names, or
// chosen at random from the scan channel list when it names none. Pure functions.
#pragma once

#include "platform/kernel/nt_types.h"

// The channel of a DSConfig frequency in kHz; 1 for a frequency outside the table (0 too).
UCHAR ApChannelOfFrequency(ULONG kHz);

// A channel of `channels` (the list's channel numbers, 2.4 GHz ones first) other than
// `previous` where the list allows, from the random number `r`: band selection 2 picks among
// the 5 GHz channels, any other among the 2.4 GHz ones (1, 6 or 11 when the list spans them).
// A list without a channel of the band asked for keeps `previous`.
UCHAR ApAutoChannel(const UCHAR* channels, ULONG count, UCHAR bandSelect, UCHAR previous, ULONGLONG r);
