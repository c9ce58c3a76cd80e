// The link-up tuning blocks through the simulated device: the registers they leave per chip
// and kind of access point. Expected words are built from the register layouts: MAC 0x1300
// bits 0-7 TXOP, 8-11 AIFSN, 12-15 CWmin, 16-19 CWmax; 0x134C bits 0-7 and 8-15 retry limits;
// 0x1344 bits 0-7 retry limit, 8-23 RTS threshold; 0x1018 0x0E0FFF (0x3E0FFF on E1B3, E1D9,
// E1F6 class) plus 0x1000 per MPDU-density step.
#include <gtest/gtest.h>

#include "driver/newgen/rx_agc_vga.h"

#include <string>

#include "driver/peer/mac_table.h"
#include "driver/sta/link/link_tuning.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;
using asic_test::Kind;

namespace {

constexpr ULONG INFRA_ON = 0x1;
constexpr ULONG WMM_IN_USE = 0x100;
constexpr ULONG RETRY_HIGH = 0x8000;
constexpr ULONG BA_POLICY_NONE = 2u << 17;
constexpr ULONG CCX_BIT27 = 1u << 27;
constexpr ULONG CCX_BIT28 = 1u << 28;

// Register words the device holds before the tuning, chosen so that kept and cleared fields
// show: 0x1300 TXOP 0x78, AIFSN 6, CWmin 5, CWmax 4, bits 20-31 0x123.
constexpr ULONG EDCA_BEFORE = 0x12345678;
constexpr ULONG FALLBACK_408_BEFORE = 0x11111111;
constexpr ULONG FALLBACK_40C_BEFORE = 0x22222222;
constexpr ULONG MAX_LEN_BEFORE = 0x00001234;
constexpr ULONG RETRY_BEFORE = 0xAB000505;
constexpr ULONG RTS_BEFORE = 0x5A123477;

constexpr ULONG Edca(ULONG txop, ULONG aifsn, ULONG cwMin, ULONG cwMax, ULONG upper = 0) {
    return upper << 20 | cwMax << 16 | cwMin << 12 | aifsn << 8 | txop;
}

enum class Ap { NON_WMM, WMM_LEGACY, WMM_HT, HT_BA_REFUSED, WMM_HT_FLAG1, WMM_HT_FLAG3_MCS16, WMM_FLAG4 };

const char* ApName(Ap ap) {
    switch (ap) {
    case Ap::NON_WMM: return "non-WMM";
    case Ap::WMM_LEGACY: return "WMM, not HT";
    case Ap::WMM_HT: return "WMM, HT";
    case Ap::HT_BA_REFUSED: return "HT, block ack refused";
    case Ap::WMM_HT_FLAG1: return "WMM, HT, vendor flag 1";
    case Ap::WMM_HT_FLAG3_MCS16: return "WMM, HT, vendor flag 3, MCS 16-23";
    case Ap::WMM_FLAG4: return "WMM, HT, vendor flag 4";
    }
    return "?";
}

// The link as the join and association left it for an access point of that kind.
void SetLink(QXMPAdapter* pAd, Ap ap, UCHAR density) {
    const bool ht = ap != Ap::NON_WMM && ap != Ap::WMM_LEGACY;
    pAd->Ext.WmmCapable = ap == Ap::NON_WMM ? 0 : 1;
    pAd->Mlme.OpStatusFlags.Write(INFRA_ON | (ap == Ap::NON_WMM ? 0 : WMM_IN_USE));
    pAd->Mlme.Cfg.HtBaConfig = ap == Ap::HT_BA_REFUSED ? BA_POLICY_NONE : 0;
    pAd->Sta.CurrentLinkParams.Ht.Enabled = ht ? 1 : 0;
    pAd->Sta.CurrentLinkParams.Ht.McsSet[0] = 0xFF;
    pAd->Sta.CurrentLinkParams.Ht.McsSet[2] = ap == Ap::WMM_HT_FLAG3_MCS16 ? 0xFF : 0;
    pAd->Sta.HtLimit = ap == Ap::WMM_HT_FLAG1 ? 1 : 0;
    pAd->Sta.VendorApQuirk = ap == Ap::WMM_HT_FLAG3_MCS16 ? 1 : 0;
    pAd->Sta.PeerVendor.Flag4 = ap == Ap::WMM_FLAG4 ? 1 : 0;
    pAd->Ap.MacTab.Content[STATION_AP_WCID].MpduDensity = density;
    pAd->Data.Cfg.RtsThreshold = 2347;
}

void Preset(AsicRig& rig) {
    rig.Device().WriteMac32(0x1300, EDCA_BEFORE);
    rig.Device().WriteMac32(0x0408, FALLBACK_408_BEFORE);
    rig.Device().WriteMac32(0x040C, FALLBACK_40C_BEFORE);
    rig.Device().WriteMac32(0x1018, MAX_LEN_BEFORE);
    rig.Device().WriteMac32(0x134C, RETRY_BEFORE);
    rig.Device().WriteMac32(0x1344, RTS_BEFORE);
}

// The blocks in link up's order and with its conditions: AC0 TXOP, density (HT links),
// retry limits (infrastructure), then the time-out and RTS registers.
void TuneAsLinkUp(QXMPAdapter* pAd) {
    LinkTuneAc0Txop(pAd);
    if (pAd->Sta.CurrentLinkParams.Ht.Enabled) LinkTuneHtDensity(pAd);
    LinkTuneRetryLimits(pAd);
    LinkTuneRtsRegisters(pAd);
}

}  // namespace

// Chip x kind of access point: the five registers of the link-up tuning.
TEST(LinkTuning, RegistersByChipAndAccessPointKind) {
    struct Case {
        const char* chip;
        Ap ap;
        ULONG r1300, r0408, r040C, r1018, r1344;
    };
    const ULONG legacyMax = 0x0E2FFF, wideMax = 0x3E2FFF;   // density 2
    const ULONG rts = 0x5A123408, rtsE1f6 = 0x5B123408;     // RTS 2347: threshold bits as read
    const ULONG keep408 = FALLBACK_408_BEFORE, keep40C = FALLBACK_40C_BEFORE, keep1018 = MAX_LEN_BEFORE;
    const Case cases[] = {
        // Older chips without an own row: TXOP 0x60 under WMM with HT; plain otherwise.
        {"C3D1", Ap::NON_WMM, Edca(0, 6, 5, 4, 0x123), keep408, 0x1F3F7F9F, keep1018, rts},
        {"C3D1", Ap::WMM_LEGACY, Edca(0, 6, 5, 4, 0x123), keep408, 0x1F3F7F9F, keep1018, rts},
        {"C3D1", Ap::WMM_HT, Edca(0x60, 6, 5, 4, 0x123), keep408, 0x1F3FBF9F, legacyMax, rts},
        {"C3D1", Ap::HT_BA_REFUSED, Edca(0, 6, 5, 4, 0x123), keep408, 0x1F3F7F9F, legacyMax, rts},
        // C8F1's three rows.
        {"C8F1", Ap::WMM_HT_FLAG1, Edca(0x60, 6, 6, 10, 0x123), keep408, 0x1F3FBF9F, legacyMax, rts},
        {"C8F1", Ap::WMM_HT_FLAG3_MCS16, Edca(0, 3, 4, 10), keep408, 0x1F3FBF9F, legacyMax, rts},
        {"C8F1", Ap::WMM_HT, Edca(0x60, 2, 4, 10), keep408, 0x1F3FBF9F, legacyMax, rts},
        // D4BC: the upper bits are written as 0.
        {"D4BC", Ap::WMM_FLAG4, Edca(0x60, 2, 6, 8), keep408, 0x1F3FBF9F, legacyMax, rts},
        {"D4BC", Ap::WMM_HT, Edca(0x60, 2, 4, 10), keep408, 0x1F3FBF9F, legacyMax, rts},
        // E1A4: own row with flag 4, TXOP 0x60 without; 0x40C = 0x9F either way.
        {"E1A4", Ap::WMM_FLAG4, Edca(0x60, 2, 2, 7), 0x1FBF1F1F, 0x9F, legacyMax, rts},
        {"E1A4", Ap::WMM_HT, Edca(0x60, 6, 5, 4, 0x123), 0x1FBF1F1F, 0x9F, legacyMax, rts},
        {"E1A4", Ap::NON_WMM, Edca(0, 6, 5, 4, 0x123), 0x1FBF1F1F, 0x9F, keep1018, rts},
        // E1D9: TXOP 0x20, or 0 with vendor flag 3.
        {"E1D9", Ap::WMM_HT, Edca(0x20, 6, 5, 4, 0x123), 0x1FBF1F1F, keep40C, wideMax, rts},
        {"E1D9", Ap::WMM_HT_FLAG3_MCS16, Edca(0, 6, 5, 4, 0x123), 0x1FBF1F1F, keep40C, wideMax, rts},
        {"E1D9", Ap::WMM_LEGACY, Edca(0x20, 6, 5, 4, 0x123), 0x1FBF1F1F, keep40C, keep1018, rts},
        // E1F6 class: WMM 0x1FD01F1F; without WMM the plain 0x1FBF1F1F and TXOP 0.
        {"E1F6", Ap::WMM_HT, Edca(0x20, 6, 5, 4, 0x123), 0x1FD01F1F, keep40C, wideMax, rtsE1f6},
        {"E1F6", Ap::NON_WMM, Edca(0, 6, 5, 4, 0x123), 0x1FBF1F1F, keep40C, keep1018, rtsE1f6},
        {"E1F6", Ap::HT_BA_REFUSED, Edca(0, 6, 5, 4, 0x123), 0x1FBF1F1F, keep40C, wideMax, rtsE1f6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + ", " + ApName(c.ap));
        AsicRig rig(c.chip);
        Preset(rig);
        SetLink(rig.Ad(), c.ap, 2);
        TuneAsLinkUp(rig.Ad());
        EXPECT_EQ(c.r1300, rig.Device().ReadMac32(0x1300)) << std::hex << rig.Device().ReadMac32(0x1300);
        EXPECT_EQ(c.r0408, rig.Device().ReadMac32(0x0408)) << std::hex << rig.Device().ReadMac32(0x0408);
        EXPECT_EQ(c.r040C, rig.Device().ReadMac32(0x040C)) << std::hex << rig.Device().ReadMac32(0x040C);
        EXPECT_EQ(c.r1018, rig.Device().ReadMac32(0x1018)) << std::hex << rig.Device().ReadMac32(0x1018);
        EXPECT_EQ(0xAB001F1Fu, rig.Device().ReadMac32(0x134C));
        EXPECT_EQ(c.r1344, rig.Device().ReadMac32(0x1344)) << std::hex << rig.Device().ReadMac32(0x1344);
        EXPECT_NE(0u, rig->Mlme.OpStatusFlags.Read() & RETRY_HIGH);
    }
}

// The TX-queue register (0x238 on the new register map, 0x2A0 on the legacy one) of C8F1's
// rows: bits 0-7 only.
TEST(LinkTuning, C8f1RowsSetTheTxQueueByte) {
    struct Case {
        Ap ap;
        ULONG expected;
    };
    const Case cases[] = {
        {Ap::WMM_HT_FLAG1, 0xABCDEF02},
        {Ap::WMM_HT, 0xABCDEF80},
        {Ap::WMM_HT_FLAG3_MCS16, 0xABCDEF99},   // untouched
        {Ap::NON_WMM, 0xABCDEF99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ApName(c.ap));
        AsicRig rig("C8F1");
        rig.Device().WriteMac32(0x02A0, 0xABCDEF99);
        SetLink(rig.Ad(), c.ap, 0);
        LinkTuneAc0Txop(rig.Ad());
        EXPECT_EQ(c.expected, rig.Device().ReadMac32(0x02A0));
    }
}

// Densities 0 to 3 step 0x1000 over the base; any other byte writes nothing.
TEST(LinkTuning, DensityWritesOnlyTheFourDefinedValues) {
    struct Case {
        const char* chip;
        UCHAR density;
        ULONG expected;
    };
    const Case cases[] = {
        {"E1A4", 0, 0x0E0FFF}, {"E1A4", 2, 0x0E2FFF}, {"E1A4", 3, 0x0E3FFF}, {"E1A4", 5, MAX_LEN_BEFORE},
        {"E1D9", 2, 0x3E2FFF}, {"E1D9", 4, MAX_LEN_BEFORE}, {"C5A3", 1, 0x0E1FFF}, {"E1F6", 3, 0x3E3FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " density " + std::to_string(c.density));
        AsicRig rig(c.chip);
        Preset(rig);
        SetLink(rig.Ad(), Ap::WMM_HT, c.density);
        LinkTuneHtDensity(rig.Ad());
        EXPECT_EQ(c.expected, rig.Device().ReadMac32(0x1018));
    }
}

// Retry limits (infrastructure only; 3 with CCX bit 27 or 28) and the RTS register (retry 0
// with bit 28; a threshold below 2347 on an infrastructure link; bit 24 on the E1F6 class).
TEST(LinkTuning, RetryAndRtsRegisters) {
    struct Case {
        const char* chip;
        bool infra;
        ULONG ccx;
        USHORT threshold;
        ULONG r134C, r1344;
        bool retryHigh;
    };
    const Case cases[] = {
        {"C3D1", true, 0, 500, 0xAB001F1F, 0x5A01F408, true},
        {"C3D1", true, CCX_BIT27, 500, 0xAB000303, 0x5A01F408, true},
        {"C3D1", true, CCX_BIT28, 2347, 0xAB000303, 0x5A123400, true},
        {"C3D1", true, 0, 2346, 0xAB001F1F, 0x5A092A08, true},
        {"C3D1", false, 0, 500, RETRY_BEFORE, 0x5A123408, false},   // ad hoc: no retry tuning, no threshold
        {"E1F6", true, 0, 2347, 0xAB001F1F, 0x5B123408, true},
        {"E1F6", true, 0, 256, 0xAB001F1F, 0x5B010008, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " infra " << c.infra << " ccx 0x" << std::hex << c.ccx
                                        << std::dec << " rts " << c.threshold);
        AsicRig rig(c.chip);
        Preset(rig);
        SetLink(rig.Ad(), Ap::WMM_HT, 0);
        rig->Mlme.OpStatusFlags.Write(c.infra ? INFRA_ON : 0x2);
        rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
        rig->Data.Cfg.RtsThreshold = c.threshold;
        LinkTuneRetryLimits(rig.Ad());
        LinkTuneRtsRegisters(rig.Ad());
        EXPECT_EQ(c.r134C, rig.Device().ReadMac32(0x134C)) << std::hex << rig.Device().ReadMac32(0x134C);
        EXPECT_EQ(c.r1344, rig.Device().ReadMac32(0x1344)) << std::hex << rig.Device().ReadMac32(0x1344);
        EXPECT_EQ(c.retryHigh, (rig->Mlme.OpStatusFlags.Read() & RETRY_HIGH) != 0);
    }
}

// E1F6 class 0x1384: bits 4 and 12 set; bits 0-3 and 8-11 = 8/8 above channel 14, 2/0 below.
TEST(LinkTuning, E1f6TimeoutRegisterByBand) {
    struct Case {
        UCHAR channel;
        ULONG expected;
    };
    for (const Case& c : {Case{36, 0xF0001818}, Case{6, 0xF0001012}}) {
        SCOPED_TRACE(int{c.channel});
        AsicRig rig("E1F6");
        rig.Device().WriteMac32(0x1384, 0xF0000505);
        rig->Sta.Cfg.Channel.Write(c.channel);
        LinkTuneRtsRegisters(rig.Ad());
        EXPECT_EQ(c.expected, rig.Device().ReadMac32(0x1384)) << std::hex << rig.Device().ReadMac32(0x1384);
    }
    AsicRig older("C3D1");
    older.Device().WriteMac32(0x1384, 0x0505);
    LinkTuneRtsRegisters(older.Ad());
    EXPECT_EQ(0x0505u, older.Device().ReadMac32(0x1384)) << "older chips leave 0x1384 alone";
}

// LDPC mode in MAC 0x1100 bits 8-15: 0x0D at 20 MHz, 0x0E wider, 0x0C without LDPC.
TEST(LinkTuning, LdpcModeByLdpcAndBandwidth) {
    struct Case {
        bool htLdpc;
        bool vht;
        bool vhtLdpc;
        UCHAR bandwidth;
        ULONG mode;
    };
    const Case cases[] = {
        {true, false, false, 0, 0x0D}, {true, false, false, 1, 0x0E}, {false, true, true, 2, 0x0E},
        {false, true, true, 0, 0x0D},  {false, false, true, 0, 0x0C}, {false, false, false, 1, 0x0C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ht " << c.htLdpc << " vht " << c.vht << "/" << c.vhtLdpc << " bw "
                                        << int{c.bandwidth});
        AsicRig rig("E1F6");
        rig.Device().WriteMac32(0x1100, 0xA5A5A5A5);
        rig->Sta.CurrentLinkParams.Ht.CapBits = c.htLdpc ? HT_REC_CAP_LDPC_TX : 0;
        rig->Sta.MlmeAux.VhtCapable = c.vht ? 1 : 0;
        rig->Data.TxDesc.VhtLdpc = c.vhtLdpc ? 1 : 0;
        rig->Chip.Asic.Link.Bandwidth = c.bandwidth;
        LinkTuneLdpcMode(rig.Ad());
        EXPECT_EQ(0xA5A500A5u | c.mode << 8, rig.Device().ReadMac32(0x1100));
    }
}

// C3D1 0x1418: 1 only on an infrastructure WMM link with TKIP.
TEST(LinkTuning, C3d1TkipRegister) {
    struct Case {
        ULONG flags;
        ULONG cipher;
        ULONG expected;
    };
    const Case cases[] = {
        {INFRA_ON | WMM_IN_USE, ENCRYPTION_TKIP_ENABLED, 1}, {INFRA_ON | WMM_IN_USE, ENCRYPTION_AES_ENABLED, 0},
        {INFRA_ON, ENCRYPTION_TKIP_ENABLED, 0},              {0x2 | WMM_IN_USE, ENCRYPTION_TKIP_ENABLED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " cipher " << c.cipher);
        AsicRig rig("C3D1");
        rig.Device().WriteMac32(0x1418, 0xFF);
        rig->Mlme.OpStatusFlags.Write(c.flags);
        rig->Security.Cfg.EncryptionStatus.Write(c.cipher);
        LinkTuneC3d1Tkip(rig.Ad());
        EXPECT_EQ(c.expected, rig.Device().ReadMac32(0x1418));
    }
}

// Transmit-ALC reference from the channel list: D4B8/D4BC/D6BC both chains within -30..69
// (2.4 GHz) or -30..73 (5 GHz), other older chips chain 0 within -30..45 at 2.4 GHz and 0 at
// 5 GHz; out of range becomes 0.
TEST(LinkTuning, TxAlcReferenceRanges) {
    struct Case {
        const char* chip;
        UCHAR channel;
        CHAR power, power2;
        CHAR ref0, ref1;
    };
    const Case cases[] = {
        {"D6BC", 6, 70, 69, 0, 69},   {"D6BC", 6, -30, -31, -30, 0}, {"D6BC", 36, 73, 74, 73, 0},
        {"D4B8", 1, 12, 13, 12, 13},  {"C5A3", 6, 45, 20, 45, 0},    {"C5A3", 6, 46, 20, 0, 0},
        {"C5A3", 36, 10, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " channel " << int{c.channel} << " power " << int{c.power});
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        pAd->TxPower.Cfg.InternalTxAlcEnable = 1;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        NdisZeroMemory(pAd->Chip.EepromSettings.ChannelList, sizeof(pAd->Chip.EepromSettings.ChannelList));
        pAd->Chip.EepromSettings.ChannelList[20] = {c.channel, 0, c.power, c.power2, 0, 0, 0, 0};
        pAd->Sta.Tuning.TxAlcCompensation[0] = 7;
        pAd->Sta.Tuning.TxAlcCompensation[1] = 7;
        LinkTuneTxAlcReference(pAd);
        EXPECT_EQ(c.ref0, pAd->Sta.Tuning.TxAlcRefPower[0]);
        EXPECT_EQ(c.ref1, pAd->Sta.Tuning.TxAlcRefPower[1]);
        const bool d4 = std::string(c.chip).rfind("D", 0) == 0;
        EXPECT_EQ(d4 ? 0 : 7, pAd->Sta.Tuning.TxAlcCompensation[0]);
    }
    // Without the ALC switch nothing is taken (C5A3 has no internal-ALC flag of its own).
    AsicRig rig("C5A3");
    rig->TxPower.Cfg.InternalTxAlcEnable = 0;
    rig->Sta.Cfg.Channel.Write(6);
    rig->Chip.EepromSettings.ChannelList[20] = {6, 0, 20, 20, 0, 0, 0, 0};
    LinkTuneTxAlcReference(rig.Ad());
    EXPECT_EQ(0, rig->Sta.Tuning.TxAlcRefPower[0]);
}

// C8F1 with three transmit paths on an MCS 16-23 infrastructure link; D6BC RF 0x37 by rates.
TEST(LinkTuning, C8f1ThreePathAndD6bcRf) {
    struct Case {
        UCHAR paths;
        UCHAR channel;
        ULONG expected;
    };
    for (const Case& c : {Case{3, 6, 0x32050F0A}, Case{3, 36, 0x31050F05}, Case{2, 6, 0x77}}) {
        SCOPED_TRACE(testing::Message() << int{c.paths} << " paths, channel " << int{c.channel});
        AsicRig rig("C8F1");
        rig.Device().WriteMac32(0x1328, 0x77);
        SetLink(rig.Ad(), Ap::WMM_HT_FLAG3_MCS16, 0);
        rig->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(c.paths << 4 | 3);
        rig->Sta.Cfg.Channel.Write(c.channel);
        LinkTuneC8f1ThreePath(rig.Ad());
        EXPECT_EQ(c.expected, rig.Device().ReadMac32(0x1328));
        EXPECT_EQ(c.paths == 3 ? 0x1F : 0, rig->Sta.Tuning.TxAlcStep);
    }
    for (UCHAR rates : {UCHAR{4}, UCHAR{8}}) {
        AsicRig rig("D6BC");
        rig->Sta.CurrentLinkParams.SupRateLen = rates;
        LinkTuneD6bcRf(rig.Ad());
        const std::vector<asic_test::Write> rf = rig.Writes().Of(Kind::RF);
        ASSERT_EQ(1u, rf.size());
        EXPECT_EQ(asic_test::Rf(0x37, rates == 4 ? 0x47 : 0x43), rf[0]);
    }
}

// E1F6 class power registers: 0x2308 = 0x7070 at 80 MHz above channel 14, 0x1330 by
// bandwidth, 0x294C at 2.4 GHz; and the power reference from 0x2320 bits 8-14.
TEST(LinkTuning, E1f6PowerRegistersAndReference) {
    struct Case {
        UCHAR channel;
        UCHAR bandwidth;
        ULONG r2308, r1330, r294C;
    };
    const Case cases[] = {
        {36, 2, 0x7070, 0x0B0B01, 0x99},
        {36, 1, 0x99, 0x0B0B01, 0x99},
        {6, 0, 0x99, 0x101001, 0xB9FF9FF9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int{c.channel} << " bw " << int{c.bandwidth});
        AsicRig rig("E1F6");
        for (uint16_t reg : {0x2308, 0x1330, 0x294C}) rig.Device().WriteMac32(reg, 0x99);
        rig->Sta.Cfg.Channel.Write(c.channel);
        rig->Sta.Cfg.CentralChannel = c.channel;
        rig->Chip.Asic.Link.Bandwidth = c.bandwidth;
        rig->Lifecycle.E1F6Cal->LinkPower[3] = 9;
        LinkTuneE1f6Power(rig.Ad());
        EXPECT_EQ(c.r2308, rig.Device().ReadMac32(0x2308));
        EXPECT_EQ(c.r1330, rig.Device().ReadMac32(0x1330));
        EXPECT_EQ(c.r294C, rig.Device().ReadMac32(0x294C));
        EXPECT_EQ(0, rig->Lifecycle.E1F6Cal->LinkPower[3]);
    }
    for (USHORT usb : {USHORT{2}, USHORT{3}}) {
        SCOPED_TRACE(testing::Message() << "USB " << usb);
        AsicRig rig("E1F6");
        rig.Device().WriteMac32(0x2320, 0xFFFFBAFF);   // bits 8-14 = 0x3A = 58, bit 15 set
        rig->Usb.Device.UsbVersionClass = usb;
        BbLinkUpRxAgcVgaE1F6(rig.Ad());
        const RxAgcVgaGainRow& row = rig->NewGen.RxAgcVgaGainTable[2];
        const UCHAR base = usb == 3 ? 52 : 58;
        EXPECT_EQ(58, row.StrongBaseGain);
        EXPECT_EQ(58, row.DefaultGain);
        EXPECT_EQ(base, rig->NewGen.RxAgcVga.SavedVga);
        EXPECT_EQ(base, row.SavedVga);
        EXPECT_EQ(base - 12, row.SavedVgaLess12);
    }
}
