// The authenticator's building blocks: its own WPA and RSN elements, the checks of a station's
// element at association, byte-string ordering, the PTK and key wrap lengths. Expected bytes
// are the WPA and RSN element formats of IEEE 802.11.
#include <gtest/gtest.h>

#include "driver/ap/ap_wpa_ie.h"
#include "driver/ap/ap_wpa_keys.h"
#include "driver/security/crypto/aes_key_wrap.h"
#include "tests/ap/ap_wpa_rig.h"

namespace ap_wpa_test {
namespace {

// Checks the pieces the handshake is made of one at a time, mostly through tables of cases. The
// element tests build a WpaRig for each mode and cipher, which leaves the access point's own
// elements in its slots, then compare the slots or run the three association checks against them.
// The ordering, PTK, key wrap and random number tests call the functions directly on plain byte
// strings, and the PTK and key wrap results are held against the sc reference code.
Bytes SlotOf(WpaRig& rig, int slot) {
    const ApSettings& ap = rig->Ap.Cfg;
    return Bytes(ap.ApRsnIe[slot], ap.ApRsnIe[slot] + ap.ApRsnIeLen[slot]);
}

TEST(ApWpaKeys, MakeRsnIeBuildsTheSlotsOfEachMode) {
    struct Case {
        const char* name;
        ULONG mode;
        ULONG cipher;
        // A single mode fills slot 0 and leaves slot 1 empty. The mixed mode puts the WPA body in
        // slot 0 and the RSN body in slot 1. Neither holds the element ID and length.
        Bytes slot0;
        Bytes slot1;
        // With both ciphers on, the group cipher is TKIP: the stations share one group key, and
        // some of them may know only TKIP.
        ULONG groupCipher;
    };
    const Case cases[] = {
        {"WPA2-PSK, AES", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnBody(kCcmp, kCcmp), {},
         ENCRYPTION_AES_ENABLED},
        {"WPA-PSK, TKIP", AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, WpaBody(kTkip, kTkip), {},
         ENCRYPTION_TKIP_ENABLED},
        {"WPA2 with 802.1X, TKIP", AUTH_MODE_WPA2, ENCRYPTION_TKIP_ENABLED,
         {1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 1, 0, 0}, {},
         ENCRYPTION_TKIP_ENABLED},
        {"WPA-PSK and WPA2-PSK, both ciphers", AUTH_MODE_WPA1_PSK_WPA2_PSK, ENCRYPTION_TKIP_AES_MIX,
         {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 2, 0, 0x00, 0x50, 0xF2, 2, 0x00, 0x50, 0xF2, 4,
          1, 0, 0x00, 0x50, 0xF2, 2, 0, 0},
         {1, 0, 0x00, 0x0F, 0xAC, 2, 2, 0, 0x00, 0x0F, 0xAC, 2, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0},
         ENCRYPTION_TKIP_ENABLED},
        {"WPA2-PSK with WEP: no suite, no element", AUTH_MODE_WPA2_PSK, ENCRYPTION_WEP_ENABLED, {}, {},
         ENCRYPTION_WEP_ENABLED},
    };
    for (const Case& c : cases) {
        WpaRig rig(c.mode, c.cipher);
        EXPECT_EQ(c.slot0, SlotOf(rig, 0)) << c.name;
        EXPECT_EQ(c.slot1, SlotOf(rig, 1)) << c.name;
        EXPECT_EQ(c.groupCipher, rig->Ap.Wpa.GroupCipher) << c.name;
    }
}

// Each check against the access point's slot; the element is read where its counts put the
// suites, and one too short for what a check reads fails it.
TEST(ApWpaKeys, AssociationChecksReadTheStationsElement) {
    // The checks take a whole element, ID and length first, while RsnBody and WpaBody give only
    // what follows those two bytes.
    auto element = [](UCHAR id, const Bytes& body) {
        Bytes e = {id, UCHAR(body.size())};
        e.insert(e.end(), body.begin(), body.end());
        return e;
    };
    const Bytes twoPairwiseCcmpFirst = {1, 0, 0x00, 0x0F, 0xAC, 2, 2, 0, 0x00, 0x0F, 0xAC, 4,
                                        0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    struct Case {
        const char* name;
        ULONG mode;
        ULONG cipher;
        Bytes element;
        bool group, pairwise, akm;
        ULONG staMode, staCipher;
    };
    // In the case with a pairwise count of 9, the list starts at body byte 8 and would run to 8 +
    // 9 * 4 = 44, past the 18 bytes there are. The AKM suites would come after it, so that check
    // fails as well, while the group suite at bytes 2 to 5 still passes.
    const Case cases[] = {
        {"matching RSN", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, element(48, RsnBody(kCcmp, kCcmp)), true, true,
         true, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"wrong group suite", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, element(48, RsnBody(kTkip, kCcmp)), false,
         true, true, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"wrong pairwise suite", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, element(48, RsnBody(kCcmp, kTkip)), true,
         false, true, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"mixed AP, WPA station with CCMP", AUTH_MODE_WPA1_PSK_WPA2_PSK, ENCRYPTION_TKIP_AES_MIX,
         element(221, WpaBody(kTkip, kCcmp)), true, true, true, AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED},
        {"mixed AP, two pairwise judged by the first", AUTH_MODE_WPA1_PSK_WPA2_PSK, ENCRYPTION_TKIP_AES_MIX,
         element(48, twoPairwiseCcmpFirst), true, true, true, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"802.1X AKM to a PSK access point", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED,
         element(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 1, 0, 0}), true,
         true, false, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"ends after the group suite", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED,
         element(48, {1, 0, 0x00, 0x0F, 0xAC, 4}), true, false, false, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"pairwise count past the element", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED,
         element(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 9, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2}), true, false,
         false, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"too short for a group suite", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, element(48, {1, 0, 0x00}), false,
         false, false, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"not a security element", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, element(221, {0x00, 0x50, 0xF2, 2}),
         false, false, false, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpaRig rig(c.mode, c.cipher);
        MacTableEntry entry{};
        EXPECT_EQ(c.group, ApCheckGroupCipher(rig.Ad(), c.element.data(), &entry) != FALSE);
        EXPECT_EQ(c.pairwise, ApCheckPairwiseCipher(rig.Ad(), c.element.data(), &entry) != FALSE);
        EXPECT_EQ(c.akm, ApCheckAkmSuite(rig.Ad(), c.element.data(), &entry) != FALSE);
        // The mode is expected even where a check fails. On the mixed access point it follows the
        // element: 221 gives WPA-PSK, 48 gives WPA2-PSK.
        EXPECT_EQ(c.staMode, entry.AuthMode);
        // The station's cipher is compared only if its pairwise suite was accepted.
        if (c.pairwise) EXPECT_EQ(c.staCipher, entry.WepStatus);
    }
}

TEST(ApWpaKeys, CopyLesserAndGreaterOrderAsBigEndianNumbers) {
    struct Case {
        Bytes a, b, lesser, greater;
    };
    // The first differing byte from the front decides: {1, 0xFF} is 511 and {2, 0} is 512, so the
    // first is the lesser although its last byte is larger. Equal strings come out the same from
    // both functions.
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 2}, {0, 0, 1}, {0, 0, 2}},
        {{0, 0, 2}, {0, 0, 1}, {0, 0, 1}, {0, 0, 2}},
        {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 7}},
        {{1, 0xFF}, {2, 0}, {1, 0xFF}, {2, 0}},
    };
    for (const Case& c : cases) {
        Bytes lesser(c.a.size()), greater(c.a.size());
        CopyLesserBytes(c.a.data(), c.b.data(), lesser.data(), ULONG(c.a.size()));
        CopyGreaterBytes(c.a.data(), c.b.data(), greater.data(), ULONG(c.a.size()));
        EXPECT_EQ(c.lesser, lesser);
        EXPECT_EQ(c.greater, greater);
    }
}

// The PTK of IEEE 802.11i whatever the order of addresses and nonces.
TEST(ApWpaKeys, PtkMatchesThePairwiseKeyExpansionInEitherOrder) {
    const Bytes pmk(32, 0x11), low(32, 0x01), high(32, 0xF0);
    // The station's address is the lower one here, so the derivation has to sort the addresses in
    // both rounds; the swap turns round only the nonces.
    const Bytes aa = {0x02, 0, 0, 0, 0, 0x10}, spa = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes expected = sc::PairwiseKeyExpansion(pmk, Addr6(aa), Addr6(spa), low, high, 512);
    for (bool swap : {false, true}) {
        Bytes ptk(64);
        // The adapter is null, so the derivation has to work from its other arguments. Its length
        // is in bytes, 64 for the reference's 512 bits.
        ApWpaDerivePtk(nullptr, pmk.data(), (swap ? high : low).data(), aa.data(), (swap ? low : high).data(),
                       spa.data(), ptk.data(), 64);
        EXPECT_EQ(expected, ptk) << swap;
    }
}

TEST(ApWpaKeys, KeyWrapAddsOneBlockAndUnwrapsWithTheReference) {
    const Bytes kek(16, 0x5A);
    for (size_t length : {16u, 48u}) {
        const Bytes plain(length, 0xC3);
        // Wrapping puts out 8 bytes more than it takes in, and the caller provides the room.
        Bytes wrapped(length + 8);
        ASSERT_TRUE(AesKeyWrap(kek.data(), 16, plain.data(), ULONG(length), wrapped.data()));
        // A failed unwrap becomes an empty string here, which can't equal the plain bytes.
        EXPECT_EQ(plain, sc::AesKeyUnwrap(kek, wrapped).value_or(Bytes{})) << length;
    }
}

TEST(ApWpaKeys, GenRandomGivesDifferentValues) {
    UCHAR a[32], b[32];
    ASSERT_TRUE(ApWpaGenRandom(nullptr, a));
    ASSERT_TRUE(ApWpaGenRandom(nullptr, b));
    // Two random 32-byte values match by chance once in 2^256 tries, so a match means the
    // generator repeats itself.
    EXPECT_NE(0, std::memcmp(a, b, 32));
}

}  // namespace
}  // namespace ap_wpa_test
