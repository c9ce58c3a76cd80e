// MD5, SHA-1 and both SHA-256s with their HMACs and KD-HMAC-SHA256: the published
// known-answer vectors (RFC 1321, FIPS 180-4, RFC 2202, RFC 4231), the padding edges, the
// context rules, and OpenSSL on random inputs; each on both paths (the processor's SHA
// instructions and the portable rounds), and the two paths against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/security/crypto/hmac_sha256.h"
#include "driver/security/crypto/md5.h"
#include "driver/security/crypto/sha1.h"
#include "driver/security/crypto/sha256.h"
#include "driver/security/crypto/sha256_stream.h"
#include "driver/security/wpa_kdf.h"
#include "tests/security/crypto_paths.h"
#include "tests/security/crypto_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::Repeat;
using crypto_test::Text;

// One-call wrappers hash or authenticate a byte vector, and the tests compare their results with
// published vectors, with OpenSSL, or with one another. "First" and "Second" in the names mark the
// two separate SHA-256 implementations, which must agree on the same input. Tests of context
// behaviour call the init, update and final routines themselves, because the wrappers hide the
// order of those steps. The last test runs the same messages with and without the processor's SHA
// feature and compares the digests.
class CryptoHashTest : public crypto_test::CryptoPathTest {};
QX_CRYPTO_ON_BOTH_PATHS(CryptoHashTest);

// Md5Final takes the digest first and the context second, the reverse of Sha1Final.
Bytes Md5Of(const Bytes& data) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, data.data(), static_cast<ULONG>(data.size()));
    Bytes out(MD5_DIGEST_LEN);
    Md5Final(out.data(), &ctx);
    return out;
}

// The length goes in as an int here, while Md5Update takes a ULONG.
Bytes Sha1Of(const Bytes& data) {
    Sha1Context ctx;
    Sha1Init(&ctx);
    Sha1Update(&ctx, data.data(), static_cast<int>(data.size()));
    Bytes out(SHA1_DIGEST_LEN);
    Sha1Final(&ctx, out.data());
    return out;
}

// Sha256 takes the input first and the output last.
Bytes Sha256FirstOf(const Bytes& data) {
    Bytes out(SHA256_DIGEST_LEN);
    Sha256(data.data(), static_cast<int>(data.size()), out.data());
    return out;
}

// Sha256Digest takes the output first, the opposite of Sha256. Both are byte pointers, so a mix-up
// of the two may not be caught by the compiler.
Bytes Sha256SecondOf(const Bytes& data) {
    Bytes out(SHA256_DIGEST_LEN);
    Sha256Digest(out.data(), data.data(), static_cast<int>(data.size()));
    return out;
}

// HmacMd5 takes the key before the data; HmacSha1 below takes the data before the key. Swapping
// the pairs would still compile and give a different tag.
Bytes HmacMd5Of(const Bytes& key, const Bytes& data) {
    Bytes out(MD5_DIGEST_LEN);
    HmacMd5(key.data(), key.size(), data.data(), data.size(), out.data());
    return out;
}

Bytes HmacSha1Of(const Bytes& key, const Bytes& data) {
    Bytes out(SHA1_DIGEST_LEN);
    HmacSha1(data.data(), static_cast<ULONG>(data.size()), key.data(), static_cast<ULONG>(key.size()), out.data());
    return out;
}

// HMAC-SHA256 of the key derivation (first SHA-256), n bytes.
Bytes HmacSha256FirstOf(const Bytes& key, const Bytes& data, ULONG n = SHA256_DIGEST_LEN) {
    Bytes out(n);
    HmacSha256(key.data(), static_cast<ULONG>(key.size()), data.data(), static_cast<ULONG>(data.size()), out.data(), n);
    return out;
}

// HMAC-SHA256 of WPS and WAPI (second SHA-256), n bytes.
Bytes HmacSha256SecondOf(const Bytes& key, const Bytes& data, ULONG n = SHA256_DIGEST_LEN) {
    // The buffer has exactly n bytes, so n must be passed on as the tag length; the routine's full
    // 32 bytes would not fit a shorter request.
    Bytes out(n);
    HmacSha256Digest(key.data(), static_cast<ULONG>(key.size()), data.data(), static_cast<ULONG>(data.size()),
                     out.data(), n);
    return out;
}

// A million bytes are exactly 15625 blocks of 64, so the padding falls in a block of its own after
// a long run of whole blocks.
const Bytes MILLION_A = Repeat('a', 1000000);
// At 56 bytes the 0x80 byte and the 8-byte length no longer fit in the block (56 + 9 = 65), so the
// padding spills into a second one.
const Bytes FIPS_TWO_BLOCK = Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");  // 56 bytes

TEST_P(CryptoHashTest, Md5MatchesRfc1321TestSuite) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The longer inputs reach past one block: 62 characters need a second block for the padding,
    // and the 80 digits fill one block and leave 16 bytes over.
    for (const Case& c : cases) EXPECT_EQ(Md5Of(Text(c.input)), Hex(c.digest)) << '"' << c.input << '"';
}

// Md5Final wipes the context, so another message needs a new Md5Init. This differs from SHA-1,
// whose context is ready for use again after Sha1Final.
TEST_P(CryptoHashTest, Md5ContextIsAllZeroAfterFinal) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, reinterpret_cast<const UCHAR*>("abc"), 3);
    UCHAR digest[MD5_DIGEST_LEN];
    Md5Final(digest, &ctx);
    Md5Context zero;
    std::memset(&zero, 0, sizeof(zero));
    // The comparison covers the whole object, including any padding between members, so the wipe
    // has to cover sizeof the context and not just its fields.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST_P(CryptoHashTest, Sha1MatchesFips180Examples) {
    struct Case {
        const char* name;
        Bytes input;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two_blocks_56", FIPS_TWO_BLOCK, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"million_a", MILLION_A, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sha1Of(c.input), Hex(c.digest)) << c.name;
}

TEST_P(CryptoHashTest, Sha1ContextIsReadyForANewMessageAfterFinal) {
    Sha1Context ctx;
    Sha1Init(&ctx);
    // The first message is longer than the second and needs two blocks, so a byte count, chaining
    // value or buffered byte left over from it would change the second digest.
    Sha1Update(&ctx, FIPS_TWO_BLOCK.data(), static_cast<int>(FIPS_TWO_BLOCK.size()));
    UCHAR first[SHA1_DIGEST_LEN];
    Sha1Final(&ctx, first);
    Sha1Update(&ctx, reinterpret_cast<const UCHAR*>("abc"), 3);  // no Sha1Init in between
    Bytes second(SHA1_DIGEST_LEN);
    Sha1Final(&ctx, second.data());
    EXPECT_EQ(second, Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST_P(CryptoHashTest, BothSha256sMatchFips180Examples) {
    struct Case {
        const char* name;
        Bytes input;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two_blocks_56", FIPS_TWO_BLOCK, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million_a", MILLION_A, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Both implementations are held to the same published digest, and the label in the message
    // tells which one differed.
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256FirstOf(c.input), Hex(c.digest)) << "first " << c.name;
        EXPECT_EQ(Sha256SecondOf(c.input), Hex(c.digest)) << "second " << c.name;
    }
}

// The finishing step of a message whose last block holds 55 bytes pads in that block; 56 to 63
// need a second block; 64 compresses a whole block before padding.
TEST_P(CryptoHashTest, PaddingEdgesMatchOpenSsl) {
    crypto_test::Inputs inputs(0x5A11);
    // The lengths sit on both sides of the points where the padding changes. 55 + 1 + 8 = 64 just
    // fits, 56 does not; 119 and 120 repeat that edge after one whole block, 183 and 184 after
    // two.
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 183u, 184u}) {
        const Bytes data = inputs.Next(length);
        const Bytes sha256 = crypto_test::Digest(EVP_sha256(), data);
        EXPECT_EQ(Sha256FirstOf(data), sha256) << "first SHA-256, " << length << " bytes";
        EXPECT_EQ(Sha256SecondOf(data), sha256) << "second SHA-256, " << length << " bytes";
        EXPECT_EQ(Sha1Of(data), crypto_test::Digest(EVP_sha1(), data)) << "SHA-1, " << length << " bytes";
        EXPECT_EQ(Md5Of(data), crypto_test::Digest(EVP_md5(), data)) << "MD5, " << length << " bytes";
    }
}

// Updates in pieces of every size give the digest of the whole message.
TEST_P(CryptoHashTest, PiecewiseUpdatesEqualOneShot) {
    crypto_test::Inputs inputs(0xC0FFEE);
    const Bytes data = inputs.Next(300);
    // Small pieces fill the buffer slowly, and 63 and 65 make the block boundary fall at a
    // different place in successive updates. 130 passes two whole blocks and a rest in one call.
    for (size_t piece : {1u, 3u, 7u, 55u, 56u, 63u, 64u, 65u, 130u, 200u}) {
        Md5Context md5;
        Md5Init(&md5);
        Sha1Context sha1;
        Sha1Init(&sha1);
        Sha256Context first;
        Sha256Init(&first);
        Sha256StreamContext second;
        Sha256Begin(&second);
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            // The last piece takes what remains: with pieces of 130 the 300 bytes arrive as 130,
            // 130 and 40.
            const ULONG take = static_cast<ULONG>(std::min(piece, data.size() - offset));
            Md5Update(&md5, data.data() + offset, take);
            Sha1Update(&sha1, data.data() + offset, static_cast<int>(take));
            Sha256Update(&first, data.data() + offset, take);
            // The second SHA-256 takes its context last, whereas the other update routines take it
            // first.
            Sha256Hash(data.data() + offset, take, &second);
        }
        Bytes md5Out(MD5_DIGEST_LEN), sha1Out(SHA1_DIGEST_LEN), firstOut(SHA256_DIGEST_LEN), secondOut(SHA256_DIGEST_LEN);
        Md5Final(md5Out.data(), &md5);
        Sha1Final(&sha1, sha1Out.data());
        Sha256Final(&first, firstOut.data());
        Sha256End(secondOut.data(), &second);
        EXPECT_EQ(md5Out, crypto_test::Digest(EVP_md5(), data)) << piece;
        EXPECT_EQ(sha1Out, crypto_test::Digest(EVP_sha1(), data)) << piece;
        EXPECT_EQ(firstOut, crypto_test::Digest(EVP_sha256(), data)) << piece;
        EXPECT_EQ(secondOut, crypto_test::Digest(EVP_sha256(), data)) << piece;
    }
}

TEST_P(CryptoHashTest, Sha256FinishWritesOnlyTheFirstNBytes) {
    Sha256StreamContext ctx;
    Sha256Begin(&ctx);
    Sha256Hash(reinterpret_cast<const UCHAR*>("abc"), 3, &ctx);
    Bytes out(SHA256_DIGEST_LEN, 0xEE);
    // Asks for 20 of the 32 digest bytes, so the remaining 12 must keep their 0xEE filling.
    Sha256Finish(out.data(), &ctx, 20);
    Bytes expected = Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::fill(expected.begin() + 20, expected.end(), 0xEE);
    EXPECT_EQ(out, expected);
}

// RFC 2202 cases 1-7 hold a key and data for HMAC-MD5 and one for HMAC-SHA1; the keys of cases
// 1, 3 and 5 differ in length between the two.
TEST_P(CryptoHashTest, HmacMd5AndHmacSha1MatchRfc2202) {
    const Bytes key25 = Hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    const Bytes longKeyText = Text("Test Using Larger Than Block-Size Key - Hash Key First");
    const Bytes longBothText = Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data");
    // The key differs between the two hashes in some cases, so it is stored twice, while the data
    // is shared.
    struct Case {
        int number;
        Bytes md5Key, sha1Key, data;
        const char* md5;
        const char* sha1;
    };
    // Cases 6 and 7 use 80-byte keys, longer than the 64-byte block, so the key is hashed before
    // use; case 7 adds data that is longer than a block as well.
    const Case cases[] = {
        {1, Repeat(0x0b, 16), Repeat(0x0b, 20), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {2, Text("Jefe"), Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {3, Repeat(0xaa, 16), Repeat(0xaa, 20), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6",
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {4, key25, key25, Repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {5, Repeat(0x0c, 16), Repeat(0x0c, 20), Text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {6, Repeat(0xaa, 80), Repeat(0xaa, 80), longKeyText, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {7, Repeat(0xaa, 80), Repeat(0xaa, 80), longBothText, "6f630fad67cda0ee1fb1f562db3aa53e",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HmacMd5Of(c.md5Key, c.data), Hex(c.md5)) << "HMAC-MD5 case " << c.number;
        EXPECT_EQ(HmacSha1Of(c.sha1Key, c.data), Hex(c.sha1)) << "HMAC-SHA1 case " << c.number;
    }
}

// RFC 4231 cases 1-7 (case 5 truncated to 128 bits), for both HMAC-SHA256s.
TEST_P(CryptoHashTest, BothHmacSha256sMatchRfc4231) {
    struct Case {
        int number;
        Bytes key, data;
        const char* tag;
    };
    const Case cases[] = {
        {1, Repeat(0x0b, 20), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, Text("Jefe"), Text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {5, Repeat(0x0c, 20), Text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {6, Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, Repeat(0xaa, 131),
         Text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
              "be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const Bytes expected = Hex(c.tag);
        // The tag length comes from the expected value. Case 5 lists 32 hex digits, so n is 16 and
        // a truncated tag is requested; the other cases ask for the full 32 bytes.
        const ULONG n = static_cast<ULONG>(expected.size());
        EXPECT_EQ(HmacSha256FirstOf(c.key, c.data, n), expected) << "first, case " << c.number;
        EXPECT_EQ(HmacSha256SecondOf(c.key, c.data, n), expected) << "second, case " << c.number;
    }
}

// A 65-byte key is hashed first: the HMAC equals the one keyed with the key's digest.
TEST_P(CryptoHashTest, KeysLongerThanTheBlockAreReplacedByTheirDigest) {
    crypto_test::Inputs inputs(65);
    const Bytes key = inputs.Next(65);
    const Bytes data = inputs.Next(40);
    // The digest is shorter than the block, so it is used directly as a key and the right-hand
    // side never takes the hashing branch.
    EXPECT_EQ(HmacMd5Of(key, data), HmacMd5Of(Md5Of(key), data));
    EXPECT_EQ(HmacSha1Of(key, data), HmacSha1Of(Sha1Of(key), data));
    // For the SHA-256 pair the digest of the key comes from OpenSSL, so this check does not rest
    // on the driver's own SHA-256.
    EXPECT_EQ(HmacSha256FirstOf(key, data), HmacSha256FirstOf(crypto_test::Digest(EVP_sha256(), key), data));
    EXPECT_EQ(HmacSha256SecondOf(key, data), HmacSha256SecondOf(crypto_test::Digest(EVP_sha256(), key), data));
    // A 64-byte key is not hashed.
    const Bytes key64(key.begin(), key.begin() + 64);
    // A key of exactly one block must be used as it is. If the length test hashed keys of 64 bytes
    // too, both sides would be equal.
    EXPECT_NE(HmacSha1Of(key64, data), HmacSha1Of(Sha1Of(key64), data));
}

// The key may come in pieces, also across the 64-byte boundary; after data it is refused.
TEST_P(CryptoHashTest, HmacSha256KeyInPiecesAndRefusedAfterData) {
    crypto_test::Inputs inputs(0xBEEF);
    const Bytes data = inputs.Next(77);
    // The lengths are well below the block, exactly a block, one byte over, and more than two
    // blocks.
    for (size_t keyLength : {10u, 64u, 65u, 131u}) {
        const Bytes key = inputs.Next(keyLength);
        for (size_t piece : {1u, 7u, 33u, 64u}) {
            HmacSha256Context ctx;
            HmacSha256Init(&ctx);
            for (size_t offset = 0; offset < key.size(); offset += piece) {
                // A 65-byte key in pieces of 33 arrives as 33 and 32, so the second piece crosses
                // the 64-byte boundary.
                const ULONG take = static_cast<ULONG>(std::min(piece, key.size() - offset));
                ASSERT_EQ(HmacSha256Key(key.data() + offset, take, &ctx), 0);
            }
            // The first data call ends the key phase; the remaining 47 bytes follow after the
            // refused key call.
            HmacSha256Data(data.data(), 30, &ctx);
            const UCHAR late = 0x42;
            // The refusal must also leave the running hash unchanged. The tag below matches
            // OpenSSL's for the original key and data only if the late byte was not taken in.
            EXPECT_EQ(HmacSha256Key(&late, 1, &ctx), -1);
            HmacSha256Data(data.data() + 30, static_cast<int>(data.size() - 30), &ctx);
            Bytes tag(SHA256_DIGEST_LEN);
            HmacSha256End(tag.data(), SHA256_DIGEST_LEN, &ctx);
            EXPECT_EQ(tag, crypto_test::Hmac(EVP_sha256(), key, data)) << keyLength << " in pieces of " << piece;
        }
    }
}

TEST_P(CryptoHashTest, HmacSha256DataOfLengthZeroOnlyEndsTheKeyPhase) {
    const Bytes key = Text("key");
    HmacSha256Context ctx;
    HmacSha256Init(&ctx);
    HmacSha256Key(key.data(), static_cast<ULONG>(key.size()), &ctx);
    // No bytes are added and the null pointer must not be read, yet the call still closes the key
    // phase, as the -1 on the next line shows.
    HmacSha256Data(nullptr, 0, &ctx);
    EXPECT_EQ(HmacSha256Key(key.data(), 1, &ctx), -1);
    Bytes tag(SHA256_DIGEST_LEN);
    HmacSha256End(tag.data(), SHA256_DIGEST_LEN, &ctx);
    // The result is the tag of the empty message under the 3-byte key, so neither the empty data
    // call nor the refused key byte may have altered it.
    EXPECT_EQ(tag, crypto_test::Hmac(EVP_sha256(), key, {}));
}

// KD-HMAC-SHA256: block 1 = HMAC(key, text), block i = HMAC(key, block i-1).
TEST_P(CryptoHashTest, KdHmacSha256ChainsHmacBlocks) {
    crypto_test::Inputs inputs(0x4B44);
    const Bytes key = inputs.Next(32);
    const Bytes text = inputs.Next(60);
    // The expected stream is built with OpenSSL's HMAC. Three blocks of 32 bytes give 96, the
    // longest output requested below.
    Bytes chain;
    Bytes block = crypto_test::Hmac(EVP_sha256(), key, text);
    for (int i = 0; i < 3; ++i) {
        chain.insert(chain.end(), block.begin(), block.end());
        block = crypto_test::Hmac(EVP_sha256(), key, block);
    }
    // The lengths end inside the first block, at its end, halfway through the second block, and
    // after three whole blocks.
    for (ULONG length : {16u, 32u, 48u, 96u}) {
        // Four spare bytes follow the requested output and must keep their filling.
        Bytes out(length + 4, 0xEE);
        KdHmacSha256(key.data(), static_cast<ULONG>(key.size()), text.data(), static_cast<ULONG>(text.size()), out.data(),
                     length);
        Bytes expected(chain.begin(), chain.begin() + length);
        expected.insert(expected.end(), 4, 0xEE);  // nothing written past the output
        EXPECT_EQ(out, expected) << length;
    }
}

// Keys may be longer than the 64-byte block, so both the direct and the hashed key are within
// reach. An assertion ends the test at the first mismatch, and the message names the round.
TEST_P(CryptoHashTest, EveryRoutineMatchesOpenSslOnRandomInputs) {
    crypto_test::Inputs inputs(20261215);
    for (int round = 0; round < 200; ++round) {
        const Bytes data = inputs.Next(inputs.Length(300));
        const Bytes key = inputs.Next(inputs.Length(140));
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(Md5Of(data), crypto_test::Digest(EVP_md5(), data)) << where;
        ASSERT_EQ(Sha1Of(data), crypto_test::Digest(EVP_sha1(), data)) << where;
        ASSERT_EQ(Sha256FirstOf(data), crypto_test::Digest(EVP_sha256(), data)) << where;
        ASSERT_EQ(Sha256SecondOf(data), crypto_test::Digest(EVP_sha256(), data)) << where;
        ASSERT_EQ(HmacMd5Of(key, data), crypto_test::Hmac(EVP_md5(), key, data)) << where;
        ASSERT_EQ(HmacSha1Of(key, data), crypto_test::Hmac(EVP_sha1(), key, data)) << where;
        ASSERT_EQ(HmacSha256FirstOf(key, data), crypto_test::Hmac(EVP_sha256(), key, data)) << where;
        ASSERT_EQ(HmacSha256SecondOf(key, data), crypto_test::Hmac(EVP_sha256(), key, data)) << where;
    }
}

// Messages of many blocks through the SHA instructions and through the portable rounds, in
// one piece and in uneven pieces.
TEST(CryptoHashPathsAgree, Sha1AndBothSha256s) {
    // With no SHA instructions both runs would use the portable rounds, and comparing them would
    // say nothing.
    if (!qx::platform::CpuHas(qx::platform::CPU_SHA)) GTEST_SKIP() << "the processor has no SHA instructions";
    struct Digests {
        Bytes sha1, first, second;
    };
    // Feeds the same pieces to the three hashes, each with its own context. The contexts live
    // inside the call, so a hash begun on one path is never finished on the other.
    auto run = [](const Bytes& data, size_t piece) {
        Sha1Context sha1;
        Sha1Init(&sha1);
        Sha256Context first;
        Sha256Init(&first);
        Sha256StreamContext second;
        Sha256Begin(&second);
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            const ULONG take = static_cast<ULONG>(std::min(piece, data.size() - offset));
            Sha1Update(&sha1, data.data() + offset, static_cast<int>(take));
            Sha256Update(&first, data.data() + offset, take);
            Sha256Hash(data.data() + offset, take, &second);
        }
        Digests d{Bytes(SHA1_DIGEST_LEN), Bytes(SHA256_DIGEST_LEN), Bytes(SHA256_DIGEST_LEN)};
        Sha1Final(&sha1, d.sha1.data());
        Sha256Final(&first, d.first.data());
        Sha256End(d.second.data(), &second);
        return d;
    };
    crypto_test::Inputs inputs(1804);
    for (int round = 0; round < 40; ++round) {
        const Bytes data = inputs.Next(inputs.Length(3000));
        // The added 1 keeps the piece from being zero, which would stop the offset in run from
        // advancing.
        const size_t piece = 1 + inputs.Length(700);
        const Digests fast = run(data, piece);
        // Declared outside the inner block so that the result outlives the hiding object, whose
        // scope ends with the portable run.
        Digests portable;
        {
            qx::platform::ScopedCpuFeaturesHidden hidden(qx::platform::CPU_SHA);
            portable = run(data, piece);
        }
        const std::string where = std::to_string(data.size()) + " bytes in pieces of " + std::to_string(piece);
        EXPECT_EQ(fast.sha1, portable.sha1) << where;
        EXPECT_EQ(fast.first, portable.first) << where;
        EXPECT_EQ(fast.second, portable.second) << where;
        // Agreement between the paths would not reveal an error they share, so the portable SHA-1
        // is also compared with OpenSSL.
        EXPECT_EQ(portable.sha1, crypto_test::Digest(EVP_sha1(), data)) << where;
    }
}

}  // namespace
