// The start-up's decision tables: the bandwidth asked of the HT/VHT set-up per channel and
// chip, the 5 GHz channels whose secondary channel lies above, and the receive gain (BBP
// register 66) of the older chips per band. Pure functions over their inputs.
#pragma once

#include "platform/kernel/nt_types.h"

// Bandwidth code (0 20, 1 40, 2 80 MHz) for the HT/VHT set-up on `channel`: `wideChip` is an
// E1B3, E1D9 or E1F6-class chip, which carry 80 MHz on 5 GHz.
UCHAR ApStartBandwidthFor(UCHAR channel, bool wideChip, bool force20);

// TRUE for the 5 GHz channels whose 40 MHz secondary lies above (none on 165 and up).
bool ApSecondaryAbove5G(UCHAR channel);
// 20 MHz only on these 5 GHz channels (no pair in the channel plan).
bool ApTwentyOnly5G(UCHAR channel);

// How BBP register 66 is written.
enum class RxGainWrite : UCHAR { NONE, ONE_WRITE, PER_PATH };
struct RxGainSetting {
    RxGainWrite Write;
    UCHAR Value;
};
// The receive gain of an older chip (`chipId`) from the LNA gain `lnaGain` of the band of
// `channel`, at `bandwidth` (0 = 20 MHz).
RxGainSetting ApRxGainFor(USHORT chipId, UCHAR channel, UCHAR bandwidth, CHAR lnaGain);

// Index of the LNA gain (EEPROM LnaGain[]) of the band of `channel`: 2.4 GHz, 5 GHz up to
// channel 64, up to 128, above.
ULONG ApLnaGainIndex(UCHAR channel);
