/*
 * Opens a received frame with the key it is given and reports how that went. DecryptReceivedFrame
 * picks the routine by cipher; each routine returns the MAC header and body without the security
 * header, and WithSecurityHeader then puts that header back from the original frame. No state is
 * kept between frames, and an empty result with NOT_HANDLED means that nothing was opened.
 */
#include "sim/device/cipher_engine.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/crc32.h"
#include "sim/crypto/rc4.h"
#include "sim/crypto/tkip.h"
#include "sim/device/wep_codec.h"
#include "sim/wire/cipher_codes.h"

namespace qx::sim {
namespace {

constexpr size_t WEP40_KEY_BYTES = 5;
constexpr size_t WEP104_KEY_BYTES = 13;
constexpr size_t EXT_IV_HEADER_BYTES = 8;   // TKIP IV and extended IV, CCMP header

// The security header goes back where it stood: the chip hands it up with the plaintext.
RxCipherResult WithSecurityHeader(RxCipherResult r, const std::vector<uint8_t>& frame, size_t header, size_t bytes) {
    // Lets the empty NOT_HANDLED result through untouched. Failed checks do carry a frame, so they
    // get their security header back like good ones.
    if (r.frame.size() < header) return r;
    const auto at = [](const std::vector<uint8_t>& v, size_t offset) { return v.begin() + static_cast<std::ptrdiff_t>(offset); };
    // With a 24-byte MAC header and TKIP, bytes 24 to 31 of the received frame go in again between
    // header and body.
    r.frame.insert(at(r.frame, header), at(frame, header), at(frame, header + bytes));
    return r;
}

RxCipherResult Wep(const std::vector<uint8_t>& frame, size_t header, const SimReceiveKey& key) {
    const size_t keyBytes = key.cipher == CIPHER_WEP64 ? WEP40_KEY_BYTES : WEP104_KEY_BYTES;
    // Guarantees that the body holds at least the ICV, so the subtraction for the plaintext length
    // cannot wrap below zero.
    if (frame.size() < header + WEP_IV_FIELD_BYTES + WEP_ICV_BYTES) return {};
    // The RC4 seed is the 3 IV bytes followed by the key: 8 bytes for WEP64, 16 for WEP128. The
    // last byte of the IV field carries the key index and stays out of the seed.
    std::vector<uint8_t> seed(3 + keyBytes);
    std::copy_n(frame.begin() + static_cast<long>(header), 3, seed.begin());
    std::copy_n(key.entry.key.begin(), keyBytes, seed.begin() + 3);
    std::vector<uint8_t> body(frame.begin() + header + WEP_IV_FIELD_BYTES, frame.end());
    // Decrypts in place, the ICV along with the data, since the sender encrypted both; the CRC is
    // then taken over the data alone.
    crypto::Rc4(seed, body.data(), body.size());
    const size_t plain = body.size() - WEP_ICV_BYTES;
    const bool good = crypto::Crc32(body.data(), plain) == GetLe32(body.data() + plain);

    RxCipherResult r;
    r.outcome = good ? RxCipherOutcome::DECRYPTED : RxCipherOutcome::ICV_ERROR;
    r.frame.assign(frame.begin(), frame.begin() + header);
    r.frame.insert(r.frame.end(), body.begin(), body.begin() + plain);
    return r;
}

// The chip checks TKIP's ICV and, on a whole MSDU, its Michael MIC under the entry's receive
// MIC key, which it removes. A fragment keeps its part of the MIC for the driver's
// reassembly to check.
RxCipherResult Tkip(const std::vector<uint8_t>& frame, size_t header, const SimReceiveKey& key) {
    const std::optional<crypto::TkipOpened> opened = crypto::TkipOpen(frame, header, key.entry.key);
    if (!opened) return {};
    // The ICV is judged before the MIC, so a frame damaged in transit is reported as an ICV error
    // and not as a Michael failure.
    if (!opened->icvGood) return {RxCipherOutcome::ICV_ERROR, opened->frame};
    if (!crypto::WholeMsdu(opened->frame)) return {RxCipherOutcome::DECRYPTED, opened->frame};
    // Too short to hold a MIC after the header, so it counts as a MIC error; this also keeps the
    // iterator arithmetic below within the body.
    if (opened->frame.size() < header + crypto::MICHAEL_MIC_LEN) return {RxCipherOutcome::MIC_ERROR, opened->frame};
    std::vector<uint8_t> msdu(opened->frame.begin(), opened->frame.end() - crypto::MICHAEL_MIC_LEN);
    const crypto::MichaelKey mic = crypto::MichaelOfFrame(key.entry.rxMic, msdu, header);
    const bool good = std::equal(mic.begin(), mic.end(), opened->frame.end() - crypto::MICHAEL_MIC_LEN);
    // The MIC bytes are gone from the frame on a mismatch too.
    return {good ? RxCipherOutcome::DECRYPTED : RxCipherOutcome::MIC_ERROR, std::move(msdu)};
}

RxCipherResult Ccmp(const std::vector<uint8_t>& frame, size_t header, const SimReceiveKey& key) {
    const std::optional<crypto::CcmpOpened> opened = crypto::CcmpOpen(frame, header, key.entry.key);
    if (!opened) return {};
    return {opened->micGood ? RxCipherOutcome::DECRYPTED : RxCipherOutcome::MIC_ERROR, opened->frame};
}

}  // namespace

RxCipherResult DecryptReceivedFrame(const std::vector<uint8_t>& frame, size_t headerLength, const SimReceiveKey& key) {
    // The routines index past the header, so a frame shorter than its stated header is turned away
    // first.
    if (frame.size() < headerLength) return {};
    switch (key.cipher) {
        case CIPHER_WEP64:
        case CIPHER_WEP128:
            return WithSecurityHeader(Wep(frame, headerLength, key), frame, headerLength, WEP_IV_FIELD_BYTES);
        case CIPHER_TKIP:
            return WithSecurityHeader(Tkip(frame, headerLength, key), frame, headerLength, EXT_IV_HEADER_BYTES);
        case CIPHER_AES:
            return WithSecurityHeader(Ccmp(frame, headerLength, key), frame, headerLength, EXT_IV_HEADER_BYTES);
        default: return {};
    }
}

}  // namespace qx::sim
