// The access point's own WPA and RSN element bodies (its two security-element slots, read by
// the beacon, probe-response and message-3 builders) and the checks of a station's element at
// association against them.
//
// ApMakeRsnIe runs where the security setting changes (set requests, start-up); the checks in
// the MLME thread inside the association sanity.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Rebuilds both slots and the access point's group cipher for the authentication mode and the
// encryption status. Slot 0: the WPA body (modes WPA, WPA-PSK and the two mixed modes) or the
// RSN body (WPA2, WPA2-PSK); slot 1: the RSN body of the mixed modes. Other modes leave the
// slots as they are; a cipher other than TKIP, AES or both leaves them empty.
void ApMakeRsnIe(QXMPAdapter* pAd, ULONG authMode, ULONG encryptionStatus);

// The association checks of a station's whole element (id, length, body): each reads only
// inside the element, where its counts put a selector, and fails for an element too short for
// what it reads. ApCheckGroupCipher sets the entry's AuthMode (the mixed modes narrow it to the
// station's kind), ApCheckPairwiseCipher its WepStatus (its first pairwise suite).
BOOLEAN ApCheckGroupCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
BOOLEAN ApCheckPairwiseCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
BOOLEAN ApCheckAkmSuite(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
