/*
 * Lays out the 16-byte blocks that CCM passes through AES. B0 opens the CBC-MAC and the two AAD
 * blocks follow it, while the counter blocks are encrypted into key stream. B0 and the counter
 * blocks of one frame must be given the same nonce. The qos and fourAddress flags must describe
 * the same header as headerLength, because they decide which fields are read and where they land.
 * Nothing is kept between calls.
 */
#include "driver/security/ccmp_blocks.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"

namespace {

constexpr UCHAR CCMP_B0_FLAGS = 0x59;          // Adata, (M - 2) / 2 = 3, L - 1 = 1
constexpr UCHAR CCMP_CTR_FLAGS = 0x01;         // L - 1
// Frame control in the AAD: the subtype bits 4 and 5 of data frames, retry, power
// management and more data are cleared; protected is always set.
constexpr UCHAR AAD_FC0_MASK = 0xCF;
constexpr UCHAR AAD_FC1_PROTECTED = 0x40;
constexpr UCHAR AAD_FC1_ORDER = 0x80;          // cleared in QoS data frames (it announces HT control)
constexpr ULONG AAD_LENGTH_FIELD = 2;

}  // namespace

void CcmpBuildB0(UCHAR block[AES_BLOCK_LEN], const UCHAR nonce[CCM_NONCE_LEN], USHORT payloadLength) {
    block[0] = CCMP_B0_FLAGS;
    std::memcpy(block + 1, nonce, CCM_NONCE_LEN);
    PutBe16(block + AES_BLOCK_LEN - 2, payloadLength);
}

void CcmpBuildAad1(UCHAR block[AES_BLOCK_LEN], const UCHAR* header, ULONG headerLength, BOOLEAN qos) {
    // The duration field is left out of the AAD, so a 26-byte QoS header is announced as 24 bytes.
    PutBe16(block, static_cast<USHORT>(headerLength - AAD_LENGTH_FIELD));
    block[2] = header[HDR_FRAME_CONTROL] & AAD_FC0_MASK;
    UCHAR fc1 = static_cast<UCHAR>((header[HDR_FRAME_CONTROL + 1] & AAD_FC1_MASK) | AAD_FC1_PROTECTED);
    if (qos) fc1 &= static_cast<UCHAR>(~AAD_FC1_ORDER);
    block[3] = fc1;
    std::memcpy(block + 4, header + HDR_ADDR1, MAC_ADDR_LEN);
    std::memcpy(block + 4 + MAC_ADDR_LEN, header + HDR_ADDR2, MAC_ADDR_LEN);
}

void CcmpBuildAad2(UCHAR block[AES_BLOCK_LEN], const UCHAR* header, BOOLEAN qos, BOOLEAN fourAddress) {
    std::memset(block, 0, AES_BLOCK_LEN);
    std::memcpy(block, header + HDR_ADDR3, MAC_ADDR_LEN);
    // Only the fragment number is authenticated; block[7], where the rest of sequence control
    // would go, stays zero.
    block[6] = static_cast<UCHAR>(header[HDR_SEQ_CTRL] & SEQ_FRAGMENT_MASK);
    ULONG at = 8;
    if (fourAddress) {
        std::memcpy(block + at, header + HDR_ADDR4, MAC_ADDR_LEN);
        at += MAC_ADDR_LEN;
    }
    // The TID lands at byte 8, or at byte 14 behind A4; the octet after it stays zero. With both
    // present the AAD takes 2 + 30 bytes, exactly the two blocks.
    if (qos) block[at] = header[WlanQosControlOffset(fourAddress)] & QOS_TID_MASK;
}

void CcmpBuildCtrBlock(UCHAR block[AES_BLOCK_LEN], const UCHAR nonce[CCM_NONCE_LEN], USHORT counter) {
    block[0] = CCMP_CTR_FLAGS;
    std::memcpy(block + 1, nonce, CCM_NONCE_LEN);
    PutBe16(block + AES_BLOCK_LEN - 2, counter);
}

void CcmpXor128(const UCHAR a[AES_BLOCK_LEN], const UCHAR b[AES_BLOCK_LEN], UCHAR out[AES_BLOCK_LEN]) {
    for (ULONG i = 0; i < AES_BLOCK_LEN; ++i) out[i] = static_cast<UCHAR>(a[i] ^ b[i]);
}
