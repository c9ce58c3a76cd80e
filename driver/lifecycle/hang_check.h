// Check-for-hang's stall test of the E1F6 class: a stalled transmit path on a chip whose MAC
// has transmitter and receiver off needs the reset thread's recovery.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Reads MAC system control; TRUE when transmitter and receiver are both off (the diagnostic
// registers are then read for the trace). Passive level.
BOOLEAN QXMPHangStallTestE1F6(QXMPAdapter* pAd);
