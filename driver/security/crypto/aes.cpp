/*
 * Expands AES keys and runs 16-byte blocks through the cipher, singly or in CBC-MAC and CCM runs.
 * AesKeyExpansion has to fill an AesContext first; it stores the round keys of both directions as
 * words for the portable rounds and as bytes for the AES instructions. The functions that take a
 * context test its round count, then pick one of the two paths by processor feature, so both forms
 * must hold the same keys. They only read the context, while chaining state such as mac and
 * counter belongs to the caller. The Aes128 functions work from a bare key or state instead.
 */
#include "driver/security/crypto/aes.h"

#include <array>
#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/aes_ni.h"
#include "platform/kernel/cpu_features.h"

namespace {

using ByteTable = std::array<UCHAR, 256>;
using WordTable = std::array<ULONG, 256>;

// The S-box of FIPS-197 (Figure 7).
constexpr ByteTable SBOX = {
    0x63, 0x7C, 0x77, 0x7B, 0xF2, 0x6B, 0x6F, 0xC5, 0x30, 0x01, 0x67, 0x2B, 0xFE, 0xD7, 0xAB, 0x76,
    0xCA, 0x82, 0xC9, 0x7D, 0xFA, 0x59, 0x47, 0xF0, 0xAD, 0xD4, 0xA2, 0xAF, 0x9C, 0xA4, 0x72, 0xC0,
    0xB7, 0xFD, 0x93, 0x26, 0x36, 0x3F, 0xF7, 0xCC, 0x34, 0xA5, 0xE5, 0xF1, 0x71, 0xD8, 0x31, 0x15,
    0x04, 0xC7, 0x23, 0xC3, 0x18, 0x96, 0x05, 0x9A, 0x07, 0x12, 0x80, 0xE2, 0xEB, 0x27, 0xB2, 0x75,
    0x09, 0x83, 0x2C, 0x1A, 0x1B, 0x6E, 0x5A, 0xA0, 0x52, 0x3B, 0xD6, 0xB3, 0x29, 0xE3, 0x2F, 0x84,
    0x53, 0xD1, 0x00, 0xED, 0x20, 0xFC, 0xB1, 0x5B, 0x6A, 0xCB, 0xBE, 0x39, 0x4A, 0x4C, 0x58, 0xCF,
    0xD0, 0xEF, 0xAA, 0xFB, 0x43, 0x4D, 0x33, 0x85, 0x45, 0xF9, 0x02, 0x7F, 0x50, 0x3C, 0x9F, 0xA8,
    0x51, 0xA3, 0x40, 0x8F, 0x92, 0x9D, 0x38, 0xF5, 0xBC, 0xB6, 0xDA, 0x21, 0x10, 0xFF, 0xF3, 0xD2,
    0xCD, 0x0C, 0x13, 0xEC, 0x5F, 0x97, 0x44, 0x17, 0xC4, 0xA7, 0x7E, 0x3D, 0x64, 0x5D, 0x19, 0x73,
    0x60, 0x81, 0x4F, 0xDC, 0x22, 0x2A, 0x90, 0x88, 0x46, 0xEE, 0xB8, 0x14, 0xDE, 0x5E, 0x0B, 0xDB,
    0xE0, 0x32, 0x3A, 0x0A, 0x49, 0x06, 0x24, 0x5C, 0xC2, 0xD3, 0xAC, 0x62, 0x91, 0x95, 0xE4, 0x79,
    0xE7, 0xC8, 0x37, 0x6D, 0x8D, 0xD5, 0x4E, 0xA9, 0x6C, 0x56, 0xF4, 0xEA, 0x65, 0x7A, 0xAE, 0x08,
    0xBA, 0x78, 0x25, 0x2E, 0x1C, 0xA6, 0xB4, 0xC6, 0xE8, 0xDD, 0x74, 0x1F, 0x4B, 0xBD, 0x8B, 0x8A,
    0x70, 0x3E, 0xB5, 0x66, 0x48, 0x03, 0xF6, 0x0E, 0x61, 0x35, 0x57, 0xB9, 0x86, 0xC1, 0x1D, 0x9E,
    0xE1, 0xF8, 0x98, 0x11, 0x69, 0xD9, 0x8E, 0x94, 0x9B, 0x1E, 0x87, 0xE9, 0xCE, 0x55, 0x28, 0xDF,
    0x8C, 0xA1, 0x89, 0x0D, 0xBF, 0xE6, 0x42, 0x68, 0x41, 0x99, 0x2D, 0x0F, 0xB0, 0x54, 0xBB, 0x16,
};

// Round constants of the key expansion (x^(i-1) in GF(2^8)), enough for 128-bit keys.
constexpr UCHAR RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// The remaining tables follow from the S-box; the compiler builds them, so there is nothing to
// initialise at run time and nothing to race on.

constexpr ByteTable MakeInverseSbox() {
    // The S-box is a permutation of 0 to 255, so the loop fills every entry. SBOX[0] is 0x63,
    // which makes inverse[0x63] zero.
    ByteTable inverse{};
    for (ULONG i = 0; i < 256; ++i) inverse[SBOX[i]] = static_cast<UCHAR>(i);
    return inverse;
}
constexpr ByteTable INV_SBOX = MakeInverseSbox();

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr UCHAR GfMul(UCHAR a, UCHAR b) {
    // Shift and add: a is doubled for each bit of b and XORed in where the bit is set. A bit
    // leaving at x^8 is folded back as 0x1B, so GfMul(0x80, 2) gives 0x1B.
    UCHAR product = 0;
    while (b != 0) {
        if (b & 1) product ^= a;
        a = static_cast<UCHAR>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return product;
}

// Row 0 goes into the most significant byte, as GetBe32 loads it. The tables, B0 to B3 and the key
// words all depend on this order.
constexpr ULONG Word(UCHAR b0, UCHAR b1, UCHAR b2, UCHAR b3) {
    return ULONG(b0) << 24 | ULONG(b1) << 16 | ULONG(b2) << 8 | ULONG(b3);
}
constexpr ULONG Rotr8(ULONG w) { return (w >> 8) | (w << 24); }

// Round table k of one direction: table 0 rotated right by 8 bits k times.
constexpr std::array<WordTable, 4> Rotations(const WordTable& first) {
    // A byte one row further down yields the same mixed column turned down by one row, so rotating
    // one table serves all four rows.
    std::array<WordTable, 4> tables{};
    tables[0] = first;
    for (int k = 1; k < 4; ++k)
        for (ULONG i = 0; i < 256; ++i) tables[k][i] = Rotr8(tables[k - 1][i]);
    return tables;
}

// MixColumns of one column (FIPS-197 5.1.3).
struct Column {
    UCHAR b[4];
};
constexpr Column MixOneColumn(const Column& a) {
    Column out{};
    for (int r = 0; r < 4; ++r)
        out.b[r] = static_cast<UCHAR>(GfMul(a.b[r], 2) ^ GfMul(a.b[(r + 1) & 3], 3) ^ a.b[(r + 2) & 3] ^
                                      a.b[(r + 3) & 3]);
    return out;
}

// Encryption: SubBytes and MixColumns of one byte, the mixed column (s, 0, 0, 0).
constexpr WordTable MakeEncryptionTable() {
    WordTable t{};
    for (ULONG i = 0; i < 256; ++i) {
        // For S-box value s the column is (2s, s, s, 3s). Entry 0 has s = 0x63 and becomes
        // 0xC66363A5.
        const Column mixed = MixOneColumn({{SBOX[i], 0, 0, 0}});
        t[i] = Word(mixed.b[0], mixed.b[1], mixed.b[2], mixed.b[3]);
    }
    return t;
}
// Decryption: InvSubBytes and InvMixColumns of one byte, column (14s, 9s, 13s, 11s).
constexpr WordTable MakeDecryptionTable() {
    WordTable t{};
    for (ULONG i = 0; i < 256; ++i) {
        const UCHAR s = INV_SBOX[i];
        t[i] = Word(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
    }
    return t;
}
constexpr std::array<WordTable, 4> TE = Rotations(MakeEncryptionTable());
constexpr std::array<WordTable, 4> TD = Rotations(MakeDecryptionTable());

// Entry i of table k is TD[k][SBOX[i]]: InvMixColumns alone, for turning encryption round keys
// into decryption round keys.
constexpr std::array<WordTable, 4> MakeInvMixTables() {
    std::array<WordTable, 4> tables{};
    // TD already applies INV_SBOX to its index; looking up SBOX[i] cancels that and leaves the
    // multiples of i itself.
    for (int k = 0; k < 4; ++k)
        for (ULONG i = 0; i < 256; ++i) tables[k][i] = TD[k][SBOX[i]];
    return tables;
}
constexpr std::array<WordTable, 4> INV_MIX = MakeInvMixTables();

constexpr UCHAR B0(ULONG w) { return static_cast<UCHAR>(w >> 24); }
constexpr UCHAR B1(ULONG w) { return static_cast<UCHAR>(w >> 16); }
constexpr UCHAR B2(ULONG w) { return static_cast<UCHAR>(w >> 8); }
constexpr UCHAR B3(ULONG w) { return static_cast<UCHAR>(w); }

ULONG SubWord(ULONG w) { return Word(SBOX[B0(w)], SBOX[B1(w)], SBOX[B2(w)], SBOX[B3(w)]); }
ULONG RotWord(ULONG w) { return (w << 8) | (w >> 24); }
// The key-schedule step applied to the last word of a key-length group; `group` from 1.
ULONG ScheduleCore(ULONG w, ULONG group) { return SubWord(RotWord(w)) ^ (ULONG(RCON[group - 1]) << 24); }

void StoreKeyBytes(const ULONG* words, ULONG count, UCHAR* bytes) {
    for (ULONG i = 0; i < count; ++i) PutBe32(bytes + 4 * i, words[i]);
}

// The encryption round keys and the round count.
void ExpandEncryptionKeys(AesContext* ctx, const UCHAR* key, ULONG nk) {
    // nk is the key length in words: 4, 6 or 8 gives 10, 12 or 14 rounds and 44, 52 or 60 words,
    // which fit the arrays of AesContext.
    const ULONG rounds = nk + 6;
    const ULONG totalWords = 4 * (rounds + 1);
    ULONG* w = ctx->EncRoundKeys;
    for (ULONG i = 0; i < nk; ++i) w[i] = GetBe32(key + 4 * i);
    // Each word is the one nk places back XORed with a value made from its predecessor. With a
    // 128-bit key, w[4] goes through ScheduleCore as group 1 and w[5] uses w[4] as it is. The
    // group number reaches 10, 8 or 7 for the three key sizes, so RCON is long enough.
    for (ULONG i = nk; i < totalWords; ++i) {
        ULONG temp = w[i - 1];
        // Only 256-bit keys have nk above 6. They get an extra SubWord halfway through each group,
        // for example at i = 12.
        if (i % nk == 0) temp = ScheduleCore(temp, i / nk);
        else if (nk > 6 && i % nk == 4) temp = SubWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    ctx->Rounds = rounds;
    StoreKeyBytes(ctx->EncRoundKeys, totalWords, ctx->EncKeyBytes);
}
// InvMixColumns is linear, so the result is the XOR of what each byte contributes alone.
ULONG InvMixColumn(ULONG w) {
    return INV_MIX[0][B0(w)] ^ INV_MIX[1][B1(w)] ^ INV_MIX[2][B2(w)] ^ INV_MIX[3][B3(w)];
}

// A cleared context has Rounds 0 and fails this test, so neither path starts without a valid
// number of round keys.
bool HasRounds(const AesContext* ctx) { return ctx->Rounds == 10 || ctx->Rounds == 12 || ctx->Rounds == 14; }

bool UseAesInstructions() { return qx::platform::CpuHas(qx::platform::CPU_AES); }

// ---- The portable rounds: four table look-ups per column ----

ULONG EncryptColumn(ULONG s0, ULONG s1, ULONG s2, ULONG s3, ULONG key) {
    // ShiftRows is done by the order of the arguments: row r of output column c comes from column
    // c + r modulo 4. For column 1 the caller therefore passes s1, s2, s3, s0.
    return TE[0][B0(s0)] ^ TE[1][B1(s1)] ^ TE[2][B2(s2)] ^ TE[3][B3(s3)] ^ key;
}
// The last round: SubBytes and ShiftRows without the column mixing.
ULONG EncryptLastColumn(ULONG s0, ULONG s1, ULONG s2, ULONG s3, ULONG key) {
    return Word(SBOX[B0(s0)], SBOX[B1(s1)], SBOX[B2(s2)], SBOX[B3(s3)]) ^ key;
}
// InvShiftRows turns the other way, so row r comes from column c - r modulo 4; hence the parameter
// order s0, s3, s2, s1.
ULONG DecryptColumn(ULONG s0, ULONG s3, ULONG s2, ULONG s1, ULONG key) {
    return TD[0][B0(s0)] ^ TD[1][B1(s3)] ^ TD[2][B2(s2)] ^ TD[3][B3(s1)] ^ key;
}
// The last round has no InvMixColumns, so it needs the plain inverse S-box and a round key that
// was not mixed either.
ULONG DecryptLastColumn(ULONG s0, ULONG s3, ULONG s2, ULONG s1, ULONG key) {
    return Word(INV_SBOX[B0(s0)], INV_SBOX[B1(s3)], INV_SBOX[B2(s2)], INV_SBOX[B3(s1)]) ^ key;
}

// rk supplies four words for the first XOR and four more per round. The whole input is loaded
// before any output is written, which is what lets both be the same buffer.
void PortableEncrypt(const ULONG* rk, ULONG rounds, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    ULONG s0 = GetBe32(input) ^ rk[0], s1 = GetBe32(input + 4) ^ rk[1];
    ULONG s2 = GetBe32(input + 8) ^ rk[2], s3 = GetBe32(input + 12) ^ rk[3];
    for (ULONG round = 1; round < rounds; ++round) {
        rk += 4;
        // All four new columns depend on all four old ones, so the state is replaced only after t3
        // is done.
        const ULONG t0 = EncryptColumn(s0, s1, s2, s3, rk[0]);
        const ULONG t1 = EncryptColumn(s1, s2, s3, s0, rk[1]);
        const ULONG t2 = EncryptColumn(s2, s3, s0, s1, rk[2]);
        const ULONG t3 = EncryptColumn(s3, s0, s1, s2, rk[3]);
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    PutBe32(output, EncryptLastColumn(s0, s1, s2, s3, rk[0]));
    PutBe32(output + 4, EncryptLastColumn(s1, s2, s3, s0, rk[1]));
    PutBe32(output + 8, EncryptLastColumn(s2, s3, s0, s1, rk[2]));
    PutBe32(output + 12, EncryptLastColumn(s3, s0, s1, s2, rk[3]));
}

// Has the shape of PortableEncrypt but needs DecRoundKeys: their reversed order and mixed inner
// keys are what allow the same sequence of steps. Encryption keys would give a wrong block.
void PortableDecrypt(const ULONG* rk, ULONG rounds, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    ULONG s0 = GetBe32(input) ^ rk[0], s1 = GetBe32(input + 4) ^ rk[1];
    ULONG s2 = GetBe32(input + 8) ^ rk[2], s3 = GetBe32(input + 12) ^ rk[3];
    for (ULONG round = 1; round < rounds; ++round) {
        rk += 4;
        const ULONG t0 = DecryptColumn(s0, s3, s2, s1, rk[0]);
        const ULONG t1 = DecryptColumn(s1, s0, s3, s2, rk[1]);
        const ULONG t2 = DecryptColumn(s2, s1, s0, s3, rk[2]);
        const ULONG t3 = DecryptColumn(s3, s2, s1, s0, rk[3]);
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    PutBe32(output, DecryptLastColumn(s0, s3, s2, s1, rk[0]));
    PutBe32(output + 4, DecryptLastColumn(s1, s0, s3, s2, rk[1]));
    PutBe32(output + 8, DecryptLastColumn(s2, s1, s0, s3, rk[2]));
    PutBe32(output + 12, DecryptLastColumn(s3, s2, s1, s0, rk[3]));
}

void XorBlock(UCHAR* target, const UCHAR* other) {
    for (ULONG i = 0; i < AES_BLOCK_LEN; ++i) target[i] ^= other[i];
}

// The 16-bit big-endian counter in the last two bytes of a CCM counter block, plus one.
void NextCounter(UCHAR counter[AES_BLOCK_LEN]) {
    // The cast drops the carry, so 0xFFFF is followed by 0 and the bytes before the counter stay
    // as they are. A message has to stay within that range, or key stream blocks repeat.
    PutBe16(counter + AES_BLOCK_LEN - 2, static_cast<USHORT>(GetBe16(counter + AES_BLOCK_LEN - 2) + 1));
}

// mac is both the starting value and the result, so a message can be fed in several runs of whole
// blocks. Zero blocks leave it unchanged.
void PortableCbcMac(const AesContext* ctx, UCHAR mac[AES_BLOCK_LEN], const UCHAR* data, ULONG blocks) {
    for (ULONG b = 0; b < blocks; ++b, data += AES_BLOCK_LEN) {
        XorBlock(mac, data);
        PortableEncrypt(ctx->EncRoundKeys, ctx->Rounds, mac, mac);
    }
}

void PortableCcm(const AesContext* ctx, UCHAR counter[AES_BLOCK_LEN], UCHAR mac[AES_BLOCK_LEN], UCHAR* data,
                 ULONG blocks, BOOLEAN encrypt) {
    UCHAR stream[AES_BLOCK_LEN];
    for (ULONG b = 0; b < blocks; ++b, data += AES_BLOCK_LEN) {
        // The step comes before the encryption, so the counter block passed in makes no key stream
        // itself. On return it holds the last value used, ready for the next run.
        NextCounter(counter);
        PortableEncrypt(ctx->EncRoundKeys, ctx->Rounds, counter, stream);
        // The MAC covers the plaintext and data is changed in place. It must therefore be taken
        // before the XOR when encrypting and after it when decrypting.
        if (encrypt) XorBlock(mac, data);
        XorBlock(data, stream);
        if (!encrypt) XorBlock(mac, data);
        PortableEncrypt(ctx->EncRoundKeys, ctx->Rounds, mac, mac);
    }
    std::memset(stream, 0, sizeof(stream));
}

}  // namespace

int AesKeyExpansion(AesContext* ctx, const UCHAR* key, ULONG keyBits) {
    // Clearing before the size check means that a refused call leaves no earlier key usable in the
    // context.
    std::memset(ctx, 0, sizeof(*ctx));
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) return 1;
    ExpandEncryptionKeys(ctx, key, keyBits / 32);
    const ULONG rounds = ctx->Rounds;
    const ULONG* w = ctx->EncRoundKeys;
    // Equivalent inverse cipher: round keys in reverse order, the inner ones through
    // InvMixColumns.
    ULONG* d = ctx->DecRoundKeys;
    for (ULONG round = 0; round <= rounds; ++round) {
        for (ULONG c = 0; c < 4; ++c) {
            // With 10 rounds, d[0] to d[3] are w[40] to w[43] unchanged, and d[4] to d[7] are
            // w[36] to w[39] through InvMixColumn. The inner keys need it because decryption adds
            // them after the column mixing instead of before.
            const ULONG word = w[4 * (rounds - round) + c];
            d[4 * round + c] = (round == 0 || round == rounds) ? word : InvMixColumn(word);
        }
    }
    StoreKeyBytes(d, 4 * (rounds + 1), ctx->DecKeyBytes);
    return 0;
}

// There is no result to test: a missing round count shows only as a zero block. A refused key size
// is reported by the return value of AesKeyExpansion.
void AesEncryptBlock(const AesContext* ctx, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    if (!HasRounds(ctx)) {
        std::memset(output, 0, AES_BLOCK_LEN);
    } else if (UseAesInstructions()) {
        AesNiEncryptBlock(ctx->EncKeyBytes, ctx->Rounds, input, output);
    } else {
        PortableEncrypt(ctx->EncRoundKeys, ctx->Rounds, input, output);
    }
}

// Uses the decryption keys, which AesKeyExpansion fills and ExpandEncryptionKeys alone does not.
void AesDecryptBlock(const AesContext* ctx, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    if (!HasRounds(ctx)) {
        std::memset(output, 0, AES_BLOCK_LEN);
    } else if (UseAesInstructions()) {
        AesNiDecryptBlock(ctx->DecKeyBytes, ctx->Rounds, input, output);
    } else {
        PortableDecrypt(ctx->DecRoundKeys, ctx->Rounds, input, output);
    }
}

// Takes whole blocks only, so padding a short last block is left to the caller. Without a round
// count mac becomes zero whatever the data.
void AesCbcMacBlocks(const AesContext* ctx, UCHAR mac[AES_BLOCK_LEN], const UCHAR* data, ULONG blocks) {
    if (!HasRounds(ctx)) {
        std::memset(mac, 0, AES_BLOCK_LEN);
    } else if (UseAesInstructions()) {
        AesNiCbcMac(ctx->EncKeyBytes, ctx->Rounds, mac, data, blocks);
    } else {
        PortableCbcMac(ctx, mac, data, blocks);
    }
}

// counter and mac both carry over from call to call, so a message can be split at block
// boundaries. A partial last block is the caller's to handle.
void AesCcmBlocks(const AesContext* ctx, UCHAR counter[AES_BLOCK_LEN], UCHAR mac[AES_BLOCK_LEN], UCHAR* data,
                  ULONG blocks, BOOLEAN encrypt) {
    if (!HasRounds(ctx)) {
        std::memset(mac, 0, AES_BLOCK_LEN);   // a zero key stream leaves the data as it is
    } else if (UseAesInstructions()) {
        AesNiCcm(ctx->EncKeyBytes, ctx->Rounds, counter, mac, data, blocks, encrypt != FALSE);
    } else {
        PortableCcm(ctx, counter, mac, data, blocks, encrypt);
    }
}

void Aes128Encrypt(const UCHAR key[AES128_KEY_LEN], const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]) {
    // The context starts uninitialised. ExpandEncryptionKeys sets the encryption keys and Rounds,
    // and encryption reads nothing else; the decryption keys are never filled here.
    AesContext ctx;
    ExpandEncryptionKeys(&ctx, key, AES128_KEY_LEN / 4);
    AesEncryptBlock(&ctx, input, output);
    std::memset(ctx.EncRoundKeys, 0, sizeof(ctx.EncRoundKeys));
    std::memset(ctx.EncKeyBytes, 0, sizeof(ctx.EncKeyBytes));
}

void Aes128NextRoundKey(UCHAR roundKey[AES128_KEY_LEN], ULONG round) {
    ULONG w[4];
    for (int i = 0; i < 4; ++i) w[i] = GetBe32(roundKey + 4 * i);
    // This is the recurrence of ExpandEncryptionKeys for nk = 4, kept to four words. It needs the
    // old w[3], so it runs before the loop below changes it. round - 1 indexes RCON, so 0 or more
    // than 10 would read outside the table.
    w[0] ^= ScheduleCore(w[3], round);
    for (int i = 1; i < 4; ++i) w[i] ^= w[i - 1];
    for (int i = 0; i < 4; ++i) PutBe32(roundKey + 4 * i, w[i]);
}

void Aes128ByteSub(UCHAR state[AES_BLOCK_LEN]) {
    for (ULONG i = 0; i < AES_BLOCK_LEN; ++i) state[i] = SBOX[state[i]];
}

void Aes128ShiftRow(UCHAR state[AES_BLOCK_LEN]) {
    // The copy keeps source bytes from being overwritten too early. Row r moves left by r columns:
    // byte 1 takes byte 5, and byte 13 takes byte 1.
    UCHAR shifted[AES_BLOCK_LEN];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) shifted[r + 4 * c] = state[r + 4 * ((c + r) & 3)];
    std::memcpy(state, shifted, AES_BLOCK_LEN);
}

void Aes128MixColumn(UCHAR state[AES_BLOCK_LEN]) {
    for (int c = 0; c < 4; ++c) {
        // The column is copied into the argument before it is written back. For example, (1, 0, 0,
        // 0) becomes (2, 1, 1, 3).
        const Column mixed = MixOneColumn({{state[4 * c], state[4 * c + 1], state[4 * c + 2], state[4 * c + 3]}});
        std::memcpy(state + 4 * c, mixed.b, 4);
    }
}
