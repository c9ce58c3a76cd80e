// The soft access point's classifier of received management-plane frames, and the message
// ids of the machines it feeds that no other header defines.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// MACHINE_AP_SYNC.
constexpr ULONG AP_SYNC_MSG_PEER_PROBE_REQ = 0;
constexpr ULONG AP_SYNC_MSG_PEER_BEACON = 1;
constexpr ULONG AP_SYNC_MSG_P2P_PEER_FRAME = 2;

// EAPOL packet types, the message ids of MACHINE_AP_WPA.
constexpr ULONG EAPOL_PACKET_EAP = 0;
constexpr ULONG EAPOL_PACKET_START = 1;
constexpr ULONG EAPOL_PACKET_ASF_ALERT = 4;   // the highest type the authenticator takes

// Used in access-point-like operation (the role's classifier): TRUE with machine and message
// set when a machine takes the frame. Data frames are taken only when they carry EAPOL. A frame too short for the bytes its rule reads is
// refused; nothing past frameLen is read. Interim form: complete for the machines that exist;
// the authenticator and the access point's sync machine take their messages once built.
BOOLEAN APMsgTypeSubst(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType);
