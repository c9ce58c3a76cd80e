/*
 * Writes the header of outgoing WAI packets, signs them, and checks received ones. Signing and MIC
 * checking both take their extent from the packet's own Length field, so the header must be
 * written before signing, and a received packet must pass the fit check before its MIC is
 * compared.
 */
#include "driver/security/wai_frame.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/wapi_peer_state.h"
#include "driver/security/wapi_keys.h"

namespace {

USHORT PacketLength(const UCHAR* packet) { return GetBe16(packet + WAI_HDR_LENGTH); }

// The MIC of the body before the MIC, by the packet's Length (at least header plus MIC).
void MicOfPacket(const UCHAR* packet, const UCHAR mak[WAPI_USK_KEY_LEN], UCHAR mic[WAI_MIC_LEN]) {
    // Both callers first make sure Length is at least 32, or this subtraction would wrap. For
    // Length 63 it covers 31 bytes from offset 12, ending at the MIC at offset 43.
    const WapiMicInput in{mak, static_cast<UCHAR>(WAPI_USK_KEY_LEN), packet + WAI_MIC_COVERAGE_OFFSET,
                          static_cast<ULONG>(PacketLength(packet) - WAI_MIC_UNCOVERED)};
    WapiComputeMic(in, mic);
}

}  // namespace

BOOLEAN WaiPacketFits(const UCHAR* frame, ULONG frameLength, USHORT subtypeLength) {
    if (frame == nullptr || subtypeLength < WAI_MIC_UNCOVERED) return FALSE;
    // The Length field may be read only once the frame is known to hold a whole header; this also
    // keeps the subtraction below from wrapping.
    if (frameLength < WAI_FRAME_OFFSET + WAI_HEADER_LEN) return FALSE;
    const USHORT length = PacketLength(frame + WAI_FRAME_OFFSET);
    if (length != subtypeLength) return FALSE;
    // Bytes after the packet are allowed: Length 150 needs a frame of at least 182 bytes.
    return frameLength - WAI_FRAME_OFFSET >= length ? TRUE : FALSE;
}

// The counter goes up before use, so a counter of 0 sends 1; past 65535 the field wraps while the
// counter keeps counting.
void WaiWriteHeader(UCHAR* packet, UCHAR subtype, USHORT length, ULONG* sequence) {
    *sequence += 1;
    PutBe16(packet + WAI_HDR_VERSION, WAI_VERSION_1);
    packet[WAI_HDR_TYPE] = WAI_TYPE_PROTOCOL;
    packet[WAI_HDR_SUBTYPE] = subtype;
    PutBe16(packet + WAI_HDR_RESERVED, 0);
    PutBe16(packet + WAI_HDR_LENGTH, length);
    PutBe16(packet + WAI_HDR_SEQUENCE, static_cast<USHORT>(*sequence));
    packet[WAI_HDR_FRAGMENT] = 0;
    packet[WAI_HDR_FLAG] = 0;
}

// The MIC goes into the last 20 bytes, offset 130 for Length 150. The body must be final by then;
// a Length below 32 leaves the packet unsigned.
void WaiSignPacket(UCHAR* packet, const UCHAR mak[16]) {
    const USHORT length = PacketLength(packet);
    if (length < WAI_MIC_UNCOVERED) return;
    MicOfPacket(packet, mak, packet + length - WAI_MIC_LEN);
}

void WaiRepeatPattern(UCHAR out[16], const UCHAR pattern[2]) {
    for (ULONG i = 0; i < 16; i += 2) {
        out[i] = pattern[0];
        out[i + 1] = pattern[1];
    }
}

BOOLEAN WaiMicMatches(const UCHAR* packet, const UCHAR mak[16]) {
    const USHORT length = PacketLength(packet);
    if (length < WAI_MIC_UNCOVERED) return FALSE;
    UCHAR mic[WAI_MIC_LEN];
    MicOfPacket(packet, mak, mic);
    // Every byte is compared, whatever the first difference.
    UCHAR differ = 0;
    const UCHAR* received = packet + length - WAI_MIC_LEN;
    for (ULONG i = 0; i < WAI_MIC_LEN; ++i) differ |= static_cast<UCHAR>(mic[i] ^ received[i]);
    return differ == 0 ? TRUE : FALSE;
}
