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

// Values of the MODE field.
constexpr ULONG PHY_MODE_CCK = 0;
constexpr ULONG PHY_MODE_OFDM = 1;
constexpr ULONG PHY_MODE_HTMIX = 2;
constexpr ULONG PHY_MODE_HTGREENFIELD = 3;
constexpr ULONG PHY_MODE_VHT = 4;
// Values of the BW field.
constexpr ULONG PHY_BW_20 = 0;
constexpr ULONG PHY_BW_40 = 1;
constexpr ULONG PHY_BW_80 = 2;
