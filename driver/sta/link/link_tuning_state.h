// Station record: what the link-up tuning of the older chips' transmit ALC leaves for the
// periodic power compensation: the reference power of chains 0 and 1 for the link's channel,
// the two compensation words it starts from and the C8F1 three-path step. MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct LinkTuningState {
    CHAR TxAlcRefPower[2];       // chains 0 and 1; 0 when out of the band's range
    LONG TxAlcCompensation[2];   // cleared when a new reference is taken (D4B8, D4BC, D6BC)
    UCHAR TxAlcStep;             // C8F1 with three transmit paths on an MCS 16-23 link
};
