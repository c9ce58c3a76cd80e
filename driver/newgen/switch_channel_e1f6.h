// Channel switch of the E1F6 class: band registers, MAC quiesce, MCU command 30, the initial
// receive gain (MCU command 3) and the restart.
//
// Callers: AsicSwitchChannel (through SwitchChannelJX4X) for every channel change, and the
// E1F6-class bandwidth switch, which sends a second command 30 carrying the primary position.
// All three run at passive level (USB register access, sleeps) and take no lock; radio
// operations of one adapter are serialised by the command and MLME threads. Each does
// nothing on a chip outside the E1F6 class. None reports an error: a refused or unanswered
// MCU command only costs its wait.
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Payload of MCU command 30 (little-endian bytes).
#pragma pack(push, 1)
struct SwitchChannelParamE1F6 {
    UCHAR Channel;
    UCHAR Scan;           // 1 while a scan visits the channel
    UCHAR Bandwidth;      // 0 20, 1 40, 2 80 MHz; 0 while a disassociation is awaited
    UCHAR Reserved0;
    UCHAR RxPaths;        // bits 0-3 of the antenna word
    UCHAR TxPaths;        // bits 4-7 of the antenna word
    UCHAR Extension;      // 0 from a channel switch; 0xE0 + primary position from the bandwidth switch
    UCHAR Reserved1;
};
#pragma pack(pop)
static_assert(sizeof(SwitchChannelParamE1F6) == 8);
static_assert(offsetof(SwitchChannelParamE1F6, RxPaths) == 4);
static_assert(offsetof(SwitchChannelParamE1F6, Extension) == 6);

constexpr UCHAR E1F6_SWITCH_EXTENSION_NONE = 0;
constexpr UCHAR E1F6_SWITCH_EXTENSION_PRIMARY = 0xE0;   // plus the primary position 0-3

// Command 30 is not awaited: the MCU has the time of this sleep to tune.
constexpr ULONG E1F6_SWITCH_SETTLE_US = 10000;

// Quiesce: polls of MAC 0x1200 bit 0 and of MAC 0x2130's low byte, 1 ms apart.
constexpr ULONG E1F6_QUIESCE_POLLS = 60;
constexpr ULONG E1F6_QUIESCE_POLL_US = 1000;
constexpr ULONG E1F6_TX_STATUS_BUSY_MASK = 0xFF;          // low byte of MAC 0x2130
constexpr ULONG E1F6_RTS_CFG_QUIESCE_CLEAR = 0xFF;        // low byte of MAC 0x1344, cleared while tuning

// Command 3: tag 14, whose answer sets done bit 13; polled 100 times, 100 us apart.
constexpr UCHAR E1F6_INIT_GAIN_TAG = 14;
constexpr ULONG E1F6_INIT_GAIN_DONE_BIT = 13;
constexpr ULONG E1F6_INIT_GAIN_POLLS = 100;

// Payload of MCU command 3: two little-endian words.
struct InitAgcGainParamE1F6 {
    ULONG Channel;
    ULONG Reserved;
};
static_assert(sizeof(InitAgcGainParamE1F6) == 8);

// The complete switch: band registers; unless SuppressRfCalibration, energy detection off, MAC
// transmit/receive stopped and drained; command 30; unless SuppressRfCalibration, command 3,
// the receive DC-offset (and on 5 GHz the LC) calibration, and the MAC restarted.
void SwitchChannelE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
// MCU command 30 for the channel with the extension byte; records TunedChannel, waits 10 ms,
// clears the strong-signal flags and re-enables the VHT beamformer when configured.
void SwitchChannelOperationE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR extension, UCHAR scanning);
// MCU command 3 for the channel, awaited through its done bit (at most 10 ms).
void UpdateInitAgcGain(QXMPAdapter* pAd, UCHAR channel);
