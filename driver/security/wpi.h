// WPI, the data protection of WAPI networks: SMS4 in output-feedback mode over payload and MIC,
// the MIC an SMS4 CBC-MAC over a pseudo-header and the payload, 128-bit packet numbers. Every
// routine expands its key per call and keeps no state: any IRQL, any thread.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG WPI_HEADER_LEN = 18;          // key index, reserved byte, packet number
constexpr ULONG WPI_KEY_INDEX_BYTE = 0;
constexpr ULONG WPI_PN_OFFSET = 2;
constexpr ULONG WPI_MIC_LEN = 16;
constexpr ULONG WPI_MIC_MAX_BLOCKS = 4096;
constexpr ULONG WPI_MIC_HEADER_LEN = 32;      // the pseudo-header; 48 for QoS data frames
constexpr ULONG WPI_MIC_HEADER_QOS_LEN = 48;

// SMS4 output feedback of `length` bytes from `input` to `output` (may be the same buffer)
// with the 16-byte `key` and `iv`. TRUE when the output is in place (length 0: nothing to do).
BOOLEAN WpiOfbCrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output);
// The same operation: OFB is its own inverse.
BOOLEAN WpiOfbDecrypt(const UCHAR iv[16], const UCHAR* input, ULONG length, const UCHAR key[16], UCHAR* output);
// SMS4 CBC-MAC over `blocks` 16-byte blocks of `data` with the 16-byte `micKey`, starting from
// the encrypted `iv`; the 16-byte result goes to `mic`. FALSE, writing nothing, for 0 blocks
// or more than WPI_MIC_MAX_BLOCKS.
BOOLEAN WpiComputeMic(const UCHAR iv[16], const UCHAR* data, ULONG blocks, const UCHAR micKey[16], UCHAR mic[16]);

// The packet number of a WPI header turned into the IV of both modes: its 16 bytes reversed.
void WpiIvOfPn(const UCHAR pn[16], UCHAR iv[16]);
// The pseudo-header a frame's MIC starts with, from its 802.11 `header` (Frame Control, the
// three addresses, the fragment number): the QoS form, with `priority` AND 0x0F as QoS byte,
// when the subtype has its QoS bit. Returns its length, WPI_MIC_HEADER_LEN or
// WPI_MIC_HEADER_QOS_LEN; `out` needs WPI_MIC_HEADER_QOS_LEN bytes.
ULONG WpiBuildMicHeader(const UCHAR* header, UCHAR priority, UCHAR keyIndex, ULONG dataLength,
                        UCHAR out[WPI_MIC_HEADER_QOS_LEN]);
// The MIC of a frame: the CBC-MAC of WpiComputeMic over `micHeader`, the `dataLength` bytes of
// `data` and zeros up to a whole block, read where they lie (no byte around the frame is
// borrowed). FALSE, writing nothing, beyond WPI_MIC_MAX_BLOCKS.
BOOLEAN WpiComputeFrameMic(const UCHAR iv[16], const UCHAR* micHeader, ULONG micHeaderLength, const UCHAR* data,
                           ULONG dataLength, const UCHAR micKey[16], UCHAR mic[16]);

// The receive path's check of a protected data frame the chip did not decrypt (WAPI on, SMS4):
// `payload` points at the WPI header; `*length` covers WPI header, payload and MIC. TRUE with
// the plaintext after the 18-byte header and `*length` reduced by 18 + 16; FALSE: drop the frame
// (its bytes may then be decrypted in place). `rxInfo` is the frame's RXINFO_* word, `tid` its
// QoS TID (0 without QoS); frames of a block-ack session keep their replay check per TID.
// Receive path context (dispatch level).
BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter* pAd, ULONG rxInfo, PUCHAR payload, ULONG* length, PUCHAR header,
                              UCHAR tid);
