// Key removal: one key by index or by peer (NDIS remove-key shape), or every shared key and
// both integrity group keys at once. Removal empties the records (length 0, no cipher) and
// clears the shared-key mode nibbles in the chip; the key bytes stay in the tables, which
// no longer use them.
//
// Callers: the command thread (deferred remove-key request while the authentication mode is
// WPA or above); link up and link down (all keys, MLME thread). Passive level only; each runs
// under the install lock.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// NDIS_STATUS_INVALID_DATA for the transmit flag, a key index of 6 or more, or a record
// shorter than Length, KeyIndex and BSSID; NDIS_STATUS_FAILURE when a pairwise removal names a
// BSSID no shared key has; otherwise success.
NDIS_STATUS QXMPWPARemoveKey(QXMPAdapter* pAd, const void* request, ULONG length);

void QXMPWPARemoveAllKeys(QXMPAdapter* pAd);
