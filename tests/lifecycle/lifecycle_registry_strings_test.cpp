// The encoded registry-string form and the hexadecimal conversions. The encoder here is
// written from the format alone (marker, key byte around the body, check byte at the end,
// body bytes XORed with key + step x (i + 1)), independently of the driver's decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/lifecycle/registry_params.h"

namespace {

std::string Hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

// Encodes plain text with the given key byte for a decoding key (step, check value).
std::string Encode(const std::string& plain, unsigned keyByte, ULONG key = REG_ENCODED_KEY_DEFAULT) {
    const unsigned step = key & 0xFF;
    const unsigned checkValue = (key >> 8) & 0x1FF;
    const std::string keyHex = Hex2(keyByte);
    std::string body;
    for (size_t i = 0; i < plain.size(); ++i) {
        const unsigned mask = (keyByte + step * (i + 1)) & 0xFF;
        body += Hex2(static_cast<unsigned char>(plain[i]) ^ mask);
    }
    return std::string("QX") + keyHex[0] + body + keyHex[1] + Hex2(checkValue - keyByte);
}

const UCHAR* U(const std::string& s) { return reinterpret_cast<const UCHAR*>(s.c_str()); }

std::string Decode(const std::string& source, ULONG key = REG_ENCODED_KEY_DEFAULT) {
    std::vector<UCHAR> out(source.size() + 1, 0xCC);
    const ULONG length = QXMPDecodeRegString(U(source), out.data(), static_cast<ULONG>(source.size()), key);
    EXPECT_EQ(0, out[length]) << "the result is zero-terminated";
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

}  // namespace

TEST(LifecycleRegistryStrings, HexCharacterValues) {
    const struct {
        char c;
        UCHAR value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                 {'G', 255}, {'g', 255}, {'/', 255}, {':', 255}, {' ', 255}, {'\0', 255}};
    for (const auto& c : cases) EXPECT_EQ(c.value, QXMPHexCharToValue(static_cast<UCHAR>(c.c))) << c.c;
}

TEST(LifecycleRegistryStrings, HexStringToBytesConvertsPairsAndWrapsNonHexCharacters) {
    UCHAR bytes[4] = {};
    QXMPHexStringToBytes(U("0aFf7C19"), bytes, 4);
    EXPECT_EQ(0x0A, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    EXPECT_EQ(0x7C, bytes[2]);
    EXPECT_EQ(0x19, bytes[3]);
    // Two characters beyond F: (255 x 16 + 255) mod 256.
    QXMPHexStringToBytes(U("GZ"), bytes, 1);
    EXPECT_EQ(0xEF, bytes[0]);
    // One bad character: 255 x 16 + 1 = 0xFF1.
    QXMPHexStringToBytes(U("x1"), bytes, 1);
    EXPECT_EQ(0xF1, bytes[0]);
}

TEST(LifecycleRegistryStrings, EncodedStringsDecodeToTheirPlainText) {
    const struct {
        std::string plain;
        unsigned keyByte;
    } cases[] = {
        {"0123456789", 0x5B},                       // lowest key byte the default check value allows
        {"0123456789ABCDEF0123456789", 0xFF},
        {"my network", 0xA7},
        {"x", 0x80},                                // shortest body: one byte, 8 characters
        {std::string(29, 'k'), 0xC3},               // long enough for the step to wrap the mask
    };
    for (const auto& c : cases) {
        const std::string encoded = Encode(c.plain, c.keyByte);
        EXPECT_TRUE(QXMPIsEncodedRegString(U(encoded))) << encoded;
        EXPECT_EQ(c.plain, Decode(encoded)) << encoded;
    }
}

TEST(LifecycleRegistryStrings, StringsOutsideTheFormAreCopiedAsTheyStand) {
    std::string badCheck = Encode("secret", 0x90);
    badCheck.back() = badCheck.back() == '0' ? '1' : '0';
    std::string badMarker = Encode("secret", 0x90);
    badMarker[1] = 'Y';
    std::string lowerMarker = Encode("secret", 0x90);
    lowerMarker[0] = 'q';
    const std::string cases[] = {
        badCheck,
        badMarker,
        lowerMarker,
        "QX5A",            // shorter than 7 characters
        "QX5AB12A",        // right length, wrong check
        "QX9ABC0CA",       // odd length, everything else in order (0x90 + 0xCA = 346)
        "0123456789",
        "",
    };
    for (const std::string& s : cases) {
        EXPECT_FALSE(QXMPIsEncodedRegString(U(s))) << s;
        EXPECT_EQ(s, Decode(s)) << s;
    }
}

TEST(LifecycleRegistryStrings, DecodesInPlace) {
    const std::string encoded = Encode("in place", 0xB1);
    std::vector<UCHAR> buffer(encoded.begin(), encoded.end());
    buffer.push_back(0);
    const ULONG length = QXMPDecodeRegString(buffer.data(), buffer.data(), static_cast<ULONG>(encoded.size()));
    EXPECT_EQ("in place", std::string(reinterpret_cast<const char*>(buffer.data()), length));
    EXPECT_EQ(0, buffer[length]);
}

TEST(LifecycleRegistryStrings, TheDecodingKeyIsASetting) {
    const ULONG otherKey = (0x120 << 8) | 0x07;  // step 7, check value 0x120
    const std::string withOther = Encode("abc123", 0x99, otherKey);
    const std::string withDefault = Encode("abc123", 0x99);
    EXPECT_TRUE(QXMPIsEncodedRegString(U(withOther), otherKey));
    EXPECT_EQ("abc123", Decode(withOther, otherKey));
    // Each key refuses the other's strings: they are then plain text.
    EXPECT_FALSE(QXMPIsEncodedRegString(U(withOther)));
    EXPECT_EQ(withOther, Decode(withOther));
    EXPECT_FALSE(QXMPIsEncodedRegString(U(withDefault), otherKey));
}
