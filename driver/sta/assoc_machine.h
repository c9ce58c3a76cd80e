// The station's association machine (MACHINE_ASSOC) and the routines of it other code calls.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Sends a disassociation and then a deauthentication (reason 7) to `address`, Addr3 the current
// BSSID; no state change, no confirm.
void MlmeSendDisassocAndDeauth(QXMPAdapter* pAd, const UCHAR* address);
// Turns the shared keys' WEP ciphers into their CKIP forms while CKIP key permutation is granted,
// and back otherwise, in the shared-key mode register and the key records. Passive level.
void AsicSetCkipKeyMode(QXMPAdapter* pAd);
