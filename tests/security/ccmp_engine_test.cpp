// The software CCMP engines: IEEE 802.11's CCMP example MPDU, random frames of every shape
// against OpenSSL's AES-CCM with nonce and AAD built from 802.11's rules, and the edge cases of
// the header checks, lengths, packet numbers and key ids. The vectors, the OpenSSL comparisons
// and the block edges run on both AES paths.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/security/ccmp.h"
#include "driver/security/ccmp_blocks.h"
#include "tests/security/ccmp_reference.h"
#include "tests/security/crypto_paths.h"
#include "tests/support/driver_test_support.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

// Selects the pair of entry points that Encrypt and Decrypt call, so that one test body can run
// the same frame through both engines.
enum class Engine { Data, Mgmt };

// Tests written with TEST_P on this fixture repeat for each path; the plain TEST cases of
// CcmpEngine further down run once.
class CcmpEnginePaths : public crypto_test::CryptoPathTest {};
QX_CRYPTO_ON_BOTH_PATHS(CcmpEnginePaths);

// Clears the whole slot first, so nothing from an earlier use survives. The key must hold at least
// 16 bytes, since the copy does not look at its size.
void SetSlot(CipherKey& slot, const Bytes& key, uint64_t pn) {
    std::memset(&slot, 0, sizeof(slot));
    std::memcpy(slot.Key, key.data(), 16);
    slot.KeyLen = 16;
    slot.CipherAlg = CIPHER_AES;
    // The counter is stored least significant byte first: 0x0000000100FF becomes ff 00 01 00 00
    // 00. Bits of pn above the 48th are dropped.
    for (int i = 0; i < 6; ++i) slot.TxTsc[i] = static_cast<UCHAR>(pn >> (8 * i));
}

// The inverse of the loop in SetSlot: it starts at the most significant byte, index 5, and shifts
// the lower ones in behind it.
uint64_t TscOf(const CipherKey& slot) {
    uint64_t pn = 0;
    for (int i = 5; i >= 0; --i) pn = pn << 8 | slot.TxTsc[i];
    return pn;
}

// Header, then the payload with 16 bytes of room.
struct Frame {
    Bytes header;
    Bytes buffer;
    // Has to equal buffer.size(). The 16 bytes become 8 of CCMP header in front and 8 of MIC at
    // the end, so a 10-byte payload gives 26.
    ULONG length;   // payload + 16
};

// The payload starts at offset 0, not behind a gap for the CCMP header; the engine has to move it
// up by 8 bytes itself.
Frame MakeFrame(const Bytes& header, const Bytes& plain) {
    Frame f{header, plain, static_cast<ULONG>(plain.size() + 16)};
    // The tail is filled with 0xEE rather than zero, so that output bytes the engine fails to
    // write show up when the whole buffer is compared.
    f.buffer.resize(plain.size() + 16, 0xEE);
    return f;
}

// Encrypts f.buffer in place with keys[keyIndex] and advances that slot's counter. FALSE as the
// last argument of the data call keeps the frame in the data engine;
// ManagementFlagOfTheDataEntryPoints covers TRUE.
bool Encrypt(Engine e, QXMPAdapter* pAd, Frame& f, UCHAR keyIndex, CipherKey* keys) {
    if (e == Engine::Data)
        return QXMPSoftEncryptCCMP(pAd, f.header.data(), f.buffer.data(), f.length, keyIndex, keys, FALSE);
    return QXMPSoftEncryptCCMPMlme(pAd, f.header.data(), f.buffer.data(), f.length, keyIndex, keys) != 0;
}

// Takes no key index, because the engine reads it from the key-id octet of the body. On success
// the plaintext lies at the front of body, which keeps its size, so callers compare just the first
// plain.size() bytes. Pass copies: the body is overwritten.
bool Decrypt(Engine e, QXMPAdapter* pAd, Bytes& header, Bytes& body, CipherKey* keys) {
    if (e == Engine::Data)
        return QXMPSoftDecryptCCMP(pAd, header.data(), body.data(), static_cast<ULONG>(body.size()), keys, FALSE);
    return QXMPSoftDecryptCCMPMlme(pAd, header.data(), body.data(), static_cast<ULONG>(body.size()), keys);
}

// IEEE 802.11, CCMP test vector: a data frame with the retry bit set, PN 0xB5039776E70C.
TEST_P(CcmpEnginePaths, StandardsExampleMpdu) {
    auto pAd = driver_test::ZeroAdapter();
    CipherKey keys[4] = {};
    // The expected body starts with this number split around the key-id octet: 0c e7, then 00 20,
    // then 76 97 03 b5. The octet 0x20 is key id 0 with the ExtIV bit.
    SetSlot(keys[0], Hex("c97c1f67ce371185514a8a19f2bdd52f"), 0xB5039776E70CULL);
    const Bytes header = Hex("08 48 c3 2c 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 80 33");
    const Bytes plain = Hex("f8 ba 1a 55 d0 2f 85 ae 96 7b b6 2f b6 cd a8 eb 7e 78 a0 50");
    const Bytes expected = Hex(
        "0c e7 00 20 76 97 03 b5 f3 d0 a2 fe 9a 3d bf 23 42 a6 43 e4 32 46 e8 0c 3c 04 d0 19 78 45 ce 0b 16 f9 76 23");
    Frame f = MakeFrame(header, plain);
    ASSERT_TRUE(Encrypt(Engine::Data, pAd.get(), f, 0, keys));
    // Compares all 36 bytes at once: 8 of CCMP header, 20 of ciphertext and 8 of MIC.
    EXPECT_EQ(expected, f.buffer);
    EXPECT_EQ(header, f.header) << "the MAC header is not touched";
    // The frame carries the value the slot held before the call; the slot is left holding the
    // number for the next frame.
    EXPECT_EQ(0xB5039776E70DULL, TscOf(keys[0]));

    Bytes h = header, body = expected;
    // The slot's counter has already moved on to ...0D, so this succeeds only if the nonce is
    // built from the packet number inside the frame.
    ASSERT_TRUE(Decrypt(Engine::Data, pAd.get(), h, body, keys));
    EXPECT_EQ(plain, Bytes(body.begin(), body.begin() + plain.size()));
}

// A random data header of a subtype that carries a body: QoS or not, any address count, with
// the bits the AAD masks set at random.
Bytes RandomDataHeader(crypto_test::Inputs& in) {
    // Leaves out 4 to 7 and 12 to 15, the subtypes without a frame body. Bit 3 marks the QoS
    // variants, 8 to 11.
    static const UCHAR subtypes[] = {0, 1, 2, 3, 8, 9, 10, 11};
    Bytes h = in.Next(24);
    // The argument is the last valid index of the table, not its size; change it together with the
    // table.
    const UCHAR subtype = subtypes[in.Length(7)];
    // Type 2 (data) goes in bits 2 and 3, the subtype in bits 4 to 7: subtype 8 gives 0x88.
    h[0] = static_cast<UCHAR>(subtype << 4 | 2 << 2);
    h[1] = static_cast<UCHAR>(h[1] | 0x40);   // flags at random, protected
    // ToDS and FromDS together mean a fourth address. It must be appended before the QoS control,
    // which then sits at offset 30 instead of 24; the possible header lengths are 24, 26, 30 and
    // 32.
    if ((h[1] & 0x03) == 0x03) {
        const Bytes a4 = in.Next(6);
        h.insert(h.end(), a4.begin(), a4.end());
    }
    if (subtype & 8) {
        const Bytes qos = in.Next(2);
        h.insert(h.end(), qos.begin(), qos.end());
    }
    return h;
}

Bytes RandomMgmtHeader(crypto_test::Inputs& in) {
    static const UCHAR subtypes[] = {10, 12, 13};
    Bytes h = in.Next(24);
    // The type bits stay 0 for management, so the first byte is 0xA0 (disassociation), 0xC0
    // (deauthentication) or 0xD0 (action).
    h[0] = static_cast<UCHAR>(subtypes[in.Length(2)] << 4);
    // The mask matters to the reference too: its FourAddress looks at the DS bits without checking
    // the type, and would read six bytes past this 24-byte header if both were set.
    h[1] = static_cast<UCHAR>((h[1] & 0xF8) | 0x40);   // no DS bits in management frames
    return h;
}

TEST_P(CcmpEnginePaths, DataFramesMatchOpenSsl) {
    crypto_test::Inputs in(80211);
    auto pAd = driver_test::ZeroAdapter();
    for (int round = 0; round < 400; ++round) {
        const Bytes header = RandomDataHeader(in);
        // Rounds 0, 40, 80 and so on up to 360 take 1500 bytes, ten in all.
        const Bytes plain = in.Next(round % 40 == 0 ? 1500 : in.Length(200));   // and full-size frames
        const Bytes key = in.Next(16);
        // The random byte lands in PN5 and the 32-bit draw in PN0 to PN3, so both ends of the
        // 48-bit number vary.
        const uint64_t pn = (uint64_t(in.Next(1)[0]) << 40 | in.Length(0xFFFFFFFF)) & 0xFFFFFFFFFFFFULL;
        const UCHAR keyIndex = static_cast<UCHAR>(in.Length(3));
        SCOPED_TRACE(testing::Message() << "round " << round << " header " << header.size() << " payload "
                                        << plain.size() << " fc " << std::hex << ccmp_test::Fc(header));
        CipherKey keys[4] = {};
        // The other three slots stay zeroed, so using a slot other than keyIndex gives a different
        // key and fails the comparison below.
        SetSlot(keys[keyIndex], key, pn);
        Frame f = MakeFrame(header, plain);
        ASSERT_TRUE(Encrypt(Engine::Data, pAd.get(), f, keyIndex, keys));
        EXPECT_EQ(ccmp_test::SealBody(key, header, plain, pn, keyIndex), f.buffer);
        Bytes h = header, body = f.buffer;
        ASSERT_TRUE(Decrypt(Engine::Data, pAd.get(), h, body, keys));
        EXPECT_EQ(plain, Bytes(body.begin(), body.begin() + plain.size()));
    }
}

// Management frames: nonce flags 0x10 (management, priority 0) while management frame
// protection is in force, 0xFF under forced software protection alone.
TEST_P(CcmpEnginePaths, ManagementFramesMatchOpenSsl) {
    crypto_test::Inputs in(80212);
    for (bool pmf : {true, false}) {
        // A fresh adapter for each setting, so that the protection settings of the first pass
        // cannot leak into the forced-software pass.
        auto pAd = driver_test::ZeroAdapter();
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        if (pmf) {
            // Protection counts as in force here through three settings together: AES as the
            // cipher, the station configured as capable, and the access point announcing MFPC.
            pAd->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
            pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        } else {
            pAd->Security.Keys.ForceSoftwareCipher = 1;
        }
        for (int round = 0; round < 200; ++round) {
            const Bytes header = RandomMgmtHeader(in);
            const Bytes plain = in.Next(in.Length(120));
            const Bytes key = in.Next(16);
            const uint64_t pn = in.Length(0xFFFFFF);
            SCOPED_TRACE(testing::Message() << "pmf " << pmf << " round " << round << " payload " << plain.size());
            CipherKey keys[4] = {};
            SetSlot(keys[0], key, pn);
            Frame f = MakeFrame(header, plain);
            ASSERT_TRUE(Encrypt(Engine::Mgmt, pAd.get(), f, 0, keys));
            // With nullopt SealBody keeps the flags that Nonce computes, 0x10 for these headers.
            // Otherwise 0xFF replaces the first nonce byte alone; the AAD is the same in both
            // cases.
            const auto flags = pmf ? std::nullopt : std::optional<uint8_t>(0xFF);
            EXPECT_EQ(ccmp_test::SealBody(key, header, plain, pn, 0, true, flags), f.buffer);
            Bytes h = header, body = f.buffer;
            ASSERT_TRUE(Decrypt(Engine::Mgmt, pAd.get(), h, body, keys));
            EXPECT_EQ(plain, Bytes(body.begin(), body.begin() + plain.size()));
        }
    }
}

const Bytes kKey = Hex("000102030405060708090a0b0c0d0e0f");
// 26 bytes: ToDS and protected set, three addresses, sequence number 5 with fragment 0. The nonce
// flags come out as 0x05. MicCoversHeaderAndBody indexes into this layout by byte, so changing it
// moves those offsets.
const Bytes kDataHeader = Hex("88 41 00 00 02aa00000001 025a00000002 024000000003 5000 05 00");   // QoS, TID 5

// Lengths under 16 fail without touching the buffer or the counter; 0 to 17 payload bytes
// (empty, partial and whole blocks) go through and back.
TEST_P(CcmpEnginePaths, LengthsAroundTheBlockEdges) {
    auto pAd = driver_test::ZeroAdapter();
    for (Engine e : {Engine::Data, Engine::Mgmt}) {
        const Bytes header = e == Engine::Data ? kDataHeader : Hex("c0 40 0000 025a00000002 02aa00000001 02aa00000001 6000");
        // 16 is the CCMP header plus the MIC, so 15 is the longest length that must fail.
        // MakeFrame cannot build such a frame because it adds 16, hence the direct calls below.
        for (ULONG length : {0u, 1u, 14u, 15u}) {
            CipherKey keys[4] = {};
            SetSlot(keys[0], kKey, 7);
            // For length 0 the vector is empty and data() may be null, so the engines must check
            // the length before they read.
            Bytes buffer(length, 0x5A), h = header;
            EXPECT_FALSE(e == Engine::Data
                             ? QXMPSoftEncryptCCMP(pAd.get(), h.data(), buffer.data(), length, 0, keys, FALSE)
                             : QXMPSoftEncryptCCMPMlme(pAd.get(), h.data(), buffer.data(), length, 0, keys) != 0)
                << length;
            EXPECT_EQ(Bytes(length, 0x5A), buffer);
            EXPECT_EQ(7u, TscOf(keys[0]));
            EXPECT_FALSE(Decrypt(e, pAd.get(), h, buffer, keys)) << length;
            EXPECT_EQ(Bytes(length, 0x5A), buffer);
        }
        // A payload of 0 makes length exactly 16, the smallest accepted. The others sit on and
        // beside one and two AES blocks, where a partial last block is padded for the MIC.
        for (size_t payload : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
            CipherKey keys[4] = {};
            SetSlot(keys[0], kKey, 7);
            const Bytes plain = crypto_test::Inputs(static_cast<uint32_t>(payload)).Next(payload);
            Frame f = MakeFrame(header, plain);
            ASSERT_TRUE(Encrypt(e, pAd.get(), f, 0, keys)) << payload;
            EXPECT_EQ(8u, TscOf(keys[0]));
            EXPECT_EQ(payload + 16, f.buffer.size());
            Bytes h = header, body = f.buffer;
            ASSERT_TRUE(Decrypt(e, pAd.get(), h, body, keys)) << payload;
            EXPECT_EQ(plain, Bytes(body.begin(), body.begin() + payload));
        }
    }
}

TEST(CcmpEngine, PacketNumberAndKeyIdOfTransmittedFrames) {
    auto pAd = driver_test::ZeroAdapter();
    // Set to 0 while three of the cases use slots 1 to 3, so a key-id octet taken from the default
    // key would be noticed.
    pAd->Security.Cfg.DefaultKeyIndex = 0;
    struct Case {
        const char* name;
        UCHAR keyIndex;
        uint64_t tsc;
        Bytes ccmpHeader;
        // The slot's counter after one frame.
        uint64_t stored;
    };
    // Worked through for slot 2: 0x0000000100FF puts ff 00 in front, the octet is 2 << 6 | 0x20 =
    // 0xa0, and 01 00 00 00 follows. Adding one carries into the second byte, 0x000000010100. The
    // last case shows that all ones is still sent and the six-byte counter then returns to 0.
    const Case cases[] = {
        {"slot_0", 0, 0x000000000001ULL, Hex("01 00 00 20 00 00 00 00"), 2},
        // The key-id octet names the slot used, whatever the default key id.
        {"slot_2_names_itself", 2, 0x0000000100FFULL, Hex("ff 00 00 a0 01 00 00 00"), 0x000000010100ULL},
        {"slot_3", 3, 0x123456789ABCULL, Hex("bc 9a 00 e0 78 56 34 12"), 0x123456789ABDULL},
        {"all_ones_wraps", 1, 0xFFFFFFFFFFFFULL, Hex("ff ff 00 60 ff ff ff ff"), 0},
    };
    for (Engine e : {Engine::Data, Engine::Mgmt}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CipherKey keys[4] = {};
            SetSlot(keys[c.keyIndex], kKey, c.tsc);
            Frame f = MakeFrame(kDataHeader, Bytes(10, 0x33));
            ASSERT_TRUE(Encrypt(e, pAd.get(), f, c.keyIndex, keys));
            EXPECT_EQ(c.ccmpHeader, Bytes(f.buffer.begin(), f.buffer.begin() + 8));
            EXPECT_EQ(c.stored, TscOf(keys[c.keyIndex]));
        }
    }
}

// Received CCMP headers: reserved octet and key-id octet checks; the key id picks the slot.
TEST(CcmpEngine, ReceivedHeaderChecks) {
    auto pAd = driver_test::ZeroAdapter();
    struct Case {
        const char* name;
        UCHAR reserved;
        UCHAR keyIdOctet;
        // The single slot that holds kKey. It normally matches the top two bits of keyIdOctet;
        // where it does not, the octet names a zeroed slot.
        UCHAR slotWithKey;
        bool accepted;
    };
    // The key id is in bits 6 and 7 and ExtIV is 0x20; the five bits below must be zero. So 0x60
    // is key 1 and passes, 0x21 and 0x30 fail, and 0x40 lacks ExtIV.
    const Case cases[] = {
        {"good_slot_0", 0x00, 0x20, 0, true},
        {"reserved_not_zero", 0x01, 0x20, 0, false},
        {"ext_iv_clear", 0x00, 0x00, 0, false},
        {"ext_iv_clear_key_1", 0x00, 0x40, 1, false},
        {"key_1_with_ext_iv", 0x00, 0x60, 1, true},
        {"low_bits_set", 0x00, 0x21, 0, false},
        {"bit_4_set", 0x00, 0x30, 0, false},
        {"key_id_3_selects_slot_3", 0x00, 0xE0, 3, true},
        {"slot_named_is_empty", 0x00, 0x60, 3, false},
    };
    for (Engine e : {Engine::Data, Engine::Mgmt}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CipherKey keys[4] = {};
            SetSlot(keys[c.slotWithKey], kKey, 0);
            const Bytes plain(20, 0x42);
            const UCHAR keyId = static_cast<UCHAR>(c.keyIdOctet >> 6);
            // This adapter has no management frame protection configured, so the management engine
            // expects nonce flags 0xFF, even with a QoS data header.
            Bytes body = ccmp_test::SealBody(kKey, kDataHeader, plain, 99, keyId, e == Engine::Mgmt,
                                             e == Engine::Mgmt ? std::optional<uint8_t>(0xFF) : std::nullopt);
            // These two octets enter neither the nonce nor the AAD, so overwriting them after
            // sealing leaves the MIC valid. A refusal therefore comes from the header checks or
            // the slot, not from a damaged frame.
            body[2] = c.reserved;
            body[3] = c.keyIdOctet;
            const Bytes before = body;
            Bytes h = kDataHeader;
            EXPECT_EQ(c.accepted, Decrypt(e, pAd.get(), h, body, keys));
            if (c.accepted)
                EXPECT_EQ(plain, Bytes(body.begin(), body.begin() + 20));
            else
                EXPECT_EQ(before, body) << "a refused header leaves the buffer alone";
        }
    }
}

// Any change to what the MIC covers fails; the bits the AAD masks do not matter.
TEST(CcmpEngine, MicCoversHeaderAndBody) {
    auto pAd = driver_test::ZeroAdapter();
    CipherKey keys[4] = {};
    // The slot's own counter is 0 while the frame carries 1234: receiving uses the number in the
    // frame.
    SetSlot(keys[0], kKey, 0);
    const Bytes plain(40, 0x24);
    const Bytes sealed = ccmp_test::SealBody(kKey, kDataHeader, plain, 1234, 0);
    struct Case {
        const char* name;
        size_t headerByte;   // SIZE_MAX: none
        UCHAR headerXor;
        // Offset into the sealed body of 56 bytes: 0 to 7 CCMP header, 8 to 47 ciphertext, 48 to
        // 55 MIC. The bit flipped there is always 0x01.
        size_t bodyByte;
        bool accepted;
    };
    const size_t none = SIZE_MAX;
    // The Order bit is masked because kDataHeader is QoS data; in other frames the AAD keeps it.
    // The TID enters both nonce and AAD. Flipping packet number byte 0 turns 1234 into 1235, which
    // changes the nonce and so the MIC.
    const Case cases[] = {
        {"untouched", none, 0, none, true},
        {"retry_bit", 1, 0x08, none, true},
        {"power_management_bit", 1, 0x10, none, true},
        {"more_data_bit", 1, 0x20, none, true},
        {"sequence_number", 23, 0x10, none, true},
        {"qos_ack_policy", 24, 0x20, none, true},
        {"duration", 2, 0xFF, none, true},
        {"order_bit_of_qos_data", 1, 0x80, none, true},
        {"receiver_address", 5, 0x01, none, false},
        {"transmitter_address", 12, 0x01, none, false},
        {"third_address", 20, 0x80, none, false},
        {"fragment_number", 22, 0x01, none, false},
        {"tid", 24, 0x01, none, false},
        {"to_ds_bit", 1, 0x01, none, false},
        {"packet_number", none, 0, 0, false},
        {"ciphertext", none, 0, 8 + 17, false},
        {"mic", none, 0, 8 + 40 + 7, false},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, since decryption works in place and a flipped bit must not
        // carry over to the next one.
        Bytes h = kDataHeader, body = sealed;
        if (c.headerByte != none) h[c.headerByte] ^= c.headerXor;
        if (c.bodyByte != none) body[c.bodyByte] ^= 0x01;
        EXPECT_EQ(c.accepted, Decrypt(Engine::Data, pAd.get(), h, body, keys)) << c.name;
    }
}

// The data engine's management flag hands the frame to the management engine: the same bytes
// as a direct call, and back through the receive side's flag.
TEST(CcmpEngine, ManagementFlagOfTheDataEntryPoints) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    pAd->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    const Bytes header = Hex("d0 40 0000 025a00000002 02aa00000001 02aa00000001 3000");   // action
    const Bytes plain = Hex("08 01 a5 a5 a5");
    CipherKey keys[4] = {};
    // Slot 1 and 300 (0x012C) give the CCMP header 2c 01 00 60 00 00 00 00, so the key index also
    // has to survive the hand-over.
    SetSlot(keys[1], kKey, 300);
    Frame f = MakeFrame(header, plain);
    ASSERT_TRUE(QXMPSoftEncryptCCMP(pAd.get(), f.header.data(), f.buffer.data(), f.length, 1, keys, TRUE));
    EXPECT_EQ(ccmp_test::SealBody(kKey, header, plain, 300, 1, true), f.buffer);
    Bytes body = f.buffer, h = header;
    ASSERT_TRUE(QXMPSoftDecryptCCMP(pAd.get(), h.data(), body.data(), static_cast<ULONG>(body.size()), keys, TRUE));
    EXPECT_EQ(plain, Bytes(body.begin(), body.begin() + plain.size()));
    // The call above replaced the ciphertext with plaintext, so the sealed bytes are restored;
    // otherwise the next check would fail for the wrong reason.
    body = f.buffer;
    EXPECT_FALSE(QXMPSoftDecryptCCMP(pAd.get(), h.data(), body.data(), static_cast<ULONG>(body.size()), keys, FALSE))
        << "the data engine's nonce has no management bit";
}

TEST(CcmpEngine, HeaderRule) {
    struct Case {
        const char* name;
        Bytes fc;
        ULONG length;
        bool qos;
        bool fourAddress;
    };
    // The length is 24, plus 6 for a fourth address, plus 2 for QoS: 0x88 0x03 gives 32. QoS needs
    // the data type as well as the subtype bit, so 0x80 stays at 24, and so does the null subtype
    // 0xC8.
    const Case cases[] = {
        {"data", {0x08, 0x01}, 24, false, false},
        {"qos_data", {0x88, 0x01}, 26, true, false},
        {"qos_data_cf_ack_poll", {0xB8, 0x02}, 26, true, false},
        {"qos_null_is_not_qos", {0xC8, 0x01}, 24, false, false},
        {"four_address_data", {0x08, 0x03}, 30, false, true},
        {"four_address_qos", {0x88, 0x03}, 32, true, true},
        {"order_bit_ignored", {0x88, 0x81}, 26, true, false},
        {"management_action", {0xD0, 0x40}, 24, false, false},
        {"management_subtype_8_is_not_qos", {0x80, 0x00}, 24, false, false},
    };
    for (const Case& c : cases) {
        // 32 bytes is the longest header in the table, so the buffer is large enough for each
        // case.
        Bytes header(32, 0);
        header[0] = c.fc[0];
        header[1] = c.fc[1];
        BOOLEAN qos = 2, fourAddress = 2;
        EXPECT_EQ(c.length, WlanHeaderLength(header.data(), &qos, &fourAddress)) << c.name;
        EXPECT_EQ(c.qos, qos == TRUE) << c.name;
        EXPECT_EQ(c.fourAddress, fourAddress == TRUE) << c.name;
    }
}

// A QoS data frame with four addresses: TID from header byte 30, AAD length 30, and the second
// AAD block A3, fragment number, 0, A4, TID, 0.
TEST(CcmpEngine, AadBlocksOfAFourAddressQosFrame) {
    const Bytes header = Hex("88 5b 1234 a1a1a1a1a1a1 a2a2a2a2a2a2 a3a3a3a3a3a3 37 12 a4a4a4a4a4a4 e6 ff");
    BOOLEAN qos, fourAddress;
    const ULONG length = WlanHeaderLength(header.data(), &qos, &fourAddress);
    ASSERT_EQ(32u, length);
    UCHAR aad1[16], aad2[16];
    // The first block opens with the AAD length as two big-endian bytes: 2 + 18 + 2 + 6 + 2 = 30,
    // or 001e. Frame control, A1 and A2 fill the remaining 14.
    CcmpBuildAad1(aad1, header.data(), length, qos);
    CcmpBuildAad2(aad2, header.data(), qos, fourAddress);
    // 0x5b: ToDS, FromDS, retry, power management, protected; retry and power management go.
    EXPECT_EQ(Hex("001e 88 43 a1a1a1a1a1a1 a2a2a2a2a2a2"), Bytes(aad1, aad1 + 16));
    // Sequence control 0x37 keeps its low four bits, fragment 7, and QoS byte 0xe6 keeps TID 6.
    // With both A4 and the TID present the block is exactly full.
    EXPECT_EQ(Hex("a3a3a3a3a3a3 07 00 a4a4a4a4a4a4 06 00"), Bytes(aad2, aad2 + 16));
    UCHAR b0[16], ctr[16];
    const UCHAR nonce[13] = {0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CcmpBuildB0(b0, nonce, 0x0123);
    CcmpBuildCtrBlock(ctr, nonce, 0x0A0B);
    // 0x59 is 0x40 for AAD present, 0x18 for an 8-byte MIC ((8 - 2) / 2 in bits 3 to 5) and 1 for
    // a two-byte length field. The message length closes the block, high byte first.
    EXPECT_EQ(Hex("59 06 0102030405060708090a0b0c 0123"), Bytes(b0, b0 + 16));
    // Counter blocks carry just the length-field part of the flags, 0x01, and end with the block
    // counter, high byte first.
    EXPECT_EQ(Hex("01 06 0102030405060708090a0b0c 0a0b"), Bytes(ctr, ctr + 16));
}

}  // namespace
