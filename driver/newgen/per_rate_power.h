// Per-rate transmit power of E1B3/E1D9 and E1A4: the register sets and tables read once from
// the configuration memory, and their programming on every channel switch. Each byte of a
// per-rate register holds the power of a rate pair as a signed 6-bit value in half steps of
// the maximum-power and limit bytes. All routines run at PASSIVE_LEVEL and report nothing.
#pragma once

#include "driver/include/chip_power_tables.h"
#include "driver/include/mac_regs.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Registers ----
constexpr ULONG PER_RATE_POWER_FIELD = 0x3F;       // bits 0-5 of a rate byte
constexpr LONG PER_RATE_POWER_MIN = -32;
constexpr LONG PER_RATE_POWER_MAX = 31;

// ---- The register sets of E1B3/E1D9 (list order: 0x1314-0x1324, 0x13D4, 0x13DC, 0x13D8) ----
constexpr ULONG PER_RATE_SET_COUNT_2G = 7;
constexpr ULONG PER_RATE_SET_COUNT_5G = 8;
struct PerRatePowerSets {
    TxPwrRegSet Set2G;    // PerRatePowerSet2G
    TxPwrRegSet Set5G;    // PerRatePowerSet5G
};

// ---- Readers (EEPROM parameter read) ----
// E1B3/E1D9 (and the E1F6 class, which does not call it): the two register sets and the
// channels and powers of the channel list.
void ReadTxPowerCfgB9E4(QXMPAdapter* pAd);
// E1A4: the 40 MHz deltas, the four per-rate tables; the 20 MHz words go to the chip unless
// blank, then the mirrors are copied and the reference word kept.
void ReadTxPowerPerRateE1A4(QXMPAdapter* pAd);

// ---- Channel switch ----
// The channel's power from the channel list into MAC 0x13B0 bits 0-5 (E1A4: bits 8-13
// cleared too); nothing when the channel is not listed or the chip is not an E1xx.
void SetPerChannelTxPowerE1xx(QXMPAdapter* pAd, UCHAR channel);
// E1B3/E1D9 (and the E1F6 class): the register set of the band; in limit mode 1 lowered by
// the bandwidth delta and held under the regulatory limit of every rate.
void SetPerRateTxPowerB9E4(QXMPAdapter* pAd, UCHAR channel);

