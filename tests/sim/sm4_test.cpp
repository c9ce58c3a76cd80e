// The simulator's SM4 and WPI (sim/crypto/sm4.h):
//   - the GB/T 32907 examples: one block, and a million encryptions in a row (the OFB
//     keystream of a zero message is that chain, so one call gives it);
//   - OFB and the WPI CBC-MAC against the Python reference (its own modes over the
//     cryptography package's SM4 block) and against a chain of single blocks, on seeded random
//     keys, IVs and lengths;
//   - packet-number arithmetic and comparison from a table of carries;
//   - the MIC pseudo-header laid out as WPI defines it, for plain and QoS data;
//   - WPI frames sealed here open in Python and the other way round; a flipped bit or a
//     frame too short is refused.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sim/crypto/sm4.h"
#include "tests/sim/wai_station_support.h"

namespace {

using qx::sim::crypto::Sm4Block;
using qx::sim::crypto::Sm4Key;
using qx::sim::crypto::WpiPn;
using wai_station::Hex;
using wai_station::HexOf;
using Bytes = std::vector<uint8_t>;
namespace crypto = qx::sim::crypto;

template <typename T>
T Array(const std::string& hex) {
    const Bytes b = Hex(hex);
    T out{};
    std::copy_n(b.begin(), out.size(), out.begin());
    return out;
}

Bytes Random(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

const std::string GB_KEY = "0123456789abcdeffedcba9876543210";

TEST(Sm4, GbExamples) {
    const Sm4Key key = Array<Sm4Key>(GB_KEY);
    const Sm4Block one = crypto::Sm4Encrypt(key, Array<Sm4Block>(GB_KEY));
    EXPECT_EQ("681edf34d206965e86b3e94f536e4246", HexOf(Bytes(one.begin(), one.end())));
    // OFB's keystream from IV P is E(P), E(E(P)), ...: block one million is the example's.
    constexpr size_t ROUNDS = 1000000;
    const Bytes stream = crypto::Sm4Ofb(key, Array<Sm4Block>(GB_KEY), Bytes(ROUNDS * 16, 0));
    ASSERT_EQ(ROUNDS * 16, stream.size());
    EXPECT_EQ("681edf34d206965e86b3e94f536e4246", HexOf(Bytes(stream.begin(), stream.begin() + 16)));
    EXPECT_EQ("595298c7c6fd271f0402f804c33d3f66", HexOf(Bytes(stream.end() - 16, stream.end())));
}

TEST(Sm4, OfbAndCbcMacAgreeWithTheReference) {
    std::mt19937 rng(20);
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 48u, 257u}) {
        SCOPED_TRACE(length);
        const Bytes key = Random(rng, 16), iv = Random(rng, 16), data = Random(rng, length);
        const Bytes ofb = crypto::Sm4Ofb(Array<Sm4Key>(HexOf(key)), Array<Sm4Block>(HexOf(iv)), data);
        const std::vector<std::string> reference = wai_station::Run({"modes", HexOf(key), HexOf(iv), HexOf(data)});
        ASSERT_EQ(2u, reference.size());
        EXPECT_EQ(reference[0], HexOf(ofb));
        // OFB is its own inverse.
        EXPECT_EQ(data, crypto::Sm4Ofb(Array<Sm4Key>(HexOf(key)), Array<Sm4Block>(HexOf(iv)), ofb));

        const Sm4Block mac = crypto::Sm4CbcMac(Array<Sm4Key>(HexOf(key)), Array<Sm4Block>(HexOf(iv)), data);
        EXPECT_EQ(reference[1], HexOf(Bytes(mac.begin(), mac.end())));
        // The same chain one block at a time: E(IV), then E(state XOR block), zero padding.
        Sm4Block state = crypto::Sm4Encrypt(Array<Sm4Key>(HexOf(key)), Array<Sm4Block>(HexOf(iv)));
        Bytes padded = data;
        padded.resize((data.size() + 15) / 16 * 16, 0);
        for (size_t at = 0; at < padded.size(); at += 16) {
            for (size_t i = 0; i < 16; ++i) state[i] ^= padded[at + i];
            state = crypto::Sm4Encrypt(Array<Sm4Key>(HexOf(key)), state);
        }
        EXPECT_EQ(state, mac);
    }
}

TEST(Sm4, PacketNumbers) {
    struct Case {
        const char* pn;       // least significant byte first
        uint32_t add;
        const char* sum;
    };
    const Case cases[] = {
        {"00000000000000000000000000000000", 2, "02000000000000000000000000000000"},
        {"ff000000000000000000000000000000", 1, "00010000000000000000000000000000"},
        {"ffffffff000000000000000000000000", 1, "00000000010000000000000000000000"},
        {"feffffffffffffff0000000000000000", 2, "00000000000000000100000000000000"},
        {"375c365c365c365c365c365c365c365c", 2, "395c365c365c365c365c365c365c365c"},
        {"ffffffffffffffffffffffffffffffff", 1, "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pn);
        const WpiPn sum = crypto::WpiPnAdd(Array<WpiPn>(c.pn), c.add);
        EXPECT_EQ(c.sum, HexOf(Bytes(sum.begin(), sum.end())));
    }
    struct Order {
        const char* a;
        const char* b;
        bool greater;
    };
    const Order orders[] = {
        {"02000000000000000000000000000000", "01000000000000000000000000000000", true},
        {"01000000000000000000000000000000", "01000000000000000000000000000000", false},
        {"ff000000000000000000000000000000", "00000000000000000000000000000001", false},
        {"00000000000000000000000000000001", "ffffffffffffffffffffffffffffff00", true},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(std::string(o.a) + " > " + o.b);
        EXPECT_EQ(o.greater, crypto::WpiPnGreater(Array<WpiPn>(o.a), Array<WpiPn>(o.b)));
    }
}

TEST(Sm4, PseudoHeader) {
    // Plain data ToDS with retry, power management, more data and protected set, fragment 3
    // of sequence 0x123; key index 1, payload 0x0123 bytes.
    Bytes plain = {0x08, 0x79, 0, 0};
    for (int i = 0; i < 18; ++i) plain.push_back(static_cast<uint8_t>(0xA0 + i));
    plain.insert(plain.end(), {0x33, 0x12});
    const Bytes expectPlain = Hex(
        "0841"                          // frame control AND 8F, C7
        "a0a1a2a3a4a5" "a6a7a8a9aaab"   // addresses 1 and 2
        "0300"                          // fragment number, zero
        "acadaeafb0b1" "000000000000"   // address 3, empty address 4
        "0100" "0123");                 // key index, zero, length
    EXPECT_EQ(expectPlain, crypto::WpiPseudoHeader(plain.data(), 24, 1, 0x0123));
    // QoS data (subtype bits cleared but the QoS bit): TID 5 of QoS control 0x25, 48 bytes.
    Bytes qos = plain;
    qos[0] = 0xF8;
    qos.insert(qos.end(), {0x25, 0x00});
    const Bytes expectQos = Hex(
        "8841" "a0a1a2a3a4a5" "a6a7a8a9aaab" "0300" "acadaeafb0b1" "000000000000"
        "0500" "0000" "0010" "0000000000000000000000000000");
    EXPECT_EQ(expectQos, crypto::WpiPseudoHeader(qos.data(), 26, 0, 16));
    EXPECT_EQ(26u, crypto::WpiHeaderLengthOf(qos));
    EXPECT_EQ(24u, crypto::WpiHeaderLengthOf(plain));
}

TEST(Sm4, WpiFramesOpenOnTheOtherSide) {
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        uint8_t fc0;
        size_t payload;
    };
    const Case cases[] = {{"empty", 0x08, 0}, {"one byte", 0x08, 1}, {"a block", 0x08, 16},
                          {"frame", 0x08, 100}, {"QoS", 0x88, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pair = Random(rng, 32), pnBytes = Random(rng, 16);
        const size_t header = (c.fc0 & 0x80) ? 26 : 24;
        Bytes frame = {c.fc0, 0x01, 0, 0};
        const Bytes rest = Random(rng, header - 4);
        frame.insert(frame.end(), rest.begin(), rest.end());
        const Bytes payload = Random(rng, c.payload);
        frame.insert(frame.end(), payload.begin(), payload.end());
        const crypto::WpiKeys keys = crypto::WpiKeysOf(pair.data());
        const WpiPn pn = Array<WpiPn>(HexOf(pnBytes));

        const Bytes sealed = crypto::WpiSeal(frame, header, keys, pn, 1);
        ASSERT_EQ(frame.size() + 18 + 16, sealed.size());
        EXPECT_EQ(0x41, sealed[1]);
        const std::vector<std::string> opened = wai_station::Run({"open", HexOf(pair), std::to_string(header), HexOf(sealed)});
        ASSERT_EQ(2u, opened.size()) << opened[0];
        EXPECT_EQ(HexOf(payload), opened[0]);
        EXPECT_EQ(HexOf(pnBytes), opened[1]);

        const std::vector<std::string> theirs = wai_station::Run({"seal", HexOf(pair), HexOf(pnBytes), "1", HexOf(frame)});
        ASSERT_EQ(1u, theirs.size());
        EXPECT_EQ(HexOf(sealed), theirs[0]);
        const auto mine = crypto::WpiOpen(Hex(theirs[0]), header, keys);
        ASSERT_TRUE(mine.has_value());
        EXPECT_TRUE(mine->micGood);
        EXPECT_EQ(payload, mine->payload);
        EXPECT_EQ(pn, mine->pn);
        EXPECT_EQ(1, mine->keyIndex);

        Bytes flipped = sealed;
        flipped[flipped.size() - 1 - (c.payload / 2)] ^= 0x04;
        const auto broken = crypto::WpiOpen(flipped, header, keys);
        ASSERT_TRUE(broken.has_value());
        EXPECT_FALSE(broken->micGood);
        EXPECT_FALSE(crypto::WpiOpen(Bytes(sealed.begin(), sealed.begin() + static_cast<long>(header + 33)), header, keys));
    }
}

}  // namespace
