// Transmit-side protection of data frames: key and cipher choice, the cipher overhead, the
// room a software cipher needs, the driver-made IV in the TxWI, the Michael MIC split across
// fragments, and frames dropped (never sent as plaintext) when their protection fails.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver/data/tx_security.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "tests/support/driver_test_support.h"

namespace {

// Runs the transmit security calls in the order a frame passes through them, on an adapter whose
// key table, port state and chip id are filled in per case. TxSecSelectKey turns the frame input
// into a TxSecFrameState; the same state object then goes to TxSecReserveRoom and
// TxSecFinishFragment, or, for fragmented TKIP, to the Michael MIC calls. Selection has to come
// first, because the later calls work from the state it filled in. Two tables feed the
// parameterized suites, a row giving the setup and then the expected results. The adapter's drop
// counter tells a refused frame from one that merely needed no protection.
constexpr UCHAR NONE = TX_KEY_INDEX_NONE;

// Writes only cipher and length; key bytes and transmit counter keep what the adapter already
// held, so a test that cares about the counter sets TxTsc itself. The index is not checked here
// and must lie inside SharedKey.
void SetKey(QXMPAdapter* pAd, ULONG index, UCHAR cipher, UCHAR length) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[index];
    k.CipherAlg = cipher;
    k.KeyLen = length;
}

// ---- Key selection ----

struct KeyCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char* name;
    bool eapol;
    // With 1, EAPOL and data frames can both be protected; with 2, the EAPOL row still gets the
    // pairwise key; with 3, EAPOL goes out in the clear even if slot 0 already holds a key.
    UCHAR portSecured;
    ULONG frameCipher;
    // Passed as GroupReceiver. A group data frame takes the default key although slot 0 is filled,
    // while the EAPOL row with this flag set still uses slot 0.
    bool group;
    UCHAR key0Cipher, key0Len;
    UCHAR defaultKey;
    UCHAR defCipher, defLen;        // SharedKey[defaultKey] when it is not 0
    UCHAR fragments;
    // expected
    UCHAR keyIndex;
    // Separate from the key index: wep_empty_default_key reports index 2 and eapol_cipher_disabled
    // index 0, yet neither frame is protected. Code must not take a valid index as proof of
    // encryption.
    bool prot;
    UCHAR cipher;
    // Bytes the cipher adds to each fragment. Whole TKIP frames need 20 (8 IV, 4 ICV, 8 MIC); once
    // the driver makes the MIC, 12 remain. CCMP needs 16 and WEP 8.
    ULONG overhead;
    // The 8 Michael MIC bytes the driver appends itself. They count once per frame, not per
    // fragment, and so are kept out of the overhead.
    ULONG extra;
    bool noPairing;
};

// Rows are positional, so a new field in KeyCase shifts every value after it. In
// tkip_two_fragments_driver_mic, a fragment count of 2 turns CIPHER_TKIP into CIPHER_TKIP_NO_MIC,
// and the 20 bytes of overhead become 12 plus 8 extra. The AES row with 3 fragments keeps its
// cipher and 16 bytes, because CCMP authenticates each fragment separately.
const KeyCase kKeyCases[] = {
    {"wep_default_key", false, 1, ENCRYPTION_WEP_ENABLED, false, 0, 0, 2, CIPHER_WEP128, 13, 1,
     2, true, CIPHER_WEP128, 8, 0, false},
    {"wep64", false, 1, ENCRYPTION_WEP_ENABLED, true, 0, 0, 3, CIPHER_WEP64, 5, 1, 3, true, CIPHER_WEP64, 8, 0, false},
    {"tkip_unicast_pairwise_slot", false, 1, ENCRYPTION_TKIP_ENABLED, false, CIPHER_TKIP, 16, 1, CIPHER_TKIP, 16, 1,
     0, true, CIPHER_TKIP, 20, 0, false},
    {"tkip_two_fragments_driver_mic", false, 1, ENCRYPTION_TKIP_ENABLED, false, CIPHER_TKIP, 16, 1, CIPHER_TKIP, 16,
     2, 0, true, CIPHER_TKIP_NO_MIC, 12, 8, true},
    {"aes_unicast_slot0_empty", false, 1, ENCRYPTION_AES_ENABLED, false, 0, 0, 1, CIPHER_AES, 16, 1,
     1, true, CIPHER_AES, 16, 0, false},
    {"aes_group_takes_default", false, 1, ENCRYPTION_AES_ENABLED, true, CIPHER_AES, 16, 2, CIPHER_AES, 16, 1,
     2, true, CIPHER_AES, 16, 0, false},
    {"aes_two_fragments_keeps_aes", false, 1, ENCRYPTION_AES_ENABLED, false, CIPHER_AES, 16, 1, 0, 0, 3,
     0, true, CIPHER_AES, 16, 0, false},
    {"eapol_before_any_key", true, 3, ENCRYPTION_TKIP_ENABLED, false, 0, 0, 0, 0, 0, 1,
     NONE, false, CIPHER_NONE, 0, 0, false},
    {"eapol_port_not_secured", true, 3, ENCRYPTION_TKIP_ENABLED, false, CIPHER_TKIP, 16, 0, 0, 0, 1,
     NONE, false, CIPHER_NONE, 0, 0, false},
    {"eapol_after_handshake", true, 1, ENCRYPTION_TKIP_ENABLED, false, CIPHER_TKIP, 16, 2, CIPHER_AES, 16, 1,
     0, true, CIPHER_TKIP, 20, 0, false},
    {"eapol_pairwise_only", true, 2, ENCRYPTION_AES_ENABLED, true, CIPHER_AES, 16, 2, CIPHER_AES, 16, 1,
     0, true, CIPHER_AES, 16, 0, false},
    {"eapol_slot0_no_cipher", true, 1, ENCRYPTION_AES_ENABLED, false, CIPHER_NONE, 16, 0, 0, 0, 1,
     NONE, false, CIPHER_NONE, 0, 0, false},
    {"eapol_cipher_disabled", true, 1, ENCRYPTION_DISABLED, false, CIPHER_AES, 16, 0, 0, 0, 1,
     0, false, CIPHER_NONE, 0, 0, false},
    {"disabled", false, 1, ENCRYPTION_DISABLED, false, CIPHER_AES, 16, 0, 0, 0, 1,
     NONE, false, CIPHER_NONE, 0, 0, false},
    {"wep_empty_default_key", false, 1, ENCRYPTION_WEP_ENABLED, false, CIPHER_WEP64, 5, 2, CIPHER_WEP64, 0, 1,
     2, false, CIPHER_NONE, 0, 0, false},
    {"sms4_not_chosen_here", false, 1, ENCRYPTION_SMS4_ENABLED, false, CIPHER_AES, 16, 0, 0, 0, 1,
     NONE, false, CIPHER_NONE, 0, 0, false},
    {"ckip_overhead_zero", false, 1, ENCRYPTION_WEP_ENABLED, false, 0, 0, 1, CIPHER_CKIP104, 13, 1,
     1, true, CIPHER_CKIP104, 0, 0, false},
    // A default key index past the table protects nothing rather than read outside it.
    {"default_key_out_of_range", false, 1, ENCRYPTION_WEP_ENABLED, false, CIPHER_WEP64, 5, 9, 0, 0, 1,
     NONE, false, CIPHER_NONE, 0, 0, false},
};

class TxSecKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TxSecKeyTest, ChoosesKeyCipherAndOverhead) {
    const KeyCase& c = GetParam();
    auto pAd = driver_test::ZeroAdapter();
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.PortSecured.Write(c.portSecured);
    sec.DefaultKeyIndex = c.defaultKey;
    SetKey(pAd.get(), 0, c.key0Cipher, c.key0Len);
    // Skipped for default key 0, where the row's empty default values would overwrite the key just
    // put in slot 0. The upper bound keeps the row with index 9 from writing past the table while
    // it is being set up.
    if (c.defaultKey != 0 && c.defaultKey < SHARE_KEY_NUM) SetKey(pAd.get(), c.defaultKey, c.defCipher, c.defLen);

    TxSecFrameInput in{};
    in.FrameCipherSetting = c.frameCipher;
    in.IsEapol = c.eapol;
    in.GroupReceiver = c.group;
    in.FragmentCount = c.fragments;
    TxSecFrameState st{};
    TxSecSelectKey(pAd.get(), in, &st);

    EXPECT_EQ(st.KeyIndex, c.keyIndex);
    EXPECT_EQ(st.Protected != 0, c.prot);
    EXPECT_EQ(st.CipherAlg, c.cipher);
    EXPECT_EQ(st.SecurityOverhead, c.overhead);
    EXPECT_EQ(st.ExtraLength, c.extra);
    EXPECT_EQ(st.NoPairing != 0, c.noPairing);
    // Compares addresses: the state points into the adapter's own table, so the adapter must
    // outlive it. The conditional also keeps TX_KEY_INDEX_NONE from being used as an array index.
    EXPECT_EQ(st.Key, c.prot ? &sec.SharedKey[c.keyIndex] : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TxSecKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---- Hardware WAPI chips ----

TEST(TxSecChipTest, HardwareWapiSet) {
    struct Case {
        USHORT chip;
        // Matters for chip 0xC3D1, which counts as a hardware WAPI chip with product 0xE100 but
        // not with product 0.
        USHORT product;
        bool hw;
    };
    const Case cases[] = {
        {0xD4B8, 0, true},  {0xD4BC, 0, true},  {0xC8F1, 0, true},  {0xD6BC, 0, true},  {0xE1B3, 0, true},
        {0xE1D9, 0, true},  {0xE1A4, 0, true},  {0xE1F6, 0, true},  {0xE1B5, 0, true},  {0xE1A8, 0, true},
        {0xE1C7, 0, true},  {0xC3D1, 0xE100, true}, {0xC3D1, 0, false}, {0xC5A1, 0, false}, {0xC6B8, 0, false},
        {0xB9E4, 0, false}, {0xC8D3, 0, false},
    };
    auto pAd = driver_test::ZeroAdapter();
    for (const Case& c : cases) {
        // The chip id sits in the upper 16 bits, so 0xD4B8 gives 0xD4B80101. The nonzero lower
        // half shows that those bits do not disturb the match. The adapter is reused, so both id
        // fields are rewritten on each pass.
        pAd->Chip.AsicVersionId = ULONG(c.chip) << 16 | 0x0101;
        pAd->Usb.Device.UsbProductId = c.product;
        EXPECT_EQ(TxSecHardwareWapiChip(pAd.get()) != 0, c.hw) << std::hex << c.chip << " " << c.product;
    }
}

// ---- Room, IV placement, MPDU length and the failure branch ----

enum class Pmf { OFF, RSN, CCX };

struct FragCase {
    const char* name;
    USHORT chip;
    ULONG encryption;               // EncryptionStatus and the frame's cipher setting
    UCHAR keyCipher;
    Pmf pmf;
    UCHAR portSecured;
    bool groupKey;
    UCHAR fragments;
    bool snap;
    bool first;
    // expected
    ULONG limitDrop;                // reserved room
    ULONG mpdu;                     // 26-byte header, 100 payload bytes copied, +8 LLC/SNAP
    // Bytes the driver's protection adds to the fragment, without LLC/SNAP. It can be smaller than
    // the reserved room: pmf_fragmented_room_only reserves 12 and advances 0.
    ULONG advance;
    bool ivInTxwi;
    TxSecResult result;
    bool softCipher = false;        // the driver's own cipher ran: the key's counter stepped once
};

// The 26 bytes are a 24-byte header plus 2 bytes of QoS control; the pad brings the body to offset
// 28, a multiple of 4. The pad lies in the buffer but is not counted in the MPDU length.
constexpr ULONG HDR = 26, PAD = 2, PAYLOAD = 100;

const FragCase kFragCases[] = {
    // Without management-frame protection the chip encrypts; the driver adds nothing.
    {"no_pmf_tkip_first_snap", 0xE1B3, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, Pmf::OFF, 1, false, 1, true, true,
     0, HDR + PAYLOAD + 8, 0, false, TX_SEC_CONTINUE},
    {"no_pmf_later_fragment", 0xC3D1, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, Pmf::OFF, 1, false, 2, true, false,
     0, HDR + PAYLOAD, 0, false, TX_SEC_CONTINUE},
    {"no_pmf_no_snap", 0xC3D1, ENCRYPTION_AES_ENABLED, CIPHER_AES, Pmf::OFF, 1, false, 1, false, true,
     0, HDR + PAYLOAD, 0, false, TX_SEC_CONTINUE},
    // Newer chips: the driver puts the IV into the TxWI and leaves room for the cipher.
    {"rsn_pmf_aes_newer_chip", 0xE1B3, ENCRYPTION_AES_ENABLED, CIPHER_AES, Pmf::RSN, 1, false, 1, true, true,
     16, HDR + PAYLOAD + 8 + 16, 16, true, TX_SEC_CONTINUE},
    {"ccx_pmf_tkip_older_hw_chip", 0xD4BC, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, Pmf::CCX, 1, false, 1, false, true,
     20, HDR + PAYLOAD + 20, 20, true, TX_SEC_CONTINUE},
    // RSN protection counts only with AES.
    {"rsn_pmf_with_tkip_is_off", 0xE1B3, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, Pmf::RSN, 1, false, 1, true, true,
     0, HDR + PAYLOAD + 8, 0, false, TX_SEC_CONTINUE},
    {"pmf_group_key_untouched", 0xE1B3, ENCRYPTION_AES_ENABLED, CIPHER_AES, Pmf::CCX, 1, true, 1, true, true,
     0, HDR + PAYLOAD + 8, 0, false, TX_SEC_CONTINUE},
    {"pmf_pairwise_only_port", 0xE1B3, ENCRYPTION_AES_ENABLED, CIPHER_AES, Pmf::CCX, 2, false, 1, true, true,
     0, HDR + PAYLOAD + 8, 0, false, TX_SEC_CONTINUE},
    // Fragmented frames keep the room but get no driver cipher.
    {"pmf_fragmented_room_only", 0xE1B3, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, Pmf::CCX, 1, false, 2, true, true,
     12, HDR + PAYLOAD + 8, 0, false, TX_SEC_CONTINUE},
    // Older chips run the cipher in software; a failed cipher drops the frame.
    {"soft_ccmp_older_chip", 0xC3D1, ENCRYPTION_AES_ENABLED, CIPHER_AES, Pmf::RSN, 1, false, 1, true, true,
     16, HDR + PAYLOAD + 8 + 16, 16, false, TX_SEC_CONTINUE, true},
    {"soft_tkip_older_chip", 0xC6B8, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, Pmf::CCX, 1, false, 1, false, true,
     20, HDR + PAYLOAD + 20, 20, false, TX_SEC_CONTINUE, true},
};

class TxSecFragmentTest : public ::testing::TestWithParam<FragCase> {};

TEST_P(TxSecFragmentTest, RoomIvAndLength) {
    const FragCase& c = GetParam();
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(c.chip) << 16;
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.EncryptionStatus.Write(c.encryption);
    sec.PortSecured.Write(c.portSecured);
    // Differs from the pairwise slot 0 on purpose: with both slots loaded alike, the key id in the
    // IV is what shows which one was used.
    sec.DefaultKeyIndex = 1;
    SetKey(pAd.get(), 0, c.keyCipher, 16);
    SetKey(pAd.get(), 1, c.keyCipher, 16);
    // Starts with 0xFF so that a single step must carry into the second byte.
    const UCHAR tsc[6] = {0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A};
    std::memcpy(sec.SharedKey[0].TxTsc, tsc, 6);
    std::memcpy(sec.SharedKey[1].TxTsc, tsc, 6);
    // RSN protection is set up from both sides, the station's own setting and the access point's
    // capabilities; the CCX variant is a single adapter flag.
    if (c.pmf == Pmf::RSN) {
        sec.PmfConfig = PMF_CONFIG_CAPABLE;
        pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    } else if (c.pmf == Pmf::CCX) {
        pAd->Ext.CcxMfpEnabled = 1;
    }
    static const UCHAR snap[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    TxSecFrameInput in{};
    in.FrameCipherSetting = c.encryption;
    in.UseGroupKey = c.groupKey;
    in.GroupReceiver = c.groupKey;
    in.FragmentCount = c.fragments;
    in.SnapHeader = c.snap ? snap : nullptr;
    TxSecFrameState st{};
    TxSecSelectKey(pAd.get(), in, &st);

    ULONG limit = 1500;
    TxSecReserveRoom(pAd.get(), in, &st, &limit);
    EXPECT_EQ(limit, 1500 - c.limitDrop);

    std::array<UCHAR, 20> txwi{};
    // The 32 spare bytes hold what LLC/SNAP and the cipher add. The longest row needs 26 + 2 + 100
    // + 8 + 16 = 152 of the 160 bytes.
    std::array<UCHAR, HDR + PAD + PAYLOAD + 32> frame;
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<UCHAR>(i);
    const auto before = frame;
    ULONG mpdu = 0, advance = 0;
    // The payload length excludes LLC/SNAP. Its 8 bytes are added only when this is the first
    // fragment and SnapHeader is not null: 26 + 100 + 8 = 134 without a driver cipher.
    EXPECT_EQ(TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), frame.data(), HDR, PAD, PAYLOAD, c.first, FALSE, &mpdu,
                                  &advance),
              c.result);
    EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), c.result == TX_SEC_DROP ? 1u : 0u);
    if (c.result == TX_SEC_CONTINUE) {
        EXPECT_EQ(mpdu, c.mpdu);
        EXPECT_EQ(advance, c.advance);
    }
    // A failed cipher leaves the frame as it was; the caller must not commit it.
    if (c.result == TX_SEC_DROP) EXPECT_EQ(frame, before);

    const UCHAR keyIndex = c.groupKey ? 1 : 0;
    const UCHAR* now = sec.SharedKey[keyIndex].TxTsc;
    if (c.ivInTxwi) {
        // IV: TSC0, TSC1, 0, key id << 6 | Ext IV (the key id of the slot used, not the
        // default key id 1); extended IV: TSC2-5.
        const UCHAR keyId = static_cast<UCHAR>(keyIndex << 6 | 0x20);
        const std::array<UCHAR, 8> iv = {0xFF, 0x12, 0x00, keyId, 0x34, 0x56, 0x78, 0x9A};
        EXPECT_TRUE(std::equal(iv.begin(), iv.end(), txwi.begin() + 8));
        EXPECT_EQ(st.IvSupplied, 1);
        // The 48-bit little-endian counter steps once, carrying out of its first byte.
        const UCHAR next[6] = {0x00, 0x13, 0x34, 0x56, 0x78, 0x9A};
        // The IV carries the counter as it was before the step. Without the step, the next frame
        // would repeat a packet number under the same key.
        EXPECT_EQ(std::memcmp(now, next, 6), 0);
    } else if (c.softCipher && c.keyCipher == CIPHER_TKIP) {
        // The IV goes in front of the body, not into the TxWI; the counter steps once.
        EXPECT_EQ(txwi, (std::array<UCHAR, 20>{}));
        EXPECT_EQ(st.IvSupplied, 0);
        const UCHAR next[6] = {0x00, 0x13, 0x34, 0x56, 0x78, 0x9A};
        EXPECT_EQ(std::memcmp(now, next, 6), 0);
        // The seed byte is (TSC1 | 0x20) & 0x7F, here 0x12 giving 0x32. TSC0 is still 0xFF, the
        // value before the step.
        const std::array<UCHAR, 4> ivWord = {0x12, 0x32, 0xFF, 0x20};   // TSC1, seed byte, TSC0, key 0 + Ext IV
        EXPECT_TRUE(std::equal(ivWord.begin(), ivWord.end(), frame.begin() + HDR + PAD));
    } else {
        EXPECT_EQ(txwi, (std::array<UCHAR, 20>{}));
        EXPECT_EQ(st.IvSupplied, 0);
        const UCHAR stepped[6] = {0x00, 0x13, 0x34, 0x56, 0x78, 0x9A};
        // Two kinds of row end here: software CCMP, which steps the counter, and frames without a
        // driver cipher, whose counter must stay put.
        EXPECT_EQ(std::memcmp(now, c.softCipher ? stepped : tsc, 6), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TxSecFragmentTest, ::testing::ValuesIn(kFragCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A software cipher that refuses the frame drops it: nothing of the frame is changed and the
// key's counter is not spent (here software CCMP with a key shorter than AES-128's).
TEST(TxSecFragmentTest, RefusedSoftwareCipherDropsTheFrame) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(0xC3D1) << 16;
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    sec.PortSecured.Write(1);
    sec.PmfConfig = PMF_CONFIG_CAPABLE;
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    // A length of 13 is not zero, so selection still treats the slot as a key and room is
    // reserved; the refusal comes only when the cipher runs.
    SetKey(pAd.get(), 0, CIPHER_AES, 13);
    sec.SharedKey[0].TxTsc[0] = 9;
    TxSecFrameInput in{};
    in.FrameCipherSetting = ENCRYPTION_AES_ENABLED;
    in.FragmentCount = 1;
    TxSecFrameState st{};
    TxSecSelectKey(pAd.get(), in, &st);
    ULONG limit = 1500;
    TxSecReserveRoom(pAd.get(), in, &st, &limit);
    // Stops here if no room was taken, since the drop below would then not come from the software
    // cipher path.
    ASSERT_EQ(1500u - 16u, limit) << "room for the software cipher";
    std::array<UCHAR, 20> txwi{};
    std::array<UCHAR, HDR + PAD + PAYLOAD + 32> frame;
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<UCHAR>(i);
    const auto before = frame;
    ULONG mpdu = 0, advance = 0;
    EXPECT_EQ(TX_SEC_DROP, TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), frame.data(), HDR, PAD, PAYLOAD, TRUE,
                                               FALSE, &mpdu, &advance));
    EXPECT_EQ(1u, pAd->Data.TxSecurityDropCount.Read());
    EXPECT_EQ(before, frame);
    EXPECT_EQ(9, sec.SharedKey[0].TxTsc[0]);
}

// An index without a key (length 0) leaves the frame unprotected: no room, no IV, no cipher.
TEST(TxSecFragmentTest, KeyIndexWithoutKeyGetsNoCipher) {
    // One chip that takes the IV in the TxWI and one that encrypts in software, so both paths are
    // checked.
    for (USHORT chip : {USHORT(0xE1B3), USHORT(0xC3D1)}) {
        auto pAd = driver_test::ZeroAdapter();
        pAd->Chip.AsicVersionId = ULONG(chip) << 16;
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        sec.PortSecured.Write(1);
        // Turns protection on, which leaves the empty key slot as the reason nothing is added.
        pAd->Ext.CcxMfpEnabled = 1;
        TxSecFrameInput in{};
        in.FrameCipherSetting = ENCRYPTION_AES_ENABLED;
        in.FragmentCount = 1;
        TxSecFrameState st{};
        TxSecSelectKey(pAd.get(), in, &st);
        EXPECT_FALSE(st.Protected);
        ULONG limit = 1500;
        TxSecReserveRoom(pAd.get(), in, &st, &limit);
        EXPECT_EQ(limit, 1500u);
        std::array<UCHAR, 20> txwi{};
        std::array<UCHAR, 64> frame{};
        ULONG mpdu = 0, advance = 0;
        EXPECT_EQ(TxSecFinishFragment(pAd.get(), in, &st, txwi.data(), frame.data(), 24, 0, 30, TRUE, FALSE, &mpdu, &advance),
                  TX_SEC_CONTINUE);
        EXPECT_EQ(mpdu, 24u + 30u);
        EXPECT_EQ(advance, 0u);
        EXPECT_EQ(st.IvSupplied, 0);
        EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), 0u);
    }
}

// ---- Michael MIC of fragmented TKIP frames ----

struct TkipFragmentRig {
    // Declared before the state, and so destroyed after it, because the state keeps a pointer into
    // this adapter's key table.
    std::unique_ptr<QXMPAdapter> ad = driver_test::ZeroAdapter();
    TxSecFrameInput in{};
    TxSecFrameState st{};
    // Leaves the state as selection does for a two-fragment TKIP frame: the driver owes a MIC, and
    // none of its 8 bytes has been written.
    TkipFragmentRig() {
        ad->Security.Cfg.PortSecured.Write(1);
        SetKey(ad.get(), 0, CIPHER_TKIP, 16);
        in.FrameCipherSetting = ENCRYPTION_TKIP_ENABLED;
        in.FragmentCount = 2;
        TxSecSelectKey(ad.get(), in, &st);
    }
};

TEST(TxSecMicTest, FailedMicDropsTheFrame) {
    TkipFragmentRig r;
    ASSERT_EQ(r.st.CipherAlg, CIPHER_TKIP_NO_MIC);
    // The null last argument makes the MIC computation fail; the frame is dropped and counted
    // rather than sent without a valid MIC.
    EXPECT_EQ(TxSecPrepareMic(r.ad.get(), r.in, &r.st, nullptr), TX_SEC_DROP);
    EXPECT_EQ(r.ad->Data.TxSecurityDropCount.Read(), 1u);
}

TEST(TxSecMicTest, NoDriverMicWithoutTkipFragments) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Security.Cfg.PortSecured.Write(1);
    SetKey(pAd.get(), 0, CIPHER_TKIP, 16);
    TxSecFrameInput in{};
    in.FrameCipherSetting = ENCRYPTION_TKIP_ENABLED;
    in.FragmentCount = 1;
    TxSecFrameState st{};
    TxSecSelectKey(pAd.get(), in, &st);
    // The same null argument does no harm here: a single-fragment TKIP frame needs no driver MIC,
    // so the call has nothing to compute.
    EXPECT_EQ(TxSecPrepareMic(pAd.get(), in, &st, nullptr), TX_SEC_CONTINUE);
    EXPECT_FALSE(TxSecMicPending(st));
    UCHAR out[8] = {};
    // Appending is allowed without a pending MIC and reports 0 bytes, so a caller need not test
    // for it first.
    EXPECT_EQ(TxSecAppendMic(pAd.get(), &st, out, sizeof(out)), 0u);
    EXPECT_EQ(pAd->Data.TxSecurityDropCount.Read(), 0u);
}

// The MIC ends the last fragment; the room left decides how it splits over two fragments.
TEST(TxSecMicTest, MicSplitsAcrossFragments) {
    struct Case {
        ULONG room;
        ULONG firstPart;
    };
    // The first part is the smaller of the room and 8. Room 20 and 8 finish the MIC at once, while
    // room 0 leaves all of it to the next fragment.
    const Case cases[] = {{20, 8}, {8, 8}, {7, 7}, {3, 3}, {1, 1}, {0, 0}};
    const UCHAR mic[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    for (const Case& c : cases) {
        TkipFragmentRig r;
        // Fills in the result directly instead of calling TxSecPrepareMic; eight distinct bytes
        // make a wrong split point visible.
        std::memcpy(r.st.Mic, mic, 8);  // as left by the MIC computation
        std::array<UCHAR, 16> fragA{}, fragB{};
        ASSERT_TRUE(TxSecMicPending(r.st));
        EXPECT_EQ(TxSecAppendMic(r.ad.get(), &r.st, fragA.data(), c.room), c.firstPart) << c.room;
        EXPECT_EQ(TxSecMicPending(r.st) != 0, c.firstPart < 8) << c.room;
        // The state remembers how much was written. With room 3 the first call returns 3, and this
        // one returns 5 and writes 0xA3 to 0xA7; after a complete first part it returns 0.
        EXPECT_EQ(TxSecAppendMic(r.ad.get(), &r.st, fragB.data(), 16), 8 - c.firstPart) << c.room;
        EXPECT_FALSE(TxSecMicPending(r.st));
        EXPECT_EQ(std::memcmp(fragA.data(), mic, c.firstPart), 0) << c.room;
        EXPECT_EQ(std::memcmp(fragB.data(), mic + c.firstPart, 8 - c.firstPart), 0) << c.room;
        // At most 8 bytes are ever written, so index 8 is the highest looked at and the 16-byte
        // buffers suffice even when the stated room is 20.
        EXPECT_EQ(fragA[c.firstPart], 0) << c.room;                  // nothing past the room
        EXPECT_EQ(fragB[8 - c.firstPart], 0) << c.room;
    }
}

}  // namespace
