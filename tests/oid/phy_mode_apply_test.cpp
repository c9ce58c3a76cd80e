// Applying a wireless mode: the corrections of the request (VHT off, out of range, no HT with
// WEP/TKIP, the radio's limits), the unforced repeat, the legacy rate lists by mode, the
// transmit setting's mode, the channel that must lie in the new list, the D6BC RF words, the
// slot time, the HT/VHT request built from the configured transmit word, and the element
// bodies of an ad hoc network's HT record. Rates are written from the 802.11 rate sets
// (1, 2, 5.5, 11 Mb/s CCK; 6-54 Mb/s OFDM), channels from the regional channel sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/oid/phy_mode_apply.h"
#include "driver/oid/phy_mode_cipher.h"
#include "tests/support/channel_table_support.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/driver_test_support.h"

using namespace channel_table;
using asic_test::AsicRig;
using asic_test::Kind;

namespace {

constexpr ULONG SLOT_REG = 0x1104;
constexpr UCHAR NOT_A_MODE = 0xEE;   // a stored mode no request corrects to
constexpr UCHAR RF_IC_DUAL_BAND = 2;  // an RF IC code no mode limit names

// An adapter on the given chip with a channel/power table, both bands selected, the 2.4 GHz
// region 1 (channels 1-13) and the 5 GHz region 7 (every channel from 36 to 165).
struct ModeRig {
    explicit ModeRig(const char* chip) : rig(chip) {
        QXMPAdapter* pAd = rig.Ad();
        FillChannelPowerTable(pAd, Numbering::NEWER);
        StaSettings& cfg = pAd->Sta.Cfg;
        cfg.BandSelect = 1;
        cfg.CountryRegion = 1;
        cfg.CountryRegionABand = 7;
        cfg.Channel.Write(1);
        cfg.CentralChannel = 1;
        cfg.InfrastructureMode = 1;
        cfg.PhyMode = NOT_A_MODE;
        pAd->Chip.EepromSettings.RfIcType = RF_IC_DUAL_BAND;
        pAd->Chip.Vht.StaVhtEnabled = 1;
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        pAd->Rate.Cfg.ProhibitTkipOnHt = 0;
    }
    QXMPAdapter* operator->() { return rig.Ad(); }
    QXMPAdapter* Ad() { return rig.Ad(); }
    AsicRig rig;
};

const Channels REGION_1_24G = Range(1, 13);
const Channels REGION_7_5G = Concat({U_NII_1, U_NII_2A, U_NII_2C, U_NII_3});

// A rate in 500 kb/s units, basic or not.
UCHAR Basic(double mbps) { return static_cast<UCHAR>(mbps * 2) | 0x80; }
UCHAR Rate(double mbps) { return static_cast<UCHAR>(mbps * 2); }

using Bytes = std::vector<UCHAR>;

Bytes Padded(Bytes b, size_t n = 12) {
    b.resize(n, 0);
    return b;
}

struct RateSet {
    Bytes sup;
    Bytes ext;
    Bytes desired;
};

// 802.11b/g: the CCK rates basic, the OFDM rates split between the two elements.
const RateSet SET_BG = {{Basic(1), Basic(2), Basic(5.5), Basic(11), Rate(9), Rate(18), Rate(36), Rate(54)},
                        {Rate(6), Rate(12), Rate(24), Rate(48)},
                        {Rate(1), Rate(2), Rate(5.5), Rate(11), Rate(6), Rate(9), Rate(12), Rate(18), Rate(24),
                         Rate(36), Rate(48), Rate(54)}};
// 802.11b: the four CCK rates, all basic.
const RateSet SET_B = {{Basic(1), Basic(2), Basic(5.5), Basic(11)}, {}, {Rate(1), Rate(2), Rate(5.5), Rate(11)}};
// 802.11a: the eight OFDM rates, the mandatory 6, 12 and 24 Mb/s basic.
const RateSet SET_A = {{Basic(6), Rate(9), Basic(12), Rate(18), Basic(24), Rate(36), Rate(48), Rate(54)},
                       {},
                       {Rate(6), Rate(9), Rate(12), Rate(18), Rate(24), Rate(36), Rate(48), Rate(54)}};
const RateSet SET_NONE = {{}, {}, {}};

Bytes SupRates(QXMPAdapter* pAd) {
    return Bytes(pAd->Sta.Cfg.SupRate, pAd->Sta.Cfg.SupRate + pAd->Sta.Cfg.SupRateLen);
}
Bytes ExtRates(QXMPAdapter* pAd) {
    return Bytes(pAd->Sta.Cfg.ExtRate, pAd->Sta.Cfg.ExtRate + pAd->Sta.Cfg.ExtRateLen);
}
Bytes Desired(QXMPAdapter* pAd) { return Bytes(pAd->Rate.DesiredRates, pAd->Rate.DesiredRates + 12); }

std::vector<asic_test::Write> RfModeWrites(AsicRig& rig) {
    std::vector<asic_test::Write> out;
    for (const asic_test::Write& w : rig.Writes().Of(Kind::RF))
        if (w.reg == 31 || w.reg == 32) out.push_back(w);
    return out;
}

}  // namespace

TEST(PhyModeCorrections, RequestAgainstConfigurationAndHardware) {
    struct Case {
        const char* what;
        const char* chip;
        UCHAR rfIc;
        UCHAR boardId;
        UCHAR vht;          // the adapter's VHT switch
        UCHAR prohibit;     // no HT with WEP/TKIP
        ULONG encryption;
        UCHAR requested;
        UCHAR expected;
    };
    const ULONG OFF = ENCRYPTION_DISABLED;
    const ULONG WEP = ENCRYPTION_WEP_ENABLED;
    const ULONG TKIP = ENCRYPTION_TKIP_ENABLED;
    const ULONG AES = ENCRYPTION_AES_ENABLED;
    const Case cases[] = {
        // VHT not enabled: the VHT modes fall back to 11a/b/g/n.
        {"VHT off, 11", "E1F6", 0, 0, 0, 0, OFF, 11, 5},
        {"VHT off, 12", "E1F6", 0, 0, 0, 0, OFF, 12, 5},
        {"VHT on, 11", "E1F6", 0, 0, 1, 0, OFF, 11, 11},
        {"VHT on, 12", "E1F6", 0, 0, 1, 0, OFF, 12, 12},
        {"VHT off, 10 untouched", "E1F6", 0, 0, 0, 0, OFF, 10, 10},
        // Above the table: 11b/g/n.
        {"13 passes", "E1F6", 0, 0, 1, 0, OFF, 13, 13},
        {"14", "E1F6", 0, 0, 1, 0, OFF, 14, 9},
        {"255", "E1F6", 0, 0, 1, 0, OFF, 255, 9},
        {"14 with VHT off", "E1F6", 0, 0, 0, 0, OFF, 14, 9},
        // No HT with WEP or TKIP: every mode keeps its bands.
        {"WEP 5", "E1F6", 0, 0, 1, 1, WEP, 5, 3},
        {"WEP 6", "E1F6", 0, 0, 1, 1, WEP, 6, 4},
        {"WEP 7", "E1F6", 0, 0, 1, 1, WEP, 7, 4},
        {"WEP 8", "E1F6", 0, 0, 1, 1, WEP, 8, 2},
        {"WEP 9", "E1F6", 0, 0, 1, 1, WEP, 9, 0},
        {"WEP 10 keeps 5 GHz", "E1F6", 0, 0, 1, 1, WEP, 10, 3},
        {"WEP 11", "E1F6", 0, 0, 1, 1, WEP, 11, 3},
        {"WEP 12 stays", "E1F6", 0, 0, 1, 1, WEP, 12, 12},
        {"WEP 13 stays", "E1F6", 0, 0, 1, 1, WEP, 13, 13},
        {"WEP 4 stays", "E1F6", 0, 0, 1, 1, WEP, 4, 4},
        {"TKIP 9", "E1F6", 0, 0, 1, 1, TKIP, 9, 0},
        {"AES 9 stays", "E1F6", 0, 0, 1, 1, AES, 9, 9},
        {"WEP without the ban", "E1F6", 0, 0, 1, 0, WEP, 9, 9},
        {"VHT off then WEP: 11 -> 5 -> 3", "E1F6", 0, 0, 0, 1, WEP, 11, 3},
        // Boards without HT.
        {"RF IC 6: 9", "C5A1", 6, 0, 0, 0, OFF, 9, 0},
        {"RF IC 6: 2", "C5A1", 6, 0, 0, 0, OFF, 2, 0},
        {"RF IC 6: 1 stays", "C5A1", 6, 0, 0, 0, OFF, 1, 1},
        {"RF IC 6: 4 stays", "C5A1", 6, 0, 0, 0, OFF, 4, 4},
        {"RF IC 6: 0 stays", "C5A1", 6, 0, 0, 0, OFF, 0, 0},
        {"board 0x27: 5", "D6BC", 0, 0x27, 0, 0, OFF, 5, 0},
        {"board 0x27: 13", "D6BC", 0, 0x27, 0, 0, OFF, 13, 0},
        {"C8D3 with RF IC 6: always 3", "C8D3", 6, 0, 0, 0, OFF, 1, 3},
        {"C8D3 with RF IC 6: 9 too", "C8D3", 6, 0, 0, 0, OFF, 9, 3},
        // 2.4 GHz-only radios: the 5 GHz modes become 11b/g/n.
        {"RF IC 1: 2", "C5A1", 1, 0, 0, 0, OFF, 2, 9},
        {"RF IC 1: 3", "C5A1", 1, 0, 0, 0, OFF, 3, 9},
        {"RF IC 1: 5", "C5A1", 1, 0, 0, 0, OFF, 5, 9},
        {"RF IC 1: 8", "C5A1", 1, 0, 0, 0, OFF, 8, 9},
        {"RF IC 1: 10 not in the rule", "C5A1", 1, 0, 0, 0, OFF, 10, 10},
        {"RF IC 1: 0 stays", "C5A1", 1, 0, 0, 0, OFF, 0, 0},
        {"RF IC 3 on D6BC: 8", "D6BC", 3, 0, 0, 0, OFF, 8, 9},
        {"D4B8: 3", "D4B8", 0, 0, 0, 0, OFF, 3, 9},
        {"D4BC: 5", "D4BC", 0, 0, 0, 0, OFF, 5, 9},
        {"C5A1 with RF IC 5: 2", "C5A1", 5, 0, 0, 0, OFF, 2, 9},
        {"C5A3 with RF IC 7: 5", "C5A3", 7, 0, 0, 0, OFF, 5, 9},
        {"C6B8 with RF IC 8: 8", "C6B8", 8, 0, 0, 0, OFF, 8, 9},
        {"C6B8 with RF IC 11: 3", "C6B8", 11, 0, 0, 0, OFF, 3, 9},
        {"C5A1 with RF IC 2 (dual band): 2 stays", "C5A1", 2, 0, 0, 0, OFF, 2, 2},
        {"D6BC with RF IC 5: not the C5 family", "D6BC", 5, 0, 0, 0, OFF, 2, 2},
        // E1A4: 2.4 GHz only.
        {"E1A4: 2", "E1A4", 0, 0, 0, 0, OFF, 2, 0},
        {"E1A4: 3", "E1A4", 0, 0, 0, 0, OFF, 3, 0},
        {"E1A4: 5", "E1A4", 0, 0, 0, 0, OFF, 5, 9},
        {"E1A4: 8", "E1A4", 0, 0, 0, 0, OFF, 8, 9},
        {"E1A4: 10", "E1A4", 0, 0, 0, 0, OFF, 10, 9},
        {"E1A4: 9 stays", "E1A4", 0, 0, 0, 0, OFF, 9, 9},
        {"E1A4 without VHT: 11 -> 5 -> 9", "E1A4", 0, 0, 0, 0, OFF, 11, 9},
        {"E1A4 with WEP: 10 -> 3 -> 0", "E1A4", 0, 0, 0, 1, WEP, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + ": " + c.what);
        ModeRig rig(c.chip);
        rig->Chip.EepromSettings.RfIcType = c.rfIc;
        rig->Chip.EepromSettings.EfuseBoardId = c.boardId;
        rig->Chip.Vht.StaVhtEnabled = c.vht;
        rig->Rate.Cfg.ProhibitTkipOnHt = c.prohibit;
        rig->Security.Cfg.EncryptionStatus.Write(c.encryption);
        QXMPSetPhyMode(rig.Ad(), c.requested, 1);
        EXPECT_EQ(c.expected, rig->Sta.Cfg.PhyMode);
        // HT is on exactly in the HT modes, VHT in the VHT modes of an adapter with VHT.
        const bool ht = c.expected >= 5 && c.expected <= 12;
        const bool vht = (c.expected == 11 || c.expected == 12) && c.vht == 1;
        EXPECT_EQ(ht ? 1 : 0, rig->Mlme.Cfg.CfgHt.Enabled);
        EXPECT_EQ(vht ? 1 : 0, rig->Mlme.Cfg.VhtEnabled);
    }
}

// The map the connection requests share: the mode without HT keeps the bands of the mode.
TEST(PhyModeCorrections, ModeWithoutHtForCipher) {
    const UCHAR expected[] = {0, 1, 2, 3, 4, 3, 4, 4, 2, 0, 3, 3, 12, 13, 14, 255};
    const UCHAR modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
    for (size_t i = 0; i < sizeof(modes); ++i)
        EXPECT_EQ(expected[i], PhyModeWithoutHtForCipher(modes[i])) << "mode " << int(modes[i]);

    struct Ban {
        UCHAR prohibit;
        ULONG encryption;
        BOOLEAN banned;
    };
    const Ban bans[] = {{1, ENCRYPTION_WEP_ENABLED, TRUE},   {1, ENCRYPTION_TKIP_ENABLED, TRUE},
                        {1, ENCRYPTION_AES_ENABLED, FALSE},  {1, ENCRYPTION_DISABLED, FALSE},
                        {1, ENCRYPTION_TKIP_KEY_ABSENT, FALSE}, {0, ENCRYPTION_WEP_ENABLED, FALSE}};
    for (const Ban& b : bans) {
        auto pAd = driver_test::ZeroAdapter();
        pAd->Rate.Cfg.ProhibitTkipOnHt = b.prohibit;
        pAd->Security.Cfg.EncryptionStatus.Write(b.encryption);
        EXPECT_EQ(b.banned, HtBannedForCipher(pAd.get())) << b.prohibit << "/" << b.encryption;
    }
}

// An unforced request for the mode in force (after correction) rebuilds nothing.
TEST(PhyModeRepeat, SameModeWithoutForceChangesNothing) {
    struct Case {
        const char* what;
        UCHAR applied;
        UCHAR vht;
        UCHAR requested;
        UCHAR force;
        bool rebuilt;
    };
    const Case cases[] = {
        {"same mode", 9, 1, 9, 0, false},
        {"14 corrects to the mode in force", 9, 1, 14, 0, false},
        {"VHT request without VHT corrects to 5", 5, 0, 11, 0, false},
        {"same mode, forced", 9, 1, 9, 1, true},
        {"another mode", 9, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModeRig rig("E1C7");   // USB 2: the list in order
        rig->Chip.Vht.StaVhtEnabled = c.vht;
        QXMPSetPhyMode(rig.Ad(), c.applied, 1);
        ASSERT_EQ(c.applied, rig->Sta.Cfg.PhyMode);
        // Spoil what an application sets, to see whether it runs again.
        rig->Sta.Cfg.ChannelList.Count = 0;
        rig->Sta.Cfg.SupRateLen = 0;
        rig->Sta.Cfg.Channel.Write(200);
        rig.rig.Writes().Clear();
        QXMPSetPhyMode(rig.Ad(), c.requested, c.force);
        if (c.rebuilt) {
            EXPECT_EQ(REGION_1_24G, ListChannels(rig.Ad()));
            EXPECT_NE(0, rig->Sta.Cfg.SupRateLen);
            EXPECT_EQ(1, rig->Sta.Cfg.Channel.Read());
        } else {
            EXPECT_EQ(0, rig->Sta.Cfg.ChannelList.Count);
            EXPECT_EQ(0, rig->Sta.Cfg.SupRateLen);
            EXPECT_EQ(200, rig->Sta.Cfg.Channel.Read());
            EXPECT_TRUE(rig.rig.Writes().All().empty()) << "no register touched";
        }
    }
}

TEST(PhyModeRates, LegacyListsAndTransmitModeByMode) {
    enum TxMode { UNCHANGED, CCK, OFDM };
    struct Case {
        UCHAR mode;
        const RateSet* set;
        TxMode tx;
    };
    const Case cases[] = {
        {0, &SET_BG, UNCHANGED}, {1, &SET_B, CCK},         {2, &SET_A, OFDM},       {3, &SET_BG, UNCHANGED},
        {4, &SET_BG, UNCHANGED}, {5, &SET_BG, UNCHANGED},  {6, &SET_BG, UNCHANGED}, {7, &SET_BG, UNCHANGED},
        {8, &SET_A, OFDM},       {9, &SET_BG, UNCHANGED},  {10, &SET_A, OFDM},      {11, &SET_BG, UNCHANGED},
        // The 5 GHz VHT mode carries the rates of its band.
        {12, &SET_A, OFDM},      {13, &SET_NONE, UNCHANGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // The step alone, on both layouts of the transmit setting.
        for (UCHAR macGen : {1, 2}) {
            auto pAd = driver_test::ZeroAdapter();
            pAd->Chip.HwVersion.MacGen = macGen;
            pAd->Sta.Cfg.PhyMode = c.mode;
            std::memset(pAd->Sta.Cfg.SupRate, 0xEE, sizeof(pAd->Sta.Cfg.SupRate));
            std::memset(pAd->Sta.Cfg.ExtRate, 0xEE, sizeof(pAd->Sta.Cfg.ExtRate));
            std::memset(pAd->Rate.DesiredRates, 0xEE, sizeof(pAd->Rate.DesiredRates));
            pAd->Sta.Cfg.SupRateLen = pAd->Sta.Cfg.ExtRateLen = 12;
            WRITE_PHY_CFG_DOUBLE_WORD(pAd.get(), &pAd->Rate.Cfg.HtTxPhy, 0);
            WRITE_PHY_CFG_MODE(pAd.get(), &pAd->Rate.Cfg.HtTxPhy, PHYCFG_MODE_HTMIX);
            WRITE_PHY_CFG_MCS(pAd.get(), &pAd->Rate.Cfg.HtTxPhy, 5);
            PhyModeFillRateLists(pAd.get());
            EXPECT_EQ(c.set->sup, SupRates(pAd.get()));
            EXPECT_EQ(c.set->ext, ExtRates(pAd.get()));
            EXPECT_EQ(Padded(c.set->desired), Desired(pAd.get()));
            // Past the counts the lists are cleared.
            EXPECT_EQ(Padded(c.set->sup), Bytes(pAd->Sta.Cfg.SupRate, pAd->Sta.Cfg.SupRate + 12));
            EXPECT_EQ(Padded(c.set->ext), Bytes(pAd->Sta.Cfg.ExtRate, pAd->Sta.Cfg.ExtRate + 12));
            const ULONG mode = READ_PHY_CFG_MODE(pAd.get(), &pAd->Rate.Cfg.HtTxPhy);
            EXPECT_EQ(c.tx == CCK ? PHYCFG_MODE_CCK : c.tx == OFDM ? PHYCFG_MODE_OFDM : PHYCFG_MODE_HTMIX, mode);
            EXPECT_EQ(5u, READ_PHY_CFG_MCS(pAd.get(), &pAd->Rate.Cfg.HtTxPhy)) << "only the mode field changes";
        }
        // The whole application leaves the same lists.
        ModeRig rig("E1C7");
        QXMPSetPhyMode(rig.Ad(), c.mode, 1);
        ASSERT_EQ(c.mode, rig->Sta.Cfg.PhyMode);
        EXPECT_EQ(c.set->sup, SupRates(rig.Ad()));
        EXPECT_EQ(c.set->ext, ExtRates(rig.Ad()));
        EXPECT_EQ(Padded(c.set->desired), Desired(rig.Ad()));
    }
}

TEST(PhyModeChannel, CurrentChannelMustBeInTheNewList) {
    struct Case {
        const char* what;
        const char* chip;
        UCHAR mode;
        UCHAR bandSelect;
        UCHAR channel;
        Channels list;
        UCHAR channelAfter;
    };
    Channels reversed = Concat({REGION_1_24G, REGION_7_5G});
    std::reverse(reversed.begin(), reversed.end());
    const Case cases[] = {
        {"36 after 11b", "C5A1", 1, 1, 36, REGION_1_24G, 1},
        {"6 in 11b stays", "C5A1", 1, 1, 6, REGION_1_24G, 6},
        {"14 outside region 1", "C5A1", 0, 1, 14, REGION_1_24G, 1},
        {"6 after 11a", "C5A1", 2, 1, 6, REGION_7_5G, 36},
        {"149 in 11a/b/g stays", "C5A1", 3, 1, 149, Concat({REGION_1_24G, REGION_7_5G}), 149},
        {"no channel configured", "C5A1", 9, 1, 0, REGION_1_24G, 1},
        // E1F6 on a USB 3 link scans from the top of the list down.
        {"E1F6 at USB 3: reversed", "E1F6", 5, 1, 200, reversed, 165},
        {"E1C7 at USB 2: in order", "E1C7", 5, 1, 200, Concat({REGION_1_24G, REGION_7_5G}), 1},
        // Nothing to choose from: the channel stays rather than becoming 0.
        {"no channel in the mode's band", "C5A1", 1, 2, 6, {}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + ": " + c.what);
        ModeRig rig(c.chip);
        rig->Sta.Cfg.BandSelect = c.bandSelect;
        rig->Sta.Cfg.Channel.Write(c.channel);
        rig->Sta.Cfg.CentralChannel = c.channel;
        rig->Sta.Cfg.ScanChannelIndex = 9;
        QXMPSetPhyMode(rig.Ad(), c.mode, 1);
        ASSERT_EQ(c.mode, rig->Sta.Cfg.PhyMode);
        EXPECT_EQ(c.list, ListChannels(rig.Ad()));
        EXPECT_EQ(c.channelAfter, rig->Sta.Cfg.Channel.Read());
        if (c.channelAfter != c.channel) {
            EXPECT_EQ(c.channelAfter, rig->Sta.Cfg.CentralChannel);
            EXPECT_EQ(0, rig->Sta.Cfg.ScanChannelIndex);
        }
    }
}

TEST(PhyModeRegisters, D6bcRfWordsAndSlotTime) {
    struct Case {
        const char* chip;
        UCHAR mode;
        UCHAR infrastructure;
        std::vector<asic_test::Write> rf;
        ULONG slot;   // low byte of MAC 0x1104 afterwards
    };
    using asic_test::Rf;
    const Case cases[] = {
        {"D6BC", 1, 1, {Rf(31, 0xF8), Rf(32, 0xC0)}, 9},
        {"D6BC", 0, 1, {Rf(31, 0x80), Rf(32, 0x80)}, 9},
        {"D6BC", 2, 1, {Rf(31, 0x80), Rf(32, 0x80)}, 9},
        {"D6BC", 9, 0, {Rf(31, 0x80), Rf(32, 0x80)}, 20},   // ad hoc keeps the long slot
        {"C5A1", 1, 1, {}, 9},
        {"C5A1", 1, 0, {}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " mode " + std::to_string(c.mode) + " infra " +
                     std::to_string(c.infrastructure));
        ModeRig rig(c.chip);
        rig->Sta.Cfg.InfrastructureMode = c.infrastructure;
        rig->Radio.Cfg.TxBurstEnable = 0;
        rig.rig.Device().WriteMac32(SLOT_REG, 0xABCD0014);   // long slot (20 us) in force
        rig->Mlme.OpStatusFlags.Write(0);
        rig.rig.Writes().Clear();
        QXMPSetPhyMode(rig.Ad(), c.mode, 1);
        EXPECT_EQ(c.rf, RfModeWrites(rig.rig));
        EXPECT_EQ(0xABCD0000 | c.slot, rig.rig.Device().ReadMac32(SLOT_REG));
    }
}

// The HT/VHT request: the fields of the configured transmit word and the antenna word's
// transmit paths.
TEST(PhyModeHtRequest, FieldsOfTheTransmitWord) {
    struct Case {
        ULONG word;
        USHORT antenna;
        HtPhyModeParams expected;   // PhyMode, TxPaths, HtFormat, ExtChannel, Mcs, Bandwidth, Stbc, ShortGi
    };
    const Case cases[] = {
        {0x00000000, 0x0011, {9, 1, 0, 0, 0, 0, 0, 0}},
        // MCS 33 (bits 4-10), 40 MHz (bit 11), short GI (14), STBC (15), greenfield (18), below (21-23 = 3).
        {(33u << 4) | (1u << 11) | (1u << 14) | (1u << 15) | (1u << 18) | (3u << 21), 0x0022,
         {9, 2, 1, 3, 33, 1, 1, 1}},
        {(127u << 4) | (7u << 11), 0x00F3, {9, 15, 0, 0, 127, 7, 0, 0}},
        {(4u << 18) | (1u << 21) | (2u << 11) | (9u << 4), 0x0312, {9, 1, 4, 1, 9, 2, 0, 0}},
        // Bits outside the fields are not read.
        {0xFF03000F | (1u << 16) | (1u << 17), 0xFF0F, {9, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word << " antenna 0x" << c.antenna);
        auto pAd = driver_test::ZeroAdapter();
        pAd->Rate.Cfg.HtTransmitSetting.Write(c.word);
        pAd->Chip.EepromSettings.AntennaWord = c.antenna;
        const HtPhyModeParams p = PhyModeHtParams(pAd.get(), 9);
        const ULONG expectedMode = c.expected.PhyMode;   // packed fields: compare copies
        const ULONG mode = p.PhyMode;
        EXPECT_EQ(expectedMode, mode);
        EXPECT_EQ(c.expected.TxPaths, p.TxPaths);
        EXPECT_EQ(c.expected.HtFormat, p.HtFormat);
        EXPECT_EQ(c.expected.ExtChannel, p.ExtChannel);
        EXPECT_EQ(c.expected.Mcs, p.Mcs);
        EXPECT_EQ(c.expected.Bandwidth, p.Bandwidth);
        EXPECT_EQ(c.expected.Stbc, p.Stbc);
        EXPECT_EQ(c.expected.ShortGi, p.ShortGi);
    }
}

// The ad hoc network's HT elements from an HT record: 802.11n field positions.
TEST(PhyModeHtElements, RecordFieldsLandInTheElementBodies) {
    struct Case {
        const char* what;
        USHORT capBits;
        UCHAR ampdu;
        USHORT opBits;
        UCHAR mcs[5];
        USHORT capInfo;        // HT Capabilities Information
        UCHAR ampduParams;     // A-MPDU Parameters
        UCHAR opInfo;          // HT Operation byte 1
        UCHAR opMode;          // HT Operation byte 2
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, {}, 0, 0, 0, 0},
        {"40 MHz capable: element bit 1, not bit 0", 0x0001, 0, 0, {}, 0x0002, 0, 0, 0},
        {"record bit 1 is not a capability", 0x0002, 0, 0, {}, 0x0000, 0, 0, 0},
        {"SM power save", 0x000C, 0, 0, {}, 0x000C, 0, 0, 0},
        {"greenfield, short GI 20/40, TX STBC", 0x00F0, 0, 0, {}, 0x00F0, 0, 0, 0},
        {"RX STBC 2", 0x0200, 0, 0, {}, 0x0200, 0, 0, 0},
        {"A-MSDU and LDPC bits stay out", 0x3C00, 0, 0, {}, 0x0000, 0, 0, 0},
        {"A-MPDU exponent 3, spacing 5", 0, 0x17, 0, {}, 0, 0x17, 0, 0},
        {"secondary above, any width", 0, 0x80 | (1 << 5), 0, {}, 0, 0, 0x05, 0},
        {"secondary below, 20 MHz only", 0, (3 << 5), 0, {}, 0, 0, 0x03, 0},
        {"operation mode 3, non-greenfield stations", 0, 0, 0x0007, {}, 0, 0, 0, 0x07},
        {"operation bits above 2 stay out", 0, 0, 0xFFF8, {}, 0, 0, 0, 0},
        {"basic MCS 0-31", 0, 0, 0, {0xFF, 0x0F, 0x01, 0x80, 0x01}, 0, 0, 0, 0},
        {"all together", 0x0061, 0x7F, 0x0002, {0x01}, 0x0062, 0x1F, 0x03, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HtCapRecord record{};
        record.CapBits = c.capBits;
        record.AmpduChannel = c.ampdu;
        record.OpBits = c.opBits;
        std::memcpy(record.McsSet, c.mcs, sizeof(c.mcs));
        std::memset(record.McsSet + 5, 0xAA, sizeof(record.McsSet) - 5);
        HtCapabilityIe cap;
        UCHAR op[HT_OPERATION_IE_LEN];
        std::memset(&cap, 0x5A, sizeof(cap));
        std::memset(op, 0x5A, sizeof(op));
        QXMPUpdateHTIE(&record, &cap, op);

        HtCapabilityIe expectedCap{};
        expectedCap.HtCapInfo = c.capInfo;
        expectedCap.AmpduParams = c.ampduParams;
        EXPECT_EQ(0, std::memcmp(&expectedCap, &cap, sizeof(cap))) << "capability body";
        UCHAR expectedOp[HT_OPERATION_IE_LEN] = {};
        expectedOp[1] = c.opInfo;
        expectedOp[2] = c.opMode;
        std::memcpy(expectedOp + 6, c.mcs, 4);   // basic MCS set: the record's MCS 0-31
        EXPECT_EQ(Bytes(expectedOp, expectedOp + HT_OPERATION_IE_LEN), Bytes(op, op + HT_OPERATION_IE_LEN));
    }
}
