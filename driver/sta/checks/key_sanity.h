// Checks of the add-key and remove-key requests of the set-information handlers, run before
// the key is installed or removed. The remove-key check also clears the shared-key slot the
// request names. Records are the NDIS layouts of driver/security/key_install_request.h.
//
// Callers: the station and soft-AP set-information handlers (command thread). No lock.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// NDIS_802_11_KEY: SUCCESS or INVALID_DATA. A pairwise key needs an index of at most 4, the
// transmit bit and a BSSID other than broadcast; under WPA a TKIP pairwise key is 32 bytes;
// below WPA a WEP key is 5 or 13 bytes unless 802.1X or fast-roaming keys supply it. Other
// keys need an index of at most 4. A record shorter than its fixed fields is INVALID_DATA.
NDIS_STATUS AddKeySanity(QXMPAdapter* pAd, const void* record, ULONG length);

// NDIS_802_11_REMOVE_KEY: clears the cipher and key length of the shared-key slot (0-3) it
// names and returns SUCCESS. INVALID_DATA for the transmit bit, an index naming no slot or a
// short record; FAILURE when a WPA pairwise request names a BSSID no slot holds.
NDIS_STATUS RemoveKeySanity(QXMPAdapter* pAd, const void* record, ULONG length);
