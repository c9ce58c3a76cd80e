// The association checks of a station's WPA or RSN element against what the access point
// offers in its security-element slots: the group cipher, the station's pairwise cipher and
// its AKM suite. Every selector is read where the element's counts put it and only when it
// lies inside the element; one that does not fails its check, so a short element still earns
// the reason of the first selector it lacks. MLME thread (association sanity), no lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Each takes the whole element (id, length, body).
// Sets the entry's AuthMode to the access point's (in the mixed modes to the WPA or WPA2 kind
// the station chose); TRUE when the station's group suite is the one offered for its kind.
BOOLEAN ApCheckGroupCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
// Sets the entry's WepStatus to the access point's cipher; with TKIP and AES both offered, to
// the one the station's first pairwise suite names. TRUE when that suite is offered.
BOOLEAN ApCheckPairwiseCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
// TRUE when the station's first AKM suite is the first one offered.
BOOLEAN ApCheckAkmSuite(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);

// The three checks in order: 0 when all pass, else the reason code of the first that fails
// (18 invalid group cipher, 19 invalid pairwise cipher, 13 invalid element).
USHORT ApSecurityElementVerdict(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
