// The AES-128-CBC context: SP 800-38A F.2.1 and F.2.2, PKCS#7 padding cases, streaming in
// pieces against OpenSSL, and the refusals of each routine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/security/crypto/aes_cbc.h"
#include "tests/security/wps_reference.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

// SP 800-38A Appendix F.2.1 (CBC-AES128.Encrypt) and F.2.2 (CBC-AES128.Decrypt).
const Bytes SP_KEY = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes SP_IV = Hex("000102030405060708090a0b0c0d0e0f");
// Adjacent literals join into one string of four blocks, 64 bytes; the space between blocks must
// be skipped by Hex.
const Bytes SP_PLAINTEXT = Hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes SP_CIPHERTEXT = Hex(
    "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");

// Performs no bounds check: from + length must not exceed bytes.size(). The casts give the
// iterator arithmetic a signed offset.
Bytes Slice(const Bytes& bytes, size_t from, size_t length) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

// Encrypts `plaintext` through Update calls of the given sizes (the rest in a last call) and
// Final; the concatenated output.
Bytes EncryptInPieces(const Bytes& key, const Bytes& iv, const Bytes& plaintext, const std::vector<size_t>& pieces) {
    AesCbcContext ctx;
    // EXPECT is used here because googletest's ASSERT macros return without a value and so cannot
    // stand in a function that returns Bytes. A failed Init is reported, but the calls below still
    // run.
    EXPECT_EQ(AesCbcEncryptInit(&ctx, 128, key.data(), iv.data()), 0);
    // Padding adds between 1 and 16 bytes, so one extra block is enough room: 40 bytes become 48
    // in a buffer of 56, and 16 become 32 in a buffer of 32.
    Bytes out(plaintext.size() + AES_CBC_BLOCK_LEN);
    ULONG written = 0;
    size_t done = 0;
    // Each call is told only the room left after `written`, while `done` moves through the input
    // separately. The two drift apart because Update keeps back an incomplete block: after 5 bytes
    // in, done is 5 and written is still 0.
    auto feed = [&](size_t length) {
        ULONG produced = 0;
        EXPECT_TRUE(AesCbcEncryptUpdate(&ctx, out.data() + written, static_cast<ULONG>(out.size() - written), &produced,
                                        plaintext.data() + done, static_cast<ULONG>(length)));
        written += produced;
        done += length;
    };
    // The sizes must not add up to more than the plaintext, or feed would read past its end.
    for (size_t piece : pieces) feed(piece);
    // The check also skips Update for an empty plaintext, since Update refuses a zero length;
    // Final alone then produces the padding block.
    if (done < plaintext.size()) feed(plaintext.size() - done);
    ULONG produced = 0;
    EXPECT_TRUE(AesCbcEncryptFinal(&ctx, out.data() + written, static_cast<ULONG>(out.size() - written), &produced));
    out.resize(written + produced);
    return out;
}

// Pairs Final's verdict with the bytes released, so that a test can also check what came out
// before a refusal.
struct Decrypted {
    bool ok;
    Bytes data;     // Update output, then Final's when it succeeded
};

// Decrypts through Update calls of the given sizes (whole blocks; the rest in a last call).
Decrypted DecryptInPieces(const Bytes& key, const Bytes& iv, const Bytes& ciphertext,
                          const std::vector<size_t>& pieces = {}) {
    AesCbcContext ctx;
    EXPECT_EQ(AesCbcDecryptInit(&ctx, 128, key.data(), iv.data()), 0);
    // The plaintext is shorter than a padded ciphertext by at least one byte, so a buffer of the
    // ciphertext's size has room for it.
    Bytes out(ciphertext.size());
    ULONG written = 0;
    size_t done = 0;
    // The decryption context holds back the newest block, so `written` trails `done` by 16 once
    // the first block has been fed.
    auto feed = [&](size_t length) {
        ULONG produced = 0;
        EXPECT_TRUE(AesCbcDecryptUpdate(&ctx, out.data() + written, static_cast<ULONG>(out.size() - written), &produced,
                                        ciphertext.data() + done, static_cast<ULONG>(length)));
        written += produced;
        done += length;
    };
    for (size_t piece : pieces) feed(piece);
    if (done < ciphertext.size()) feed(ciphertext.size() - done);
    ULONG produced = 0;
    const bool ok = AesCbcDecryptFinal(&ctx, out.data() + written, static_cast<ULONG>(out.size() - written), &produced);
    // A refused Final must report zero bytes; otherwise the resize below would count bytes that
    // were never produced as plaintext.
    EXPECT_TRUE(ok || produced == 0);
    out.resize(written + produced);
    return {ok, out};
}

// Callers pass a whole context with its sizeof, so a wipe that missed a field or a gap between
// fields would show up here.
bool AllZero(const void* data, size_t length) {
    const auto* bytes = static_cast<const UCHAR*>(data);
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(WpsAesCbcTest, KeyBitsIs128) { EXPECT_EQ(AesCbcKeyBits(), 128u); }

// F.2.1: the four ciphertext blocks come out of Update; Final adds the padding block, which is
// the encryption of sixteen 0x10 bytes chained from the last ciphertext block.
TEST(WpsAesCbcTest, EncryptsSp80038aF21) {
    AesCbcContext ctx;
    ASSERT_EQ(AesCbcEncryptInit(&ctx, 128, SP_KEY.data(), SP_IV.data()), 0);
    // The 0xEE filling makes stray writes visible: Update fills 0 to 63, Final 64 to 79, and the
    // last 16 bytes must keep the filling.
    Bytes out(96, 0xEE);
    ULONG length = 0;
    ASSERT_TRUE(AesCbcEncryptUpdate(&ctx, out.data(), 96, &length, SP_PLAINTEXT.data(), 64));
    // Encryption has no reason to hold back a complete block, so 64 bytes in give 64 out at once;
    // the decryption test below gets only 48.
    ASSERT_EQ(length, 64u);
    EXPECT_EQ(Slice(out, 0, 64), SP_CIPHERTEXT);
    ASSERT_TRUE(AesCbcEncryptFinal(&ctx, out.data() + 64, 32, &length));
    ASSERT_EQ(length, 16u);
    // Using the last ciphertext block as the IV continues the CBC chain, so this single block
    // equals the fifth block of the full message. The false argument keeps OpenSSL from adding
    // padding of its own.
    const Bytes padding = wps_test::CbcEncrypt(SP_KEY, Slice(SP_CIPHERTEXT, 48, 16), Bytes(16, 0x10), false);
    EXPECT_EQ(Slice(out, 64, 16), padding);
    EXPECT_EQ(Slice(out, 80, 16), Bytes(16, 0xEE)) << "nothing past the last block";
}

// F.2.2: Update yields the first three plaintext blocks and holds the fourth back. Its last
// byte, 0x10, is not a padding of sixteen 0x10 bytes, so Final refuses it; with OpenSSL's
// padding block appended the whole plaintext comes back.
TEST(WpsAesCbcTest, DecryptsSp80038aF22) {
    AesCbcContext ctx;
    ASSERT_EQ(AesCbcDecryptInit(&ctx, 128, SP_KEY.data(), SP_IV.data()), 0);
    Bytes out(64, 0xEE);
    ULONG length = 0;
    ASSERT_TRUE(AesCbcDecryptUpdate(&ctx, out.data(), 64, &length, SP_CIPHERTEXT.data(), 64));
    // Update cannot tell whether the fourth block is the last of the message, so it keeps it for
    // Final, where the padding is checked.
    ASSERT_EQ(length, 48u);
    EXPECT_EQ(Slice(out, 0, 48), Slice(SP_PLAINTEXT, 0, 48));
    EXPECT_FALSE(AesCbcDecryptFinal(&ctx, out.data() + 48, 16, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Slice(out, 48, 16), Bytes(16, 0xEE)) << "a refused block is not written";

    // Here OpenSSL pads, giving 80 bytes. The first 64 must equal the published ciphertext, which
    // confirms the reference before it is used to judge the context.
    const Bytes padded = wps_test::CbcEncrypt(SP_KEY, SP_IV, SP_PLAINTEXT);
    ASSERT_EQ(Slice(padded, 0, 64), SP_CIPHERTEXT);
    const Decrypted whole = DecryptInPieces(SP_KEY, SP_IV, padded);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.data, SP_PLAINTEXT);
}

// The last plaintext block as decrypted, and what Final makes of it. The block is encrypted
// raw by OpenSSL after one random block, so Final sees exactly these bytes.
TEST(WpsAesCbcTest, PaddingCases) {
    struct Case {
        const char* name;
        const char* lastBlock;
        bool accepted;
        // Equals 16 minus the pad value for an accepted block: a pad of 4 leaves 12.
        size_t dataBytes;      // of the last block, when accepted
    };
    // The accepted rows include both limits, 1 and 16. "data ending in the pad value" ends in six
    // 04 bytes, of which only four are removed, so two stay as data. The refused rows cover a
    // count of 0, counts above 16, and a wrong byte at the start, middle or next to the end of the
    // padding.
    const Case cases[] = {
        {"one byte of 1", "000102030405060708090a0b0c0d0e01", true, 15},
        {"two bytes of 2", "000102030405060708090a0b0c0d0202", true, 14},
        {"data ending in the pad value", "00010203040506070809040404040404", true, 12},
        {"fifteen bytes of 15", "000f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", true, 1},
        {"sixteen bytes of 16", "10101010101010101010101010101010", true, 0},
        {"last byte 0", "000102030405060708090a0b0c0d0e00", false, 0},
        {"last byte 17", "11111111111111111111111111111111", false, 0},
        {"last byte 255", "ffffffffffffffffffffffffffffffff", false, 0},
        {"pad 2 with a different byte", "000102030405060708090a0b0c0d0302", false, 0},
        {"pad 4 differing at its first byte", "000102030405060708090a0b05040404", false, 0},
        {"pad 16 differing at byte 0", "00101010101010101010101010101010", false, 0},
        {"pad 16 differing in the middle", "10101010101010100f10101010101010", false, 0},
    };
    crypto_test::Inputs inputs(38);
    const Bytes key = inputs.Next(16);
    const Bytes iv = inputs.Next(16);
    // This leading block gives Update something to release, so a refusal can be told apart from a
    // decryption that produced nothing at all.
    const Bytes first = inputs.Next(16);
    for (const Case& c : cases) {
        Bytes plaintext = first;
        const Bytes last = Hex(c.lastBlock);
        plaintext.insert(plaintext.end(), last.begin(), last.end());
        // Encrypted without added padding, so the 32 bytes stay 32 and the row's block is the last
        // one Final sees.
        const Bytes ciphertext = wps_test::CbcEncrypt(key, iv, plaintext, false);
        const Decrypted d = DecryptInPieces(key, iv, ciphertext);
        EXPECT_EQ(d.ok, c.accepted) << c.name;
        // OpenSSL's own padding check agrees.
        EXPECT_EQ(wps_test::Cbc(key, iv, ciphertext, false, true).has_value(), c.accepted) << c.name;
        if (c.accepted) {
            Bytes expected = first;
            // Only the data part of the last block is expected: for "two bytes of 2" that is 14
            // bytes, making 30 with the first block.
            expected.insert(expected.end(), last.begin(), last.begin() + static_cast<long>(c.dataBytes));
            EXPECT_EQ(d.data, expected) << c.name;
        } else {
            EXPECT_EQ(d.data, first) << c.name << ": only the blocks before the last";
        }
    }
}

// Whatever the last block, the context accepts exactly what OpenSSL's padding check accepts
// and returns the same bytes. Last blocks are drawn so that valid paddings are common.
TEST(WpsAesCbcTest, PaddingCheckAgreesWithOpenSslOnDrawnBlocks) {
    crypto_test::Inputs inputs(7);
    const Bytes key = inputs.Next(16);
    const Bytes iv = inputs.Next(16);
    int accepted = 0, refused = 0;
    for (int trial = 0; trial < 600; ++trial) {
        Bytes plaintext = inputs.Next(16 * (1 + inputs.Length(3)));
        // Values run from 0 to 19, so 0 and 17 to 19 appear as well; a block ending in one of
        // those is never a valid padding.
        const UCHAR pad = inputs.Next(1)[0] % 20;
        // The tail is independent of the pad value. With pad 5, a tail of 9 is accepted and four
        // of the fives stay as data; a tail of 3 is refused unless the two bytes before it happen
        // to be 5 as well.
        const size_t tail = 1 + inputs.Length(16);       // bytes set to the pad value
        // The limit of 16 keeps the overwriting inside the last block, which also keeps the index
        // in range when the plaintext is a single block.
        for (size_t i = 0; i < tail && i < 16; ++i) plaintext[plaintext.size() - 1 - i] = pad;
        const Bytes ciphertext = wps_test::CbcEncrypt(key, iv, plaintext, false);
        const auto reference = wps_test::Cbc(key, iv, ciphertext, false, true);
        const Decrypted d = DecryptInPieces(key, iv, ciphertext);
        ASSERT_EQ(d.ok, reference.has_value()) << "trial " << trial;
        if (d.ok) {
            EXPECT_EQ(d.data, *reference) << "trial " << trial;
            ++accepted;
        } else {
            ++refused;
        }
    }
    // Both outcomes must occur often, or the agreement checked above could hold while one branch
    // was hardly tried.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// Encryption in pieces of any size (only whole blocks leave Update) equals OpenSSL's
// one-shot PKCS#7 encryption, and decryption in pieces of whole blocks gives the plaintext.
TEST(WpsAesCbcTest, StreamsInPiecesLikeOpenSsl) {
    // Piece lists may stop short of the message; the helpers feed the remainder in one more call.
    // Decryption pieces have to be multiples of 16, and they divide the padded ciphertext, not the
    // plaintext.
    struct Case {
        size_t length;
        std::vector<size_t> encryptPieces;
        std::vector<size_t> decryptPieces;
    };
    // For length 64 the encryption pieces add up to 63, leaving one byte for the last call; its 80
    // bytes of ciphertext are then decrypted as 32, 16 and 32. For length 2000 the ciphertext is
    // 2016 bytes, so decryption has 16 left after 1008 and 992.
    const Case cases[] = {
        {0, {}, {}},
        {1, {}, {}},
        {15, {}, {}},
        {16, {}, {}},
        {17, {16}, {16}},
        {40, {5, 5, 5, 1}, {16, 16}},
        {64, {1, 15, 16, 31}, {32, 16}},
        {100, {7, 20, 33}, {16, 48, 32}},
        {1024, {1008}, {1008}},
        {2000, {1008, 992}, {1008, 992}},
    };
    crypto_test::Inputs inputs(100);
    for (const Case& c : cases) {
        const Bytes key = inputs.Next(16);
        const Bytes iv = inputs.Next(16);
        const Bytes plaintext = inputs.Next(c.length);
        const Bytes expected = wps_test::CbcEncrypt(key, iv, plaintext);
        const Bytes ciphertext = EncryptInPieces(key, iv, plaintext, c.encryptPieces);
        EXPECT_EQ(ciphertext, expected) << c.length;
        // Padding is added even to a whole number of blocks: 0 gives 16, 15 gives 16, 16 gives 32
        // and 17 gives 32.
        EXPECT_EQ(ciphertext.size(), (c.length / 16 + 1) * 16) << c.length;
        // Decrypts OpenSSL's ciphertext and not the one made above, so an encryption error cannot
        // be hidden by a matching decryption error.
        const Decrypted d = DecryptInPieces(key, iv, expected, c.decryptPieces);
        EXPECT_TRUE(d.ok) << c.length;
        EXPECT_EQ(d.data, plaintext) << c.length;
    }
}

// Each Update writes only the whole blocks it may: kept bytes are written by a later call.
TEST(WpsAesCbcTest, EncryptUpdateWritesOnlyWholeBlocks) {
    struct Step {
        size_t input;
        size_t output;
    };
    // Bytes held after each step are 5, 15, 0, 4, 0, 0 and 3. The 20-byte step releases one block
    // and keeps 4; the 12-byte step completes the next one. In total 67 bytes go in and 64 come
    // out, leaving 3 for Final to pad.
    const Step steps[] = {{5, 0}, {10, 0}, {1, 16}, {20, 16}, {12, 16}, {16, 16}, {3, 0}};
    crypto_test::Inputs inputs(5);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16);
    AesCbcContext ctx;
    ASSERT_EQ(AesCbcEncryptInit(&ctx, 128, key.data(), iv.data()), 0);
    Bytes plaintext, ciphertext;
    for (const Step& s : steps) {
        const Bytes piece = inputs.Next(s.input);
        plaintext.insert(plaintext.end(), piece.begin(), piece.end());
        Bytes out(64, 0xEE);
        // Set to a value no step expects, so a call that releases nothing must still store 0.
        ULONG length = 99;
        ASSERT_TRUE(AesCbcEncryptUpdate(&ctx, out.data(), 64, &length, piece.data(), static_cast<ULONG>(piece.size())));
        EXPECT_EQ(length, s.output) << "after " << plaintext.size() << " bytes";
        EXPECT_EQ(Slice(out, length, 64 - length), Bytes(64 - length, 0xEE));
        ciphertext.insert(ciphertext.end(), out.begin(), out.begin() + length);
    }
    // Room for exactly one block, which is all Final produces whatever number of bytes is held.
    Bytes out(16);
    ULONG length = 0;
    ASSERT_TRUE(AesCbcEncryptFinal(&ctx, out.data(), 16, &length));
    ciphertext.insert(ciphertext.end(), out.begin(), out.end());
    EXPECT_EQ(ciphertext, wps_test::CbcEncrypt(key, iv, plaintext));
}

// 192 and 256 are valid AES key sizes, yet this context refuses them too. A refused Init must
// leave the context zeroed, and each Update and Final must then refuse that zeroed context.
TEST(WpsAesCbcTest, InitRefusesKeySizesOtherThan128) {
    // The key has 32 bytes, enough for the largest size tried, so even an Init that read 256 bits
    // would stay within the buffer.
    const Bytes key(32, 0x11), iv(16, 0x22);
    for (ULONG bits : {0u, 64u, 192u, 256u}) {
        AesCbcContext ctx;
        // Filling the context first proves that the zeros found afterwards were written by the
        // refused Init.
        std::memset(&ctx, 0x5A, sizeof(ctx));
        EXPECT_NE(AesCbcEncryptInit(&ctx, bits, key.data(), iv.data()), 0) << bits;
        EXPECT_TRUE(AllZero(&ctx, sizeof(ctx))) << bits;
        EXPECT_NE(AesCbcDecryptInit(&ctx, bits, key.data(), iv.data()), 0) << bits;
        Bytes out(32);
        ULONG length = 7;
        EXPECT_FALSE(AesCbcEncryptUpdate(&ctx, out.data(), 32, &length, key.data(), 16)) << bits;
        EXPECT_EQ(length, 0u);
        EXPECT_FALSE(AesCbcDecryptUpdate(&ctx, out.data(), 32, &length, key.data(), 16)) << bits;
        EXPECT_FALSE(AesCbcEncryptFinal(&ctx, out.data(), 32, &length)) << bits;
        EXPECT_FALSE(AesCbcDecryptFinal(&ctx, out.data(), 32, &length)) << bits;
    }
}

// Calls that do not fit the context's state or the caller's buffer change nothing: the
// message continues afterwards and still matches OpenSSL.
TEST(WpsAesCbcTest, RefusedCallsLeaveTheMessageIntact) {
    crypto_test::Inputs inputs(9);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(48);
    const Bytes expected = wps_test::CbcEncrypt(key, iv, plaintext);
    Bytes out(64, 0xEE);
    ULONG length = 0;

    AesCbcContext enc;
    ASSERT_EQ(AesCbcEncryptInit(&enc, 128, key.data(), iv.data()), 0);
    // Each call captures the context by reference, so the refusals run one after another on the
    // same message and any change one of them made would spoil the ciphertext checked afterwards.
    struct Refusal {
        const char* name;
        std::function<BOOLEAN()> call;
    };
    // Room for 47 bytes when 48 are due must be refused outright, not met with the two blocks that
    // would fit. The decrypt routines must recognise a context set up for encryption.
    const Refusal encRefusals[] = {
        {"empty input", [&] { return AesCbcEncryptUpdate(&enc, out.data(), 64, &length, plaintext.data(), 0); }},
        {"output too small", [&] { return AesCbcEncryptUpdate(&enc, out.data(), 47, &length, plaintext.data(), 48); }},
        {"decrypt update", [&] { return AesCbcDecryptUpdate(&enc, out.data(), 64, &length, plaintext.data(), 48); }},
        {"decrypt final", [&] { return AesCbcDecryptFinal(&enc, out.data(), 64, &length); }},
    };
    for (const Refusal& r : encRefusals) {
        // A nonzero start shows that the refusal itself stores the 0 checked below.
        length = 5;
        EXPECT_FALSE(r.call()) << r.name;
        EXPECT_EQ(length, 0u) << r.name;
        EXPECT_EQ(out, Bytes(64, 0xEE)) << r.name;
    }
    ASSERT_TRUE(AesCbcEncryptUpdate(&enc, out.data(), 64, &length, plaintext.data(), 48));
    ASSERT_EQ(length, 48u);
    // Lack of room does not end the message: the same Final succeeds on the next line with one
    // byte more. Since 48 bytes fill three blocks, it has a full padding block to write.
    EXPECT_FALSE(AesCbcEncryptFinal(&enc, out.data() + 48, 15, &length)) << "final with room for less than a block";
    ASSERT_TRUE(AesCbcEncryptFinal(&enc, out.data() + 48, 16, &length));
    EXPECT_EQ(out, expected);

    Bytes plain(64, 0xEE);
    AesCbcContext dec;
    ASSERT_EQ(AesCbcDecryptInit(&dec, 128, key.data(), iv.data()), 0);
    // Decryption adds a rule that encryption lacks: input must be whole blocks, so 20 and 63 bytes
    // are refused without taking in the blocks that are complete. For 64 bytes of input the needed
    // room is 48, which makes 47 one too few.
    const Refusal decRefusals[] = {
        {"empty input", [&] { return AesCbcDecryptUpdate(&dec, plain.data(), 64, &length, expected.data(), 0); }},
        {"partial block", [&] { return AesCbcDecryptUpdate(&dec, plain.data(), 64, &length, expected.data(), 20); }},
        {"one byte short of a block", [&] { return AesCbcDecryptUpdate(&dec, plain.data(), 64, &length, expected.data(), 63); }},
        {"output too small", [&] { return AesCbcDecryptUpdate(&dec, plain.data(), 47, &length, expected.data(), 64); }},
        {"encrypt update", [&] { return AesCbcEncryptUpdate(&dec, plain.data(), 64, &length, expected.data(), 64); }},
        {"encrypt final", [&] { return AesCbcEncryptFinal(&dec, plain.data(), 64, &length); }},
    };
    for (const Refusal& r : decRefusals) {
        length = 5;
        EXPECT_FALSE(r.call()) << r.name;
        EXPECT_EQ(length, 0u) << r.name;
        EXPECT_EQ(plain, Bytes(64, 0xEE)) << r.name;
    }
    // Exactly 48 bytes of room suffice for 64 of input, because the last block stays in the
    // context. This is the accepted side of the limit refused above with 47.
    ASSERT_TRUE(AesCbcDecryptUpdate(&dec, plain.data(), 48, &length, expected.data(), 64));
    ASSERT_EQ(length, 48u);
    EXPECT_TRUE(AesCbcDecryptFinal(&dec, plain.data() + 48, 16, &length));
    EXPECT_EQ(length, 0u) << "the last block is all padding";
    EXPECT_EQ(Slice(plain, 0, 48), plaintext);
}

// A decryption Final with too little room for the data keeps the message; with room it ends.
TEST(WpsAesCbcTest, DecryptFinalNeedsRoomOnlyForTheData) {
    crypto_test::Inputs inputs(11);
    // The 21 bytes are one block and 5 more, so the ciphertext is 32 bytes and its last block
    // holds 5 data bytes and 11 of padding.
    const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(21);
    const Bytes ciphertext = wps_test::CbcEncrypt(key, iv, plaintext);
    AesCbcContext ctx;
    ASSERT_EQ(AesCbcDecryptInit(&ctx, 128, key.data(), iv.data()), 0);
    Bytes out(32, 0xEE);
    ULONG length = 0;
    // Room for one block is enough, as the second is held for Final.
    ASSERT_TRUE(AesCbcDecryptUpdate(&ctx, out.data(), 16, &length, ciphertext.data(), 32));
    // Four bytes of room are one short of the data. The refusal must write nothing and keep the
    // held block, or the retry with 5 could not succeed.
    EXPECT_FALSE(AesCbcDecryptFinal(&ctx, out.data() + 16, 4, &length));
    EXPECT_EQ(Slice(out, 16, 16), Bytes(16, 0xEE));
    ASSERT_TRUE(AesCbcDecryptFinal(&ctx, out.data() + 16, 5, &length));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Slice(out, 0, 21), plaintext);
}

// Final ends the message whatever its outcome: the key and every held byte are wiped, and a
// second Final or a further Update is refused.
TEST(WpsAesCbcTest, FinalWipesTheContext) {
    crypto_test::Inputs inputs(12);
    const Bytes key = inputs.Next(16), iv = inputs.Next(16), plaintext = inputs.Next(30);
    Bytes out(64);
    ULONG length = 0;

    AesCbcContext enc;
    ASSERT_EQ(AesCbcEncryptInit(&enc, 128, key.data(), iv.data()), 0);
    // Of the 30 bytes, 16 leave as a block and 14 stay in the context, so Final has held plaintext
    // to wipe as well as the key.
    ASSERT_TRUE(AesCbcEncryptUpdate(&enc, out.data(), 64, &length, plaintext.data(), 30));
    ASSERT_TRUE(AesCbcEncryptFinal(&enc, out.data() + 16, 48, &length));
    EXPECT_TRUE(AllZero(&enc, sizeof(enc)));
    EXPECT_FALSE(AesCbcEncryptFinal(&enc, out.data(), 64, &length));
    EXPECT_FALSE(AesCbcEncryptUpdate(&enc, out.data(), 64, &length, plaintext.data(), 30));

    struct Case {
        const char* name;
        Bytes ciphertext;
        bool accepted;
    };
    // The second message decrypts to 32 zero bytes, and a last byte of 0 is never a valid padding.
    const Case cases[] = {
        {"good padding", wps_test::CbcEncrypt(key, iv, plaintext), true},
        {"bad padding", wps_test::CbcEncrypt(key, iv, Bytes(32, 0x00), false), false},
    };
    for (const Case& c : cases) {
        AesCbcContext dec;
        ASSERT_EQ(AesCbcDecryptInit(&dec, 128, key.data(), iv.data()), 0);
        // The first block comes out and the second is held, so the wipe is checked on a context
        // that contained decrypted data.
        ASSERT_TRUE(AesCbcDecryptUpdate(&dec, out.data(), 64, &length, c.ciphertext.data(), 32));
        EXPECT_EQ(AesCbcDecryptFinal(&dec, out.data() + 16, 48, &length) == TRUE, c.accepted) << c.name;
        // Bad padding ends the message just as good padding does, unlike a refusal for lack of
        // room, which leaves the context usable.
        EXPECT_TRUE(AllZero(&dec, sizeof(dec))) << c.name;
        EXPECT_FALSE(AesCbcDecryptFinal(&dec, out.data(), 64, &length)) << c.name;
    }

    // Even an empty message has one padding block when encrypted, so a Final with no block held
    // cannot succeed. It still counts as the end of the message and wipes the key that Init set
    // up.
    AesCbcContext nothingHeld;
    ASSERT_EQ(AesCbcDecryptInit(&nothingHeld, 128, key.data(), iv.data()), 0);
    EXPECT_FALSE(AesCbcDecryptFinal(&nothingHeld, out.data(), 64, &length)) << "no block decrypted";
    EXPECT_TRUE(AllZero(&nothingHeld, sizeof(nothingHeld)));
}

}  // namespace
