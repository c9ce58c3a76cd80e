// The 16-byte blocks of the CCMP data engine (CCM with M = 8, L = 2): B0, the two blocks of
// associated data built from the MAC header, and the counter blocks.
#pragma once

#include "driver/security/ccmp_frame.h"

// 0x59 (Adata, M = 8, L = 2), the nonce, the payload length big-endian.
void CcmpBuildB0(UCHAR block[AES_BLOCK_LEN], const UCHAR nonce[CCM_NONCE_LEN], USHORT payloadLength);
// AAD length (header length - 2), the masked frame control, A1, A2.
void CcmpBuildAad1(UCHAR block[AES_BLOCK_LEN], const UCHAR* header, ULONG headerLength, BOOLEAN qos);
// A3, the fragment number, then A4 and the TID where the header has them; zero padded.
void CcmpBuildAad2(UCHAR block[AES_BLOCK_LEN], const UCHAR* header, BOOLEAN qos, BOOLEAN fourAddress);
// 0x01, the nonce, the counter big-endian.
void CcmpBuildCtrBlock(UCHAR block[AES_BLOCK_LEN], const UCHAR nonce[CCM_NONCE_LEN], USHORT counter);
// out = a XOR b (out may be either input).
void CcmpXor128(const UCHAR a[AES_BLOCK_LEN], const UCHAR b[AES_BLOCK_LEN], UCHAR out[AES_BLOCK_LEN]);
