// Byte-order helpers: the bytes written for a value, the value read from bytes, at every
// odd offset of a buffer, and the round trip of each width in both orders.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "driver/include/byte_order.h"

namespace {

// A buffer whose fields start at odd addresses, so a helper that assumed alignment (or read
// the word through a cast) would be caught by the sanitizers.
struct OddBuffer {
    alignas(8) std::array<uint8_t, 24> bytes{};
    uint8_t* At(size_t offset) { return bytes.data() + offset; }
};

TEST(ByteOrder, ReadsHandWrittenBytesAtOddOffsets) {
    const std::vector<uint8_t> pattern = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (size_t offset : {1u, 3u, 5u, 7u, 9u}) {
        OddBuffer buffer;
        std::copy(pattern.begin(), pattern.end(), buffer.bytes.begin() + offset);
        const uint8_t* p = buffer.At(offset);
        EXPECT_EQ(GetLe16(p), 0x2301) << offset;
        EXPECT_EQ(GetLe32(p), 0x67452301u) << offset;
        EXPECT_EQ(GetLe64(p), 0xEFCDAB8967452301ull) << offset;
        EXPECT_EQ(GetBe16(p), 0x0123) << offset;
        EXPECT_EQ(GetBe32(p), 0x01234567u) << offset;
        EXPECT_EQ(GetBe64(p), 0x0123456789ABCDEFull) << offset;
    }
}

TEST(ByteOrder, WritesHandWrittenBytesAndLeavesNeighboursAlone) {
    struct Case {
        const char* name;
        void (*put)(uint8_t*);
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"le16", [](uint8_t* p) { PutLe16(p, 0xBEEF); }, {0xEF, 0xBE}},
        {"le32", [](uint8_t* p) { PutLe32(p, 0x12345678u); }, {0x78, 0x56, 0x34, 0x12}},
        {"le64", [](uint8_t* p) { PutLe64(p, 0x0102030405060708ull); }, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"be16", [](uint8_t* p) { PutBe16(p, 0xBEEF); }, {0xBE, 0xEF}},
        {"be32", [](uint8_t* p) { PutBe32(p, 0x12345678u); }, {0x12, 0x34, 0x56, 0x78}},
        {"be64", [](uint8_t* p) { PutBe64(p, 0x0102030405060708ull); }, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    };
    for (const Case& c : cases) {
        for (size_t offset : {1u, 3u, 7u}) {
            OddBuffer buffer;
            buffer.bytes.fill(0xA5);
            c.put(buffer.At(offset));
            for (size_t i = 0; i < buffer.bytes.size(); ++i) {
                const bool inside = i >= offset && i < offset + c.expected.size();
                const uint8_t want = inside ? c.expected[i - offset] : 0xA5;
                EXPECT_EQ(buffer.bytes[i], want) << c.name << " at offset " << offset << ", byte " << i;
            }
        }
    }
}

TEST(ByteOrder, RoundTripsExtremeValuesInBothOrders) {
    OddBuffer buffer;
    uint8_t* p = buffer.At(5);
    for (uint16_t v : {uint16_t(0), uint16_t(1), uint16_t(0x8000), uint16_t(0xFFFF), uint16_t(0x00FF)}) {
        PutLe16(p, v);
        EXPECT_EQ(GetLe16(p), v);
        PutBe16(p, v);
        EXPECT_EQ(GetBe16(p), v);
    }
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x00FF00FFu}) {
        PutLe32(p, v);
        EXPECT_EQ(GetLe32(p), v);
        PutBe32(p, v);
        EXPECT_EQ(GetBe32(p), v);
    }
    for (uint64_t v : {0ull, 1ull, 0x8000000000000000ull, ~0ull, 0x00000000FFFFFFFFull}) {
        PutLe64(p, v);
        EXPECT_EQ(GetLe64(p), v);
        PutBe64(p, v);
        EXPECT_EQ(GetBe64(p), v);
    }
}

TEST(ByteOrder, ByteHelpersOfAWord) {
    EXPECT_EQ(HighByte(0x12AB), 0x12);
    EXPECT_EQ(LowByte(0x12AB), 0xAB);
    EXPECT_EQ(SwapBytes16(0x12AB), 0xAB12);
}

// The helpers are usable where a constant is needed (tables built at compile time).
constexpr uint32_t ReadAtCompileTime() {
    uint8_t bytes[5] = {};
    PutLe32(bytes + 1, 0xCAFEF00Du);
    return GetBe32(bytes + 1);
}
static_assert(ReadAtCompileTime() == 0x0DF0FECAu);

}  // namespace
