// The WPI MIC: SMS4 CBC-MAC whose state starts as the encrypted IV, and the pseudo-header of
// the frame it covers.
#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/security/crypto/sms4.h"
#include "driver/security/wpi.h"

namespace {

constexpr UCHAR MIC_FC0_MASK = 0x8F;             // subtype bits 4-6 cleared
constexpr UCHAR MIC_FC1_MASK = 0xC7;             // retry, power management and more data cleared
constexpr ULONG MIC_ADDR1 = 2;
constexpr ULONG MIC_ADDR2 = 8;
constexpr ULONG MIC_FRAGMENT = 14;
constexpr ULONG MIC_ADDR3 = 16;
constexpr ULONG MIC_QOS = 28;                    // after a zero fourth address
constexpr ULONG MIC_KEY_INDEX = 28;              // non-QoS; QoS frames 2 bytes further
constexpr ULONG MIC_QOS_SHIFT = 2;

// Runs the CBC-MAC over `length` bytes, the last partial block followed by zeros:
// state = E(state XOR block) for each block.
void MacRun(UCHAR state[SMS4_BLOCK_LEN], const UCHAR* bytes, ULONG length, const ULONG roundKeys[SMS4_ROUNDS]) {
    for (ULONG at = 0; at < length; at += SMS4_BLOCK_LEN) {
        const ULONG take = length - at < SMS4_BLOCK_LEN ? length - at : SMS4_BLOCK_LEN;
        for (ULONG i = 0; i < take; ++i) state[i] ^= bytes[at + i];
        Sms4EncryptBlock(state, state, roundKeys);
    }
}

ULONG BlocksOf(ULONG length) { return length / SMS4_BLOCK_LEN + (length % SMS4_BLOCK_LEN != 0 ? 1 : 0); }

// The MIC over the pieces, each padded to whole blocks; the caller checked the block count.
void Mac(const UCHAR iv[16], const UCHAR* first, ULONG firstLength, const UCHAR* second, ULONG secondLength,
         const UCHAR micKey[16], UCHAR mic[16]) {
    ULONG roundKeys[SMS4_ROUNDS];
    Sms4KeyExpansion(micKey, roundKeys);
    UCHAR state[SMS4_BLOCK_LEN];
    Sms4EncryptBlock(iv, state, roundKeys);
    MacRun(state, first, firstLength, roundKeys);
    MacRun(state, second, secondLength, roundKeys);
    std::memcpy(mic, state, SMS4_BLOCK_LEN);
}

}  // namespace

BOOLEAN WpiComputeMic(const UCHAR iv[16], const UCHAR* data, ULONG blocks, const UCHAR micKey[16], UCHAR mic[16]) {
    if (blocks == 0 || blocks > WPI_MIC_MAX_BLOCKS) return FALSE;
    Mac(iv, data, blocks * SMS4_BLOCK_LEN, nullptr, 0, micKey, mic);
    return TRUE;
}

BOOLEAN WpiComputeFrameMic(const UCHAR iv[16], const UCHAR* micHeader, ULONG micHeaderLength, const UCHAR* data,
                           ULONG dataLength, const UCHAR micKey[16], UCHAR mic[16]) {
    // The pseudo-header is whole blocks, so the data's padding ends the input.
    if (micHeaderLength % SMS4_BLOCK_LEN != 0 || dataLength > WPI_MIC_MAX_BLOCKS * SMS4_BLOCK_LEN) return FALSE;
    const ULONG blocks = micHeaderLength / SMS4_BLOCK_LEN + BlocksOf(dataLength);
    if (blocks == 0 || blocks > WPI_MIC_MAX_BLOCKS) return FALSE;
    Mac(iv, micHeader, micHeaderLength, data, dataLength, micKey, mic);
    return TRUE;
}

void WpiIvOfPn(const UCHAR pn[16], UCHAR iv[16]) {
    for (ULONG i = 0; i < SMS4_BLOCK_LEN; ++i) iv[i] = pn[SMS4_BLOCK_LEN - 1 - i];
}

ULONG WpiBuildMicHeader(const UCHAR* header, UCHAR priority, UCHAR keyIndex, ULONG dataLength,
                        UCHAR out[WPI_MIC_HEADER_QOS_LEN]) {
    std::memset(out, 0, WPI_MIC_HEADER_QOS_LEN);
    const bool qos = IsQosDataFrame(GetLe16(header + HDR_FRAME_CONTROL));
    out[0] = header[HDR_FRAME_CONTROL] & MIC_FC0_MASK;
    out[1] = header[HDR_FRAME_CONTROL + 1] & MIC_FC1_MASK;
    std::memcpy(out + MIC_ADDR1, header + HDR_ADDR1, MAC_ADDR_LEN);
    std::memcpy(out + MIC_ADDR2, header + HDR_ADDR2, MAC_ADDR_LEN);
    out[MIC_FRAGMENT] = static_cast<UCHAR>(GetLe16(header + HDR_SEQ_CTRL) & SEQ_FRAGMENT_MASK);
    std::memcpy(out + MIC_ADDR3, header + HDR_ADDR3, MAC_ADDR_LEN);
    ULONG at = MIC_KEY_INDEX;
    if (qos) {
        out[MIC_QOS] = priority & QOS_TID_MASK;
        at += MIC_QOS_SHIFT;
    }
    out[at] = keyIndex;
    PutBe16(out + at + 2, static_cast<USHORT>(dataLength));
    return qos ? WPI_MIC_HEADER_QOS_LEN : WPI_MIC_HEADER_LEN;
}
