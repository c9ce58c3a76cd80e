// CKIP on the transmit side: the IV counter of key permutation and its key-id byte, the
// encapsulation (header, MIC, big-endian sequence stepping by 2, EtherType) and the frame
// dropped when its MIC cannot be computed, and the MPDU length of a first fragment.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/data/tx_security.h"
#include "driver/include/adapter.h"
#include "driver/include/encap_headers.h"
#include "tests/support/driver_test_support.h"

namespace {

constexpr UCHAR PERM = 0x10;   // CKIP flags: key permutation
constexpr UCHAR MIC = 0x08;    // CKIP flags: CKIP MIC
// LLC/SNAP header carrying EtherType 0x0800. Its 8 bytes are the "+ 8" in the expected lengths of
// frames that are not encapsulated.
constexpr UCHAR SNAP[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// Every test row calls this for an adapter of its own, owned by the returned pointer, so neither
// the IV counter nor the drop count carries over. The drop checks rely on that count starting at
// zero. The arguments set only what the CKIP decisions depend on; a test writes its counter,
// sequence or default key afterwards.
std::unique_ptr<QXMPAdapter> CkipAdapter(UCHAR flags, UCHAR active, bool extensions, UCHAR port) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(0xC3D1) << 16;
    // WEP is the starting setting. The IV test replaces it with the setting of its row, while the
    // length test keeps it.
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    pAd->Security.Cfg.PortSecured.Write(port);
    pAd->Ext.CkipFlags = flags;
    pAd->Ext.CkipActive = active;
    pAd->Ext.Cfg.CcxControlWord.Write(extensions ? CCX_CONTROL_ENABLE : 0);
    return pAd;
}

// ---- IV counter of key permutation ----

struct IvCase {
    const char* name;
    // The cipher may be CIPHER_NONE, in which case the test also clears Protected. Such a row
    // advances the counter only with WEP, extensions on and port value 1 together.
    UCHAR cipher;
    UCHAR keyIndex;
    ULONG encryption;
    bool extensions;
    UCHAR port;
    bool eapol, eapolGroupKey;
    UCHAR flags, active;
    // expected
    bool advanced;
    // The key index sits in the top two bits, so index 1 gives 0x40, 2 gives 0x80 and 3 gives
    // 0xC0. It is compared only when advanced is true; in the other rows the 0 is a filler.
    UCHAR keyIdByte;
};

// Many rows differ from a neighbour in a single field, so a failure points at one condition. EAPOL
// shows the least obvious one: with extensions on, an EAPOL frame leaves the counter alone unless
// it is a group key frame, whereas without extensions it advances like data.
const IvCase kIvCases[] = {
    {"ckip64_permutation", CIPHER_CKIP64, 1, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM, 1, true, 0x40},
    {"ckip104_key3", CIPHER_CKIP104, 3, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM, 1, true, 0xC0},
    // The key commands give a 13-byte CKIP key CIPHER_CKIP128; 16-byte keys have it too.
    {"ckip128_key2", CIPHER_CKIP128, 2, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM, 1, true, 0x80},
    {"ckip128_not_negotiated", CIPHER_CKIP128, 2, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM, 0, false, 0},
    {"ckip64_key0_mic_too", CIPHER_CKIP64, 0, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM | MIC, 1, true, 0x00},
    {"mic_only", CIPHER_CKIP64, 1, ENCRYPTION_WEP_ENABLED, false, 1, false, false, MIC, 1, false, 0},
    {"not_negotiated", CIPHER_CKIP64, 1, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM, 0, false, 0},
    {"wep64_skipped", CIPHER_WEP64, 1, ENCRYPTION_WEP_ENABLED, true, 1, false, false, PERM, 1, false, 0},
    {"wep128_skipped", CIPHER_WEP128, 1, ENCRYPTION_WEP_ENABLED, true, 1, false, false, PERM, 1, false, 0},
    {"aes_untouched", CIPHER_AES, 0, ENCRYPTION_AES_ENABLED, true, 1, false, false, PERM, 1, false, 0},
    {"no_key_wep_extensions_secured", CIPHER_NONE, 2, ENCRYPTION_WEP_ENABLED, true, 1, false, false, PERM, 1, true,
     0x80},
    {"no_key_wep_not_secured", CIPHER_NONE, 2, ENCRYPTION_WEP_ENABLED, true, 3, false, false, PERM, 1, false, 0},
    {"no_key_wep_without_extensions", CIPHER_NONE, 2, ENCRYPTION_WEP_ENABLED, false, 1, false, false, PERM, 1, false,
     0},
    {"no_key_tkip", CIPHER_NONE, 2, ENCRYPTION_TKIP_ENABLED, true, 1, false, false, PERM, 1, false, 0},
    {"extensions_eapol_skipped", CIPHER_CKIP64, 0, ENCRYPTION_WEP_ENABLED, true, 1, true, false, PERM, 1, false, 0},
    {"extensions_eapol_group_key", CIPHER_CKIP64, 0, ENCRYPTION_WEP_ENABLED, true, 1, true, true, PERM, 1, true, 0x00},
    {"eapol_without_extensions", CIPHER_CKIP104, 1, ENCRYPTION_WEP_ENABLED, false, 1, true, false, PERM, 1, true, 0x40},
};

class TxSecCkipIvTest : public ::testing::TestWithParam<IvCase> {};

TEST_P(TxSecCkipIvTest, AdvancesWithKeyId) {
    const IvCase& c = GetParam();
    auto pAd = CkipAdapter(c.flags, c.active, c.extensions, c.port);
    pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
    // The third byte is 0xFF so that one step must carry into the second. The last byte, 0x3F, has
    // its low six bits set, so an expected 0x40 proves that the byte is replaced and not merely
    // ORed with the key id.
    const UCHAR start[4] = {0x12, 0x00, 0xFF, 0x3F};
    std::memcpy(pAd->Security.CkipIv, start, 4);
    TxSecFrameInput in{};
    // The frame carries the same cipher setting as the adapter, so no row tests a disagreement
    // between the two.
    in.FrameCipherSetting = c.encryption;
    in.IsEapol = c.eapol;
    in.IsEapolGroupKey = c.eapolGroupKey;
    in.FragmentCount = 1;
    TxSecFrameState st{};
    st.CipherAlg = c.cipher;
    st.KeyIndex = c.keyIndex;
    st.Protected = c.cipher != CIPHER_NONE;

    std::array<UCHAR, 32> cursor{};
    // Both values are passed by pointer and could be changed by the call. They must come back as
    // they were, because this IV takes no room in the header and none from the limit.
    ULONG headerLength = 24, limit = 1000;
    EXPECT_EQ(TxSecWriteHeader(pAd.get(), in, &st, cursor.data(), &headerLength, &limit), 0u);
    EXPECT_EQ(headerLength, 24u);
    EXPECT_EQ(limit, 1000u);
    EXPECT_EQ(cursor, (std::array<UCHAR, 32>{}));   // the IV is not written into the frame
    const std::array<UCHAR, 4> now = {pAd->Security.CkipIv[0], pAd->Security.CkipIv[1], pAd->Security.CkipIv[2],
                                      pAd->Security.CkipIv[3]};
    if (c.advanced) {
        // The first three bytes are one big-endian number: 0x1200FF plus 1 is 0x120100. The fourth
        // is outside the count and holds the key id.
        EXPECT_EQ(now, (std::array<UCHAR, 4>{0x12, 0x01, 0x00, c.keyIdByte}));
        EXPECT_EQ(st.IvSupplied, 1);
    } else {
        // A frame that does not advance the counter must leave the key-id byte alone too, so all
        // four starting bytes are expected back.
        EXPECT_EQ(now, (std::array<UCHAR, 4>{0x12, 0x00, 0xFF, 0x3F}));
        EXPECT_EQ(st.IvSupplied, 0);
    }
}

// The name field becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and wants each name to be unique, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, TxSecCkipIvTest, ::testing::ValuesIn(kIvCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The 3-byte big-endian counter steps once per fragment and wraps inside its 24 bits, under
// every CKIP key size: 5 bytes (CKIP64), 13 (CKIP104 from the key installer, CKIP128 from the key
// commands) and 16 (CKIP128).
TEST(TxSecCkipIvCounterTest, StepsAndWrapsForEveryKeySize) {
    for (UCHAR cipher : {CIPHER_CKIP64, CIPHER_CKIP104, CIPHER_CKIP128}) {
        // The cast makes the trace print a number; a UCHAR would be printed as a character.
        SCOPED_TRACE(int(cipher));
        auto pAd = CkipAdapter(PERM, 1, false, 1);
        // Two steps before the wrap: the three calls give 0xFFFFFF, 0x000000 and 0x000001. The
        // wrap must not spill into the fourth byte, which stays 0x80 for key index 2.
        const UCHAR start[4] = {0xFF, 0xFF, 0xFE, 0x00};
        std::memcpy(pAd->Security.CkipIv, start, 4);
        TxSecFrameInput in{};
        in.FrameCipherSetting = ENCRYPTION_WEP_ENABLED;
        in.FragmentCount = 3;
        TxSecFrameState st{};
        st.CipherAlg = cipher;
        st.KeyIndex = 2;
        st.Protected = TRUE;
        const std::array<UCHAR, 4> expected[] = {
            {0xFF, 0xFF, 0xFF, 0x80}, {0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x01, 0x80}};
        for (const auto& e : expected) {
            // Buffer, header length and limit are fresh for each fragment, while the frame state
            // and the adapter persist. The counter lives in the adapter, which is why the steps
            // add up from call to call.
            std::array<UCHAR, 8> cursor{};
            ULONG headerLength = 24, limit = 1000;
            TxSecWriteHeader(pAd.get(), in, &st, cursor.data(), &headerLength, &limit);
            const std::array<UCHAR, 4> now = {pAd->Security.CkipIv[0], pAd->Security.CkipIv[1],
                                              pAd->Security.CkipIv[2], pAd->Security.CkipIv[3]};
            EXPECT_EQ(now, e);
        }
    }
}

// ---- Encapsulation ----

TEST(TxSecCkipEncapTest, WhenEncapsulated) {
    struct Case {
        const char* name;
        bool snap, eapol;
        UCHAR flags, active;
        bool expected;
    };
    // Encapsulation needs four things at once: the MIC flag, CKIP active, a SNAP header and a
    // frame that is not EAPOL. Each row expecting false takes away exactly one of them; the
    // permutation flag neither helps nor hinders.
    const Case cases[] = {
        {"mic_negotiated", true, false, MIC, 1, true},
        {"mic_and_permutation", true, false, MIC | PERM, 1, true},
        {"permutation_only", true, false, PERM, 1, false},
        {"not_active", true, false, MIC, 0, false},
        {"eapol", true, true, MIC, 1, false},
        {"no_snap", false, false, MIC, 1, false},
    };
    for (const Case& c : cases) {
        auto pAd = CkipAdapter(c.flags, c.active, false, 1);
        TxSecFrameInput in{};
        in.SnapHeader = c.snap ? SNAP : nullptr;
        in.IsEapol = c.eapol;
        EXPECT_EQ(TxSecCkipEncapsulates(pAd.get(), in) != 0, c.expected) << c.name;
    }
}

// Header, sequence (taken, then stepped by 2) and EtherType are laid out; the MIC cannot be
// computed yet, so every frame is dropped and counted.
TEST(TxSecCkipEncapTest, SequenceBigEndianAndDropOnMicFailure) {
    struct Case {
        const char* name;
        ULONG startSequence;
        // One entry per frame sent, holding the four sequence bytes that frame must carry. The
        // number of entries therefore also sets how many frames the row sends.
        std::vector<std::array<UCHAR, 4>> written;
        ULONG endSequence;
    };
    // A frame carries the value from before its own step, so the end value is the last one written
    // plus 2. In the last row 0xFE is written, then 0x100, and 0x102 remains.
    const Case cases[] = {
        {"from_zero", 0, {{{0, 0, 0, 0}}, {{0, 0, 0, 2}}, {{0, 0, 0, 4}}}, 6},
        {"big_endian", 0x01020304, {{{0x01, 0x02, 0x03, 0x04}}, {{0x01, 0x02, 0x03, 0x06}}}, 0x01020308},
        {"carries", 0x000000FE, {{{0, 0, 0, 0xFE}}, {{0, 0, 1, 0}}}, 0x102},
    };
    // The last two bytes are the EtherType, 0x888E. It differs from the 0x0800 in SNAP, so finding
    // it in the output shows that it was taken from the Ethernet header.
    const UCHAR eth[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x88, 0x8E};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pAd = CkipAdapter(MIC, 1, false, 1);
        pAd->Security.Cfg.DefaultKeyIndex = 1;
        pAd->Security.CkipSequence = c.startSequence;
        TxSecFrameInput in{};
        in.SnapHeader = SNAP;
        in.EthHeader = eth;
        TxSecFrameState st{};
        ULONG drops = 0;
        for (const auto& seq : c.written) {
            // Two bytes longer than the encapsulation and filled with a marker, so that a write
            // beyond the end shows up in the check of byte 18.
            std::array<UCHAR, TX_CKIP_ENCAP_LEN + 2> out;
            out.fill(0x5A);
            EXPECT_EQ(TxSecWriteCkipEncapsulation(pAd.get(), in, &st, out.data()), TX_SEC_DROP);
            EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), ++drops);
            EXPECT_EQ(out[0], 0xAA);
            EXPECT_EQ(out[1], 0xAA);
            EXPECT_EQ(out[2], 0x03);
            EXPECT_EQ(std::memcmp(out.data(), CkipSnapHeader, 8), 0);   // what the receive path looks for
            EXPECT_TRUE(std::equal(seq.begin(), seq.end(), out.begin() + 12));
            EXPECT_EQ(out[16], 0x88);
            EXPECT_EQ(out[17], 0x8E);
            EXPECT_EQ(out[18], 0x5A);                                     // nothing past 18 bytes
        }
        // Dropped frames use up sequence numbers as well: three drops from 0 leave 6.
        EXPECT_EQ(pAd->Security.CkipSequence, c.endSequence);
    }
}

// A default key index outside the table computes nothing and drops the frame.
TEST(TxSecCkipEncapTest, DefaultKeyOutOfRangeDrops) {
    auto pAd = CkipAdapter(MIC, 1, false, 1);
    pAd->Security.Cfg.DefaultKeyIndex = 4;
    const UCHAR eth[14] = {};
    TxSecFrameInput in{};
    in.SnapHeader = SNAP;
    in.EthHeader = eth;
    TxSecFrameState st{};
    std::array<UCHAR, TX_CKIP_ENCAP_LEN> out{};
    EXPECT_EQ(TxSecWriteCkipEncapsulation(pAd.get(), in, &st, out.data()), TX_SEC_DROP);
    EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), 1u);
    // The refusal comes before a sequence number is taken, unlike a MIC failure, which has already
    // stepped the counter by 2.
    EXPECT_EQ(pAd->Security.CkipSequence, 0u);
}

// ---- MPDU length of a fragment without software cipher ----

struct LengthCase {
    const char* name;
    UCHAR flags;
    bool extensions;
    UCHAR port;
    bool eapol, eapolGroupKey;
    UCHAR cipher;
    // The pad lies between header and payload in the buffer but is not part of the MPDU length: a
    // 26-byte header with pad 2 still counts as 26.
    ULONG headerLength, pad;
    bool first, snap;
    // expected, with 100 payload bytes copied
    ULONG mpdu;
    ULONG zeroed;                // bytes counted after the payload and written as zeros
};

// A first fragment with SNAP adds 8 bytes, or 18 when encapsulated. Another 8 zero bytes follow
// for permutation without a cipher, and for an EAPOL group key frame with extensions and port
// value 1, whatever its cipher. Later fragments and those without SNAP add nothing.
const LengthCase kLengthCases[] = {
    {"permutation_no_cipher", PERM, false, 1, false, false, CIPHER_NONE, 24, 0, true, true, 24 + 100 + 8 + 8, 8},
    {"permutation_mic_no_cipher", PERM | MIC, false, 1, false, false, CIPHER_NONE, 26, 2, true, true,
     26 + 100 + 18 + 8, 8},
    {"permutation_with_cipher", PERM, false, 1, false, false, CIPHER_CKIP64, 24, 0, true, true, 24 + 100 + 8, 0},
    {"eapol_group_key_qos", PERM, true, 1, true, true, CIPHER_NONE, 26, 2, true, true, 24 + 2 + 100 + 16, 8},
    {"eapol_group_key_plain", PERM, true, 1, true, true, CIPHER_CKIP64, 24, 0, true, true, 24 + 0 + 100 + 16, 8},
    // A longer header (HT Control) is counted whole.
    {"eapol_group_key_htc", PERM, true, 1, true, true, CIPHER_NONE, 30, 2, true, true, 30 + 100 + 16, 8},
    {"eapol_group_key_not_secured", PERM, true, 3, true, true, CIPHER_NONE, 24, 0, true, true, 24 + 100 + 8, 0},
    {"eapol_not_group_key", PERM, true, 1, true, false, CIPHER_NONE, 24, 0, true, true, 24 + 100 + 8, 0},
    {"mic_encapsulated", MIC, false, 1, false, false, CIPHER_CKIP104, 24, 0, true, true, 24 + 100 + 18, 0},
    {"mic_eapol_plain_snap", MIC, false, 1, true, false, CIPHER_CKIP104, 24, 0, true, true, 24 + 100 + 8, 0},
    {"no_ckip", 0, true, 1, false, false, CIPHER_WEP64, 24, 0, true, true, 24 + 100 + 8, 0},
    {"later_fragment", PERM | MIC, false, 1, false, false, CIPHER_NONE, 24, 0, false, true, 24 + 100, 0},
    {"first_without_snap", PERM | MIC, false, 1, false, false, CIPHER_NONE, 24, 0, true, false, 24 + 100, 0},
};

class TxSecCkipLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TxSecCkipLengthTest, MpduLength) {
    const LengthCase& c = GetParam();
    auto pAd = CkipAdapter(c.flags, 1, c.extensions, c.port);
    TxSecFrameInput in{};
    in.FrameCipherSetting = ENCRYPTION_WEP_ENABLED;
    in.IsEapol = c.eapol;
    in.IsEapolGroupKey = c.eapolGroupKey;
    in.SnapHeader = c.snap ? SNAP : nullptr;
    in.FragmentCount = 1;
    TxSecFrameState st{};
    st.CipherAlg = c.cipher;
    st.KeyIndex = 0;

    std::vector<UCHAR> frame(400);
    // Setting the top bit keeps every byte nonzero, so zeros written by the call can be told from
    // untouched bytes.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<UCHAR>(i | 0x80);
    std::vector<UCHAR> expected = frame;
    const ULONG end = c.pad + c.mpdu - c.zeroed;   // end of what the copy wrote
    // For the first row the MPDU is 140 and the end 132, so bytes 132 to 139 become zero. With
    // nothing to zero the range is empty, and the whole buffer must come back unchanged.
    std::fill(expected.begin() + end, expected.begin() + end + c.zeroed, 0);
    std::array<UCHAR, 20> txwi{};
    ULONG mpdu = 0, advance = 0;
    EXPECT_EQ(TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), frame.data(), c.headerLength, c.pad, 100, c.first,
                                  FALSE, &mpdu, &advance),
              TX_SEC_CONTINUE);
    EXPECT_EQ(mpdu, c.mpdu);
    // The advance counts the zero bytes alone; header, pad and payload are not in it.
    EXPECT_EQ(advance, c.zeroed);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TxSecCkipLengthTest, ::testing::ValuesIn(kLengthCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
