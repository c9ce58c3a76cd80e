/*
 * Seals and opens data with AES-CCM through OpenSSL, and wraps 802.11 frames in CCMP on top of
 * that. CcmpSeal and CcmpOpen both derive the nonce and the additional data from the MAC header
 * with CcmpNonce and CcmpAad, so both sides must see the same header fields for the MIC to match.
 * The packet number travels in the CCMP header, from which the opening side reads it back before
 * it can build the nonce. No state is kept between calls; the caller supplies the packet number
 * when sealing.
 */
#include "sim/crypto/aes_ccm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim::crypto {
namespace {

constexpr uint8_t NONCE_MGMT_FLAG = 0x10;
constexpr uint16_t AAD_FC_DATA_SUBTYPE_BITS = 0x0070;  // subtype bits 4-6 of a data frame
// A retransmission or a power state change may alter these bits after sealing, so the MIC must not
// depend on them.
constexpr uint16_t AAD_FC_CLEARED = FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA;
constexpr size_t CCMP_KEY_ID_BYTE = 3;
// The longest AAD: FC, A1-A3, the masked sequence control, A4 and the QoS control.
constexpr size_t CCMP_AAD_MAX = 2 + 18 + 2 + 6 + 2;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Lengths other than 32 and 24 select AES-128, the cipher of the 16-byte CCMP keys.
const EVP_CIPHER* CcmCipher(size_t keyLength) {
    return keyLength == 32 ? EVP_aes_256_ccm() : keyLength == 24 ? EVP_aes_192_ccm() : EVP_aes_128_ccm();
}

bool IsFourAddress(uint16_t fc) {
    return FrameTypeOf(fc) == FC_TYPE_DATA && (fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS);
}

}  // namespace

Bytes AesCcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext, size_t tagLength) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plaintext.size() + tagLength);
    int n = 0;
    // The order matters to OpenSSL: the cipher first, then nonce and tag lengths, then key and
    // nonce. CCM encodes the message length in its first block, so the total is announced by an
    // update without buffers before the additional data and the plaintext. The chain stops at the
    // first failure.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), CcmCipher(key.size()), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, static_cast<int>(tagLength), nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(plaintext.size())) == 1 &&
                    (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1) &&
                    EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &n) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_GET_TAG, static_cast<int>(tagLength),
                                        out.data() + plaintext.size()) == 1;
    // Test equipment that cannot seal must not put a frame on the air as if it had.
    if (!ok) std::abort();
    return out;
}

std::optional<Bytes> AesCcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed,
                                size_t tagLength) {
    // Keeps the subtraction below from wrapping around; input of exactly the tag's length is an
    // empty message.
    if (sealed.size() < tagLength) return std::nullopt;
    const size_t length = sealed.size() - tagLength;
    Bytes tag(sealed.begin() + static_cast<long>(length), sealed.end());
    Bytes plain(length);
    // Same order as in sealing, but the expected tag is handed over before the key, as it must be
    // known when the ciphertext is processed. CCM decryption needs no final call.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    // With CCM the update over the ciphertext checks the tag: it fails on a mismatch.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), CcmCipher(key.size()), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, static_cast<int>(tagLength), tag.data()) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(length)) == 1 &&
                    (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1) &&
                    EVP_DecryptUpdate(ctx.get(), plain.data(), &n, sealed.data(), static_cast<int>(length)) == 1;
    if (!ok) return std::nullopt;
    return plain;
}

Bytes CcmpAad(const uint8_t* frame, size_t headerLength) {
    const uint16_t fc = GetLe16(frame);
    const bool data = FrameTypeOf(fc) == FC_TYPE_DATA;
    // Protected is forced on, so a header gives the same result before and after the bit is set in
    // the frame.
    uint16_t maskedFc = static_cast<uint16_t>((fc & ~AAD_FC_CLEARED) | FC_PROTECTED);
    if (data) maskedFc &= static_cast<uint16_t>(~AAD_FC_DATA_SUBTYPE_BITS);
    if (IsQosDataFrame(fc)) maskedFc &= static_cast<uint16_t>(~FC_ORDER);
    // Reserved whole first: GCC 12 at -O3 misreads a list-built vector that then grows (-Warray-bounds).
    Bytes aad;
    aad.reserve(CCMP_AAD_MAX);
    aad.resize(2);
    PutLe16(aad.data(), maskedFc);
    // Copies the three addresses in one run. The duration field before them is left out because it
    // can differ between transmissions.
    aad.insert(aad.end(), frame + HDR_ADDR1, frame + HDR_SEQ_CTRL);
    // Keeps the fragment number and drops the sequence number: a low byte of 0x35 contributes
    // 0x05.
    aad.push_back(static_cast<uint8_t>(frame[HDR_SEQ_CTRL] & SEQ_FRAGMENT_MASK));
    aad.push_back(0);
    size_t at = HDR_LEN_3ADDR;
    if (IsFourAddress(fc)) {
        aad.insert(aad.end(), frame + at, frame + at + MAC_ADDR_LEN);
        at += MAC_ADDR_LEN;
    }
    // Here `at` is past the last address, so the QoS control follows if the header is long enough
    // to hold it.
    if (IsQosDataFrame(fc) && at < headerLength) {
        aad.push_back(static_cast<uint8_t>(frame[at] & QOS_TID_MASK));
        aad.push_back(0);
    }
    return aad;
}

// Lays out one flag byte, the transmitter address and the packet number. The first byte is the TID
// for QoS data, the management flag for management frames and zero otherwise. The QoS position
// follows from the frame control, so the header must really reach that far.
Bytes CcmpNonce(const uint8_t* frame, size_t /*headerLength*/, uint64_t pn) {
    const uint16_t fc = GetLe16(frame);
    Bytes nonce(CCMP_NONCE_LEN, 0);
    if (IsQosDataFrame(fc))
        nonce[0] = static_cast<uint8_t>(frame[IsFourAddress(fc) ? HDR_LEN_4ADDR : HDR_LEN_3ADDR] & QOS_TID_MASK);
    else if (FrameTypeOf(fc) == FC_TYPE_MGMT)
        nonce[0] = NONCE_MGMT_FLAG;
    std::copy_n(frame + HDR_ADDR2, MAC_ADDR_LEN, nonce.begin() + 1);
    // The packet number is big-endian here but little-endian in the CCMP header: 0x010203040506
    // puts 0x01 in byte 7 and 0x06 in byte 12.
    for (int i = 0; i < 6; ++i) nonce[7 + i] = static_cast<uint8_t>(pn >> (8 * (5 - i)));  // PN5 first
    return nonce;
}

// Packet number 0x010203040506 with key id 1 gives 06 05 00 60 04 03 02 01; the 60 is 1 << 6 with
// the Ext IV bit.
std::array<uint8_t, CCMP_HEADER_LEN> CcmpHeader(uint64_t pn, uint8_t keyId) {
    return {static_cast<uint8_t>(pn),       static_cast<uint8_t>(pn >> 8),
            0,                              static_cast<uint8_t>(keyId << KEY_ID_SHIFT | CCMP_EXT_IV),
            static_cast<uint8_t>(pn >> 16), static_cast<uint8_t>(pn >> 24),
            static_cast<uint8_t>(pn >> 32), static_cast<uint8_t>(pn >> 40)};
}

// Inverse of CcmpHeader: skips bytes 2 and 3, which hold no part of the packet number.
uint64_t CcmpPnOf(const uint8_t* h) {
    return uint64_t(h[0]) | uint64_t(h[1]) << 8 | uint64_t(h[4]) << 16 | uint64_t(h[5]) << 24 | uint64_t(h[6]) << 32 |
           uint64_t(h[7]) << 40;
}

// `headerLength` must not exceed the frame's size, as it is not checked here.
Bytes CcmpSeal(const Bytes& frame, size_t headerLength, const std::array<uint8_t, 16>& tk, uint64_t pn, uint8_t keyId) {
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    PutLe16(out.data(), static_cast<uint16_t>(GetLe16(out.data()) | FC_PROTECTED));
    const std::array<uint8_t, CCMP_HEADER_LEN> h = CcmpHeader(pn & PN_MASK, keyId);
    out.insert(out.end(), h.begin(), h.end());
    const Bytes plain(frame.begin() + static_cast<long>(headerLength), frame.end());
    // Nonce and additional data come from the header at the front of `out`, which the appended
    // CCMP header does not disturb.
    const Bytes sealed = AesCcmSeal(Bytes(tk.begin(), tk.end()), CcmpNonce(out.data(), headerLength, pn),
                                    CcmpAad(out.data(), headerLength), plain, CCMP_MIC_LEN);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

std::optional<CcmpOpened> CcmpOpen(const Bytes& frame, size_t headerLength, const std::array<uint8_t, 16>& tk) {
    // An empty body passes: header, CCMP header and MIC alone are enough.
    if (frame.size() < headerLength + CCMP_HEADER_LEN + CCMP_MIC_LEN) return std::nullopt;
    const uint8_t* h = frame.data() + headerLength;
    if (!(h[CCMP_KEY_ID_BYTE] & CCMP_EXT_IV)) return std::nullopt;
    CcmpOpened r;
    r.pn = CcmpPnOf(h);
    r.keyId = static_cast<uint8_t>(h[CCMP_KEY_ID_BYTE] >> KEY_ID_SHIFT);
    const Bytes sealed(frame.begin() + static_cast<long>(headerLength + CCMP_HEADER_LEN), frame.end());
    const std::optional<Bytes> plain = AesCcmOpen(Bytes(tk.begin(), tk.end()), CcmpNonce(frame.data(), headerLength, r.pn),
                                                  CcmpAad(frame.data(), headerLength), sealed, CCMP_MIC_LEN);
    // A wrong MIC still yields a result, so the caller can read the packet number and key id of a
    // failed frame.
    r.micGood = plain.has_value();
    r.frame.assign(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    // Either way the body has the same length, since the ciphertext is copied without its MIC. The
    // Protected bit stays as received.
    if (plain)
        r.frame.insert(r.frame.end(), plain->begin(), plain->end());
    else
        r.frame.insert(r.frame.end(), sealed.begin(), sealed.end() - static_cast<long>(CCMP_MIC_LEN));
    return r;
}

}  // namespace qx::sim::crypto
