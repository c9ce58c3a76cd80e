// The TSSI compensation table of the E1B3/E1D9 (E1xxTssiBlock RatePower): the per-rate power
// of each fixed slot, taken from the fields of a per-rate power set, and the PA modes.
//   0, 1      copies of HT MCS 0 (2.4 GHz, 5 GHz)      22-29  HT MCS 0-7, 2.4 GHz
//   2-5       CCK 1, 2, 5.5, 11 Mbit/s                 30-37  HT MCS 0-7, 5 GHz
//   6-13      OFDM 6-54 Mbit/s, 2.4 GHz                38-47  VHT MCS 0-9, 2.4 GHz (0-7 copies)
//   14-21     OFDM 6-54 Mbit/s, 5 GHz                  48-57  VHT MCS 0-9, 5 GHz (0-7 copies)
#pragma once

#include "driver/include/chip_power_tables.h"
#include "driver/include/side_blocks.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The Power of one band's slots from a set's fields (sign-extended half-dB steps), the copies
// after the slots they copy; PaMode stays. Each slot is traced.
void RefreshBandSlots(RatePowerItem* slots, const TxPwrRegSet& set, bool on2G);
// The whole table from the EEPROM's two sets (VHT MCS 8 and 9 of both bands from the 5 GHz
// set), then every PaMode.
void FillRatePowerTable(QXMPAdapter* pAd);
