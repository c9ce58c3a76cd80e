// Placeholders of security and key management, with their real signatures.
// NOT DONE: no key is installed or removed yet; nothing reports success for work not done.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/state_machine.h"

struct QXMPAdapter;
struct CipherKey;

// ---- Software ciphers used by the transmit path ----
// Each returns TRUE when its output is in place. Placeholders: no cipher is built yet, so
// each reports failure and leaves every byte as it was.


// SMS4 CBC-MAC over `blocks` 16-byte blocks of `data` with the 16-byte `micKey`, starting from
// the 16-byte `iv`; the 16-byte result goes to `mic`.
BOOLEAN WpiComputeMic(const UCHAR iv[16], const UCHAR* data, ULONG blocks, const UCHAR micKey[16], UCHAR mic[16]);
// SMS4 output-feedback encryption of `length` bytes from `input` to `output` (may be the same
// buffer) with the 16-byte `key` and `iv`.
BOOLEAN WpiOfbCrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output);

// ---- Software ciphers used by the receive path ----
// Each returns TRUE when the frame checked out and its plaintext is in place. Placeholders: no
// cipher is built yet, so each reports failure and leaves every byte as it was.

// The four group keys of an ad hoc peer when its key of keyIndex is present; null otherwise.
// Placeholder: there is no peer key table yet: null.
CipherKey* QXMPLookupPeerGroupKey(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex);
// WAPI: replay check, decryption and MIC check of a received frame; on success *length is the
// plaintext length and the plaintext follows the 18-byte WPI header.
BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter* pAd, ULONG rxInfo, PUCHAR payload, ULONG* length, PUCHAR header,
                              UCHAR tid);

// ---- Ad hoc WPA2 group keys and peer cipher attributes (services of key installation) ----
struct MacTableEntry;
// Stores an ad hoc peer's group key (key index, cipher from the encryption status, keyLength
// bytes of key material) for the peer `address`. Placeholder: there is no peer key table yet;
// nothing is stored (traced, never key bytes).
void QXMPSetPeerGroupKey(QXMPAdapter* pAd, UCHAR bssIndex, const UCHAR* address, UCHAR keyIndex,
                         ULONG encryptionStatus, ULONG keyLength, const UCHAR* keyMaterial);
// Installs the station's own ad hoc group key. Placeholder: nothing is installed (traced).
void QXMPSetOwnGroupKey(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex, ULONG encryptionStatus,
                        ULONG keyLength, const UCHAR* keyMaterial);
// Sets the cipher attributes of a newly entered ad hoc peer. Placeholder: nothing (traced).
void QXMPInitCipherAttrib(QXMPAdapter* pAd, MacTableEntry* entry);


// ---- Receive side of protected management frames and software decryption ----
// Verifies the management MIC element of a group-addressed robust management frame of
// `length` bytes with the integrity group key: 0 when it verifies; PMF_BIP_FAILED when the
// body is shorter than 18 bytes, no key is present or the MIC differs. Dispatch level.
// Placeholder: there is no integrity group key yet: every frame fails (PMF_BIP_FAILED).
constexpr UCHAR PMF_BIP_FAILED = 5;
UCHAR PMF_ExtractBIPAction(QXMPAdapter* pAd, const UCHAR* header, ULONG length);
// ---- Machines and timers that MlmeInit sets up ----
// Initialisers of the security machines (record and table of their *_DIMS, Base 0, state 0,
// every entry DropAction, then their actions). Placeholders: no action is installed.
void WapiApStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void WapiStaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void PmfStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// SA Query timer routines (context: the adapter; both timers periodic). The retry timer
// resends the query; the time-out restarts the machines and disassociates. Placeholders:
// nothing arms them yet; nothing (traced).
void PmfSaQueryRetryTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                            PVOID systemSpecific3);
void PmfSaQueryTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
