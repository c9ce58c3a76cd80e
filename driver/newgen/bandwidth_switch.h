// The bandwidth switch: the driver's one entry for changing the operating bandwidth with the
// primary 20 MHz position (and, when asked, the channel), the newer chips' baseband branch,
// the E1F6-class branch with its second MCU channel command, and the two helpers around the
// primary position.
//
// Callers: initialise, the baseband restore after a reset, the scan's return to the
// operating channel, channel-width changes, link up, the group owner's channel switch,
// soft-AP start, the channel switch announcement and the HT/VHT configuration. Every routine
// runs at PASSIVE_LEVEL (each step is a USB register access) and takes no lock: the command
// thread and the MLME runner serialise radio operations. Nothing is reported to the caller;
// unsupported codes are traced and leave the registers as the steps say.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Primary20Location: where the primary 20 MHz channel lies. At 40 MHz the codes are those of
// the HT Operation element's secondary channel offset; at 80 MHz 0-3 count up from the lowest
// 20 MHz sub-channel; 0 at 20 MHz.
constexpr UCHAR PRIMARY_POSITION_LOWER = 1;   // 40 MHz: centre channel = primary + 2
constexpr UCHAR PRIMARY_POSITION_UPPER = 3;   // 40 MHz: centre channel = primary - 2

// The extension byte of the E1F6-class second channel command: this base plus the position.
constexpr UCHAR E1F6_PRIMARY_EXTENSION_BASE = 0xE0;

// channel: the centre channel of the new bandwidth (the primary channel at 20 MHz);
// switchChannel 1 also tunes to it; bandwidth: a BandwidthCode (BANDWIDTH_* of the chip
// block); primary: a Primary20Location. Chips with both the MAC and baseband generation 2
// go to SwitchBandwidthJx4x; the older chips' baseband is programmed here.
void SwitchBandwidth(QXMPAdapter* pAd, UCHAR switchChannel, UCHAR channel, UCHAR bandwidth, UCHAR primary);

// The E1xx chips (nothing on the others): stores CurrentBandwidth first, hands the E1F6
// class to SwitchBandwidthE1F6, and programs the baseband of E1B3/E1D9 (MAC-space
// registers) or E1A4 (BBP registers and its pair tables), then the RF filter and, with
// switchChannel 1, the channel.
void SwitchBandwidthJx4x(QXMPAdapter* pAd, UCHAR switchChannel, UCHAR channel, UCHAR bandwidth, UCHAR primary);

// E1F6 class only: switches to channel (0: the configured centre channel) whatever
// switchChannel says, with the bandwidth already in CurrentBandwidth, then sends the second
// MCU channel command carrying E1F6_PRIMARY_EXTENSION_BASE + primary. The bandwidth
// argument is not used.
void SwitchBandwidthE1F6(QXMPAdapter* pAd, UCHAR switchChannel, UCHAR channel, UCHAR bandwidth, UCHAR primary);

// The Primary20Location of channel inside the 40 MHz (bandwidth 1) or 80 MHz (2) channel
// centred on centralChannel, written through location; location is left unchanged when the
// pair does not lie on the channel plan or for any other bandwidth. No register access.
void GetPrimaryChannelLocation(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth, UCHAR centralChannel,
                               PUCHAR location);

// E1xx chips: reads the bandwidth and primary position back from the baseband into SavedBw
// and SavedPrimary20Location (before a scan). Nothing on the older chips.
void SaveCurrentBwPrimary20LocationInfo(QXMPAdapter* pAd);
