// Transmit-power compensation of the older chips: once a second the per-rate power words
// (eight 4-bit powers per register) are rewritten with a compensation that follows the
// chip's TSSI, its temperature or its internal ALC, held under the regulatory ceiling; C6B8
// also applies each channel's power to its RF DAC at the channel switch.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// State of the compensation between runs (the ALC indexes and temperature steps themselves
// are the link-up tuning's TxAlcRefPower and TxAlcCompensation).
struct TxPowerCompState {
    UCHAR TxAlcRfValue;          // RF value of the last ALC step, replayed in between
    CHAR TxAlcDelta;             // its power delta (nibble units)
    UCHAR TxErrorLow;            // 1: the last transmit-error evaluation found at most 20 %
    UCHAR StreamModeEnabled;     // C8F1: stream mode is on
};

// One row of an ALC table: the RF gain value and the power delta that goes with it.
struct AlcPowerEntry {
    UCHAR RfValue;
    CHAR Delta;
};
// C6B8: the row of a channel power (byte 2 of its channel-list entry).
struct ChannelPowerDacRow {
    CHAR ChannelPower;
    CHAR Delta;
    UCHAR RfR12;
};

constexpr ULONG CHANNEL_POWER_DAC_ROWS = 40;
constexpr ULONG ALC_TABLE_C6B8_ENTRIES = 76;
constexpr ULONG ALC_TABLE_D4_ENTRIES = 104;
constexpr LONG ALC_TABLE_BASE = 30;   // entry = index + 30

extern const ChannelPowerDacRow ChannelPowerDacTable[CHANNEL_POWER_DAC_ROWS];
extern const AlcPowerEntry AlcPowerTableC6B8[ALC_TABLE_C6B8_ENTRIES];
extern const AlcPowerEntry AlcPowerTable2G[ALC_TABLE_D4_ENTRIES];
extern const AlcPowerEntry AlcPowerTable5G[ALC_TABLE_D4_ENTRIES];

// Periodic compensation (command thread, once a second; also the join and CCX measurement in
// the MLME thread). E1A4 hands over to its own routines; the other newer chips return.
void AsicAdjustTxPower(QXMPAdapter* pAd);
// C6B8 channel switch: the channel's power to RF R12 and the five per-rate words rewritten.
void AsicRfDacExt(QXMPAdapter* pAd, CHAR channelPower, UCHAR channel);
