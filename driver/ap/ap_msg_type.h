// The soft access point's classifier of received management-plane frames, and the EAPOL
// packet types the authenticator takes as its messages.
#pragma once

#include "driver/ap/ap_sync.h"
#include "driver/core/mlme_queue.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// EAPOL packet types, the message ids of MACHINE_AP_WPA (AP_MT2_EAPOL_*).
constexpr ULONG EAPOL_PACKET_EAP = AP_MT2_EAPOL_PACKET;
constexpr ULONG EAPOL_PACKET_START = AP_MT2_EAPOL_START;
constexpr ULONG EAPOL_PACKET_ASF_ALERT = 4;   // the highest type the authenticator takes

// The receive classifier of access-point-like operation: TRUE with machine and message set
// when a machine takes the frame. Data frames are taken only when they carry EAPOL: while WPS
// runs (state 5 and up) to the WPS machine by packet type and EAP code, else to
// MACHINE_AP_WPA with the packet type as message. Management frames by subtype: probe
// requests, beacons and probe responses to MACHINE_AP_SYNC (beacons and probe responses to
// the station's sync machine while Wi-Fi Direct scans in station operation), authentication
// only with transaction sequence 1 or 3, action frames (HT modes only) by category, Wi-Fi
// Direct action frames (subtypes 0-3) once the group operates or with owner intent 16. A frame
// too short for the bytes its rule reads is refused; nothing past frameLen is read.
BOOLEAN APMsgTypeSubst(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType);
