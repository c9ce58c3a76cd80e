// The small MAC link setters: BSSID and receive WCID entries, the slot time, the reverse
// direction grant with its AC0 TXOP, CF-Ack piggybacking, and the multicast entry of the
// access point. Expected register words follow the register layouts: BSSID bytes 0-3 in
// 0x1010 (byte 0 lowest), 4-5 in 0x1014; WCID w at 0x1800 + 8 w; slot time in 0x1104 bits
// 0-7; 0x1350 bit 11 grant, bit 12 CF-Ack; AC0 TXOP in 0x1300 bits 0-7; 0x133C bits 0-15.
#include <gtest/gtest.h>

#include <vector>

#include "driver/peer/mac_table.h"
#include "driver/radio/mac_setters.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;
using asic_test::Kind;
using asic_test::Mac;
using asic_test::Write;

namespace {

// Each table row gets its own AsicRig, so registers and adapter flags do not carry over from one
// case to the next. A test seeds registers through the device and state through the adapter
// fields, calls one setter, and then checks the result in one of two ways. Comparing the logged
// MAC writes proves their order and number as well as their values. Reading a register back proves
// that the bits outside the target field survived.
constexpr ULONG INFRA_ON = 0x1;
constexpr ULONG SHORT_SLOT = 0x8;
constexpr ULONG WMM_IN_USE = 0x100;
// As words these are 0x20000 for policy 1 and 0x40000 for policy 2, so the two values share no
// bit.
constexpr ULONG BA_POLICY_1 = 1u << 17;   // block-ack policy field, bits 17-18
constexpr ULONG BA_POLICY_2 = 2u << 17;   // block ack refused

std::vector<Write> MacWrites(AsicRig& rig) { return rig.Writes().Of(Kind::MAC); }

// Link burst state: HT link flag, WMM in use, block-ack policy word.
struct LinkKind {
    UCHAR ht;
    bool wmm;
    ULONG baCapability;
};
// A link restricts bursting in two ways: no HT while WMM is in use, or HT with block ack refused.
// The refused case leaves WMM off so that the policy alone causes the restriction, and HT_BA_OK
// turns WMM on to show that WMM does not restrict an HT link.
constexpr LinkKind LEGACY_NO_WMM = {0, false, BA_POLICY_1};
constexpr LinkKind LEGACY_WMM = {0, true, BA_POLICY_1};       // burst-restricted
constexpr LinkKind HT_BA_OK = {1, true, BA_POLICY_1};
constexpr LinkKind HT_BA_REFUSED = {1, false, BA_POLICY_2};   // burst-restricted

// The WMM bit is only ever ORed in, so a link without WMM relies on the flag being clear already.
// Call this after any plain Write of OpStatusFlags, which would replace the word and drop the bit.
// HtBaConfig is overwritten whole.
void SetLink(QXMPAdapter* pAd, const LinkKind& link) {
    pAd->Sta.StaHtLink = link.ht;
    if (link.wmm) pAd->Mlme.OpStatusFlags.Or(WMM_IN_USE);
    pAd->Mlme.Cfg.HtBaConfig = link.baCapability;
}

}  // namespace

// The infrastructure flag decides whether two or four words are written. With it set, the access
// point's entry is WCID 1, at 0x1800 + 8 * 1 = 0x1808, and receives the same two words as the
// BSSID registers. The row with the extra 0x80 shows that the flag is tested as a bit, not by
// comparing the whole status word.
TEST(MacSettersBssid, RegistersAndTheAccessPointsWcidEntry) {
    struct Case {
        const char* chip;
        ULONG opStatus;
        std::vector<Write> expected;
    };
    const Case cases[] = {
        {"C5A1", INFRA_ON,
         {Mac(0x1010, 0x33221100), Mac(0x1014, 0x5544), Mac(0x1808, 0x33221100), Mac(0x180C, 0x5544)}},
        {"E1F6", INFRA_ON | 0x80,
         {Mac(0x1010, 0x33221100), Mac(0x1014, 0x5544), Mac(0x1808, 0x33221100), Mac(0x180C, 0x5544)}},
        {"C5A1", 0x2, {Mac(0x1010, 0x33221100), Mac(0x1014, 0x5544)}},  // ad hoc: WCID table untouched
        {"E1A4", 0, {Mac(0x1010, 0x33221100), Mac(0x1014, 0x5544)}},
    };
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " flags " + std::to_string(c.opStatus));
        AsicRig rig(c.chip);
        // The seeded upper half tells a full write from a read-modify-write: had the old bits been
        // merged, 0xFFFF5544 would come back.
        rig.Device().WriteMac32(0x1014, 0xFFFF0000);
        rig.Device().WriteMac32(0x180C, 0xABCD0000);
        rig->Mlme.OpStatusFlags.Write(c.opStatus);
        AsicSetBssid(rig.Ad(), bssid);
        EXPECT_EQ(c.expected, MacWrites(rig));
        EXPECT_EQ(0x5544u, rig.Device().ReadMac32(0x1014)) << "bits 16-31 written as 0";
    }
}

// The entry address needs arithmetic wider than a byte: WCID 255 gives 0x1800 + 0x7F8 = 0x1FF8. On
// E1A4, WCID 127 is the last one accepted, at 0x1BF8, and larger values must return without a
// write.
TEST(MacSettersBssid, DelWcidTabClearsTheEntryInsideTheTable) {
    struct Case {
        const char* chip;
        UCHAR wcid;
        std::vector<Write> expected;
    };
    const Case cases[] = {
        {"C5A1", 0, {Mac(0x1800, 0), Mac(0x1804, 0)}},
        {"C5A1", 255, {Mac(0x1FF8, 0), Mac(0x1FFC, 0)}},
        {"E1B3", 200, {Mac(0x1E40, 0), Mac(0x1E44, 0)}},
        {"E1F6", 2, {Mac(0x1810, 0), Mac(0x1814, 0)}},
        {"E1A4", 127, {Mac(0x1BF8, 0), Mac(0x1BFC, 0)}},
        // E1A4's table ends at WCID 127; 0x1C00 on is not its receive WCID table.
        {"E1A4", 128, {}},
        {"E1A4", 255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " wcid " + std::to_string(c.wcid));
        AsicRig rig(c.chip);
        // 0x1C00 is where WCID 128 would land and 0x1FFC is the second word of WCID 255, so an
        // unchecked delete on E1A4 would zero one of these markers.
        rig.Device().WriteMac32(0x1C00, 0x12345678);
        rig.Device().WriteMac32(0x1FFC, 0x9ABCDEF0);
        AsicDelWcidTab(rig.Ad(), c.wcid);
        EXPECT_EQ(c.expected, MacWrites(rig));
        if (c.expected.empty()) {
            EXPECT_EQ(0x12345678u, rig.Device().ReadMac32(0x1C00));
            EXPECT_EQ(0x9ABCDEF0u, rig.Device().ReadMac32(0x1FFC));
        }
    }
}

// The short-slot flag and the slot written are decided separately. The flag follows the request or
// a 5 GHz channel, and an unchanged flag ends the call. Otherwise ad hoc forces 20, and in
// infrastructure mode a burst on an unrestricted link gives 9 even though the flag says long.
TEST(MacSettersSlotTime, SlotByBandBssTypeAndBurst) {
    struct Case {
        const char* name;
        UCHAR channel;
        // This field selects the BSS type for the slot. INFRA_ON is set in all rows, including the
        // ad hoc ones that expect 20.
        UCHAR infrastructure;   // 1 infrastructure, 0 ad hoc
        BOOLEAN shortSlot;
        bool shortBefore;
        UCHAR txBurst;
        LinkKind link;
        int slot;               // -1: nothing written
        bool shortAfter;
    };
    const Case cases[] = {
        {"short asked", 6, 1, TRUE, false, 0, LEGACY_NO_WMM, 9, true},
        {"long asked", 6, 1, FALSE, true, 0, LEGACY_NO_WMM, 20, false},
        {"long asked, burst on a free link", 6, 1, FALSE, true, 1, LEGACY_NO_WMM, 9, false},
        {"long asked, burst, no HT with WMM", 6, 1, FALSE, true, 1, LEGACY_WMM, 20, false},
        {"long asked, burst, HT with block ack", 6, 1, FALSE, true, 1, HT_BA_OK, 9, false},
        {"long asked, burst, HT without block ack", 6, 1, FALSE, true, 1, HT_BA_REFUSED, 20, false},
        {"5 GHz makes it short", 36, 1, FALSE, false, 0, LEGACY_NO_WMM, 9, true},
        {"5 GHz, ad hoc", 36, 0, FALSE, false, 0, LEGACY_NO_WMM, 20, true},
        {"ad hoc, short and burst", 6, 0, TRUE, false, 1, LEGACY_NO_WMM, 20, true},
        {"channel 14 is 2.4 GHz", 14, 1, FALSE, true, 0, LEGACY_NO_WMM, 20, false},
        {"same request: nothing", 6, 1, TRUE, true, 0, LEGACY_NO_WMM, -1, true},
        {"same on 5 GHz: nothing", 149, 1, FALSE, true, 1, LEGACY_NO_WMM, -1, true},
        {"long again: nothing", 6, 1, FALSE, false, 1, LEGACY_NO_WMM, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C8D3");
        // The low byte starts at 0x14, which is 20, and the upper 24 bits hold a pattern that must
        // survive.
        rig.Device().WriteMac32(0x1104, 0xABCDEF14);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->Sta.Cfg.InfrastructureMode = c.infrastructure;
        pAd->Radio.Cfg.TxBurstEnable = c.txBurst;
        pAd->Mlme.OpStatusFlags.Write(INFRA_ON | (c.shortBefore ? SHORT_SLOT : 0));
        // This has to follow the Write above, which would otherwise erase the WMM bit.
        SetLink(pAd, c.link);
        rig.Writes().Clear();
        AsicSetSlotTime(pAd, c.shortSlot);
        if (c.slot < 0) {
            EXPECT_TRUE(MacWrites(rig).empty());
        } else {
            // A slot of 9 gives 0xABCDEF09. A slot of 20 gives 0xABCDEF14, equal to the seeded
            // word, so only the write log can show that the write took place.
            EXPECT_EQ(std::vector<Write>{Mac(0x1104, 0xABCDEF00u | ULONG(c.slot))}, MacWrites(rig));
        }
        EXPECT_EQ(c.shortAfter, (pAd->Mlme.OpStatusFlags.Read() & SHORT_SLOT) != 0);
        EXPECT_EQ(INFRA_ON, pAd->Mlme.OpStatusFlags.Read() & INFRA_ON);
    }
}

// A repeated request writes nothing, even when the burst setting changed in between.
TEST(MacSettersSlotTime, RepeatWritesNothing) {
    AsicRig rig("E1B3");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.Channel.Write(1);
    pAd->Sta.Cfg.InfrastructureMode = 1;
    pAd->Radio.Cfg.TxBurstEnable = 0;
    // The flag starts short so that the first long request counts as a change. Starting from 0,
    // that call would write nothing and the 20 would not come from it.
    pAd->Mlme.OpStatusFlags.Write(SHORT_SLOT);
    AsicSetSlotTime(pAd, FALSE);
    EXPECT_EQ(20u, rig.Device().ReadMac32(0x1104) & 0xFF);
    rig.Writes().Clear();
    // With burst on and this free link, a fresh calculation would give 9. The slot stays 20
    // because the call compares only the short-slot flag, so a changed burst setting has no effect
    // until that flag changes too.
    pAd->Radio.Cfg.TxBurstEnable = 1;
    AsicSetSlotTime(pAd, FALSE);
    EXPECT_TRUE(MacWrites(rig).empty());
    EXPECT_EQ(20u, rig.Device().ReadMac32(0x1104) & 0xFF);
}

// The grant bit is set in all rows, and only the TXOP has exceptions. E1B3 and E1D9 keep the old
// TXOP for a listed access point whatever the tweak says, C8F1 keeps it only when listed and tweak
// are both set, and the other chips here write 0x80 regardless.
TEST(MacSettersRdg, EnableSetsTheGrantAndTheAc0Txop) {
    struct Case {
        const char* chip;
        UCHAR listedAp;
        UCHAR tweak;
        ULONG ac0Txop;   // bits 0-7 of 0x1300 afterwards; 0x55 kept
    };
    const Case cases[] = {
        {"C5A1", 0, 0, 0x80}, {"C5A1", 1, 1, 0x80}, {"C8F1", 1, 1, 0x55}, {"C8F1", 1, 0, 0x80},
        {"C8F1", 0, 1, 0x80}, {"E1B3", 1, 0, 0x55}, {"E1D9", 1, 1, 0x55}, {"E1D9", 0, 0, 0x80},
        {"E1A4", 1, 1, 0x80}, {"E1F6", 1, 1, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " listed " + std::to_string(c.listedAp) + " tweak " +
                     std::to_string(c.tweak));
        AsicRig rig(c.chip);
        rig.Device().WriteMac32(0x1350, 0x00A0F0F0);
        // 0x55 differs from the TXOP values the setters write (0x80, 0x60 and 0x20), so a kept
        // field cannot be mistaken for a written one.
        rig.Device().WriteMac32(0x1300, 0x000A4355);
        rig->Sta.VendorApQuirk = c.listedAp;
        rig->Radio.Cfg.InteropTweakEnable = c.tweak;
        AsicEnableRDG(rig.Ad());
        EXPECT_EQ(0x00A0F8F0u, rig.Device().ReadMac32(0x1350));
        EXPECT_EQ(0x000A4300u | c.ac0Txop, rig.Device().ReadMac32(0x1300));
    }
}

// Clearing the grant and the low half of 0x133C is unconditional. The AC0 TXOP changes only if
// burst is on, the link is unrestricted and no listed-access-point exception applies, and it then
// becomes 0x20 on E1B3 and 0x60 on the other chips tested.
TEST(MacSettersRdg, DisableClearsTheGrantAndSetsTheBurstTxop) {
    struct Case {
        const char* name;
        const char* chip;
        UCHAR txBurst;
        LinkKind link;
        UCHAR listedAp;
        UCHAR tweak;
        ULONG ac0Txop;   // 0x55 kept
    };
    const Case cases[] = {
        {"burst on a free link", "C5A1", 1, LEGACY_NO_WMM, 0, 0, 0x60},
        {"burst off", "C5A1", 0, LEGACY_NO_WMM, 0, 0, 0x55},
        {"no HT with WMM", "C5A1", 1, LEGACY_WMM, 0, 0, 0x55},
        {"HT without block ack", "D4BC", 1, HT_BA_REFUSED, 0, 0, 0x55},
        {"HT with block ack and WMM", "D4BC", 1, HT_BA_OK, 0, 0, 0x60},
        {"Jx4x", "E1B3", 1, LEGACY_NO_WMM, 0, 0, 0x20},
        {"Jx4x, listed access point", "E1D9", 1, LEGACY_NO_WMM, 1, 0, 0x55},
        {"Jx4x, restricted", "E1B3", 1, LEGACY_WMM, 0, 0, 0x55},
        {"C8F1, listed, tweak on", "C8F1", 1, LEGACY_NO_WMM, 1, 1, 0x55},
        {"C8F1, listed, tweak off", "C8F1", 1, LEGACY_NO_WMM, 1, 0, 0x60},
        {"E1A4, listed", "E1A4", 1, LEGACY_NO_WMM, 1, 1, 0x60},
        {"E1F6 class", "E1C7", 1, HT_BA_OK, 0, 0, 0x60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.chip);
        rig.Device().WriteMac32(0x1350, 0x00A0F8F0);
        rig.Device().WriteMac32(0x1300, 0x000A4355);
        rig.Device().WriteMac32(0x133C, 0x12345678);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Radio.Cfg.TxBurstEnable = c.txBurst;
        pAd->Sta.VendorApQuirk = c.listedAp;
        pAd->Radio.Cfg.InteropTweakEnable = c.tweak;
        SetLink(pAd, c.link);
        AsicDisableRDG(pAd);
        EXPECT_EQ(0x00A0F0F0u, rig.Device().ReadMac32(0x1350));
        EXPECT_EQ(0x000A4300u | c.ac0Txop, rig.Device().ReadMac32(0x1300));
        EXPECT_EQ(0x12340000u, rig.Device().ReadMac32(0x133C)) << "TXOP holder cleared in every case";
    }
}

// Rows that start from all ones, or from all ones but bit 12, show that a single bit moves:
// 0xFFFFFFFF becomes 0xFFFFEFFF on disable. Rows already in the wanted state must come back
// unchanged.
TEST(MacSettersCfAck, Bit12OfTheLinkConfiguration) {
    struct Case {
        const char* chip;
        bool enable;
        ULONG before;
        ULONG after;
    };
    const Case cases[] = {
        {"C5A1", true, 0x00000800, 0x00001800}, {"E1F6", true, 0xFFFFEFFF, 0xFFFFFFFF},
        {"E1A4", true, 0x00001000, 0x00001000}, {"C5A1", false, 0xFFFFFFFF, 0xFFFFEFFF},
        {"E1B3", false, 0x00001800, 0x00000800}, {"D6BC", false, 0x00000000, 0x00000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.enable ? " on" : " off"));
        AsicRig rig(c.chip);
        rig.Device().WriteMac32(0x1350, c.before);
        if (c.enable)
            AsicEnableTxCfAck(rig.Ad());
        else
            AsicDisableTxCfAck(rig.Ad());
        EXPECT_EQ(c.after, rig.Device().ReadMac32(0x1350));
    }
}

TEST(MacSettersAp, MulticastEntryIsAnActiveAssociatedPeer) {
    AsicRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    // This is a reference into the adapter's own table, so the checks after the call read what the
    // initialiser stored.
    MacTableEntry& entry = pAd->Ap.MacTab.Content[0];
    // The four fields start with values other than the expected ones, so a field the initialiser
    // skipped would fail its check.
    entry.Sst = 0;
    entry.Aid = 7;
    entry.PsMode.Write(1);
    entry.CurrTxRate = 11;
    pAd->Rate.MgmtRateIndex = 4;
    ApInitMulticastEntry(pAd);
    EXPECT_EQ(2u, entry.Sst);       // associated
    EXPECT_EQ(0, entry.Aid);
    EXPECT_EQ(0, entry.PsMode.Read());     // active
    // The rate is taken from MgmtRateIndex, set to 4 above, and replaces the old 11.
    EXPECT_EQ(4, entry.CurrTxRate);
    EXPECT_EQ(0, pAd->Ap.MacTab.Content[1].CurrTxRate) << "entry 1 untouched";
}
