// The device's receive cipher engine on TKIP: a frame sealed under the WCID's temporal key
// comes back as header and data with the Michael MIC still at its end (the driver checks
// it), a broken ICV is named, and frames it cannot read go up as received.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/cipher_key.h"
#include "sim/crypto/tkip.h"
#include "sim/device/cipher_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::sim::RxCipherOutcome;

TEST(DeviceCipherEngineTkip, OpensTheFrameAndLeavesTheMichaelMicToTheDriver) {
    qx::sim::SimReceiveKey key;
    key.cipher = CIPHER_TKIP;
    for (size_t i = 0; i < key.entry.key.size(); ++i) key.entry.key[i] = static_cast<uint8_t>(0x30 + i);
    // AP to station, FromDS, with eight bytes standing for the MIC at the end of the data.
    Bytes plain = {0x08, 0x02, 0, 0, 0x02, 0x5a, 0, 0, 0, 2, 0x02, 0x51, 0, 0, 0, 1, 0x02, 0xee, 0, 0, 0, 9, 0x10, 0};
    for (int i = 0; i < 36; ++i) plain.push_back(static_cast<uint8_t>(3 * i));
    const Bytes sealed = qx::sim::crypto::TkipSeal(plain, 24, key.entry.key, 0x10002, 1);
    Bytes expected = plain;
    expected[1] |= 0x40;  // the Protected bit stays

    struct Case {
        const char* name;
        Bytes frame;
        RxCipherOutcome outcome;
    };
    Bytes flipped = sealed;
    flipped[50] ^= 0x20;
    Bytes noExtIv = sealed;
    noExtIv[27] &= static_cast<uint8_t>(~0x20);
    const Case cases[] = {
        {"good", sealed, RxCipherOutcome::DECRYPTED},
        {"flipped data", flipped, RxCipherOutcome::ICV_ERROR},
        {"no extended IV", noExtIv, RxCipherOutcome::NOT_HANDLED},
        {"shorter than IV and ICV", Bytes(sealed.begin(), sealed.begin() + 24 + 11), RxCipherOutcome::NOT_HANDLED},
    };
    for (const Case& c : cases) {
        const qx::sim::RxCipherResult r = qx::sim::DecryptReceivedFrame(c.frame, 24, key);
        EXPECT_EQ(c.outcome, r.outcome) << c.name;
        if (c.outcome == RxCipherOutcome::DECRYPTED) EXPECT_EQ(expected, r.frame) << c.name;
        if (c.outcome == RxCipherOutcome::ICV_ERROR) EXPECT_EQ(expected.size(), r.frame.size()) << c.name;
    }
    // Another temporal key does not open it.
    qx::sim::SimReceiveKey other = key;
    other.entry.key[0] ^= 1;
    EXPECT_EQ(RxCipherOutcome::ICV_ERROR, qx::sim::DecryptReceivedFrame(sealed, 24, other).outcome);
}

}  // namespace
