// Steps of the older generations' channel switch that every RF family shares: the chain
// powers of the EEPROM channel list, the RF filter code, the crystal trim and the look-up
// in an RF frequency table. Passive level (register access is a synchronous USB transfer).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Chain powers of a channel from the channel list (first match), or 0, 5, 5 and extra bytes 0
// when the channel is not listed. Extra: C8F1's per-chain extension bytes.
struct ChannelListPowers {
    CHAR P0;
    CHAR P1;
    CHAR P2;
    UCHAR Extra[3];
};
ChannelListPowers ChannelListPowersOf(QXMPAdapter* pAd, UCHAR channel);

// The RF filter code: the 40 MHz calibration result when not scanning at 40 MHz, else 20 MHz.
UCHAR ChannelFilterCode(QXMPAdapter* pAd, UCHAR scanning);

// How the crystal trim reaches the RF register: legacy-mailbox command 0x74 (only when the
// value changes) or a direct write (always).
constexpr UCHAR TRIM_BY_MAILBOX = 0;
constexpr UCHAR TRIM_DIRECT = 1;
void CrystalTrimStep(QXMPAdapter* pAd, UCHAR rfRegister, UCHAR delivery);

// One row of an RF frequency table: synthesiser divider word D, two-bit word K, four-bit R.
struct RfFreqEntry {
    UCHAR Channel;
    USHORT D;
    USHORT K;
    USHORT R;
};
// The first row of the table for the channel (linear search bounded by rows), or null.
const RfFreqEntry* FindRfFreqEntry(const RfFreqEntry* table, ULONG rows, UCHAR channel);

constexpr ULONG RF_FREQ_TABLE_2G_ROWS = 14;
extern const RfFreqEntry RfFreqTable2G[RF_FREQ_TABLE_2G_ROWS];   // C5xx/C6B8, D4B8, D4BC

// The band LNA gain G(ch) of the older chips: the EEPROM's signed gain of the channel's band
// (2.4 GHz; 5 GHz up to channel 64, up to 128, above 128).
CHAR BandLnaGain(const QXMPAdapter* pAd, UCHAR channel);
