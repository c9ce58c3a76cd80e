// Placeholders of security and key management, with their real signatures.
// NOT DONE: no key is installed or removed yet; nothing reports success for work not done.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/state_machine.h"

struct QXMPAdapter;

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

// WAPI: replay check, decryption and MIC check of a received frame; on success *length is the
// plaintext length and the plaintext follows the 18-byte WPI header.
BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter* pAd, ULONG rxInfo, PUCHAR payload, ULONG* length, PUCHAR header,
                              UCHAR tid);

// ---- Machines and timers that MlmeInit sets up ----
// Initialisers of the security machines (record and table of their *_DIMS, Base 0, state 0,
// every entry DropAction, then their actions). Placeholders: no action is installed.
void WapiApStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void WapiStaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
