#include "sim/device/tx_cipher.h"

#include <algorithm>
#include <array>

#include "driver/include/byte_order.h"
#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/tkip.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/wep_codec.h"
#include "sim/wire/cipher_codes.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr size_t TXWI_IV_WORD = 8;         // TxWI word 2: IV field as the driver supplies it
constexpr size_t TXWI_EIV_WORD = 12;       // TxWI word 3: extended IV
constexpr size_t WEP40_KEY_BYTES = 5;
constexpr size_t WEP104_KEY_BYTES = 13;
constexpr uint32_t IV_COUNTER_MASK = 0xFFFFFF;

using IvEiv = std::array<uint8_t, 8>;

bool ExtendedCipher(uint8_t cipher) { return cipher == CIPHER_TKIP || cipher == CIPHER_AES; }

// What the chip adds to a frame: security header and trailer (TKIP's Michael MIC besides, on a
// whole MSDU: see WithMichael).
size_t CipherRoom(uint8_t cipher) {
    switch (cipher) {
        case CIPHER_WEP64:
        case CIPHER_WEP128: return WEP_IV_FIELD_BYTES + WEP_ICV_BYTES;
        case CIPHER_TKIP: return crypto::TKIP_IV_LEN + crypto::TKIP_ICV_LEN;
        case CIPHER_AES: return crypto::CCMP_HEADER_LEN + crypto::CCMP_MIC_LEN;
        default: return 0;
    }
}

uint64_t CounterOf(uint8_t cipher, const IvEiv& iv) {
    return cipher == CIPHER_TKIP ? crypto::TkipTscOf(iv.data()) : crypto::CcmpPnOf(iv.data());
}

IvEiv HeaderOf(uint8_t cipher, uint64_t counter, uint8_t keyId) {
    return cipher == CIPHER_TKIP ? crypto::TkipIv(counter, keyId) : crypto::CcmpHeader(counter, keyId);
}

std::vector<uint8_t> Wep(const SimReceiveKey& key, const IvEiv& iv, uint8_t keyId, const std::vector<uint8_t>& frame,
                         size_t header) {
    const size_t keyBytes = key.cipher == CIPHER_WEP64 ? WEP40_KEY_BYTES : WEP104_KEY_BYTES;
    const std::vector<uint8_t> wepKey(key.entry.key.begin(), key.entry.key.begin() + static_cast<long>(keyBytes));
    const std::vector<uint8_t> payload(frame.begin() + static_cast<long>(header), frame.end());
    const std::vector<uint8_t> sealed = WepSeal(wepKey, {iv[0], iv[1], iv[2]}, keyId, payload);
    std::vector<uint8_t> out(frame.begin(), frame.begin() + static_cast<long>(header));
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

// The frame with the Michael MIC the chip appends under the entry's transmit MIC key. A
// fragment gets none: the driver sends a fragmented MSDU with its MIC already in the data.
std::vector<uint8_t> WithMichael(const std::vector<uint8_t>& frame, size_t header, const crypto::MichaelKey& key) {
    if (!crypto::WholeMsdu(frame)) return frame;
    const crypto::MichaelKey mic = crypto::MichaelOfFrame(key, frame, header);
    std::vector<uint8_t> out = frame;
    out.insert(out.end(), mic.begin(), mic.end());
    return out;
}

}  // namespace

std::vector<uint8_t> ProtectTransmitFrame(SimUsbDevice& device, SimKeyTables& keys, SimTxRecord record) {
    std::vector<uint8_t> frame = std::move(record.frame);
    if (frame.size() < HDR_LEN_3ADDR) return frame;
    const uint16_t fc = GetLe16(frame.data());
    if (FrameTypeOf(fc) != FC_TYPE_DATA || !(fc & FC_PROTECTED)) return frame;
    const size_t header = DataHeaderLength(fc);
    if (frame.size() < header) return frame;

    // The IV and extended IV: the driver's (TxInfo WIV), or the WCID's table entry.
    IvEiv iv{};
    const bool supplied = record.wiv && record.txwi.size() >= TXWI_EIV_WORD + 4;
    const uint16_t ivAddress = static_cast<uint16_t>(keys.Map().IvEivTable + IV_EIV_ENTRY_BYTES * record.wcid);
    if (supplied)
        std::copy_n(record.txwi.begin() + TXWI_IV_WORD, iv.size(), iv.begin());
    else
        iv = keys.IvEiv(record.wcid);
    const uint8_t keyId = WepKeyIdOf(iv.data());
    const bool group = (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT) != 0;
    const std::optional<SimReceiveKey> key = keys.TransmitKey(record.wcid, keyId, group);
    if (!key) return frame;
    if (supplied) {
        // A frame with the driver's IV counts the cipher's header and trailer in its MPDU
        // length: the room for them ends the frame, and the chip fills it instead of adding.
        const bool michael = key->cipher == CIPHER_TKIP && crypto::WholeMsdu(frame);
        const size_t room = CipherRoom(key->cipher) + (michael ? crypto::MICHAEL_MIC_LEN : 0);
        if (frame.size() < header + room) return frame;
        frame.resize(frame.size() - room);
    }

    if (key->cipher == CIPHER_WEP64 || key->cipher == CIPHER_WEP128) {
        if (!supplied) {
            // The chip advances the WCID's IV so that no two frames share one.
            const uint32_t next = (uint32_t(iv[0]) | uint32_t(iv[1]) << 8 | uint32_t(iv[2]) << 16) + 1;
            std::vector<uint8_t> entry(iv.begin(), iv.begin() + 4);
            for (int i = 0; i < 3; ++i) entry[i] = static_cast<uint8_t>((next & IV_COUNTER_MASK) >> (8 * i));
            device.WriteMacBytes(ivAddress, entry);
        }
        return Wep(*key, iv, keyId, frame, header);
    }
    if (!ExtendedCipher(key->cipher)) return frame;

    uint64_t counter = CounterOf(key->cipher, iv);
    if (!supplied) {
        counter = (counter + 1) & crypto::PN_MASK;
        const IvEiv next = HeaderOf(key->cipher, counter, keyId);
        device.WriteMacBytes(ivAddress, std::vector<uint8_t>(next.begin(), next.end()));
    }
    if (key->cipher == CIPHER_TKIP)
        return crypto::TkipSeal(WithMichael(frame, header, key->entry.txMic), header, key->entry.key, counter, keyId);
    return crypto::CcmpSeal(frame, header, key->entry.key, counter, keyId);
}

}  // namespace qx::sim
