// Placeholders of the soft access point subsystem, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Starts the access point's receive-antenna evaluation. Placeholder: nothing (traced).
void ApRxAntennaDiversityStart(QXMPAdapter* pAd);
// Ends the access point's receive-path evaluation. Placeholder: nothing.
void ApRxAntennaDiversityEnd(QXMPAdapter* pAd);

// ---- Services the command thread calls ----
// The access point's rate adaptation with the sampled MAC 0x170C and 0x1710. Placeholder: nothing.
void ApMlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
// The access point's quick re-check after a rate change. Placeholder: nothing.
void ApQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);



// ---- Machines and timer that MlmeInit sets up ----
// Initialiser of the soft access point's sync machine (record and table of its *_DIMS, Base
// 0, state 0, every entry DropAction). Placeholder: no action is installed.
void APSyncStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// ---- Services of the access point's sync machine and authenticator (start-up, set OIDs) ----
// CF-ACK piggy-backing of the MAC on (1) or off. Placeholder: nothing is written (traced).
void ApSetTxCfAck(QXMPAdapter* pAd, UCHAR on);
// ---- Services the authentication, association and receive paths call (placeholders) ----
struct MacTableEntry;
// The station's rate-switch table, its row count and initial row. Placeholder until the access
// point's own selection exists: the station selection's choice, or the CCK/OFDM table when
// that chooses none.
void APMlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                             UCHAR* initialRow);
// The group owner's part of admitting a client (its Wi-Fi Direct peer entry and the group's
// connect state). Placeholder until Wi-Fi Direct's peer table exists: nothing (traced).
void GOBuildAssociation(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* rsnIe, UCHAR rsnIeLength,
                        const UCHAR* p2pIe, ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength,
                        const UCHAR* htCap, UCHAR htCapLength);
