// The simulator's crypto against published vectors: PBKDF2 passphrase examples and the
// PRF test of 802.11, RFC 3394 key wrap, RFC 4493 CMAC, RFC 3610 CCM, the CCMP MPDU example
// of 802.11, Michael's example chain, TKIP key mixing examples and the S-box entries
// printed in the standard, and seal/open round trips that a flipped bit must break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/bip.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/key_wrap.h"
#include "sim/crypto/tkip.h"

namespace {

using qx::sim::crypto::Bytes;
namespace c = qx::sim::crypto;

// Drops everything that is not a hex digit before pairing, so vectors can be pasted with spaces:
// "08 48 c3" becomes 08, 48, c3. An unpaired last digit is ignored, and empty text gives an empty
// vector.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch))) digits.push_back(ch);
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The copy always takes N bytes, so the text must hold at least 2 * N hex digits; digits beyond
// that are ignored.
template <size_t N>
std::array<uint8_t, N> Arr(const std::string& text) {
    const Bytes b = Hex(text);
    std::array<uint8_t, N> a{};
    std::copy_n(b.begin(), N, a.begin());
    return a;
}

TEST(SimCrypto, PassphraseToPmkMatchesTheStandardsExamples) {
    struct Case {
        const char* passphrase;
        const char* ssid;
        const char* pmk;
    };
    const Case cases[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
    };
    for (const Case& k : cases) {
        const auto pmk = c::PassphrasePmk(k.passphrase, k.ssid);
        EXPECT_EQ(Bytes(pmk.begin(), pmk.end()), Hex(k.pmk)) << k.passphrase;
    }
}

TEST(SimCrypto, PrfMatchesTheStandardsFirstTest) {
    // The last argument counts bits: 512 gives the 64 bytes expected below. One HMAC-SHA1 output
    // is 20 bytes, so this takes four rounds with the fourth cut short, which exercises both the
    // counter and the truncation.
    const Bytes out = c::Prf(Bytes(20, 0x0b), "prefix", {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'}, 512);
    EXPECT_EQ(out, Hex("bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
                       "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"));
}

TEST(SimCrypto, KeyWrapMatchesRfc3394AndRejectsATamperedBlob) {
    const Bytes kek = Hex("000102030405060708090A0B0C0D0E0F");
    const Bytes key = Hex("00112233445566778899AABBCCDDEEFF");
    // Wrapping adds one 8-byte integrity block, so the 16-byte key becomes 24 bytes.
    const Bytes wrapped = c::AesKeyWrap(kek, key);
    EXPECT_EQ(wrapped, Hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"));
    EXPECT_EQ(c::AesKeyUnwrap(kek, wrapped), key);
    Bytes bad = wrapped;
    // Byte 10 lies in the second 8-byte block. Unwrapping carries the change into the recovered
    // integrity value, so the result is empty instead of a wrong key.
    bad[10] ^= 1;
    EXPECT_FALSE(c::AesKeyUnwrap(kek, bad).has_value());
    // 23 bytes is not a whole number of 8-byte blocks, so this is refused for its length and not
    // for its contents.
    EXPECT_FALSE(c::AesKeyUnwrap(kek, Bytes(wrapped.begin(), wrapped.end() - 1)).has_value());
}

TEST(SimCrypto, CmacMatchesRfc4493) {
    const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    // The two messages take the two ways CMAC ends: an empty message is padded to a block and uses
    // the second subkey, a full 16-byte block is not padded and uses the first.
    EXPECT_EQ(c::AesCmac(key, {}), Hex("bb1d6929e95937287fa37d129b756746"));
    EXPECT_EQ(c::AesCmac(key, Hex("6bc1bee22e409f96e93d7e117393172a")), Hex("070a16b46b4d4144f79bdd9dd04a287c"));
}

TEST(SimCrypto, CcmMatchesRfc3610PacketOne) {
    const Bytes key = Hex("C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF");
    const Bytes nonce = Hex("00000003020100A0A1A2A3A4A5");
    const Bytes aad = Hex("0001020304050607");
    const Bytes plain = Hex("08090A0B0C0D0E0F101112131415161718191A1B1C1D1E");
    // The 8 is the MIC length in bytes: 23 bytes of plaintext give 31 sealed bytes. The 13-byte
    // nonce leaves CCM a 2-byte length field.
    const Bytes sealed = c::AesCcmSeal(key, nonce, aad, plain, 8);
    EXPECT_EQ(sealed, Hex("588C979A61C663D2F066D0C2C0F989806D5F6B61DAC38417E8D12CFDF926E0"));
    EXPECT_EQ(c::AesCcmOpen(key, nonce, aad, sealed, 8), plain);
    Bytes bad = sealed;
    // The last byte belongs to the MIC. On a mismatch AesCcmOpen returns nothing at all, whereas
    // CcmpOpen below still returns a result and reports the failure in micGood.
    bad.back() ^= 0x80;
    EXPECT_FALSE(c::AesCcmOpen(key, nonce, aad, bad, 8).has_value());
}

TEST(SimCrypto, CcmpMatchesTheStandardsMpduExample) {
    const auto tk = Arr<16>("c97c1f67ce371185514a8a19f2bdd52f");
    const uint64_t pn = 0xB5039776E70CULL;
    const Bytes header = Hex("08 48 c3 2c 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 80 33");
    const Bytes plain = Hex("f8 ba 1a 55 d0 2f 85 ae 96 7b b6 2f b6 cd a8 eb 7e 78 a0 50");
    Bytes frame = header;
    frame.insert(frame.end(), plain.begin(), plain.end());
    const Bytes expected = Hex(
        "08 48 c3 2c 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 80 33 0c e7 00 20 76 97 03 b5"
        "f3 d0 a2 fe 9a 3d bf 23 42 a6 43 e4 32 46 e8 0c 3c 04 d0 19 78 45 ce 0b 16 f9 76 23");
    // The result is 24 header, 8 CCMP header, 20 ciphertext and 8 MIC bytes, 60 in all. The CCMP
    // header splits the PN around the key id byte: 0c e7, 00, 20, then 76 97 03 b5, lowest byte
    // first.
    EXPECT_EQ(c::CcmpSeal(frame, header.size(), tk, pn, 0), expected);
    // The nonce is a priority byte (0 without a QoS field), address 2, then the PN with its
    // highest byte first, the reverse of its order in the CCMP header.
    EXPECT_EQ(c::CcmpNonce(expected.data(), header.size(), pn), Hex("00 50 30 f1 84 44 08 b5 03 97 76 e7 0c"));
    // The AAD leaves out the duration, clears the retry bit (48 becomes 40) and zeroes the
    // sequence number, since these may change when a frame is sent again.
    EXPECT_EQ(c::CcmpAad(expected.data(), header.size()),
              Hex("08 40 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 00 00"));
    const auto opened = c::CcmpOpen(expected, header.size(), tk);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->micGood);
    EXPECT_EQ(opened->pn, pn);
    // This holds without adjustment because the example header already has the Protected bit set
    // (0x48 includes 0x40).
    EXPECT_EQ(opened->frame, frame);
}

TEST(SimCrypto, CcmpOpenFailsOnAnyFlippedByteOfTheProtectedPart) {
    const auto tk = Arr<16>("000102030405060708090a0b0c0d0e0f");
    // A QoS data frame, TID 5: the TID enters nonce and AAD.
    Bytes frame = Hex("88 01 00 00 02 51 00 00 00 01 02 5a 00 00 00 02 02 ee 00 00 00 09 30 00 05 00");
    for (int i = 0; i < 30; ++i) frame.push_back(static_cast<uint8_t>(i * 7));
    // Layout of the 72 sealed bytes: header 0 to 25, CCMP header 26 to 33, ciphertext 34 to 63,
    // MIC 64 to 71. The offsets flipped below depend on it.
    const Bytes sealed = c::CcmpSeal(frame, 26, tk, 77, 1);
    ASSERT_TRUE(c::CcmpOpen(sealed, 26, tk)->micGood);
    EXPECT_EQ(c::CcmpOpen(sealed, 26, tk)->keyId, 1);
    // Address 1, the TID, the PN, the ciphertext and the MIC are all covered.
    for (size_t at : {size_t(4), size_t(24), size_t(26), size_t(30), size_t(40), sealed.size() - 1}) {
        Bytes bad = sealed;
        bad[at] ^= 0x01;
        const auto opened = c::CcmpOpen(bad, 26, tk);
        // A value is still required here: the altered frame must parse, and only the MIC may fail.
        // Byte 29, which holds the key id and the Ext IV bit, is left out of the list.
        ASSERT_TRUE(opened.has_value()) << at;
        EXPECT_FALSE(opened->micGood) << at;
    }
    // The retry bit is masked out of the AAD: a retransmission still opens.
    Bytes retry = sealed;
    retry[1] |= 0x08;
    EXPECT_TRUE(c::CcmpOpen(retry, 26, tk)->micGood);
}

TEST(SimCrypto, MichaelMatchesTheStandardsExampleChain) {
    struct Case {
        const char* key;
        const char* message;
        const char* mic;
    };
    // Each key is the MIC of the row before, written out so that one wrong result does not spread
    // to later rows. The message lengths cover every remainder modulo the 4-byte word, and so each
    // padding case.
    const Case cases[] = {
        {"0000000000000000", "", "82925c1ca1d130b8"},      {"82925c1ca1d130b8", "M", "434721ca40639b3f"},
        {"434721ca40639b3f", "Mi", "e8f9becae97e5d29"},    {"e8f9becae97e5d29", "Mic", "90038fc6cf13c1db"},
        {"90038fc6cf13c1db", "Mich", "d55e100510128986"},  {"d55e100510128986", "Michael", "0a942b124ecaa546"},
    };
    for (const Case& k : cases) {
        const std::string m = k.message;
        const auto mic = c::Michael(Arr<8>(k.key), reinterpret_cast<const uint8_t*>(m.data()), m.size());
        EXPECT_EQ(Bytes(mic.begin(), mic.end()), Hex(k.mic)) << m;
    }
}

TEST(SimCrypto, TkipSboxHasTheStandardsEntries) {
    // The high byte is the AES S-box value times 2 and the low byte times 3, in GF(2^8). For index
    // 0x10 the S-box gives CA; doubling overflows and reduces to 8F, and 8F ^ CA is 45.
    const std::pair<uint8_t, uint16_t> entries[] = {
        {0x00, 0xC6A5}, {0x01, 0xF884}, {0x02, 0xEE99}, {0x03, 0xF68D}, {0x10, 0x8F45}, {0xFF, 0x2C3A}};
    for (const auto& [i, v] : entries) EXPECT_EQ(c::TkipSbox(i), v) << int(i);
}

TEST(SimCrypto, TkipKeyMixingMatchesTheStandardsExamples) {
    struct Case {
        const char* tk;
        const char* ta;
        uint32_t iv32;
        uint16_t iv16;
        std::array<uint16_t, 5> ttak;
        const char* rc4Key;
    };
    // The first two rows differ only in IV16, so they share a TTAK and test phase 2 alone. The
    // last two step across the rollover of IV16 from FFFF to 0000, where IV32 goes up by one and
    // phase 1 must be run again.
    const Case cases[] = {
        {"000102030405060708090A0B0C0D0E0F", "102233445566", 0x00000000, 0x0000, {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8},
         "0020 0033 EA8D 2F60 CA6D 1374 234A 660B"},
        {"000102030405060708090A0B0C0D0E0F", "102233445566", 0x00000000, 0x0001, {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8},
         "0020 0190 FFDC 3143 89A9 D9D0 74FD 20AA"},
        {"63893B250840B8AE0BD0FA7E61D2783E", "64F2EAEDDC25", 0x20DCFD43, 0xFFFF, {0x7C67, 0x49D7, 0x9724, 0xB5E9, 0xB4F1},
         "FF7F FF93 810F C6E5 8F5D D326 2515 44CE"},
        {"63893B250840B8AE0BD0FA7E61D2783E", "64F2EAEDDC25", 0x20DCFD44, 0x0000, {0x5A5D, 0x73A8, 0xA859, 0x2EC1, 0xDC8B},
         "0020 0049 8CA4 71FC FBFA A16E 3610 F005"},
    };
    for (const Case& k : cases) {
        const auto tk = Arr<16>(k.tk);
        const auto ttak = c::TkipPhase1(tk, Arr<6>(k.ta), k.iv32);
        EXPECT_EQ(ttak, k.ttak) << k.iv32;
        const auto key = c::TkipPhase2(ttak, tk, k.iv16);
        // The first three key bytes come from IV16 alone: high byte, (high | 0x20) & 0x7F, low
        // byte. FFFF gives FF 7F FF.
        EXPECT_EQ(Bytes(key.begin(), key.end()), Hex(k.rc4Key)) << k.iv32 << "/" << k.iv16;
    }
}

TEST(SimCrypto, TkipSealOpensAgainAndAFlippedByteBreaksTheIcv) {
    const auto tk = Arr<16>("63893B250840B8AE0BD0FA7E61D2783E");
    Bytes frame = Hex("08 01 00 00 02 51 00 00 00 01 02 5a 00 00 00 02 02 ee 00 00 00 09 20 00");
    for (int i = 0; i < 50; ++i) frame.push_back(static_cast<uint8_t>(i));
    const uint64_t tsc = 0x0000123456789AULL;
    const Bytes sealed = c::TkipSeal(frame, 24, tk, tsc, 2);
    // Only the IV and ICV are added; TkipSeal appends no Michael MIC.
    ASSERT_EQ(sealed.size(), frame.size() + c::TKIP_IV_LEN + c::TKIP_ICV_LEN);
    // The IV field: TSC1, (TSC1 | 0x20) & 0x7F, TSC0, key id 2 with Ext IV; then TSC2..TSC5.
    EXPECT_EQ(Bytes(sealed.begin() + 24, sealed.begin() + 32), Hex("78 78 9A A0 56 34 12 00"));
    const auto opened = c::TkipOpen(sealed, 24, tk);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->icvGood);
    EXPECT_EQ(opened->tsc, tsc);
    EXPECT_EQ(opened->keyId, 2);
    Bytes expected = frame;
    // Sealing sets the Protected bit and opening leaves it set, so the opened frame differs from
    // the input in this one bit.
    expected[1] |= 0x40;
    EXPECT_EQ(opened->frame, expected);
    Bytes bad = sealed;
    // Ciphertext starts at byte 32. RC4 is a plain XOR, so this flips one plaintext bit and the
    // CRC no longer agrees.
    bad[40] ^= 0x04;
    EXPECT_FALSE(c::TkipOpen(bad, 24, tk)->icvGood);
    // Another transmitter address gives another per-packet key.
    Bytes other = sealed;
    other[15] ^= 0x01;
    EXPECT_FALSE(c::TkipOpen(other, 24, tk)->icvGood);
}

TEST(SimCrypto, BipProtectsAndAnyChangeBreaksTheMic) {
    const auto igtk = Arr<16>("4ea9543e09cb6b4c28ef1a16de5a7f56");
    // A broadcast deauthentication, reason 7.
    const Bytes deauth = Hex("c0 00 00 00 ff ff ff ff ff ff 02 51 00 00 00 01 02 51 00 00 00 01 40 00 07 00");
    const Bytes sealed = c::BipProtect(deauth, igtk, 4, 0x0000000000010203ULL);
    ASSERT_EQ(sealed.size(), deauth.size() + c::MMIE_LEN);
    // The element id and length, key id 4 and the 6-byte IPN, the last two lowest byte first. The
    // 8-byte MIC follows.
    EXPECT_EQ(Bytes(sealed.begin() + 26, sealed.begin() + 36), Hex("4c 10 04 00 03 02 01 00 00 00"));
    // The MIC by hand: CMAC over the masked header and the body with a zero MIC field.
    Bytes aad = Hex("c0 00 ff ff ff ff ff ff 02 51 00 00 00 01 02 51 00 00 00 01 07 00");
    // Takes the 10 MMIE bytes before the MIC; the 8 zeros added next stand in the MIC's place.
    aad.insert(aad.end(), sealed.begin() + 26, sealed.end() - 8);
    aad.insert(aad.end(), 8, 0);
    const Bytes cmac = c::AesCmac(Bytes(igtk.begin(), igtk.end()), aad);
    EXPECT_EQ(Bytes(sealed.end() - 8, sealed.end()), Bytes(cmac.begin(), cmac.begin() + 8));
    const auto checked = c::BipCheck(sealed, igtk);
    ASSERT_TRUE(checked.has_value());
    EXPECT_TRUE(checked->micGood);
    EXPECT_EQ(checked->keyId, 4);
    EXPECT_EQ(checked->ipn, 0x010203u);
    // These hit address 1, the reason code, the IPN and the MIC. The element id and length at 26
    // and 27 stay intact, so the MMIE can still be found.
    for (size_t at : {size_t(4), size_t(24), size_t(30), sealed.size() - 1}) {
        Bytes bad = sealed;
        bad[at] ^= 0x10;
        EXPECT_FALSE(c::BipCheck(bad, igtk)->micGood) << at;
    }
    Bytes retried = sealed;
    // The retry bit is masked out here as in CCMP, so a retransmission keeps its MIC.
    retried[1] |= 0x08;
    EXPECT_TRUE(c::BipCheck(retried, igtk)->micGood);
}

}  // namespace
