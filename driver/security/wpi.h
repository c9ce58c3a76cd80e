// WPI, the data protection of WAPI networks: SMS4 in output-feedback mode over payload and MIC,
// the MIC an SMS4 CBC-MAC over a pseudo-header and the payload, 128-bit packet numbers. Every
// routine expands its key per call and keeps no state: any IRQL, any thread.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG WPI_HEADER_LEN = 18;          // key index, reserved byte, packet number
constexpr ULONG WPI_MIC_LEN = 16;
constexpr ULONG WPI_MIC_MAX_BLOCKS = 4096;

// SMS4 output feedback of `length` bytes from `input` to `output` (may be the same buffer)
// with the 16-byte `key` and `iv`. TRUE when the output is in place (length 0: nothing to do).
BOOLEAN WpiOfbCrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output);
// The same operation: OFB is its own inverse.
BOOLEAN WpiOfbDecrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output);
// SMS4 CBC-MAC over `blocks` 16-byte blocks of `data` with the 16-byte `micKey`, starting from
// the encrypted `iv`; the 16-byte result goes to `mic`. FALSE, writing nothing, for 0 blocks
// or more than WPI_MIC_MAX_BLOCKS.
BOOLEAN WpiComputeMic(const UCHAR iv[16], const UCHAR* data, ULONG blocks, const UCHAR micKey[16], UCHAR mic[16]);

// The receive path's check of a protected data frame the chip did not decrypt (WAPI on, SMS4):
// `payload` points at the WPI header; `*length` covers WPI header, payload and MIC. TRUE with
// the plaintext after the 18-byte header and `*length` reduced by 18 + 16; FALSE: drop the frame.
// Receive path context (dispatch level); the frame buffer needs room for the pseudo-header
// (up to 48 bytes) before the payload.
BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter* pAd, ULONG rxInfo, PUCHAR payload, ULONG* length, PUCHAR header,
                              UCHAR tid);
