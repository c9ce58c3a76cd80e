// Release of the received frames that waited for a key or for the association: the early
// 802.3 frame the receive path keeps while the port is closed (Data.RxData.HeldEapol), and the
// TKIP frame it could not decrypt before its key arrived (Data.HeldRxFrame*).
//
// Callers: the key installer (after a pairwise key: both; after a group key: the TKIP frame)
// and connect control after a (re)association (the early frame). Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Indicates the early frame to NDIS (header, then the body as lookahead and packet), then
// forgets it. Nothing when no frame waits.
void QXMPIndicateEarlyRxFrame(QXMPAdapter* pAd);

// Decrypts the held TKIP frame with the shared keys; on success indicates it in 802.3 form and
// forgets it. A frame that does not decrypt stays held.
void KeyInstallReleaseHeldTkipFrame(QXMPAdapter* pAd);
