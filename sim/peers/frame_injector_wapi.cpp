/*
 * Locates WAI packets and WPI payloads in data frames and changes individual fields in a copy.
 * WaiOffset takes only frames with the Protected bit clear and WpiHeaderOffset only those with it
 * set, so no frame matches both, and the rewriters index only after one of them has matched. A
 * frame that does not match comes back unchanged. No MIC is computed again after a change.
 */
#include "sim/peers/frame_injector_wapi.h"

#include <algorithm>

#include "sim/peers/frame_injector_forge.h"
#include "sim/peers/wai_authenticator.h"

namespace qx::sim::forge {
namespace {

constexpr uint8_t TYPE_MASK = 0x0C, TYPE_DATA = 0x08;
constexpr uint8_t FLAG_PROTECTED = 0x40;
constexpr size_t WPI_PN_AT = 2;   // after the key index and the reserved byte

void PutBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

}  // namespace

std::optional<size_t> WaiOffset(const Bytes& frame) {
    const size_t header = HeaderLength(frame);
    if (header == 0 || (frame[0] & TYPE_MASK) != TYPE_DATA || (frame[1] & FLAG_PROTECTED)) return std::nullopt;
    const size_t at = header + wai::WAI_SNAP.size();
    // Requires the whole WAI header, so the callers can index its fields without a size check.
    if (frame.size() < at + wai::HEADER_LEN ||
        !std::equal(wai::WAI_SNAP.begin(), wai::WAI_SNAP.end(), frame.begin() + static_cast<long>(header)))
        return std::nullopt;
    return at;
}

uint8_t WaiSubtypeOf(const Bytes& frame) {
    const auto at = WaiOffset(frame);
    return at ? frame[*at + wai::SUBTYPE] : 0;
}

Bytes WaiWithBadMic(const Bytes& frame, uint8_t flagBits) {
    Bytes out = WaiWithFlag(frame, flagBits);
    const auto at = WaiOffset(out);
    if (!at) return out;
    // The MIC ends the packet its Length gives, or the frame when that Length overruns it.
    const size_t end = std::min(out.size(), *at + wai::LengthOf(Bytes(out.begin() + static_cast<long>(*at), out.end())));
    // Without room for both header and MIC, the last byte could belong to the header, so nothing
    // is flipped.
    if (end >= *at + wai::HEADER_LEN + wai::MIC_LEN) out[end - 1] ^= 0x01;
    return out;
}

Bytes WaiWithFlag(const Bytes& frame, uint8_t flagBits) {
    Bytes out = frame;
    // The bits are ORed in: flags already set stay set, and 0 changes nothing.
    if (const auto at = WaiOffset(out)) out[*at + wai::FLAG] |= flagBits;
    return out;
}

Bytes WaiWithLength(const Bytes& frame, uint16_t length) {
    Bytes out = frame;
    // Only the field changes; the frame keeps its size, so the two may disagree.
    if (const auto at = WaiOffset(out)) PutBe16(out, *at + wai::LENGTH, length);
    return out;
}

std::optional<size_t> WpiHeaderOffset(const Bytes& frame) {
    const size_t header = HeaderLength(frame);
    // Room for the WPI header and the MIC is enough, so a frame with an empty payload still
    // matches.
    if (header == 0 || (frame[0] & TYPE_MASK) != TYPE_DATA || !(frame[1] & FLAG_PROTECTED) ||
        frame.size() < header + crypto::WPI_HEADER_LEN + crypto::WPI_MIC_LEN)
        return std::nullopt;
    return header;
}

std::optional<crypto::WpiPn> WpiPnOf(const Bytes& frame) {
    const auto at = WpiHeaderOffset(frame);
    if (!at) return std::nullopt;
    crypto::WpiPn pn{};
    std::copy_n(frame.begin() + static_cast<long>(*at + WPI_PN_AT), pn.size(), pn.begin());
    return pn;
}

Bytes WpiWithFlippedBit(const Bytes& frame, size_t at, uint8_t mask) {
    Bytes out = frame;
    const auto header = WpiHeaderOffset(out);
    // The limit is the end of the frame, so `at` can also reach the MIC behind the payload; beyond
    // the end the copy stays unchanged.
    if (header && *header + crypto::WPI_HEADER_LEN + at < out.size()) out[*header + crypto::WPI_HEADER_LEN + at] ^= mask;
    return out;
}

Bytes WpiWithPn(const Bytes& frame, const crypto::WpiPn& pn) {
    Bytes out = frame;
    if (const auto header = WpiHeaderOffset(out)) std::copy(pn.begin(), pn.end(), out.begin() + static_cast<long>(*header + WPI_PN_AT));
    return out;
}

}  // namespace qx::sim::forge
