// The one entry through which the driver tunes the radio. The newer chips (E1xx) are handed
// to their generation's switch; the older chips are programmed here, RF family by family,
// with the chain powers of the channel list, the crystal trim, the channel-14 transmit filter
// and, when the band changes, the baseband and MAC band settings and the initial gain.
//
// Callers: initialise, scans, joins, link up, roaming, the access-point and Wi-Fi Direct
// start-up, radio on, the state machines' restart, the command thread, the bandwidth switch.
// Passive level only (every register access is a synchronous USB transfer); the command
// thread and the MLME thread's single runner serialise the calls of one adapter. No result:
// register failures leave the register as it was and the sequence goes on.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Tunes to the channel. A non-zero scanning flag keeps the RF filter at its 20 MHz code
// whatever the bandwidth, and is passed on to the newer chips' switch. With the radio off
// nothing is accessed; the channel already tuned is not programmed again.
void AsicSwitchChannel(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);

// The newer chips' dispatch (E1F6 class, E1B3/E1D9 by driver or firmware, E1A4); nothing
// for a chip of no known group. Called by AsicSwitchChannel only.
void SwitchChannelJX4X(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
