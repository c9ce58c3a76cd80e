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

// Michael MIC over destination, source, priority, the LLC/SNAP header and Ethertype when
// given, and the packet after its 14-byte Ethernet header; the 8 bytes go to TxMicBuffer.
BOOLEAN QXMPCalculateTxMic(QXMPAdapter* pAd, PNDIS_PACKET packet, const UCHAR* snapHeader, const CipherKey* key,
                           UCHAR userPriority);
// Encrypt the frame body in place (CCMP, TKIP) with SharedKey[keyIndex] of `sharedKeys`;
// `mgmt` selects the management-frame form.
BOOLEAN QXMPSoftEncryptCCMP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR keyIndex,
                            CipherKey* sharedKeys, BOOLEAN mgmt);
BOOLEAN QXMPSoftEncryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR userPriority,
                            UCHAR keyIndex, CipherKey* sharedKeys, BOOLEAN mgmt);
// CCMP of a protected unicast management frame in place: the 8-byte CCMP header goes before
// `body` (frame + 24) and the 8-byte MIC after it, into the 16 bytes of tail room that
// `bodyLength` includes. Non-zero on success. Placeholder: reports failure, changes nothing.
UCHAR QXMPSoftEncryptCCMPMlme(QXMPAdapter* pAd, PUCHAR frame, PUCHAR body, ULONG bodyLength, UCHAR keyIndex,
                              CipherKey* key);

// CKIP MIC of an outgoing packet: over the Ethernet header, the own address, the packet, the
// 8-byte CKIP header and the 4-byte big-endian sequence, with `key` (5- and 13-byte keys
// expanded to 16). The 4 bytes go to `mic`.
BOOLEAN QXMPCkipCalCMIC(QXMPAdapter* pAd, UCHAR mic[4], const UCHAR* ethHeader, const UCHAR* ownAddress,
                        PNDIS_PACKET packet, const CipherKey* key, const UCHAR ckipHeader[8], const UCHAR sequence[4]);
// SMS4 CBC-MAC over `blocks` 16-byte blocks of `data` with the 16-byte `micKey`, starting from
// the 16-byte `iv`; the 16-byte result goes to `mic`.
BOOLEAN WpiComputeMic(const UCHAR iv[16], const UCHAR* data, ULONG blocks, const UCHAR micKey[16], UCHAR mic[16]);
// SMS4 output-feedback encryption of `length` bytes from `input` to `output` (may be the same
// buffer) with the 16-byte `key` and `iv`.
BOOLEAN WpiOfbCrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output);

// ---- Software ciphers used by the receive path ----
// Each returns TRUE when the frame checked out and its plaintext is in place. Placeholders: no
// cipher is built yet, so each reports failure and leaves every byte as it was.

// TKIP: decrypts the payload in place with the key of the frame's key id among the four of
// `keys`, moves the plaintext over the IV and checks the Michael MIC (TID as priority; with
// `mgmt` a management frame: at least 34 bytes, priority 0xFF). A MIC mismatch while the
// 802.1X port is secured is reported with QXMPReportMicError.
BOOLEAN QXMPSoftDecryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR tid,
                            CipherKey* keys, BOOLEAN mgmt);
// CCMP: the same for AES (more than 15 bytes, extended IV set); the plaintext moves over the
// 8-byte CCMP header.
BOOLEAN QXMPSoftDecryptCCMP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, CipherKey* keys,
                            BOOLEAN mgmt);
// CKIP: TRUE when the CKIP header of the frame (mpduLength bytes from header, two pad bytes
// after the header when l2Pad) checks out.
BOOLEAN QXMPCkipRxCheck(QXMPAdapter* pAd, PUCHAR header, ULONG mpduLength, BOOLEAN l2Pad);
// WAPI: replay check, decryption and MIC check of a received frame; on success *length is the
// plaintext length and the plaintext follows the 18-byte WPI header.
BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter* pAd, ULONG rxInfo, PUCHAR payload, ULONG* length, PUCHAR header,
                              UCHAR tid);
// Michael over DA, SA, the priority (TID) and the `length` bytes of the MSDU; TRUE when it
// equals the 8 bytes that follow the MSDU.
BOOLEAN QXMPTkipCompareMic(QXMPAdapter* pAd, const UCHAR* msdu, const UCHAR* da, const UCHAR* sa,
                           const UCHAR* rxMicKey, ULONG length, UCHAR tid);

// Message of MACHINE_WPA for a received EAPOL frame: packet types 0 to 4 give the same number
// and TRUE; any other type FALSE. Placeholder: exactly this mapping; the supplicant machine
// that takes them is not built.
BOOLEAN EapolTypeToMsg(UCHAR eapolType, ULONG* msgType);

// ---- Software decryption of protected management frames ----
// Decrypts a protected unicast management frame in place with the key of its key id among
// the four `keys` and moves the plaintext over the 8-byte CCMP header; TRUE on success (the
// caller then shortens the payload by 16). Placeholder: nothing is decrypted (FALSE).
BOOLEAN QXMPSoftDecryptCCMPMlme(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG payloadLength,
                                CipherKey* keys);
// ---- Machines and timers that MlmeInit sets up ----
// Initialisers of the security machines (record and table of their *_DIMS, Base 0, state 0,
// every entry DropAction, then their actions). Placeholders: no action is installed.
void WpaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void WapiApStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void WapiStaStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
