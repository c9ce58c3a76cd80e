// Placeholders of the soft access point subsystem, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;


// Callback of every MAC table entry's RetryTimer (context: the entry): the authenticator's
// handshake retry. An entry in AUTH_MODE_WAI_PSK follows the WAPI rules (WapiRetryTimerExpired).
// Placeholder for every other entry: nothing is retried (traced).
void ApWpaRetryTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// ---- Services of the WAI authenticator ----
// Sends `body` to the station of `wcid` through the access point's data path: the 14-byte
// Ethernet header becomes the 802.11 data header and the LLC/SNAP header; the caller keeps and
// frees its buffers. Also used in ad hoc. Placeholder: there is no access-point data path yet,
// so the frame goes out unprotected on the management ring (what WAI frames need); traced and
// dropped when no MLME buffer is free.
void APToWirelessSta(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* ethernetHeader, ULONG headerLength,
                     const UCHAR* body, ULONG bodyLength);
// 32 random bytes (challenges, NMKs) from the platform's cryptographic generator; FALSE, with
// the output zeroed, when the generator failed: the caller must not use it.
BOOLEAN ApWpaGenRandom(QXMPAdapter* pAd, UCHAR output[32]);
// Disconnects an associated station of the soft access point with a reason code. Placeholder:
// there are no soft-access-point stations yet (traced).
void ApDisconnectStation(QXMPAdapter* pAd, const UCHAR* address, USHORT reason);



// ---- Machines and timer that MlmeInit sets up ----
// Initialiser of the authenticator's machine (record and table of its *_DIMS, Base 0, state
// 0, every entry DropAction, then its actions). Placeholder: no action is installed.
void APWpaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// ---- Services of the access point's sync machine and authenticator (start-up, set OIDs) ----
// Rebuilds the WPA and RSN element bodies of the access point for its security setting.
// Placeholder: there is no authenticator yet (traced).
void ApMakeSecurityIe(QXMPAdapter* pAd, ULONG authMode, ULONG encryptionStatus);
// Routine of the group rekey timer (context the adapter). Placeholder: nothing (traced).
void GREKEYPeriodicExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// Routine of the countermeasure timer: ends the TKIP countermeasure period. Placeholder:
// there is no countermeasure yet (traced).
void ApTkipCounterMeasureEndTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                                  PVOID systemSpecific3);
// ---- Services the authentication, association and receive paths call (placeholders) ----
struct MacTableEntry;
// The group owner's part of admitting a client (its Wi-Fi Direct peer entry and the group's
// connect state). Placeholder until Wi-Fi Direct's peer table exists: nothing (traced).
void GOBuildAssociation(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* rsnIe, UCHAR rsnIeLength,
                        const UCHAR* p2pIe, ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength,
                        const UCHAR* htCap, UCHAR htCapLength);
