// Software CCMP (AES-128 CCM, 8-byte MIC, the packet number in the nonce) where the chip does
// not protect the link itself. Both engines work in place on the frame buffer, leave the MAC
// header alone and take the key from a table of four CipherKey records indexed by key id; a
// slot without a 16-byte key fails the call.
//
// Transmit: `buffer` holds the plaintext payload with 16 bytes of room after it and `length`
// is the payload length plus 16; on success the buffer holds the CCMP header, the ciphertext
// and the MIC. The packet number comes from the key (TxPnNext) and is spent even when the
// caller then drops the frame; the key-id octet names the slot used.
// Receive: `buffer` starts at the CCMP header and `length` counts header, ciphertext and MIC;
// on success the plaintext (length - 16 bytes) starts at `buffer`. On a MIC mismatch the
// decrypted bytes stay where they were decrypted and the caller drops the frame. The engines
// keep no replay state: the callers check the packet number against their windows
// (rx_replay.h) before the call and record it after a success.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct CipherKey;

// The data engine: the key expanded once per frame, the CCMP blocks of ccmp_blocks.h.
// `mgmt` hands the frame to the management engine.
BOOLEAN QXMPSoftEncryptCCMP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR keyIndex,
                            CipherKey* sharedKeys, BOOLEAN mgmt);
BOOLEAN QXMPSoftDecryptCCMP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, CipherKey* keys,
                            BOOLEAN mgmt);

// The management engine (unicast disassociation, deauthentication, action frames): the key
// expanded once per frame and the streaming AES-CCM of aes_ccm.h. Nonce flags 0x10 (priority
// 0, management) while management frame protection is in force, else 0xFF (forced software
// protection). Encryption returns non-zero on success.
UCHAR QXMPSoftEncryptCCMPMlme(QXMPAdapter* pAd, PUCHAR frame, PUCHAR body, ULONG bodyLength, UCHAR keyIndex,
                              CipherKey* key);
BOOLEAN QXMPSoftDecryptCCMPMlme(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG payloadLength,
                                CipherKey* keys);
