// Frames an attacker on a WAPI network makes from frames it heard, for the frame injector to
// send: WAI packets (in data frames, LLC/SNAP type 88-B4) with a broken MIC and the header's
// Flag bits set or not, or with a Length that overruns the frame; WPI frames with a bit of
// the encrypted payload flipped (OFB flips the same plaintext bit, so a flip past the first
// four bytes keeps the LLC/SNAP start) or another packet number. A plain replay is
// forge::Replayed. Layouts from the WAI packet formats and WPI's frame layout, never the
// driver's code.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/crypto/sm4.h"

namespace qx::sim::forge {

using Bytes = std::vector<uint8_t>;

// Where the WAI header of a WAI packet in an unprotected data frame starts; nothing when the
// frame carries none (or too little of one).
std::optional<size_t> WaiOffset(const Bytes& frame);
// The WAI packet's subtype, 0 when the frame carries none.
uint8_t WaiSubtypeOf(const Bytes& frame);

// The WAI packet with one bit of its MIC (the 20 bytes its Length ends with) flipped and
// `flagBits` set in its header's Flag byte (outside the MIC).
Bytes WaiWithBadMic(const Bytes& frame, uint8_t flagBits = 0);
// The WAI packet with `flagBits` set in its header's Flag byte, nothing else changed.
Bytes WaiWithFlag(const Bytes& frame, uint8_t flagBits);
// The WAI packet with its Length field set to `length` (say, past the frame's end).
Bytes WaiWithLength(const Bytes& frame, uint16_t length);

// The header length and packet number of a WPI frame (Protected data frame); nothing when it
// is not one or is shorter than its headers and MIC.
std::optional<size_t> WpiHeaderOffset(const Bytes& frame);
std::optional<crypto::WpiPn> WpiPnOf(const Bytes& frame);
// The WPI frame with `mask` flipped in byte `at` of its encrypted payload (0: the first byte
// after the WPI header).
Bytes WpiWithFlippedBit(const Bytes& frame, size_t at, uint8_t mask = 0x01);
// The WPI frame carrying `pn` instead of its packet number (its payload left as it was).
Bytes WpiWithPn(const Bytes& frame, const crypto::WpiPn& pn);

}  // namespace qx::sim::forge
