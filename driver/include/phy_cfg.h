// The 32-bit PHY configuration word (mode, MCS, bandwidth, guard interval, STBC,
// beamforming, streams) kept for the adapter's own transmit settings, every peer and fixed
// rates. Its layout depends on the chip's MAC generation: read and write its fields only
// through the accessors of the newer-generation bring-up code.
#pragma once

#include "platform/kernel/nt_types.h"

struct PhyCfg {
    ULONG Word;
};
static_assert(sizeof(PhyCfg) == 4);
