// SetIbssPeerPhyRate: the transmit settings of an ad hoc peer from the rates and HT elements
// of its beacon. Expected rate indexes and MCS values are 802.11's: 11 Mb/s is the fourth
// CCK rate (MCS 3), 24 Mb/s OFDM MCS 4 and 54 Mb/s OFDM MCS 7.
#include "driver/sta/scan/probe_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/oid/ht_vht_config.h"
#include "tests/support/adapter_rig.h"

namespace {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR RATE_1_5 = 3;     // not a rate of 802.11: counts as 11 Mb/s
constexpr UCHAR RATE_11 = 0x96;   // basic 11 Mb/s
constexpr UCHAR RATE_24 = 48;
constexpr UCHAR RATE_54 = 108;
constexpr UCHAR NO_RATE = 0;
constexpr USHORT PEER_CAPABILITY = 0x0022;   // IBSS, short preamble

struct Setting {
    ULONG mode, mcs, bw, sgi, stbc;
};
Setting Read(const QXMPAdapter* pAd, const PhyCfg& w) {
    return {READ_PHY_CFG_MODE(pAd, &w), READ_PHY_CFG_MCS(pAd, &w), READ_PHY_CFG_BW(pAd, &w),
            READ_PHY_CFG_SHORT_GI(pAd, &w), READ_PHY_CFG_STBC(pAd, &w)};
}
void ExpectSetting(const Setting& want, const Setting& got, const char* name, const char* which) {
    EXPECT_EQ(want.mode, got.mode) << name << " " << which << " mode";
    EXPECT_EQ(want.mcs, got.mcs) << name << " " << which << " mcs";
    EXPECT_EQ(want.bw, got.bw) << name << " " << which << " bw";
    EXPECT_EQ(want.sgi, got.sgi) << name << " " << which << " sgi";
    EXPECT_EQ(want.stbc, got.stbc) << name << " " << which << " stbc";
}

class PeerRig {
public:
    PeerRig() : rig_("E1F6", adapter_rig::Stage::RESOURCES_CREATED) {
        StaSettings& cfg = pAd()->Sta.Cfg;
        cfg.PhyMode = PHYMODE_B_G;
        cfg.AdhocMode = 1;
        cfg.Channel.Write(6);
        pAd()->Rate.Cfg.AutoRateSwitch = 0;
        pAd()->Rate.Cfg.HtTransmitSetting.Write(ULONG(MCS_AUTO) << TX_SETTING_MCS_SHIFT);   // nothing fixed
        // Own HT configuration: 40 MHz, short GI at both widths, STBC, greenfield, MCS 0-15,
        // secondary channel above.
        MlmeSettings& m = pAd()->Mlme.Cfg;
        m.CfgHt.CapBits = HT_REC_CAP_WIDTH_40 | HT_REC_CAP_SGI_20 | HT_REC_CAP_SGI_40 | HT_REC_CAP_TX_STBC |
                          HT_REC_CAP_GREENFIELD;
        m.OwnHtCapability.McsSet[0] = 0xFF;
        m.OwnHtCapability.McsSet[1] = 0xFF;
        m.HtOperation[HT_OP_INFO_BYTE] = 1;
        m.RdgSwitch = 1;
    }
    QXMPAdapter* pAd() { return rig_.Ad(); }
    MacTableEntry& Entry() { return pAd()->Ap.MacTab.Content[2]; }

private:
    adapter_rig::AdapterRig rig_;
};

TEST(AdhocPeerRates, LegacyPeers) {
    struct Case {
        const char* name;
        ULONG adhocMode;
        UCHAR channel;
        UCHAR maxSup, maxExt;
        bool ok;
        UCHAR maxRateIndex;
        UCHAR rateCount;
        Setting current, maximum;
    };
    const Setting CCK_11 = {PHYCFG_MODE_CCK, 3, 0, 0, 0};
    const Setting OFDM_24 = {PHYCFG_MODE_OFDM, 4, 0, 0, 0};
    const Setting OFDM_54 = {PHYCFG_MODE_OFDM, 7, 0, 0, 0};
    const Case cases[] = {
        {"up_to_11", 1, 6, RATE_11, NO_RATE, true, 3, 4, CCK_11, CCK_11},
        {"up_to_54_ext_54", 1, 6, RATE_54, RATE_54, true, 11, 8, OFDM_54, OFDM_54},
        {"rate_1_5_counts_as_11", 1, 6, RATE_1_5, NO_RATE, true, 3, 4, CCK_11, CCK_11},
        {"ofdm_24_ext_54", 1, 6, RATE_24, RATE_54, true, 8, 8, OFDM_24, OFDM_54},
        // Rate mode 0 keeps 2.4 GHz peers on CCK.
        {"mode_0_limits_to_cck", 0, 6, RATE_54, RATE_54, true, 3, 4, CCK_11, CCK_11},
        // A 5 GHz peer without extended rates: twelve rates; its maximum setting is no lower
        // than the current one.
        {"mode_0_on_5ghz", 0, 36, RATE_54, NO_RATE, true, 11, 12, OFDM_54, OFDM_54},
        // CCK supported rates with OFDM extended rates: the maximum stays a CCK setting.
        {"cck_sup_ofdm_ext", 1, 6, RATE_11, RATE_54, true, 3, 4, CCK_11, CCK_11},
        // Outside HT ad hoc a CCK-only peer is refused on 5 GHz.
        {"cck_peer_on_5ghz", 1, 36, RATE_11, NO_RATE, false, 0xEE, 0xEE, {}, {}},
    };
    for (const Case& c : cases) {
        PeerRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Sta.Cfg.AdhocMode = c.adhocMode;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        MacTableEntry& e = r.Entry();
        e.MaxSupportedRate = 0xEE;
        e.SupportedRatesLen = 0xEE;
        e.ClientFlags.Write(CLIENT_FLAG_AGGREGATION | CLIENT_FLAG_CFACK | CLIENT_FLAG_SGI20);
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, &e.MinHTPhyMode, 0xFFFFFFFF);
        EXPECT_EQ(c.ok, SetIbssPeerPhyRate(pAd, &e, c.maxSup, c.maxExt, nullptr, 0, nullptr, 0, PEER_CAPABILITY) != 0)
            << c.name;
        EXPECT_EQ(c.maxRateIndex, e.MaxSupportedRate) << c.name;
        EXPECT_EQ(c.rateCount, e.SupportedRatesLen) << c.name;
        if (!c.ok) {
            EXPECT_EQ(CLIENT_FLAG_AGGREGATION | CLIENT_FLAG_CFACK | CLIENT_FLAG_SGI20, e.ClientFlags.Read()) << c.name;
            continue;
        }
        ExpectSetting(c.current, Read(pAd, e.HTPhyMode), c.name, "current");
        ExpectSetting(c.maximum, Read(pAd, e.MaxHTPhyMode), c.name, "maximum");
        EXPECT_EQ(READ_PHY_CFG_DOUBLE_WORD(pAd, &e.HTPhyMode), READ_PHY_CFG_DOUBLE_WORD(pAd, &e.MinHTPhyMode)) << c.name;
        EXPECT_EQ(c.maxRateIndex, e.CurrTxRate) << c.name;
        EXPECT_EQ(PEER_CAPABILITY, e.CapabilityInfo) << c.name;
        EXPECT_EQ(CLIENT_FLAG_SGI20, e.ClientFlags.Read()) << c.name;   // aggregation and CF-Ack cleared
    }
    PeerRig r;
    EXPECT_FALSE(SetIbssPeerPhyRate(r.pAd(), nullptr, RATE_54, RATE_54, nullptr, 0, nullptr, 0, 0));
}

// A peer's HT Capabilities body (26 bytes) and HT Operation body (22 bytes).
struct PeerHt {
    HtCapabilityIe cap{};
    UCHAR op[22] = {};
};
PeerHt FullPeer() {
    PeerHt p;
    p.cap.HtCapInfo = HT_CAP_CHANNEL_WIDTH_40 | HT_CAP_SM_PS_MASK | HT_CAP_GREENFIELD | HT_CAP_SGI_20 |
                      HT_CAP_SGI_40 | HT_CAP_TX_STBC | (1 << HT_CAP_RX_STBC_SHIFT) | HT_CAP_MAX_AMSDU;
    p.cap.AmpduParams = 0x17;            // density 5, factor 3
    p.cap.McsSet[0] = 0xFF;              // MCS 0-7
    p.cap.ExtHtCapInfo = HT_EXT_CAP_RD_RESPONDER;
    p.op[HT_OP_INFO_BYTE] = 1;           // secondary channel above, as our own
    return p;
}

TEST(AdhocPeerRates, HtPeers) {
    struct Case {
        const char* name;
        bool adhocUp;
        USHORT ownCapBitsCleared;        // own CfgHt bits removed for this case
        UCHAR peerOffset;
        ULONG fixedSetting;              // HtTransmitSetting; 0: automatic
        Setting current;
        ULONG flags;
    };
    constexpr ULONG PEER_FLAGS = CLIENT_FLAG_GREENFIELD | CLIENT_FLAG_SGI20 | CLIENT_FLAG_SGI40 | CLIENT_FLAG_TX_STBC |
                                 CLIENT_FLAG_RX_STBC | CLIENT_FLAG_RDG;
    const ULONG fixedMcs5 = (5u << TX_SETTING_MCS_SHIFT) | TX_SETTING_SHORT_GI;   // HT mixed, 20 MHz
    const Case cases[] = {
        // Both sides 40 MHz on the same side: MCS 7 is the highest both have.
        {"forty_same_side", true, 0, 1, 0, {PHYCFG_MODE_HTMIX, 7, PHY_BW_40, 1, 1}, PEER_FLAGS | CLIENT_FLAG_HT_CAPABLE},
        {"forty_not_link_up", false, 0, 1, 0, {PHYCFG_MODE_HTMIX, 7, PHY_BW_40, 1, 1}, PEER_FLAGS},
        {"other_side_twenty", true, 0, 3, 0, {PHYCFG_MODE_HTMIX, 7, PHY_BW_20, 1, 1}, PEER_FLAGS | CLIENT_FLAG_HT_CAPABLE},
        {"own_twenty_no_sgi20", true, HT_REC_CAP_WIDTH_40 | HT_REC_CAP_SGI_20, 1, 0,
         {PHYCFG_MODE_HTMIX, 7, PHY_BW_20, 0, 1}, PEER_FLAGS | CLIENT_FLAG_HT_CAPABLE},
        {"own_no_stbc_no_gf", true, HT_REC_CAP_TX_STBC | HT_REC_CAP_GREENFIELD, 1, 0,
         {PHYCFG_MODE_HTMIX, 7, PHY_BW_40, 1, 0}, (PEER_FLAGS & ~CLIENT_FLAG_GREENFIELD) | CLIENT_FLAG_HT_CAPABLE},
        {"fixed_mcs_5", true, 0, 1, fixedMcs5, {PHYCFG_MODE_HTMIX, 5, PHY_BW_20, 1, 0}, PEER_FLAGS | CLIENT_FLAG_HT_CAPABLE},
    };
    for (const Case& c : cases) {
        PeerRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
        pAd->Sta.Cfg.AdhocNMode = 1;
        pAd->Mlme.Cfg.CfgHt.CapBits &= static_cast<USHORT>(~c.ownCapBitsCleared);
        if (c.fixedSetting != 0) pAd->Rate.Cfg.HtTransmitSetting.Write(c.fixedSetting);
        pAd->Mlme.OpStatusFlags.Write(c.adhocUp ? OP_STATUS_ADHOC_ON : 0);
        PeerHt peer = FullPeer();
        peer.op[HT_OP_INFO_BYTE] = c.peerOffset;
        MacTableEntry& e = r.Entry();
        ASSERT_TRUE(SetIbssPeerPhyRate(pAd, &e, RATE_54, RATE_54, reinterpret_cast<const UCHAR*>(&peer.cap),
                                       sizeof(peer.cap), peer.op, 0, PEER_CAPABILITY))
            << c.name;
        ExpectSetting(c.current, Read(pAd, e.HTPhyMode), c.name, "current");
        EXPECT_EQ(READ_PHY_CFG_DOUBLE_WORD(pAd, &e.HTPhyMode), READ_PHY_CFG_DOUBLE_WORD(pAd, &e.MinHTPhyMode)) << c.name;
        ExpectSetting({PHYCFG_MODE_OFDM, 7, 0, 0, 0}, Read(pAd, e.MaxHTPhyMode), c.name, "maximum");
        EXPECT_EQ(c.flags, e.ClientFlags.Read()) << c.name;
        EXPECT_EQ(5, e.MpduDensity) << c.name;
        EXPECT_EQ(3, e.MaxRAmpduFactor) << c.name;
        EXPECT_EQ(3, e.MmpsMode) << c.name;
        EXPECT_EQ(1, e.AmsduSize) << c.name;
        EXPECT_EQ(0, std::memcmp(&peer.cap, &e.HtCapability, sizeof(peer.cap))) << c.name;
    }
}

TEST(AdhocPeerRates, HtAdhocRulesAndBounds) {
    PeerRig r;
    QXMPAdapter* pAd = r.pAd();
    pAd->Sta.Cfg.AdhocNMode = 1;
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON);
    MacTableEntry& e = r.Entry();

    // Wireless mode 6 refuses a peer without HT; only the HT-capable flag changes.
    pAd->Sta.Cfg.PhyMode = PHYMODE_N_24G;
    e.ClientFlags.Write(CLIENT_FLAG_HT_CAPABLE | CLIENT_FLAG_AGGREGATION);
    e.MaxSupportedRate = 0xEE;
    EXPECT_FALSE(SetIbssPeerPhyRate(pAd, &e, RATE_54, RATE_54, nullptr, 0, nullptr, 0, PEER_CAPABILITY));
    EXPECT_EQ(CLIENT_FLAG_AGGREGATION, e.ClientFlags.Read());
    EXPECT_EQ(0xEE, e.MaxSupportedRate);

    // Another HT mode takes the same peer as a legacy one and clears its HT copy.
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    std::memset(&e.HtCapability, 0x5A, sizeof(e.HtCapability));
    EXPECT_TRUE(SetIbssPeerPhyRate(pAd, &e, RATE_54, RATE_54, nullptr, 0, nullptr, 0, PEER_CAPABILITY));
    EXPECT_EQ(PHYCFG_MODE_OFDM, READ_PHY_CFG_MODE(pAd, &e.HTPhyMode));
    EXPECT_EQ(Bytes(26, 0), Bytes(reinterpret_cast<UCHAR*>(&e.HtCapability), reinterpret_cast<UCHAR*>(&e.HtCapability) + 26));

    // In HT ad hoc the CCK-on-5-GHz refusal does not apply.
    pAd->Sta.Cfg.PhyMode = PHYMODE_A_G_N;
    pAd->Sta.Cfg.Channel.Write(36);
    EXPECT_TRUE(SetIbssPeerPhyRate(pAd, &e, RATE_11, NO_RATE, nullptr, 0, nullptr, 0, PEER_CAPABILITY));

    // An HT Capabilities body longer than 26 bytes fills the entry's copy and no more.
    pAd->Sta.Cfg.Channel.Write(6);
    PeerHt peer = FullPeer();
    Bytes longBody(40, 0xC3);
    std::memcpy(longBody.data(), &peer.cap, sizeof(peer.cap));
    e.TxBfCap = 0x12345678;   // the field after the copy
    EXPECT_TRUE(SetIbssPeerPhyRate(pAd, &e, RATE_54, RATE_54, longBody.data(), 40, peer.op, 0, PEER_CAPABILITY));
    EXPECT_EQ(0, std::memcmp(&peer.cap, &e.HtCapability, sizeof(peer.cap)));
    EXPECT_EQ(0x12345678u, e.TxBfCap);
    // A short body (capability and A-MPDU bytes, no MCS set) is read no further than given:
    // the peer is taken at MCS 0.
    auto exact = std::make_unique<UCHAR[]>(3);
    std::memcpy(exact.get(), &peer.cap, 3);
    EXPECT_TRUE(SetIbssPeerPhyRate(pAd, &e, RATE_54, RATE_54, exact.get(), 3, peer.op, 0, PEER_CAPABILITY));
    EXPECT_EQ(PHYCFG_MODE_HTMIX, READ_PHY_CFG_MODE(pAd, &e.HTPhyMode));
    EXPECT_EQ(0u, READ_PHY_CFG_MCS(pAd, &e.HTPhyMode));
}

}  // namespace
