// EDCCA set-up: the chip treats the medium as busy while the received energy exceeds a
// threshold. Link up calls SetEDCCA once per connection (passive level, no lock); afterwards
// the energy-detect monitor (edcca_monitor.h) watches the counts and holds the amplifiers.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// While EdccaEnable is not 0: programs the chip (the E1xx chips other than E1A4 through
// EDCCA_11acChip; D6BC, E1A4, D4B8, D4BC and C8F1 through EDCCA_11NChip; the others not at
// all), resets the monitor's busy and quiet counts and switches CF-ACK off, except on E1B3/E1D9
// from revision 3 and on the E1F6 class from revision 0x22.
void SetEDCCA(QXMPAdapter* pAd);
// The energy-detect registers of the five 11n chips: MAC 0x110C bits 0 and 2, the threshold in
// BBP R61 (0x20 D6BC, 0x03 E1A4, 0x05 D4B8/D4BC/C8F1), BBP R87 (and R123 = 3 on D4B8, D4BC and
// C8F1), MAC 0x1340 bits 7 and 20, a read of the counters 0x1130, 0x1134 and 0x1140, and on
// E1A4 bit 7 of BBP R150 and R151 cleared.
void EDCCA_11NChip(QXMPAdapter* pAd);
