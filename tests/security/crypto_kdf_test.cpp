// The WPA key derivation: PBKDF2-HMAC-SHA1 (RFC 6070 and IEEE 802.11's passphrase-to-PMK
// vectors, on both SHA paths), the 802.11i PRF vectors, PTKs checked against real 4-way handshakes
// (their MICs and wrapped key data), KDF-SHA256 and HMAC-SHA256 lengths, and nonces from the
// platform's generator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/security/crypto/aes_key_wrap.h"
#include "driver/security/crypto/md5.h"
#include "driver/security/wpa_kdf.h"
#include "platform/kernel/random.h"
#include "tests/security/crypto_paths.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::PmkOfPassphrase;
using crypto_test::Repeat;
using crypto_test::Text;

// The label is passed without a terminator. The zero byte between label and data is added by Prf,
// as the long-input test below spells out.
Bytes PrfOf(const Bytes& key, const Bytes& label, const Bytes& data, size_t length) {
    Bytes out(length);
    Prf(key.data(), static_cast<ULONG>(key.size()), label.data(), static_cast<ULONG>(label.size()), data.data(),
        static_cast<ULONG>(data.size()), out.data(), static_cast<ULONG>(length));
    return out;
}

// Four guard bytes follow the output, so callers get the overrun check with each derivation. It is
// an EXPECT because an ASSERT cannot be used in a function that returns a value; the guard is then
// cut off.
Bytes Pbkdf2Of(const Bytes& password, const Bytes& salt, ULONG iterations, size_t length) {
    Bytes out(length + 4, 0xEE);
    Pbkdf2Sha1(password.data(), static_cast<ULONG>(password.size()), salt.data(), static_cast<ULONG>(salt.size()),
               iterations, out.data(), static_cast<ULONG>(length));
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE)) << "written past the output";
    out.resize(length);
    return out;
}

// The fixture adds nothing to its base but a suite name for the TEST_P tests below. Those tests
// run only once the suite is instantiated, so it belongs together with the next line.
class CryptoPbkdf2Test : public crypto_test::CryptoPathTest {};
QX_CRYPTO_ON_BOTH_PATHS(CryptoPbkdf2Test);

// RFC 6070 section 2 (PBKDF2-HMAC-SHA1), the cases of up to 4096 iterations.
TEST_P(CryptoPbkdf2Test, MatchesRfc6070) {
    struct Case {
        // These are std::string because the last case has zero bytes inside: built from a bare
        // literal, "pass\0word" would end after 4 characters, so its length 9, and the salt's 5,
        // are given outright.
        std::string password, salt;
        ULONG iterations;
        const char* output;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        // The expected value's length is also the length requested: 20 bytes fill one SHA-1 block,
        // 25 take 5 bytes of a second, and 16 stop inside the first.
        const Bytes expected = Hex(c.output);
        EXPECT_EQ(Pbkdf2Of(Text(c.password), Text(c.salt), c.iterations, expected.size()), expected)
            << c.password << " / " << c.iterations;
    }
}

// IEEE 802.11, the passphrase-to-PSK mapping's test vectors: PMK = PBKDF2(passphrase, SSID,
// 4096, 32).
TEST_P(CryptoPbkdf2Test, PmkMatches80211PassphraseVectors) {
    struct Case {
        std::string passphrase, ssid;
        const char* pmk;
    };
    // The last SSID has the longest length allowed, 32 bytes. Each 32-byte PMK takes one whole
    // 20-byte block and 12 bytes of a second, so the block counter is exercised too.
    const Case cases[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
        {std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pbkdf2Of(Text(c.passphrase), Text(c.ssid), WPA_PSK_ITERATIONS, WPA_PMK_LEN), Hex(c.pmk))
            << c.passphrase << " / " << c.ssid;
}

// Passphrases of 8 to 63 characters and SSIDs of 1 to 32 bytes, and output lengths that end
// inside a 20-byte block: the same bytes as OpenSSL.
TEST_P(CryptoPbkdf2Test, MatchesOpenSslOnRandomPassphrases) {
    crypto_test::Inputs inputs(8018);
    for (int round = 0; round < 12; ++round) {
        const Bytes passphrase = inputs.Next(8 + inputs.Length(55));
        const Bytes ssid = inputs.Next(1 + inputs.Length(31));
        const size_t length = 1 + inputs.Length(63);
        // Between 1 and 301 iterations: a count of 1 leaves only the first HMAC of each block,
        // with nothing to fold in.
        const ULONG iterations = 1 + static_cast<ULONG>(inputs.Length(300));
        Bytes expected(length);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passphrase.data()),
                                         static_cast<int>(passphrase.size()), ssid.data(), static_cast<int>(ssid.size()),
                                         static_cast<int>(iterations), static_cast<int>(length), expected.data()),
                  1);
        EXPECT_EQ(Pbkdf2Of(passphrase, ssid, iterations, length), expected) << "round " << round;
    }
    // A key longer than the hash block is replaced by its digest.
    const Bytes longKey = inputs.Next(100), salt = inputs.Next(12);
    // The 100-byte password exceeds SHA-1's 64-byte block, so HMAC uses its 20-byte digest as the
    // key. The 32 bytes of output need two blocks, both under that shortened key.
    Bytes expected(32);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(longKey.data()), static_cast<int>(longKey.size()),
                                     salt.data(), static_cast<int>(salt.size()), 5, 32, expected.data()),
              1);
    EXPECT_EQ(Pbkdf2Of(longKey, salt, 5, 32), expected);
}

// The PRF test vectors of IEEE 802.11i (PRF-512).
struct PrfVector {
    // There is no label field, since the tests that use these vectors pass "prefix" as the label.
    const char* name;
    Bytes key;
    Bytes data;
    const char* output;
};
const PrfVector PRF_VECTORS[] = {
    {"case 1", Repeat(0x0b, 20), Text("Hi There"),
     "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
     "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"},
    {"case 2", Text("Jefe"), Text("what do ya want for nothing?"),
     "51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009"
     "a99abf4eac2ca5fa87e692c440eb40023e7babb206d61de7b92f41529092b8fc"},
    {"case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
     "e1ac546ec4cb636f9976487be5c86be17a0252ca5d8d8df12cfb0473525249ce"
     "9dd8d177ead710bc9b590547239107aef7b4abd43d87f0a68f1cbd9e2b6f7607"},
};

TEST(CryptoKdfTest, PrfMatches80211iVectors) {
    for (const PrfVector& v : PRF_VECTORS) EXPECT_EQ(PrfOf(v.key, Text("prefix"), v.data, 64), Hex(v.output)) << v.name;
}

// 64 bytes take four HMAC blocks, the fourth contributing 4 bytes; other lengths are prefixes
// of the same stream and nothing is written past the output.
TEST(CryptoKdfTest, PrfLengthsAreCutFromOneStream) {
    const PrfVector& v = PRF_VECTORS[0];
    const Bytes full = Hex(v.output);
    // 20 ends exactly on a block, 21 takes one byte of the next, and 63 stops one short of the
    // full vector.
    for (size_t length : {1u, 16u, 20u, 21u, 48u, 63u}) {
        Bytes out(length + 8, 0xEE);
        // The length 6 leaves out the literal's terminating zero; counting it would put a second
        // zero byte between label and data and change the output.
        Prf(v.key.data(), static_cast<ULONG>(v.key.size()), reinterpret_cast<const UCHAR*>("prefix"), 6, v.data.data(),
            static_cast<ULONG>(v.data.size()), out.data(), static_cast<ULONG>(length));
        Bytes expected(full.begin(), full.begin() + length);
        expected.insert(expected.end(), 8, 0xEE);
        EXPECT_EQ(out, expected) << length;
    }
}

// Label and data beyond the 1022 bytes of a joined input block are hashed all the same.
TEST(CryptoKdfTest, PrfTakesLongLabelsAndData) {
    crypto_test::Inputs inputs(1022);
    const Bytes key = inputs.Next(32);
    const Bytes label = inputs.Next(300);
    const Bytes data = inputs.Next(1500);
    Bytes expected;
    // The counter starts at 0 and is the last byte of the input. Three 20-byte tags make 60 bytes,
    // which are then cut to 48.
    for (uint8_t counter = 0; expected.size() < 48; ++counter) {
        // The joined input is 300 + 1 + 1500 + 1 = 1802 bytes, well over the 1022 in question.
        Bytes input = label;
        input.push_back(0);
        input.insert(input.end(), data.begin(), data.end());
        input.push_back(counter);
        const Bytes tag = crypto_test::Hmac(EVP_sha1(), key, input);
        expected.insert(expected.end(), tag.begin(), tag.end());
    }
    expected.resize(48);
    EXPECT_EQ(PrfOf(key, label, data, 48), expected);
}

// Real handshakes of an access point "linksys" (00:0b:86:c2:a4:85) and a station
// (00:13:ce:55:98:ef), passphrase "dictionary": the EAPOL-Key frames as captured on the air.
const Bytes AP_ADDRESS = Hex("000b86c2a485");
const Bytes STA_ADDRESS = Hex("0013ce5598ef");

// WPA2-PSK (CCMP), key descriptor version 2: MICs are HMAC-SHA1-128.
const Bytes WPA2_MESSAGE_1 = Hex(
    "0103007502008a00100000000000000001ae12a150652e9bc22063720c5081e9eb74077fb19fffe871dc4ca1e6f448af85"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "16dd14000fac04d42ce8b065f8805553a1b6897f4ee452");
// This frame supplies the station's nonce and the first MIC to check; message 1's MIC field is all
// zeros. Its length field 0x0075 counts 117 bytes after the 4-byte header, so the frame has 121:
// 99 up to the key data and 22 of key data.
const Bytes WPA2_MESSAGE_2 = Hex(
    "0103007502010a00000000000000000001e8dfa16b8769957d8249a4ec68d2b7641d3782162ef0dc37b014cc48343e8dd2"
    "000000000000000000000000000000000000000000000000000000000000000056f98b98da5d55e3be396b43c7eb012a00"
    "1630140100000fac040100000fac040100000fac022800");
// Repeats the access point's nonce from message 1, so both messages lead to the same PTK. The
// length 0x0097 makes 155 bytes in total, 99 before the key data and 56 of it.
const Bytes WPA2_MESSAGE_3 = Hex(
    "010300970213ca00100000000000000002ae12a150652e9bc22063720c5081e9eb74077fb19fffe871dc4ca1e6f448af85"
    "000000000000000000000000000000000000000000000000000000000000000066ae84a96f7c83c2f4717e9d4c2285c700"
    "38308209577659a9d235577312c469340fd02c1f55a9cf6ac308036fa14a9ea6ef716db62fcc0cbb406e901d3ea253f926"
    "71650247d1b6b101");
// WPA-PSK (TKIP), key descriptor version 1: MICs are HMAC-MD5.
const Bytes WPA_MESSAGE_1 = Hex(
    "0103005ffe008900200000000000000001579bfba6d15d24e1dbed0f45c2620927fa0f62df66c79b17001414ad08549c0f"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00");
// Here the key data has 0x1a = 26 bytes, which gives 125 with the 99 before it and agrees with the
// length field, 0x0079 + 4.
const Bytes WPA_MESSAGE_2 = Hex(
    "01030079fe010900000000000000000001e8dfa16b8769957d8249a4ec68d2b7641d3782162ef0dc37b014cc48343e8dd6"
    "00000000000000000000000000000000000000000000000000000000000000006d45f3538ead8eca5598c260eefe6f5100"
    "1add180050f20101000050f20201000050f20201000050f2022a00");

// EAPOL-Key field offsets (from the EAPOL header).
constexpr size_t NONCE_OFFSET = 17;
// The nonce's 32 bytes from offset 17 end at 49, and another 32 bytes of fields precede the MIC at
// 81. Its 16 bytes lead to the two-byte key data length at 97 and the key data at 99.
constexpr size_t MIC_OFFSET = 81;
constexpr size_t KEY_DATA_LENGTH_OFFSET = 97;
constexpr size_t KEY_DATA_OFFSET = 99;
constexpr size_t MIC_LEN = 16;

// Copies the bytes without a bounds check, so offset + length must lie within the frame.
Bytes Field(const Bytes& frame, size_t offset, size_t length) {
    return Bytes(frame.begin() + offset, frame.begin() + offset + length);
}

// The arguments go access point first: its nonce and address, then the station's. The result
// starts with the 16-byte KCK that keys the MICs, followed by the 16-byte KEK that wraps the key
// data.
Bytes Ptk(const Bytes& pmk, const Bytes& aNonce, const Bytes& aa, const Bytes& sNonce, const Bytes& spa) {
    Bytes ptk(WPA_PTK_LEN);
    WpaDerivePtk(nullptr, pmk.data(), aNonce.data(), aa.data(), sNonce.data(), spa.data(), ptk.data(),
                 static_cast<ULONG>(ptk.size()));
    return ptk;
}

// The frame with its MIC field zeroed: what the MIC covers.
Bytes WithoutMic(const Bytes& frame) {
    // The MIC cannot be part of its own input, so both sides compute it with the field zeroed. The
    // work is done on a copy, which leaves the captured frame available for reading the expected
    // MIC.
    Bytes copy = frame;
    std::fill(copy.begin() + MIC_OFFSET, copy.begin() + MIC_OFFSET + MIC_LEN, 0);
    return copy;
}

Bytes Sha1Mic(const Bytes& kck, const Bytes& frame) {
    const Bytes covered = WithoutMic(frame);
    Bytes tag(SHA1_DIGEST_LEN);
    // HmacSha1 takes the data first and the key second, the reverse of HmacMd5 below; swapped
    // arguments would still compile. The 20-byte tag is then cut to the 16 bytes that the frame
    // carries.
    HmacSha1(covered.data(), static_cast<ULONG>(covered.size()), kck.data(), static_cast<ULONG>(kck.size()), tag.data());
    tag.resize(MIC_LEN);
    return tag;
}

Bytes Md5Mic(const Bytes& kck, const Bytes& frame) {
    const Bytes covered = WithoutMic(frame);
    // An MD5 digest is already 16 bytes, the size of the MIC field, so nothing is cut.
    Bytes tag(MD5_DIGEST_LEN);
    HmacMd5(kck.data(), kck.size(), covered.data(), covered.size(), tag.data());
    return tag;
}

TEST(CryptoKdfTest, Wpa2PtkVerifiesTheCapturedMicsAndUnwrapsTheKeyData) {
    const Bytes pmk = PmkOfPassphrase("dictionary", "linksys");
    // Each nonce comes from the frame of the side that made it: the access point's from message 1
    // and the station's from message 2.
    const Bytes ptk = Ptk(pmk, Field(WPA2_MESSAGE_1, NONCE_OFFSET, WPA_NONCE_LEN), AP_ADDRESS,
                          Field(WPA2_MESSAGE_2, NONCE_OFFSET, WPA_NONCE_LEN), STA_ADDRESS);
    const Bytes kck(ptk.begin(), ptk.begin() + 16);
    const Bytes kek(ptk.begin() + 16, ptk.begin() + 32);
    EXPECT_EQ(Sha1Mic(kck, WPA2_MESSAGE_2), Field(WPA2_MESSAGE_2, MIC_OFFSET, MIC_LEN)) << "message 2";
    // Message 3's MIC covers its key data in wrapped form, so it is checked before anything is
    // unwrapped.
    EXPECT_EQ(Sha1Mic(kck, WPA2_MESSAGE_3), Field(WPA2_MESSAGE_3, MIC_OFFSET, MIC_LEN)) << "message 3";

    // Message 3's 56 bytes of key data: the integrity block and six 64-bit blocks under the KEK,
    // holding the access point's RSN element and the group key.
    const size_t wrappedLength = WPA2_MESSAGE_3[KEY_DATA_LENGTH_OFFSET] << 8 | WPA2_MESSAGE_3[KEY_DATA_LENGTH_OFFSET + 1];
    // An ASSERT, because the buffer size and the unwrap below are both worked out from this
    // length.
    ASSERT_EQ(wrappedLength, 56u);
    Bytes keyData(wrappedLength - AES_KEY_WRAP_OVERHEAD);
    // Unwrapping checks the integrity block, so TRUE already shows that the KEK is right. An
    // ASSERT keeps the field checks below from reading a buffer that was not filled.
    ASSERT_EQ(AesKeyUnwrap(kek.data(), 16, WPA2_MESSAGE_3.data() + KEY_DATA_OFFSET, static_cast<ULONG>(wrappedLength),
                           keyData.data()),
              TRUE);
    // The element is 0x30, a length of 0x14 = 20, and then 20 bytes, so it fills offsets 0 to 21.
    // The first 20 bytes are compared, and the next element starts at 22.
    EXPECT_EQ(Field(keyData, 0, 20), Hex("30140100000fac040100000fac040100000fac02")) << "RSN element";
    // The length 0x16 = 22 makes this element 24 bytes with its header, ending at 46. Two bytes of
    // padding fill the 48, since key wrap works on multiples of 8.
    EXPECT_EQ(Field(keyData, 22, 8), Hex("dd16000fac010100")) << "group key element header";
}

TEST(CryptoKdfTest, WpaPtkVerifiesTheCapturedHmacMd5Mic) {
    const Bytes pmk = PmkOfPassphrase("dictionary", "linksys");
    const Bytes ptk = Ptk(pmk, Field(WPA_MESSAGE_1, NONCE_OFFSET, WPA_NONCE_LEN), AP_ADDRESS,
                          Field(WPA_MESSAGE_2, NONCE_OFFSET, WPA_NONCE_LEN), STA_ADDRESS);
    const Bytes kck(ptk.begin(), ptk.begin() + 16);
    // Message 1 has no MIC to check, so message 2, the first one made with the PTK, decides.
    EXPECT_EQ(Md5Mic(kck, WPA_MESSAGE_2), Field(WPA_MESSAGE_2, MIC_OFFSET, MIC_LEN));
    // A PTK derived from a wrong passphrase does not verify.
    const Bytes wrong = Ptk(PmkOfPassphrase("dictionarx", "linksys"), Field(WPA_MESSAGE_1, NONCE_OFFSET, WPA_NONCE_LEN),
                            AP_ADDRESS, Field(WPA_MESSAGE_2, NONCE_OFFSET, WPA_NONCE_LEN), STA_ADDRESS);
    // One changed letter in the passphrase gives another KCK. This shows that the match above
    // depends on the key and not just on the frame.
    EXPECT_NE(Md5Mic(Bytes(wrong.begin(), wrong.begin() + 16), WPA_MESSAGE_2), Field(WPA_MESSAGE_2, MIC_OFFSET, MIC_LEN));
}

// Min and Max order addresses and nonces: which side holds the larger value does not matter,
// and the order is by unsigned bytes (0x80 sorts above 0x7F).
TEST(CryptoKdfTest, PtkIsTheSameWhicheverSideIsLarger) {
    crypto_test::Inputs inputs(76);
    const Bytes pmk = inputs.Next(32);
    Bytes nonceLow = inputs.Next(32), nonceHigh = nonceLow;
    // The nonces differ only in their first byte, so that byte alone decides the order. Compared
    // as signed chars, 0x80 would be -128 and sort below 0x7F.
    nonceLow[0] = 0x7F;
    nonceHigh[0] = 0x80;
    const Bytes addressLow = Hex("020000000001"), addressHigh = Hex("f20000000000");
    const Bytes reference = Ptk(pmk, nonceLow, addressLow, nonceHigh, addressHigh);
    EXPECT_EQ(Ptk(pmk, nonceHigh, addressHigh, nonceLow, addressLow), reference);
    // Only the nonces are exchanged here, so the side with the lower address now holds the higher
    // nonce. The result stays the same only if addresses and nonces are ordered separately.
    EXPECT_EQ(Ptk(pmk, nonceHigh, addressLow, nonceLow, addressHigh), reference);
    // The PRF data is lower address, higher address, lower nonce, higher nonce: 6 + 6 + 32 + 32 =
    // 76 bytes. Rebuilding it by hand checks the order itself, which the comparisons above cannot
    // do.
    Bytes data = addressLow;
    data.insert(data.end(), addressHigh.begin(), addressHigh.end());
    data.insert(data.end(), nonceLow.begin(), nonceLow.end());
    data.insert(data.end(), nonceHigh.begin(), nonceHigh.end());
    EXPECT_EQ(reference, PrfOf(pmk, Text("Pairwise key expansion"), data, 64));
}

// Unlike the PRF, the counter is 16 bits, starts at 1 and comes first, low byte first. The output
// length in bits closes each input, so a shorter output is not a prefix of a longer one: 100 bytes
// are 800 bits, 0x0320, appended as 20 03, and take four 32-byte tags.
Bytes KdfReference(const Bytes& key, const Bytes& label, const Bytes& context, size_t length) {
    Bytes out;
    for (uint16_t counter = 1; out.size() < length; ++counter) {
        Bytes input = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8)};
        input.insert(input.end(), label.begin(), label.end());
        input.insert(input.end(), context.begin(), context.end());
        input.push_back(static_cast<uint8_t>(length * 8));
        input.push_back(static_cast<uint8_t>((length * 8) >> 8));
        const Bytes tag = crypto_test::Hmac(EVP_sha256(), key, input);
        out.insert(out.end(), tag.begin(), tag.end());
    }
    out.resize(length);
    return out;
}

TEST(CryptoKdfTest, KdfSha256FollowsThe80211Definition) {
    crypto_test::Inputs inputs(256);
    const Bytes key = inputs.Next(32);
    const Bytes label = Text("TDLS PMK");
    const Bytes context = inputs.Next(44);
    // 256 bits: one HMAC over 01 00 || label || context || 00 01.
    Bytes single = {0x01, 0x00};
    single.insert(single.end(), label.begin(), label.end());
    single.insert(single.end(), context.begin(), context.end());
    single.push_back(0x00);
    single.push_back(0x01);
    // 16 cuts the only tag, 32 uses it whole, 33 takes one byte of a second, and 100 ends inside
    // the fourth.
    for (size_t length : {16u, 32u, 33u, 48u, 64u, 100u}) {
        Bytes out(length + 4, 0xEE);
        EXPECT_EQ(KdfSha256(key.data(), static_cast<ULONG>(key.size()), label.data(), static_cast<ULONG>(label.size()),
                            context.data(), static_cast<ULONG>(context.size()), out.data(), static_cast<ULONG>(length)),
                  TRUE);
        Bytes expected = KdfReference(key, label, context, length);
        // At 32 bytes the reference is itself checked against the input written out above, so a
        // mistake in its loop could not agree unnoticed with the same mistake in the routine.
        if (length == 32) EXPECT_EQ(expected, crypto_test::Hmac(EVP_sha256(), key, single));
        expected.insert(expected.end(), 4, 0xEE);
        EXPECT_EQ(out, expected) << length;
    }
}

TEST(CryptoKdfTest, KdfSha256RefusesLengthsItsLengthFieldCannotHold) {
    const Bytes key(32, 1);
    // The 16-bit field counts bits, so it can express at most 65535 / 8 = 8191 whole bytes. The
    // buffer really has the length asked for, and its filler shows that a refusal writes nothing.
    Bytes out(KDF_SHA256_MAX_OUTPUT_LEN + 1, 0xEE);
    EXPECT_EQ(KdfSha256(key.data(), 32, key.data(), 4, key.data(), 4, out.data(), KDF_SHA256_MAX_OUTPUT_LEN + 1), FALSE);
    EXPECT_EQ(out, Bytes(KDF_SHA256_MAX_OUTPUT_LEN + 1, 0xEE));
}

TEST(CryptoKdfTest, HmacSha256CutsTheTagToTheOutputLength) {
    const Bytes key = Text("Jefe");
    const Bytes data = Text("what do ya want for nothing?");
    const Bytes tag = Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");  // RFC 4231 case 2
    // 40 asks for more than the 32 bytes a tag has: the tag is written whole and the rest of the
    // buffer stays as it was.
    for (ULONG length : {16u, 20u, 32u, 40u}) {
        Bytes out(48, 0xEE);
        HmacSha256(key.data(), static_cast<ULONG>(key.size()), data.data(), static_cast<ULONG>(data.size()), out.data(),
                   length);
        // Without the minimum, a length of 40 would read past the end of the 32-byte tag.
        Bytes expected(tag.begin(), tag.begin() + std::min<size_t>(length, 32));
        expected.resize(48, 0xEE);
        EXPECT_EQ(out, expected) << length;
    }
}

// Nonces are the platform generator's bytes, nothing derived from the clock or the address.
TEST(CryptoKdfTest, WpaGenRandomDrawsFromThePlatformGenerator) {
    qx::platform::SeededRandom stream(0x4E4F4E4345);
    // The lambda holds the stream by reference, so the stream is declared first and is destroyed
    // after the source.
    qx::platform::ScopedRandomSource source([&](void* buffer, size_t length) {
        stream.Fill(buffer, length);
        return true;
    });
    // A second stream with the same seed predicts what the first one feeds to the routine.
    qx::platform::SeededRandom expectedStream(0x4E4F4E4345);
    // Both streams advance with each round, so a nonce that was cached or repeated would stop
    // matching after the first.
    for (int i = 0; i < 3; ++i) {
        Bytes expected(WPA_NONCE_LEN);
        expectedStream.Fill(expected.data(), expected.size());
        Bytes nonce(WPA_NONCE_LEN);
        EXPECT_EQ(WpaGenRandom(nullptr, nonce.data()), TRUE);
        EXPECT_EQ(nonce, expected) << "nonce " << i;
    }
}

TEST(CryptoKdfTest, WpaGenRandomReportsAFailingGenerator) {
    // This source fills the buffer and still reports failure, so there are bytes that could
    // wrongly be handed on.
    qx::platform::ScopedRandomSource source([](void* buffer, size_t length) {
        std::memset(buffer, 0x77, length);
        return false;
    });
    // Three fillers tell the outcomes apart: 0xEE would mean the nonce was left untouched, 0x77
    // that the failed generator's bytes got through, and zeros that it was cleared, which is what
    // is expected.
    Bytes nonce(WPA_NONCE_LEN, 0xEE);
    EXPECT_EQ(WpaGenRandom(nullptr, nonce.data()), FALSE);
    EXPECT_EQ(nonce, Bytes(WPA_NONCE_LEN, 0));
}

}  // namespace
