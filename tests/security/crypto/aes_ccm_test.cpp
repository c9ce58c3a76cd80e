// The streaming AES-CCM routines: RFC 3610's packet vectors 1-12 (M = 8 and M = 10, L = 2),
// OpenSSL's AES-CCM on random messages with the payload cut into random pieces, the 6-octet
// length prefix of long associated data, and the refused tag lengths; each on both AES paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/security/crypto/aes_ccm.h"
#include "tests/security/ccmp_reference.h"
#include "tests/security/crypto_paths.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

class AesCcmRfc3610 : public crypto_test::CryptoPathTest {};
class AesCcmStream : public crypto_test::CryptoPathTest {};
QX_CRYPTO_ON_BOTH_PATHS(AesCcmRfc3610);
QX_CRYPTO_ON_BOTH_PATHS(AesCcmStream);

struct Sealed {
    Bytes Payload;   // ciphertext
    Bytes Mic;
};

// Runs the routines with the payload handed over in the pieces `cuts` gives (sizes in
// order; what remains goes last).
Sealed RunCcm(const Bytes& key, const Bytes& nonce, const Bytes& aad, Bytes payload, USHORT m, bool encrypt,
           const std::vector<size_t>& cuts = {}) {
    AesContext expanded;
    EXPECT_EQ(0, AesKeyExpansion(&expanded, key.data(), 128));
    AesCcmContext ctx;
    EXPECT_TRUE(AesCcmInit(&expanded, nonce.data(), static_cast<USHORT>(aad.size()), aad.data(),
                           static_cast<USHORT>(payload.size()), &ctx, m));
    size_t at = 0;
    auto feed = [&](size_t n) {
        if (encrypt)
            AesCcmEncryptUpdate(&ctx, static_cast<USHORT>(n), payload.data() + at);
        else
            AesCcmDecryptUpdate(&ctx, static_cast<USHORT>(n), payload.data() + at);
        at += n;
    };
    for (size_t cut : cuts) feed(std::min(cut, payload.size() - at));
    feed(payload.size() - at);
    Bytes mic(m);
    AesCcmFinal(&ctx, mic.data());
    return {payload, mic};
}

// RFC 3610 section 8, packets 1-12: key C0..CF; nonce 00 00 00 (n+2) (n+1) n (n-1) A0..A5;
// the message 00 01 02 ... of 31, 32 or 33 octets whose first 8 (packets 1-3, 7-9) or 12
// octets are the cleartext header; M = 8 for packets 1-6, 10 for 7-12.
TEST_P(AesCcmRfc3610, PacketVectorsOneToTwelve) {
    struct Case {
        int packet;
        const char* output;   // header, ciphertext, authentication value
    };
    const Case cases[] = {
        {1, "0001020304050607588C979A61C663D2F066D0C2C0F989806D5F6B61DAC38417E8D12CFDF926E0"},
        {2, "000102030405060772C91A36E135F8CF291CA894085C87E3CC15C439C9E43A3BA091D56E10400916"},
        {3, "000102030405060751B1E5F44A197D1DA46B0F8E2D282AE871E838BB64DA8596574ADAA76FBD9FB0C5"},
        {4, "000102030405060708090A0BA28C6865939A9A79FAAA5C4C2A9D4A91CDAC8C96C861B9C9E61EF1"},
        {5, "000102030405060708090A0BDCF1FB7B5D9E23FB9D4E131253658AD86EBDCA3E51E83F077D9C2D93"},
        {6, "000102030405060708090A0B6FC1B011F006568B5171A42D953D469B2570A4BD87405A0443AC91CB94"},
        {7, "00010203040506070135D1B2C95F41D5D1D4FEC185D166B8094E999DFED96C048C56602C97ACBB7490"},
        {8, "00010203040506077B75399AC0831DD2F0BBD75879A2FD8F6CAE6B6CD9B7DB24C17B4433F434963F34B4"},
        {9, "000102030405060782531A60CC24945A4B8279181AB5C84DF21CE7F9B73F42E197EA9C07E56B5EB17E5F4E"},
        {10, "000102030405060708090A0B07342594157785152B074098330ABB141B947B566AA9406B4D999988DD"},
        {11, "000102030405060708090A0B676BB20380B0E301E8AB79590A396DA78B834934F53AA2E9107A8B6C022C"},
        {12, "000102030405060708090A0BC0FFA0D6F05BDB67F24D43A4338D2AA4BED7B20E43CD1AA31662E7AD65D6DB"},
    };
    const Bytes key = Hex("C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        const int n = c.packet;
        Bytes nonce = {0, 0, 0, static_cast<UCHAR>(n + 2), static_cast<UCHAR>(n + 1), static_cast<UCHAR>(n),
                       static_cast<UCHAR>(n - 1), 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
        const size_t headerLength = (n - 1) % 6 < 3 ? 8 : 12;
        const size_t total = 31 + (n - 1) % 3;
        const USHORT m = n <= 6 ? 8 : 10;
        Bytes message(total);
        for (size_t i = 0; i < total; ++i) message[i] = static_cast<UCHAR>(i);
        const Bytes aad(message.begin(), message.begin() + headerLength);
        const Bytes plain(message.begin() + headerLength, message.end());
        const Bytes expected = Hex(c.output);
        const Bytes cipher(expected.begin() + headerLength, expected.end() - m);
        const Bytes mic(expected.end() - m, expected.end());

        const Sealed sealed = RunCcm(key, nonce, aad, plain, m, true);
        EXPECT_EQ(cipher, sealed.Payload);
        EXPECT_EQ(mic, sealed.Mic);
        const Sealed opened = RunCcm(key, nonce, aad, cipher, m, false);
        EXPECT_EQ(plain, opened.Payload);
        EXPECT_EQ(mic, opened.Mic);
    }
}

// Random keys, nonces, associated data (0-40 bytes) and payloads (0-300 bytes), cut at random
// places (pieces inside a block and pieces of several whole blocks): the same result as OpenSSL
// in one piece, and decryption gives the payload back.
TEST_P(AesCcmStream, MatchesOpenSslWhereverThePayloadIsCut) {
    crypto_test::Inputs in(3610);
    for (int round = 0; round < 300; ++round) {
        const Bytes key = in.Next(16), nonce = in.Next(13);
        const Bytes aad = in.Next(in.Length(40)), plain = in.Next(in.Length(300));
        const USHORT m = static_cast<USHORT>(4 + 2 * in.Length(6));
        std::vector<size_t> cuts;
        for (size_t left = plain.size(); left > 0;) {
            const size_t cut = std::min(left, in.Length(round % 2 == 0 ? 20 : 70));
            cuts.push_back(cut);
            left -= cut;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " aad " << aad.size() << " payload " << plain.size()
                                        << " M " << m << " pieces " << cuts.size());
        const Bytes reference = ccmp_test::CcmSeal(key, nonce, aad, plain, m);
        const Sealed sealed = RunCcm(key, nonce, aad, plain, m, true, cuts);
        Bytes joined = sealed.Payload;
        joined.insert(joined.end(), sealed.Mic.begin(), sealed.Mic.end());
        EXPECT_EQ(reference, joined);
        const Sealed opened = RunCcm(key, nonce, aad, sealed.Payload, m, false, cuts);
        EXPECT_EQ(plain, opened.Payload);
        EXPECT_EQ(sealed.Mic, opened.Mic);
    }
}

// Associated data of 0xFF00 bytes and more takes the 0xFF 0xFE prefix and a 4-byte length;
// just below it, the 2-byte length.
TEST_P(AesCcmStream, LongAssociatedDataAroundThePrefixBoundary) {
    crypto_test::Inputs in(65280);
    const Bytes key = in.Next(16), nonce = in.Next(13), plain = in.Next(37);
    for (size_t aadLength : {size_t{0xFEFF}, size_t{0xFF00}, size_t{0xFFFF}}) {
        SCOPED_TRACE(aadLength);
        const Bytes aad = in.Next(aadLength);
        const Bytes reference = ccmp_test::CcmSeal(key, nonce, aad, plain, 8);
        const Sealed sealed = RunCcm(key, nonce, aad, plain, 8, true, {5, 16});
        Bytes joined = sealed.Payload;
        joined.insert(joined.end(), sealed.Mic.begin(), sealed.Mic.end());
        EXPECT_EQ(reference, joined);
    }
}

TEST_P(AesCcmStream, TagLengthsOutsideTheModeAreRefused) {
    const Bytes key(16, 0x11), nonce(13, 0x22);
    AesContext expanded;
    ASSERT_EQ(0, AesKeyExpansion(&expanded, key.data(), 128));
    for (USHORT m : {0, 2, 3, 5, 7, 17, 18}) {
        AesCcmContext ctx;
        EXPECT_FALSE(AesCcmInit(&expanded, nonce.data(), 0, nullptr, 16, &ctx, m)) << m;
    }
    for (USHORT m : {4, 6, 8, 10, 12, 14, 16}) {
        AesCcmContext ctx;
        EXPECT_TRUE(AesCcmInit(&expanded, nonce.data(), 0, nullptr, 16, &ctx, m)) << m;
    }
}

}  // namespace
