// Link down: ends the station's current link, infrastructure or ad hoc. It reports the lost
// medium (at once, or through the media-disconnect timer for an infrastructure link), removes
// the access point's or the ad hoc peers' MAC-table entries, puts the chip back to its
// unconnected settings and clears the per-link state of link up.
//
// Passive level (register access over USB): the MLME thread, the command thread or a
// state-machine action. Takes no lock itself. Without a link it only resets the antenna,
// early-EAP, calibration and aggregation marks (the first three steps).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The deferred disconnect of a lost infrastructure link: with the radio on the operating
// system still sees the medium for 10 s (a reconnection may hide the gap), with it off 100 ms.
constexpr ULONG MEDIA_DISCONNECT_DELAY_RADIO_ON_MS = 10000;
constexpr ULONG MEDIA_DISCONNECT_DELAY_RADIO_OFF_MS = 100;

// peerInitiated: TRUE when the peer or the link ended the association (disassociation or
// deauthentication from the access point, beacon loss of a Wi-Fi Direct client, the
// deauthenticate-all command). It removes every key of a TKIP or AES link and is handed to
// Wi-Fi Direct.
void LinkDown(QXMPAdapter* pAd, UCHAR peerInitiated);

// The chip and station defaults every link down ends with (the common tail of both link kinds).
void LinkDownRestoreDefaults(QXMPAdapter* pAd, UCHAR peerInitiated);
