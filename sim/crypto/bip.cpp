/*
 * Protects management frames with BIP: appends an element holding key id, packet number and a
 * truncated AES-CMAC, and checks such an element at the end of a frame. BipProtect and BipCheck
 * share BipMic, which needs the MIC field zeroed first. AesCmac does the computation through
 * OpenSSL's EVP_MAC interface.
 */
#include "sim/crypto/bip.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim::crypto {
namespace {

constexpr size_t BIP_MIC_LEN = 8;
constexpr size_t MMIE_BODY_LEN = 16;
constexpr size_t MMIE_IPN = 4;   // offsets within the element
constexpr size_t MMIE_MIC = 10;
constexpr uint16_t AAD_FC_CLEARED = FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA;

// The MIC over a frame whose element's MIC field is already zero.
Bytes BipMic(const Bytes& frame, const std::array<uint8_t, 16>& igtk) {
    // Covers the masked frame control, the three addresses and everything after the header,
    // including the element itself, so key id and packet number are authenticated too. Duration
    // and sequence control are left out.
    Bytes data(2);
    PutLe16(data.data(), static_cast<uint16_t>(GetLe16(frame.data()) & ~AAD_FC_CLEARED));
    data.insert(data.end(), frame.begin() + HDR_ADDR1, frame.begin() + HDR_SEQ_CTRL);
    data.insert(data.end(), frame.begin() + HDR_LEN_3ADDR, frame.end());
    Bytes mic = AesCmac(Bytes(igtk.begin(), igtk.end()), data);
    mic.resize(BIP_MIC_LEN);
    return mic;
}

}  // namespace

Bytes AesCmac(const Bytes& key, const Bytes& data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr), EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr,
                                                                  EVP_MAC_CTX_free);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    Bytes out(16);
    size_t length = 0;
    // Aborts on failure rather than return a wrong MAC; a failed fetch leaves `ctx` null and ends
    // here too.
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1)
        std::abort();
    out.resize(length);
    return out;
}

Bytes BipProtect(const Bytes& frame, const std::array<uint8_t, 16>& igtk, uint16_t keyId, uint64_t ipn) {
    Bytes out = frame;
    const size_t at = out.size();
    // The zero fill also clears the MIC field, as BipMic requires.
    out.resize(at + MMIE_LEN, 0);
    out[at] = EID_MANAGEMENT_MIC;
    out[at + 1] = MMIE_BODY_LEN;
    PutLe16(out.data() + at + 2, keyId);
    // Lowest byte first: 0x0102 is stored as 02 01 00 00 00 00.
    for (int i = 0; i < 6; ++i) out[at + MMIE_IPN + i] = static_cast<uint8_t>(ipn >> (8 * i));
    const Bytes mic = BipMic(out, igtk);
    std::copy(mic.begin(), mic.end(), out.begin() + static_cast<long>(at + MMIE_MIC));
    return out;
}

std::optional<BipChecked> BipCheck(const Bytes& frame, const std::array<uint8_t, 16>& igtk) {
    if (frame.size() < HDR_LEN_3ADDR + MMIE_LEN) return std::nullopt;
    // The element must be the last thing in the frame; trailing bytes such as an FCS would hide
    // it.
    const size_t at = frame.size() - MMIE_LEN;
    if (frame[at] != EID_MANAGEMENT_MIC || frame[at + 1] != MMIE_BODY_LEN) return std::nullopt;
    BipChecked r;
    r.keyId = GetLe16(frame.data() + at + 2);
    for (int i = 0; i < 6; ++i) r.ipn |= uint64_t(frame[at + MMIE_IPN + i]) << (8 * i);
    // The comparison below needs the received MIC, so only a copy is zeroed.
    Bytes zeroed = frame;
    std::fill(zeroed.begin() + static_cast<long>(at + MMIE_MIC), zeroed.end(), 0);
    const Bytes mic = BipMic(zeroed, igtk);
    r.micGood = std::equal(mic.begin(), mic.end(), frame.begin() + static_cast<long>(at + MMIE_MIC));
    return r;
}

}  // namespace qx::sim::crypto
