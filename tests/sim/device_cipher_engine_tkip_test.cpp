// The device's receive cipher engine on TKIP: a whole MSDU sealed under the WCID's temporal
// key comes back as header and data, its Michael MIC checked under the entry's receive MIC
// key and removed; a MIC made under another key (the station's own transmit key) is a MIC
// error; a fragment keeps its MIC bytes for the driver's reassembly; a broken ICV is named,
// and frames it cannot read go up as received.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/cipher_key.h"
#include "sim/crypto/tkip.h"
#include "sim/device/cipher_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::sim::RxCipherOutcome;
namespace crypto = qx::sim::crypto;

const crypto::MacAddress STA = {0x02, 0x5a, 0, 0, 0, 2};
const crypto::MacAddress HOST = {0x02, 0xee, 0, 0, 0, 9};
// The station's entry: transmit MIC key (supplicant to authenticator) at bytes 16-23,
// receive MIC key (authenticator to supplicant) at 24-31.
const crypto::MichaelKey STA_TO_AP = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
const crypto::MichaelKey AP_TO_STA = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// AP to station, FromDS (DA Address 1, SA Address 3), non-QoS; `flags` adds frame-control
// bits of byte 1.
Bytes FromAp(uint8_t flags) {
    Bytes f = {0x08, static_cast<uint8_t>(0x02 | flags), 0, 0};
    f.insert(f.end(), STA.begin(), STA.end());
    f.insert(f.end(), {0x02, 0x51, 0, 0, 0, 1});
    f.insert(f.end(), HOST.begin(), HOST.end());
    f.insert(f.end(), {0x10, 0});
    for (int i = 0; i < 36; ++i) f.push_back(static_cast<uint8_t>(3 * i));
    return f;
}

// The frame with the Michael MIC of its data under `key` (DA, SA, priority 0) appended.
Bytes WithMic(Bytes f, const crypto::MichaelKey& key) {
    const crypto::MichaelKey mic = crypto::MichaelMsdu(key, STA, HOST, 0, Bytes(f.begin() + 24, f.end()));
    f.insert(f.end(), mic.begin(), mic.end());
    return f;
}

Bytes Protected(Bytes f) {
    f[1] |= 0x40;
    return f;
}

TEST(DeviceCipherEngineTkip, ChecksAndRemovesTheMichaelMicOfWholeMsdus) {
    qx::sim::SimReceiveKey key;
    key.cipher = CIPHER_TKIP;
    for (size_t i = 0; i < key.entry.key.size(); ++i) key.entry.key[i] = static_cast<uint8_t>(0x30 + i);
    key.entry.txMic = STA_TO_AP;
    key.entry.rxMic = AP_TO_STA;
    const auto seal = [&](const Bytes& f) { return crypto::TkipSeal(f, 24, key.entry.key, 0x10002, 1); };

    const Bytes good = seal(WithMic(FromAp(0), AP_TO_STA));
    Bytes flipped = good;
    flipped[50] ^= 0x20;
    Bytes noExtIv = good;
    noExtIv[27] &= static_cast<uint8_t>(~0x20);
    // A first fragment: its data ends without the MIC, which a later fragment carries.
    const Bytes fragment = FromAp(0x04);
    // The device hands the IV and extended IV up in front of the plaintext (every frame here
    // is sealed with the same TSC and key).
    const auto withIv = [&](Bytes f) {
        f.insert(f.begin() + 24, good.begin() + 24, good.begin() + 32);
        return f;
    };

    struct Case {
        const char* name;
        Bytes frame;
        RxCipherOutcome outcome;
        Bytes handedUp;  // checked when not empty
    };
    const Case cases[] = {
        {"good", good, RxCipherOutcome::DECRYPTED, withIv(Protected(FromAp(0)))},
        {"MIC under the station's transmit key", seal(WithMic(FromAp(0), STA_TO_AP)), RxCipherOutcome::MIC_ERROR,
         withIv(Protected(FromAp(0)))},
        {"no MIC at all", seal(FromAp(0)), RxCipherOutcome::MIC_ERROR, {}},
        {"fragment", seal(fragment), RxCipherOutcome::DECRYPTED, withIv(Protected(fragment))},
        {"flipped data", flipped, RxCipherOutcome::ICV_ERROR, {}},
        {"no extended IV", noExtIv, RxCipherOutcome::NOT_HANDLED, {}},
        {"shorter than IV and ICV", Bytes(good.begin(), good.begin() + 24 + 11), RxCipherOutcome::NOT_HANDLED, {}},
    };
    for (const Case& c : cases) {
        const qx::sim::RxCipherResult r = qx::sim::DecryptReceivedFrame(c.frame, 24, key);
        EXPECT_EQ(c.outcome, r.outcome) << c.name;
        if (!c.handedUp.empty()) EXPECT_EQ(c.handedUp, r.frame) << c.name;
    }
    // Another temporal key does not open it.
    qx::sim::SimReceiveKey other = key;
    other.entry.key[0] ^= 1;
    EXPECT_EQ(RxCipherOutcome::ICV_ERROR, qx::sim::DecryptReceivedFrame(good, 24, other).outcome);
}

}  // namespace
