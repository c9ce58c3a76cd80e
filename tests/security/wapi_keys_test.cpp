// The WAPI key hierarchy and the WAI MIC against OpenSSL: each derivation is the chained
// HMAC-SHA256 expansion (block 1 = HMAC(key, text), block n = HMAC(key, block n-1)) with the
// labels written out here, and the MIC is the first 20 bytes of HMAC-SHA256.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/security/security_settings.h"
#include "driver/security/wapi_keys.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::Hmac;
using crypto_test::Inputs;
using crypto_test::Text;

// Compares the driver's WAPI key derivations and MIC with results computed separately through
// OpenSSL. Expand is the reference for the derivations and is itself tied to a published HMAC
// vector, so an error shared by driver and reference is less likely to go unseen. The other tests
// feed the same keys and texts to the driver and to the reference, then compare the output bytes.
// They also check refused input, argument order and writes beyond the output.
const std::string kBkLabel = "preshared key expansion for authentication and key negotiation";
const std::string kUskLabel = "pairwise key expansion for unicast and additional keys and nonce";
const std::string kMulticastLabel = "multicast or station key expansion for station unicast and multicast and broadcast";

// The chained expansion, block by block through OpenSSL.
Bytes Expand(const Bytes& key, const Bytes& text, size_t length) {
    Bytes out;
    Bytes block = Hmac(EVP_sha256(), key, text);
    while (true) {
        out.insert(out.end(), block.begin(), block.end());
        // Tested after appending, so at least one block is always computed. A request for 96 bytes
        // takes three 32-byte blocks, one for 16 bytes takes a single block.
        if (out.size() >= length) break;
        block = Hmac(EVP_sha256(), key, block);
    }
    // Drops the surplus of the last block, for instance 16 of 32 bytes for a base key.
    out.resize(length);
    return out;
}

// Joins the parts in the order given, with no separators or length prefixes, so the order is part
// of what gets hashed.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Catches a typing slip in a label that changes its length. The sizes leave out the terminating
// zero, which is not hashed either.
TEST(WapiKeys, LabelsHaveTheirLengths) {
    EXPECT_EQ(kBkLabel.size(), 62u);
    EXPECT_EQ(kUskLabel.size(), 64u);
    EXPECT_EQ(kMulticastLabel.size(), 82u);
}

// Anchors the reference itself before the driver is measured against it. Asking for 16 bytes must
// give the front half of the same block.
TEST(WapiKeys, ExpansionOfOneBlockIsPlainHmac) {
    // The first block of the chain is HMAC(key, text): RFC 4231 test case 2.
    const Bytes key = Text("Jefe");
    const Bytes text = Text("what do ya want for nothing?");
    const Bytes expected = Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(Expand(key, text, 32), expected);
    EXPECT_EQ(Expand(key, text, 16), Bytes(expected.begin(), expected.begin() + 16));
}

// Key lengths run from 1 to 64 bytes, the last being the HMAC-SHA256 block size and so the longest
// key used without being hashed first. The length is passed as a UCHAR, so keys added here must
// stay within 255 bytes.
TEST(WapiKeys, BaseKeyFromPresharedKey) {
    Inputs in(0x5a17);
    const struct {
        const char* name;
        Bytes key;
    } cases[] = {
        {"ten digits", Text("1234567890")},
        {"one byte", Text("k")},
        {"passphrase", Text("a much longer WAPI passphrase for the network")},
        {"64 bytes", in.Next(64)},
        {"random 23", in.Next(23)},
    };
    for (const auto& c : cases) {
        UCHAR bk[WAPI_BK_LEN] = {};
        WapiPresharedKeyExpansion({AUTH_MODE_WAI_PSK, c.key.data(), static_cast<UCHAR>(c.key.size())}, bk);
        EXPECT_EQ(Bytes(bk, bk + WAPI_BK_LEN), Expand(c.key, Text(kBkLabel), 16)) << c.name;
    }
}

// A refused call must leave the output as it was, not zeroed or partly written.
TEST(WapiKeys, BaseKeyRefusesOtherModesAndNullPointers) {
    const Bytes key = Text("1234567890");
    const struct {
        const char* name;
        ULONG authMode;
        const UCHAR* key;
    } cases[] = {
        {"WPA2-PSK", AUTH_MODE_WPA2_PSK, key.data()},
        {"certificate WAI", AUTH_MODE_WAI_CERT, key.data()},
        {"null key", AUTH_MODE_WAI_PSK, nullptr},
    };
    for (const auto& c : cases) {
        UCHAR bk[WAPI_BK_LEN];
        // A recognisable pattern, so that even a write of zeros would show.
        std::memset(bk, 0xA5, sizeof(bk));
        // The length stays non-zero in the null key case, so the pointer alone has to cause the
        // refusal.
        WapiPresharedKeyExpansion({c.authMode, c.key, static_cast<UCHAR>(key.size())}, bk);
        EXPECT_EQ(Bytes(bk, bk + WAPI_BK_LEN), Bytes(WAPI_BK_LEN, 0xA5)) << c.name;
    }
    // A null output is refused rather than written through (the sanitizer would catch a write).
    WapiPresharedKeyExpansion({AUTH_MODE_WAI_PSK, key.data(), static_cast<UCHAR>(key.size())}, nullptr);
}

// Runs three derivations on fresh inputs in each round; the round number in the message identifies
// a failure.
TEST(WapiKeys, BkidUskAndMulticastPairOnRandomInputs) {
    Inputs in(0xb41d);
    for (int round = 0; round < 16; ++round) {
        const Bytes bk = in.Next(16), addId = in.Next(12), ae = in.Next(32), asue = in.Next(32), nmk = in.Next(32);

        UCHAR bkid[WAPI_BKID_LEN];
        WapiComputeBkid({bk.data(), addId.data()}, bkid);
        EXPECT_EQ(Bytes(bkid, bkid + 16), Expand(bk, addId, 16)) << round;

        UCHAR usk[WAPI_USK_LEN];
        WapiPairwiseKeyExpansion({bk.data(), addId.data(), ae.data(), asue.data()}, usk);
        // 12 + 32 + 32 + 64 = 140 bytes, with the AE challenge ahead of the ASUE challenge. The
        // size check stops the test if a part has the wrong length.
        const Bytes text = Concat({addId, ae, asue, Text(kUskLabel)});
        ASSERT_EQ(text.size(), 140u);
        // 96 bytes need three blocks, so this comparison also covers the chaining, which the
        // 16-byte and 32-byte results never reach.
        EXPECT_EQ(Bytes(usk, usk + 96), Expand(bk, text, 96)) << round;

        UCHAR pair[WAPI_KEY_PAIR_LEN];
        WapiMulticastKeyExpansion(nmk.data(), pair);
        // Only the first 16 of the 32 random bytes key the reference, so a derivation that used
        // the rest as well would not match.
        EXPECT_EQ(Bytes(pair, pair + 32), Expand(Bytes(nmk.begin(), nmk.begin() + 16), Text(kMulticastLabel), 32))
            << round;
    }
}

TEST(WapiKeys, ChallengesAreNotInterchangeable) {
    // AE challenge before ASUE challenge: swapping them gives another USK.
    Inputs in(0x0dd);
    const Bytes bk = in.Next(16), addId = in.Next(12), a = in.Next(32), b = in.Next(32);
    UCHAR first[WAPI_USK_LEN], second[WAPI_USK_LEN];
    WapiPairwiseKeyExpansion({bk.data(), addId.data(), a.data(), b.data()}, first);
    WapiPairwiseKeyExpansion({bk.data(), addId.data(), b.data(), a.data()}, second);
    EXPECT_NE(Bytes(first, first + 96), Bytes(second, second + 96));
    // Matching the reference with the challenges swapped shows that the difference comes from
    // their order and not from an unrelated fault.
    EXPECT_EQ(Bytes(second, second + 96), Expand(bk, Concat({addId, b, a, Text(kUskLabel)}), 96));
}

TEST(WapiKeys, MicIsTruncatedHmac) {
    Inputs in(0x31c);
    // Covers empty data, lengths just around 64, which is the SHA-256 block size, and data
    // spanning several blocks.
    const size_t lengths[] = {0, 1, 31, 42, 62, 64, 84, 118, 200};
    for (size_t length : lengths) {
        const Bytes mak = in.Next(16), data = in.Next(length);
        // Four guard bytes follow the MIC. Writing the full 32-byte HMAC instead of 20 bytes would
        // overwrite them.
        UCHAR mic[WAI_MIC_LEN + 4];
        std::memset(mic, 0xEE, sizeof(mic));
        WapiComputeMic({mak.data(), 16, data.data(), static_cast<ULONG>(data.size())}, mic);
        const Bytes full = Hmac(EVP_sha256(), mak, data);
        EXPECT_EQ(Bytes(mic, mic + WAI_MIC_LEN), Bytes(full.begin(), full.begin() + 20)) << length;
        EXPECT_EQ(Bytes(mic + WAI_MIC_LEN, mic + sizeof(mic)), Bytes(4, 0xEE)) << "written past the MIC, " << length;
    }
}

}  // namespace
