// Michael: the IEEE 802.11 test vectors (each MIC the key of the next message), the padding
// of short messages against the simulator's own Michael, and messages fed in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/security/crypto/michael.h"
#include "sim/crypto/tkip.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::Text;

// Runs the whole message through one MichaelAppend, the unsplit path the piecewise test compares
// against. For an empty message data() may be null, so MichaelAppend must accept a zero length
// without reading.
Bytes Mic(const Bytes& key, const Bytes& message) {
    MichaelState st;
    MichaelSetKey(&st, key.data());
    MichaelAppend(&st, message.data(), static_cast<ULONG>(message.size()));
    MichaelGetMic(&st);
    return Bytes(st.Mic, st.Mic + MICHAEL_MIC_LEN);
}

TEST(Michael, StandardTestVectors) {
    struct Case {
        const char* key;
        const char* message;
        const char* mic;
    };
    // IEEE 802.11, Michael test vectors.
    const Case cases[] = {
        {"0000000000000000", "", "82925c1ca1d130b8"},
        {"82925c1ca1d130b8", "M", "434721ca40639b3f"},
        {"434721ca40639b3f", "Mi", "e8f9becae97e5d29"},
        {"e8f9becae97e5d29", "Mic", "90038fc6cf13c1db"},
        {"90038fc6cf13c1db", "Mich", "d55e100510128986"},
        {"d55e100510128986", "Michael", "0a942b124ecaa546"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Hex(c.mic), Mic(Hex(c.key), Text(c.message)));
    }
}

// 0 to 8 bytes: 0x5A and four to seven zero bytes close every length alike.
TEST(Michael, ShortMessagesPadAsTheSimulatorsMichael) {
    crypto_test::Inputs inputs(11);
    const Bytes key = inputs.Next(8);
    qx::sim::crypto::MichaelKey simKey{};
    std::memcpy(simKey.data(), key.data(), 8);
    // Lengths 0 to 8 reach each remainder modulo 4, with 0, 4 and 8 ending on a word boundary.
    // Three bytes take 0x5A and four zeros to reach 8; four bytes take 0x5A and seven zeros to
    // reach 12.
    for (size_t n = 0; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const Bytes message = inputs.Next(n);
        const auto expected = qx::sim::crypto::Michael(simKey, message.data(), message.size());
        EXPECT_EQ(Bytes(expected.begin(), expected.end()), Mic(key, message));
    }
}

TEST(Michael, PiecesGiveTheMicOfTheWhole) {
    crypto_test::Inputs inputs(12);
    const Bytes key = inputs.Next(8);
    const Bytes message = inputs.Next(61);
    const Bytes whole = Mic(key, message);
    // Steps of 7 and 5 move the cuts through all offsets within a 4-byte word. Empty parts occur
    // too: cut1 = 0 makes the first append empty, cut2 = cut1 skips the byte loop, and cut1 = 21
    // with cut2 = 61 leaves nothing for the last append.
    for (size_t cut1 = 0; cut1 <= message.size(); cut1 += 7) {
        for (size_t cut2 = cut1; cut2 <= message.size(); cut2 += 5) {
            MichaelState st;
            MichaelSetKey(&st, key.data());
            MichaelAppend(&st, message.data(), static_cast<ULONG>(cut1));
            // Bytes go in singly between two bulk appends, so a word left partial by one call has
            // to be completed by the next, whichever routine that is.
            for (size_t i = cut1; i < cut2; ++i) MichaelAppendByte(&st, message[i]);
            MichaelAppend(&st, message.data() + cut2, static_cast<ULONG>(message.size() - cut2));
            MichaelGetMic(&st);
            ASSERT_EQ(whole, Bytes(st.Mic, st.Mic + 8)) << cut1 << " " << cut2;
        }
    }
}

}  // namespace
