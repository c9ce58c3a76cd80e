// The authenticator's group key: the GTK derived from GMK and GNonce and put in the group key
// record of the current index (to the chip only when it changes), group message 1 and 2, and
// the periodic rekey by time or by transmitted group frames.
//
// MLME thread; the rekey timer posts its expiry (AP_MT2_REKEY_TICK).
#pragma once

#include "driver/security/eapol_key.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;
struct MlmeQueueElem;

// Derives the current GTK (32 bytes) into `gtk` and makes it the group key record of the
// current index; the chip gets it (INTCMD_GROUP_KEY) only when key or index changed, when the
// record's transmit sequence counter also starts again.
void ApWpaCurrentGtk(QXMPAdapter* pAd, UCHAR gtk[32]);
// Group message 1 to a valid station (the replay counter incremented first). No timer armed.
void ApWpaSendGroupMsg1(QXMPAdapter* pAd, MacTableEntry* entry);
// A group message 2 whose MIC and replay counter are checked: counts once per group key.
void ApWpaPeerGroupMsg2Action(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key);
// A new group key for every station: the index toggles between 1 and 2, a new GNonce, group
// message 1 to each station whose pairwise handshake is done. FALSE when no GNonce could be
// drawn (nothing changed).
BOOLEAN ApWpaGroupRekey(QXMPAdapter* pAd);
// One station fewer pending the group key.
void ApWpaGroupKeyAnswered(QXMPAdapter* pAd);

// Rekey timer callback (context: the adapter): posts AP_MT2_REKEY_TICK.
void GREKEYPeriodicExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// The rekey timer's tick: counts the period (time) or reads the frames sent (packets) and
// rekeys once the interval is reached.
void ApWpaRekeyTickAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Arms the rekey timer for a time rekey every `periods` timer periods (the older map's debug
// poke). Nothing for 0, a value above the rekey limit or an access point without WPA.
void ApWpaArmTimeRekey(QXMPAdapter* pAd, ULONG periods);
