// The device's receive cipher engine: decrypts a protected 802.11 frame with the key its
// tables give (sim/device/key_tables.h) and hands it on as the chip hands a decrypted frame to
// the host: the MAC header unchanged (the Protected bit stays set), the security header (WEP
// IV, TKIP IV and extended IV, CCMP header) left in place so the host can read the key index
// and packet number, then the plaintext body; the trailer (ICV, CCMP MIC) removed.
//
// Ciphers: WEP64 and WEP128 (RC4 over IV + key, CRC-32 ICV), TKIP (key mixing and RC4, the
// ICV checked; on a whole MSDU the Michael MIC is checked under the entry's receive MIC key
// and removed, a wrong one named a MIC error; a fragment keeps its MIC bytes for the
// driver's reassembly) and
// AES (CCMP, 8-byte MIC, with the nonce and additional authentication data of 802.11: masked
// frame control, addresses, fragment number, QoS TID; the management flag in the nonce for
// protected management frames). Other ciphers are not handled: their frames go up as received.
//
// A failed ICV (WEP, TKIP) or MIC (CCMP, TKIP's Michael) still gives the header and the body as the engine
// left it (WEP, TKIP: the RC4 output; CCMP: the ciphertext), with the error named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/device/key_tables.h"

namespace qx::sim {

enum class RxCipherOutcome : uint8_t { NOT_HANDLED, DECRYPTED, ICV_ERROR, MIC_ERROR };

struct RxCipherResult {
    RxCipherOutcome outcome = RxCipherOutcome::NOT_HANDLED;
    std::vector<uint8_t> frame;  // the frame to hand up (empty when not handled)
};

// `frame` is the whole frame without FCS, `headerLength` its MAC header (QoS and HT control
// included).
RxCipherResult DecryptReceivedFrame(const std::vector<uint8_t>& frame, size_t headerLength, const SimReceiveKey& key);

}  // namespace qx::sim
