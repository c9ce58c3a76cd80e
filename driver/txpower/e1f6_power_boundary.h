// E1F6-class regulatory boundary: a copy of the EEPROM's per-rate table for every channel
// and bandwidth the chip can use, clipped in limit mode 5 so that target plus per-rate power
// stays within the power-limit file and the country ceiling, and the choice of the copy in
// use at link up. PASSIVE_LEVEL; no register is touched.
#pragma once

#include "driver/include/side_blocks.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The limit mode whose per-channel copies are clipped.
constexpr UCHAR TX_POWER_LIMIT_MODE_E1F6_FILE = 5;
// A limit or ceiling of this many dB (or more) limits nothing.
constexpr UCHAR E1F6_NO_LIMIT_DB = 50;

// The keys {channel, bandwidth code} of the per-channel copies, in entry order; wide
// bandwidths keyed by their centre channel.
struct E1F6ChannelKey {
    UCHAR Channel;
    UCHAR Bandwidth;
};
extern const E1F6ChannelKey RatePowerChannels2G[E1F6_CHANNEL_ENTRIES_2G];
extern const E1F6ChannelKey RatePowerChannels5G[E1F6_CHANNEL_ENTRIES_5G];

// Copies DefaultRatePower into every per-channel entry; in mode 5 keys and clips each.
void CheckTxPowerConstraintOnRegulatoryE1F6Tssi(QXMPAdapter* pAd);
// Clips a per-rate table to the limits of one channel and bandwidth code (nothing without an
// active limit file; a channel without a record is held by its country ceiling alone).
void TxPowerBoundaryTableE1F6(QXMPAdapter* pAd, RatePowerE1F6* table, UCHAR channel, UCHAR bandwidth);
// Clips one rate group to `limitDb` and the country ceiling, writing it back in any case.
void CheckTxPowerBoundaryE1F6(QXMPAdapter* pAd, RatePowerE1F6* table, UCHAR band5G, UCHAR channel, UCHAR bandwidth,
                              UCHAR txType, UCHAR rate, UCHAR limitDb);
// Enable TRUE: the copy of the centre channel and current bandwidth becomes the active table
// (DefaultRatePower without one); otherwise DefaultRatePower. Nothing outside the E1F6 class.
void SelectPerRateTxPowerCtrlOverMacTableE1F6(QXMPAdapter* pAd, BOOLEAN enable);
