// Channel programming of the three RF families the channel switch handles itself: the
// C5xx/C6B8 2.4 GHz RF, the C8D3 dual-band RF and the serial-word RF of the oldest chips;
// with their frequency tables. Each looks the channel up, programs the synthesiser, the chain
// powers and the crystal trim, and records TunedChannel; a channel missing from its table
// programs nothing (the serial-word RF still sends its latched words). Passive level.
#pragma once

#include "driver/radio/channel_switch_steps.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void ProgramChannelC5xx(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
void ProgramChannelC8D3(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
void ProgramChannelSerial(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);

// Transmit and receive path counts of the board (antenna word).
UCHAR BoardTxPaths(const QXMPAdapter* pAd);
UCHAR BoardRxPaths(const QXMPAdapter* pAd);
// The transmit and receive path bits of RF R1 (C5xx and C8D3).
UCHAR RfR1PathBits(const QXMPAdapter* pAd);

constexpr ULONG RF_FREQ_TABLE_C8D3_ROWS = 53;
extern const RfFreqEntry RfFreqTableC8D3[RF_FREQ_TABLE_C8D3_ROWS];

// One row of the serial-word RF table: the four words R1-R4 of a channel.
struct RfSerialEntry {
    UCHAR Channel;
    ULONG R1;
    ULONG R2;
    ULONG R3;
    ULONG R4;
};
constexpr ULONG RF_SERIAL_TABLE_ROWS = 60;
extern const RfSerialEntry RfSerialTable[RF_SERIAL_TABLE_ROWS];
