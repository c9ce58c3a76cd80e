// The multi-precision routines against OpenSSL's BIGNUM on drawn numbers of every size up to
// 49 digits (98 for products and dividends), with the shapes that reach the rarer branches:
// digits of all ones, a top digit of all ones or of only its top bit, zeros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/security/crypto/nn.h"
#include "tests/security/wps_reference.h"

namespace {

using crypto_test::Bytes;
using wps_test::Bn;
using Number = std::vector<NnDigit>;

// Digits (least significant first) to big-endian bytes and back, written here so that the
// routines under test never check themselves.
Bytes BytesOfNumber(const Number& n) {
    // Byte k of digit i lands 4 * i + k places from the end, so {0x02030405, 0x01} becomes 00 00
    // 00 01 02 03 04 05.
    Bytes out(4 * n.size());
    for (size_t i = 0; i < n.size(); ++i)
        for (size_t k = 0; k < 4; ++k) out[out.size() - 1 - 4 * i - k] = static_cast<uint8_t>(n[i] >> (8 * k));
    return out;
}

// The length should be a multiple of 4, since size() / 4 rounds down and would drop the odd
// leading bytes. The digits start at zero, which the OR below needs.
Number NumberOfBytes(const Bytes& bytes) {
    Number n(bytes.size() / 4);
    for (size_t i = 0; i < n.size(); ++i)
        for (size_t k = 0; k < 4; ++k) n[i] |= static_cast<NnDigit>(bytes[bytes.size() - 1 - 4 * i - k]) << (8 * k);
    return n;
}

Bn BnOf(const Number& n) { return wps_test::BnOf(BytesOfNumber(n)); }
// Asking for 4 * digits bytes pads with leading zeros, so the result has exactly `digits` digits.
// Comparing two vectors compares their sizes too, so the expected value must be as long as the
// routine's output.
Number NumberOf(const BIGNUM* bn, size_t digits) { return NumberOfBytes(wps_test::BytesOf(bn, 4 * digits)); }

// One scratch context per test for the BIGNUM calls that need one. The destructor also runs when a
// failed ASSERT returns early from the test.
struct BnCtx {
    BN_CTX* ctx = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(ctx); }
};

// TOP_ALL_ONES and TOP_BIT_ONLY settle only the highest significant digit; the digits below it are
// drawn as for RANDOM.
enum class Shape { RANDOM, ALL_ONES, TOP_ALL_ONES, TOP_BIT_ONLY, SPARSE, SHORT };
// The tests pick shapes with `% 6`, so a shape added here is reached only if those divisors change
// too.
const Shape SHAPES[] = {Shape::RANDOM, Shape::ALL_ONES, Shape::TOP_ALL_ONES, Shape::TOP_BIT_ONLY, Shape::SPARSE,
                        Shape::SHORT};

// A number of `digits` digits whose value has `significant` digits, drawn in the given shape.
class Draw {
public:
    explicit Draw(uint32_t seed) : inputs_(seed) {}
    NnDigit Digit() {
        // The digit is assembled byte by byte, so its value does not depend on the host's byte
        // order. Each byte is widened to a digit first, because b[3] << 24 on a plain int could
        // run into the sign bit.
        const Bytes b = inputs_.Next(4);
        return static_cast<NnDigit>(b[0]) | static_cast<NnDigit>(b[1]) << 8 | static_cast<NnDigit>(b[2]) << 16 |
               static_cast<NnDigit>(b[3]) << 24;
    }
    // Callers count on a result from 0 to max inclusive: they write 1 + Upto(n - 1) for a count
    // from 1 to n, which for n = 1 passes a max of 0.
    size_t Upto(size_t max) { return inputs_.Length(max); }
    // Needs significant <= digits, or the loop would write past the vector. Digits above
    // `significant` stay zero, so Of(5, 2, ALL_ONES) gives two digits of ones below three zeros: a
    // short value in a long buffer.
    Number Of(size_t digits, size_t significant, Shape shape) {
        Number n(digits, 0);
        for (size_t i = 0; i < significant; ++i) {
            switch (shape) {
                case Shape::ALL_ONES: n[i] = NN_MAX_DIGIT; break;
                // About one digit in four is drawn and the others are zero, which puts runs of
                // zero digits inside the number.
                case Shape::SPARSE: n[i] = Digit() % 4 == 0 ? Digit() : 0; break;
                // The shift is 0 to 31, below the digit width; shifting a 32-bit value by 32 would
                // be undefined.
                case Shape::SHORT: n[i] = Digit() >> (Digit() % 32); break;
                default: n[i] = Digit(); break;
            }
        }
        // With no significant digits the number stays zero, and there is no top digit to adjust.
        if (significant > 0) {
            NnDigit& top = n[significant - 1];
            if (shape == Shape::TOP_ALL_ONES) top = NN_MAX_DIGIT;
            if (shape == Shape::TOP_BIT_ONLY) top = 0x80000000;
            // A drawn top digit of zero would shorten the value. Forcing it to 1 keeps the
            // significant count exact and makes a number with at least one significant digit
            // nonzero, which the tests rely on for their divisors and moduli.
            if (top == 0) top = 1;
        }
        return n;
    }

private:
    crypto_test::Inputs inputs_;
};

std::string Describe(const Number& n) { return "0x" + std::string(BN_bn2hex(BnOf(n).get())); }

TEST(WpsNnTest, DigitRoutines) {
    // Zero has no bits, and 0xFFFF and 0x10000 sit on either side of the half-digit boundary.
    const struct { NnDigit digit; ULONG bits; } bitCases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 2}, {0xFFFF, 16}, {0x10000, 17}, {0x80000000, 32}, {NN_MAX_DIGIT, 32}};
    for (const auto& c : bitCases) EXPECT_EQ(NnDigitBits(c.digit), c.bits) << std::hex << c.digit;

    // The widest product is 0xFFFFFFFF squared, 0xFFFFFFFE00000001, so its low digit is 1 and its
    // high digit 0xFFFFFFFE. 0x10000 squared is 2^32, which leaves the low digit zero and puts 1
    // in the high one.
    const struct { NnDigit b, c, low, high; } multCases[] = {
        {0, NN_MAX_DIGIT, 0, 0},
        {1, NN_MAX_DIGIT, NN_MAX_DIGIT, 0},
        {0x10000, 0x10000, 0, 1},
        {NN_MAX_DIGIT, NN_MAX_DIGIT, 0x00000001, 0xFFFFFFFE},
        {0x12345678, 0x9ABCDEF0, 0x242D2080, 0x0B00EA4E},
    };
    for (const auto& c : multCases) {
        // Filled with 7 so that a half the routine failed to write would show, even where the
        // expected value is zero.
        NnDigit product[2] = {7, 7};
        NnDigitMult(product, c.b, c.c);
        EXPECT_EQ(product[0], c.low) << std::hex << c.b << " x " << c.c;
        EXPECT_EQ(product[1], c.high) << std::hex << c.b << " x " << c.c;
    }

    // In these cases the divisor has its top bit set and the high digit is below the divisor, so
    // the quotient fits one digit. For example 0x7FFFFFFF00000000 / 0x80000000 is 0x7FFFFFFF x 2 =
    // 0xFFFFFFFE.
    const struct { NnDigit low, high, c, quotient; } divCases[] = {
        {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE},
        {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF},
        {5, 0, 0x80000000, 0},
        {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x89ABCDEF, 0x01234567, 0x9ABCDEF0, 0x01E1E1E2},
    };
    for (const auto& c : divCases) {
        const NnDigit b[2] = {c.low, c.high};
        NnDigit q = 7;
        NnDigitDiv(&q, b, c.c);
        EXPECT_EQ(q, c.quotient) << std::hex << c.high << ":" << c.low << " / " << c.c;
    }
}

TEST(WpsNnTest, DigitsCmpAssign) {
    // The count runs up to the highest nonzero digit, so zeros below it still count: {0, 5, 0} has
    // 2 digits and {0, 0, 1} has 3. An empty number has none.
    const struct { Number n; ULONG digits; } digitCases[] = {
        {{0, 0, 0}, 0}, {{1, 0, 0}, 1}, {{0, 0, 1}, 3}, {{0, 5, 0}, 2}, {{}, 0}};
    for (const auto& c : digitCases)
        EXPECT_EQ(NnDigits(c.n.data(), static_cast<ULONG>(c.n.size())), c.digits) << Describe(c.n);

    const struct { Number a, b; int result; } cmpCases[] = {
        {{0, 0}, {0, 0}, 0},
        {{1, 0}, {0, 0}, 1},
        {{0, 0}, {1, 0}, -1},
        {{NN_MAX_DIGIT, 0}, {0, 1}, -1},   // the top digit decides
        {{0, 1}, {NN_MAX_DIGIT, 0}, 1},
        {{5, 7}, {6, 7}, -1},
        {{6, 7}, {5, 7}, 1},
    };
    for (const auto& c : cmpCases)
        EXPECT_EQ(NnCmp(c.a.data(), c.b.data(), 2), c.result) << Describe(c.a) << " vs " << Describe(c.b);

    // Three digits with a count of 2: the third must survive both the assignment and the clearing.
    Number a{1, 2, 3};
    const Number b{9, 8, 7};
    NnAssign(a.data(), b.data(), 2);
    EXPECT_EQ(a, (Number{9, 8, 3}));
    NnAssignZero(a.data(), 2);
    EXPECT_EQ(a, (Number{0, 0, 3}));
}

TEST(WpsNnTest, DecodeAndEncode) {
    struct Case {
        const char* bytes;
        Number digits;
    };
    // Decoding into the given number of digits.
    const Case decodeCases[] = {
        {"0102030405", {0x02030405, 0x01}},
        {"0102030405", {0x02030405}},                 // leading bytes beyond the digits ignored
        {"0102030405", {0x02030405, 0x01, 0, 0}},     // digits beyond the bytes are zero
        {"", {0, 0}},
        {"ff", {0xFF}},
    };
    for (const Case& c : decodeCases) {
        const Bytes bytes = crypto_test::Hex(c.bytes);
        // The filler makes digits that the decoder should have zeroed, but left alone, visible.
        Number n(c.digits.size(), 0xDEADBEEF);
        NnDecode(n.data(), static_cast<ULONG>(n.size()), bytes.data(), static_cast<ULONG>(bytes.size()));
        EXPECT_EQ(n, c.digits) << c.bytes << " into " << c.digits.size();
    }
    // Encoding into the given number of bytes.
    const Case encodeCases[] = {
        {"00000000000102030405", {0x02030405, 0x01}},  // leading bytes beyond the digits are zero
        {"030405", {0x02030405, 0x01}},                // digits beyond the bytes dropped
        {"0102030405", {0x02030405, 0x01, 0, 0}},
        {"", {0x02030405}},
    };
    for (const Case& c : encodeCases) {
        const Bytes expected = crypto_test::Hex(c.bytes);
        // Four bytes past the requested length keep their 0xEE only if the encoder stays within
        // its output. For the empty case they are the whole buffer.
        Bytes out(expected.size() + 4, 0xEE);
        NnEncode(out.data(), static_cast<ULONG>(expected.size()), c.digits.data(), static_cast<ULONG>(c.digits.size()));
        Bytes want = expected;
        want.insert(want.end(), 4, 0xEE);
        EXPECT_EQ(out, want) << c.bytes;
    }
    // Random byte strings of every length against BIGNUM's own conversion.
    crypto_test::Inputs inputs(196);
    // The lengths are 1, 14, 27 and so on to 196, which is 49 digits of 4 bytes. Since 13 leaves 1
    // when divided by 4, the top digit in turn holds 1, 2, 3 and 4 bytes.
    for (size_t length = 1; length <= 196; length += 13) {
        const Bytes bytes = inputs.Next(length);
        Number n(NN_MAX_DIGITS);
        NnDecode(n.data(), NN_MAX_DIGITS, bytes.data(), static_cast<ULONG>(length));
        EXPECT_EQ(n, NumberOf(wps_test::BnOf(bytes).get(), NN_MAX_DIGITS)) << length;
        Bytes back(length);
        NnEncode(back.data(), static_cast<ULONG>(length), n.data(), NN_MAX_DIGITS);
        EXPECT_EQ(back, bytes) << length;
    }
}

TEST(WpsNnTest, SubAndDigitMultiplesMatchBignum) {
    Draw draw(1);
    BnCtx bn;
    for (int trial = 0; trial < 300; ++trial) {
        const size_t n = 1 + draw.Upto(NN_MAX_DIGITS - 1);
        const Shape shape = SHAPES[trial % 6];
        const Number b = draw.Of(n, 1 + draw.Upto(n - 1), shape);
        // b's shape changes with each trial and c's after every six, so 36 trials go through all
        // pairs of shapes.
        const Number c = draw.Of(n, 1 + draw.Upto(n - 1), SHAPES[(trial / 6) % 6]);
        // Every fifth trial uses the largest multiplier, which gives the largest carries and
        // borrows.
        const NnDigit digit = trial % 5 == 0 ? NN_MAX_DIGIT : draw.Digit();
        Bn modulus(BN_new());   // 2^(32n)
        BN_set_bit(modulus.get(), static_cast<int>(32 * n));

        // a = b - c; with a borrow the digits hold b - c + 2^(32n).
        Number a(n);
        // With one digit, 1 - 2 gives 0xFFFFFFFF and a borrow of 1, which is -1 + 2^32.
        const NnDigit borrow = NnSub(a.data(), b.data(), c.data(), static_cast<ULONG>(n));
        Bn diff(BN_new());
        BN_sub(diff.get(), BnOf(b).get(), BnOf(c).get());
        EXPECT_EQ(borrow, BN_is_negative(diff.get()) ? 1u : 0u) << trial;
        if (BN_is_negative(diff.get())) BN_add(diff.get(), diff.get(), modulus.get());
        EXPECT_EQ(a, NumberOf(diff.get(), n)) << trial;

        // b + digit x c, its top digit the carry.
        Bn d(BN_new());
        BN_set_word(d.get(), digit);
        Bn sum(BN_new());
        BN_mul(sum.get(), d.get(), BnOf(c).get(), bn.ctx);
        BN_add(sum.get(), sum.get(), BnOf(b).get());
        // One more digit is always enough: at most the sum is (2^32 - 1)(2^(32n) - 1) + (2^(32n) -
        // 1) = 2^32 x (2^(32n) - 1), below 2^(32(n + 1)).
        const Number expectedSum = NumberOf(sum.get(), n + 1);
        const NnDigit carry = NnAddDigitMult(a.data(), b.data(), digit, c.data(), static_cast<ULONG>(n));
        EXPECT_EQ(a, Number(expectedSum.begin(), expectedSum.end() - 1)) << trial;
        EXPECT_EQ(carry, expectedSum.back()) << trial;

        // b - digit x c: b + borrow x 2^(32n) - digit x c lies in 0 .. 2^(32n).
        BN_mul(sum.get(), d.get(), BnOf(c).get(), bn.ctx);
        // The borrow can be a whole digit, so it is checked by rebuilding the result from it. Only
        // one borrow brings the rebuilt value into range: with one digit, 0 - 0xFFFFFFFF x 1 must
        // owe 1 and leave 1, since 2^32 - 0xFFFFFFFF = 1.
        const NnDigit owed = NnSubDigitMult(a.data(), b.data(), digit, c.data(), static_cast<ULONG>(n));
        Bn rebuilt(BN_new());
        BN_lshift(rebuilt.get(), BnOf(Number{owed}).get(), static_cast<int>(32 * n));
        BN_add(rebuilt.get(), rebuilt.get(), BnOf(b).get());
        BN_sub(rebuilt.get(), rebuilt.get(), sum.get());
        EXPECT_FALSE(BN_is_negative(rebuilt.get())) << trial;
        EXPECT_LT(BN_cmp(rebuilt.get(), modulus.get()), 0) << trial;
        EXPECT_EQ(a, NumberOf(rebuilt.get(), n)) << trial;
    }
}

TEST(WpsNnTest, MultMatchesBignum) {
    Draw draw(2);
    BnCtx bn;
    for (int trial = 0; trial < 300; ++trial) {
        // The first six trials run at full size, one for each shape, whatever sizes the later
        // draws happen to give.
        const size_t n = trial < 6 ? NN_MAX_DIGITS : 1 + draw.Upto(NN_MAX_DIGITS - 1);
        // Every seventh trial, trial 0 among them, multiplies by zero; the filler in `a` then
        // shows whether all 2n digits were written.
        const Number b = draw.Of(n, trial % 7 == 0 ? 0 : 1 + draw.Upto(n - 1), SHAPES[trial % 6]);
        const Number c = draw.Of(n, 1 + draw.Upto(n - 1), SHAPES[(trial + 2) % 6]);
        Number a(2 * n, 0xDEADBEEF);
        NnMult(a.data(), b.data(), c.data(), static_cast<ULONG>(n));
        Bn product(BN_new());
        BN_mul(product.get(), BnOf(b).get(), BnOf(c).get(), bn.ctx);
        EXPECT_EQ(a, NumberOf(product.get(), 2 * n)) << Describe(b) << " x " << Describe(c);
    }
    // The result may be one of the factors.
    Number b = draw.Of(NN_MAX_DIGITS, NN_MAX_DIGITS, Shape::RANDOM);
    // The product needs twice the digits of a factor, so b grows before it can hold the result;
    // NnMult still reads only the low half. The expected square is taken first, because the call
    // overwrites b.
    b.resize(2 * NN_MAX_DIGITS, 0);
    Bn square(BN_new());
    BN_sqr(square.get(), BnOf(b).get(), bn.ctx);
    NnMult(b.data(), b.data(), b.data(), NN_MAX_DIGITS);
    EXPECT_EQ(b, NumberOf(square.get(), 2 * NN_MAX_DIGITS));
}

TEST(WpsNnTest, ShiftsMatchBignum) {
    Draw draw(3);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t n = 1 + draw.Upto(NN_MAX_DIGITS - 1);
        // Shifts run from 0 to 31. Zero matters because the bits passed between digits come from
        // the complementary shift, which would then be 32 and undefined.
        const ULONG bits = static_cast<ULONG>(trial % 32);
        const Number b = draw.Of(n, n, SHAPES[trial % 6]);

        Number a(n);
        // The bits pushed out at the top come back in the low end of the returned digit, just
        // where the extra digit of the wider BIGNUM result holds them.
        const NnDigit outLeft = NnLShift(a.data(), b.data(), bits, static_cast<ULONG>(n));
        Bn left(BN_new());
        BN_lshift(left.get(), BnOf(b).get(), static_cast<int>(bits));
        const Number wide = NumberOf(left.get(), n + 1);
        EXPECT_EQ(a, Number(wide.begin(), wide.end() - 1)) << bits;
        EXPECT_EQ(outLeft, wide.back()) << bits;

        // The bits pushed out at the bottom are returned as b mod 2^bits: shifting 11 right by 2
        // leaves 2 and returns 3.
        const NnDigit outRight = NnRShift(a.data(), b.data(), bits, static_cast<ULONG>(n));
        Bn right(BN_new());
        BN_rshift(right.get(), BnOf(b).get(), static_cast<int>(bits));
        EXPECT_EQ(a, NumberOf(right.get(), n)) << bits;
        Bn low(BnOf(b));
        // The result is not checked, because BN_mask_bits can report an error when the number is
        // already shorter than the mask, and its value is then the wanted one.
        BN_mask_bits(low.get(), static_cast<int>(bits));
        EXPECT_EQ(outRight, NumberOf(low.get(), 1)[0]) << bits;
    }
}

// Division over every size pair, each shape of divisor, divisors longer than the dividend,
// one-digit divisors and a zero divisor.
TEST(WpsNnTest, DivAndModMatchBignum) {
    Draw draw(4);
    BnCtx bn;
    for (int trial = 0; trial < 1500; ++trial) {
        const size_t cDigits = 1 + draw.Upto(2 * NN_MAX_DIGITS - 1);
        const size_t dDigits = 1 + draw.Upto(NN_MAX_DIGITS - 1);
        // At least one significant digit keeps the divisor nonzero, which BN_div needs. One trial
        // in ten uses a single one, often under leading zero digits.
        const size_t dSignificant = trial % 10 == 0 ? 1 : 1 + draw.Upto(dDigits - 1);
        const Number c = draw.Of(cDigits, trial % 9 == 0 ? 0 : 1 + draw.Upto(cDigits - 1), SHAPES[(trial / 6) % 6]);
        const Number d = draw.Of(dDigits, dSignificant, SHAPES[trial % 6]);
        // The quotient is as long as the dividend and the remainder as long as the divisor. The
        // filler shows whether leading digits were cleared when the values are shorter.
        Number q(cDigits, 0xDEADBEEF), r(dDigits, 0xDEADBEEF);
        NnDiv(q.data(), r.data(), c.data(), static_cast<ULONG>(cDigits), d.data(), static_cast<ULONG>(dDigits));
        Bn quotient(BN_new()), remainder(BN_new());
        ASSERT_EQ(BN_div(quotient.get(), remainder.get(), BnOf(c).get(), BnOf(d).get(), bn.ctx), 1);
        EXPECT_EQ(q, NumberOf(quotient.get(), cDigits)) << Describe(c) << " / " << Describe(d);
        EXPECT_EQ(r, NumberOf(remainder.get(), dDigits)) << Describe(c) << " % " << Describe(d);

        Number m(dDigits, 0xDEADBEEF);
        NnMod(m.data(), c.data(), static_cast<ULONG>(cDigits), d.data(), static_cast<ULONG>(dDigits));
        // r has just been compared with BIGNUM, so this also holds NnMod to the same remainder as
        // NnDiv.
        EXPECT_EQ(m, r);
    }

    // A zero divisor gives zeros, not a fault.
    const Number c = draw.Of(4, 4, Shape::RANDOM);
    const Number zero(3, 0);
    Number q(4, 0xDEADBEEF), r(3, 0xDEADBEEF);
    // BN_div reports an error for a zero divisor, so the expected digits are written out here.
    NnDiv(q.data(), r.data(), c.data(), 4, zero.data(), 3);
    EXPECT_EQ(q, Number(4, 0));
    EXPECT_EQ(r, Number(3, 0));
}

// The quotient digit estimate is furthest from the truth when the divisor's top digit is just
// its top bit and the lower digits are all ones; the dividend of all ones needs every digit.
TEST(WpsNnTest, DivCorrectsTheWorstEstimates) {
    BnCtx bn;
    struct Case {
        const char* name;
        Number c;
        Number d;
    };
    // Some results can be seen by hand. Twenty digits of ones over five digits of ones leave no
    // remainder, and the quotient has a 1 in digits 0, 5, 10 and 15 and zeros elsewhere. {2, 2, 3}
    // over {1, 2, 3} gives 1 remainder 1, while {0, 2, 3} gives 0 and comes back whole as the
    // remainder.
    const Case cases[] = {
        {"top bit, rest ones", Number(20, NN_MAX_DIGIT), Number{NN_MAX_DIGIT, NN_MAX_DIGIT, 0x80000000}},
        {"top bit only", Number(20, NN_MAX_DIGIT), Number{0, 0, 0x80000000}},
        {"top digit all ones", Number(20, NN_MAX_DIGIT), Number{0, 0, NN_MAX_DIGIT}},
        {"divisor all ones", Number(20, NN_MAX_DIGIT), Number(5, NN_MAX_DIGIT)},
        {"divisor 1", Number(20, NN_MAX_DIGIT), Number{1}},
        {"divisor 3, unnormalised by 30 bits", Number(20, 0x55555555), Number{3, 0}},
        {"equal", Number{1, 2, 3}, Number{1, 2, 3}},
        {"one more than the divisor", Number{2, 2, 3}, Number{1, 2, 3}},
        {"one less than the divisor", Number{0, 2, 3}, Number{1, 2, 3}},
        {"dividend shorter", Number{5}, Number{1, 2, 3}},
    };
    for (const Case& c : cases) {
        Number q(c.c.size()), r(c.d.size());
        NnDiv(q.data(), r.data(), c.c.data(), static_cast<ULONG>(c.c.size()), c.d.data(), static_cast<ULONG>(c.d.size()));
        Bn quotient(BN_new()), remainder(BN_new());
        ASSERT_EQ(BN_div(quotient.get(), remainder.get(), BnOf(c.c).get(), BnOf(c.d).get(), bn.ctx), 1);
        EXPECT_EQ(q, NumberOf(quotient.get(), c.c.size())) << c.name;
        EXPECT_EQ(r, NumberOf(remainder.get(), c.d.size())) << c.name;
    }
}

TEST(WpsNnTest, ModMultMatchesBignum) {
    Draw draw(5);
    BnCtx bn;
    for (int trial = 0; trial < 300; ++trial) {
        const size_t n = 1 + draw.Upto(NN_MAX_DIGITS - 1);
        // Only the modulus must be nonzero. Neither factor is reduced by it first, so b and c may
        // be larger than d.
        const Number d = draw.Of(n, 1 + draw.Upto(n - 1), SHAPES[trial % 6]);
        const Number b = draw.Of(n, 1 + draw.Upto(n - 1), SHAPES[(trial / 6) % 6]);
        const Number c = draw.Of(n, 1 + draw.Upto(n - 1), Shape::RANDOM);
        Number a(n, 0xDEADBEEF);
        NnModMult(a.data(), b.data(), c.data(), d.data(), static_cast<ULONG>(n));
        Bn expected(BN_new());
        BN_mod_mul(expected.get(), BnOf(b).get(), BnOf(c).get(), BnOf(d).get(), bn.ctx);
        EXPECT_EQ(a, NumberOf(expected.get(), n)) << Describe(b) << " x " << Describe(c) << " mod " << Describe(d);
    }
}

// Exponents of every window pattern: zero, one, leading zero windows in the top digit, digits
// of zeros in the middle; even and odd moduli; bases above the modulus; a modulus of 1.
TEST(WpsNnTest, ModExpMatchesBignum) {
    Draw draw(6);
    BnCtx bn;
    for (int trial = 0; trial < 120; ++trial) {
        // Cost grows with both lengths, so they are traded: after four full-size moduli, trials
        // below 60 use moduli of up to 9 digits and the rest up to 25. Exponents reach 7 digits
        // below trial 60 and 4 after it.
        const size_t dDigits = trial < 4 ? NN_MAX_DIGITS : 1 + draw.Upto(trial < 60 ? 8 : 24);
        const size_t cDigits = 1 + draw.Upto(trial < 60 ? 6 : 3);
        const Number d = draw.Of(dDigits, 1 + draw.Upto(dDigits - 1), SHAPES[trial % 6]);
        const Number b = draw.Of(dDigits, 1 + draw.Upto(dDigits - 1), SHAPES[(trial + 1) % 6]);
        Number c = draw.Of(cDigits, trial % 11 == 0 ? 0 : 1 + draw.Upto(cDigits - 1), SHAPES[(trial / 6) % 6]);
        // Replaces the drawn exponent by one but keeps its length, so the digits above are leading
        // zeros. In trial 66, which also draws a zero exponent, this line wins.
        if (trial % 13 == 1) c = Number(cDigits, 0), c[0] = 1;
        Number a(dDigits, 0xDEADBEEF);
        NnModExp(a.data(), b.data(), c.data(), static_cast<ULONG>(cDigits), d.data(), static_cast<ULONG>(dDigits));
        Bn expected(BN_new());
        ASSERT_EQ(BN_mod_exp(expected.get(), BnOf(b).get(), BnOf(c).get(), BnOf(d).get(), bn.ctx), 1);
        EXPECT_EQ(a, NumberOf(expected.get(), dDigits))
            << Describe(b) << " ^ " << Describe(c) << " mod " << Describe(d);
    }
    // Worked by hand: 2^10 = 1024 leaves 24 mod 1000, and 7^2 = 49 leaves 0. An exponent of 0
    // gives 1 mod 7 but 0 mod 1, where no other remainder exists.
    const struct { NnDigit base, exponent, modulus, result; } small[] = {
        {2, 10, 1000, 24}, {3, 0, 7, 1}, {3, 0, 1, 0}, {5, 1, 3, 2}, {4, 13, 497, 445}, {0, 5, 9, 0}, {7, 2, 49, 0},
    };
    for (const auto& s : small) {
        NnDigit a = 0xDEADBEEF;
        NnModExp(&a, &s.base, &s.exponent, 1, &s.modulus, 1);
        EXPECT_EQ(a, s.result) << s.base << "^" << s.exponent << " mod " << s.modulus;
    }
}

}  // namespace
