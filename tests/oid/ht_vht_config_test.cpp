// The HT/VHT configuration: what a request leaves in the own HT elements, the configured HT
// record, the VHT Operation fields, the configured HT transmit word, the operating bandwidth
// and centre channel, the transmit setting and - when the adapter owns the channel (ad hoc
// network, soft access point) - the bandwidth the device reports it was switched to. Expected
// values come from the 802.11 channel plan and the HT/VHT configuration rules.
#include "driver/oid/ht_vht_config.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/oid/soft_ap_edca_defaults.h"
#include "sim/device/radio_tuning.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/ht_request_support.h"

namespace {

using e1f6_switch_test::SwitchRig;

enum class Op { INFRA, ADHOC, SOFT_AP };

// The channels of the scan list the tests start from: 2.4 GHz 1-14, 5 GHz UNII-1 to UNII-3.
std::vector<UCHAR> AllChannels() {
    std::vector<UCHAR> list;
    for (UCHAR c = 1; c <= 14; ++c) list.push_back(c);
    for (UCHAR c : {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149, 153,
                    157, 161, 165})
        list.push_back(c);
    return list;
}

void SetChannelList(QXMPAdapter* pAd, const std::vector<UCHAR>& channels) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list = {};
    for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
}

void Prepare(QXMPAdapter* pAd, Op op, UCHAR mode, UCHAR channel, ULONG streams) {
    InitHwVersion(pAd);
    pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(streams | streams << 4);
    pAd->Chip.EepromSettings.NicConfig2 = 0;
    pAd->Sta.Cfg.PhyMode = mode;
    pAd->Sta.Cfg.Channel.Write(channel);
    pAd->Sta.Cfg.CentralChannel = 0x55;           // untouched unless the rules say so
    pAd->Mlme.Cfg.ChannelWidth = 7;               // likewise
    pAd->Mlme.Cfg.OwnVhtOperation.ChannelWidth = 7;
    pAd->Mlme.Cfg.HtBaConfig = 0;
    SetChannelList(pAd, AllChannels());
    pAd->Mlme.OpStatusFlags.Write(0u);
    pAd->Ap.OpMode.Write(op == Op::SOFT_AP ? OP_MODE_SOFT_AP : OP_MODE_STA);
    pAd->Sta.Cfg.InfrastructureMode = op == Op::ADHOC ? 0 : 1;
    if (op == Op::ADHOC) pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON);
    pAd->Sta.Cfg.AdhocN40MHzAllowed = 1;
    pAd->Ap.Cfg.BssEdcaParm = SOFT_AP_EDCA_DEFAULTS;
}

ULONG TxWordBandwidth(const QXMPAdapter* pAd) {
    return (pAd->Rate.Cfg.HtTransmitSetting.Read() & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT;
}

constexpr UCHAR UNTOUCHED_WIDTH = 7;
constexpr UCHAR UNTOUCHED_CENTRE = 0x55;
constexpr UCHAR A = EXT_CHANNEL_ABOVE;
constexpr UCHAR B = EXT_CHANNEL_BELOW;

// One request on an E1F6-class adapter with two streams.
struct BandwidthCase {
    const char* what;
    Op op;
    UCHAR mode, channel, bandwidth, ext;
    // Own HT Capabilities and record: 40 MHz capable (kept on a channel without the room); what
    // runs on the channel: HT Operation byte 1, VHT Operation width/centre.
    bool wide;
    UCHAR opInfo;
    UCHAR vhtWidth, vhtCentre;
    // The configured transmit word's bandwidth, the operating bandwidth and centre channel.
    UCHAR txWordBw, operatingBw, centre;
    // The transmit setting's bandwidth; the device: switched, tuned centre, bandwidth, heard channel.
    UCHAR txPhyBw;
    bool switched;
    uint8_t tunedCentre, tunedBw, heard;
};

const BandwidthCase kBandwidthCases[] = {
    // An infrastructure station changes its configuration only.
    {"infra 40 above", Op::INFRA, 9, 6, 1, A, true, 0x05, UNTOUCHED_WIDTH, 0, 1, UNTOUCHED_WIDTH, UNTOUCHED_CENTRE, 0,
     false, 0, 0, 0},
    {"infra 80 on 36", Op::INFRA, 11, 36, 2, A, true, 0x05, 1, 42, 2, UNTOUCHED_WIDTH, UNTOUCHED_CENTRE, 0, false, 0,
     0, 0},
    {"infra 20", Op::INFRA, 9, 6, 0, A, false, 0x00, UNTOUCHED_WIDTH, 0, 0, UNTOUCHED_WIDTH, 6, 0, false, 0, 0, 0},
    {"infra 40 above on 165: no pair here, still 40 MHz capable", Op::INFRA, 11, 165, 1, A, true, 0x00, 0, 0, 1,
     UNTOUCHED_WIDTH, 165, 0, false, 0, 0, 0},
    {"infra 80 on 6: no 80 MHz block here, still 40 MHz capable", Op::INFRA, 11, 6, 2, A, true, 0x00, 0, 0, 2,
     UNTOUCHED_WIDTH, 6, 0, false, 0, 0, 0},
    // Ad hoc: the adapter owns the channel. 2.4 GHz centre = primary +/- 2.
    {"adhoc 40 above on 6", Op::ADHOC, 9, 6, 1, A, true, 0x05, UNTOUCHED_WIDTH, 0, 1, 1, 8, 1, true, 8, 1, 6},
    {"adhoc 40 below on 6", Op::ADHOC, 9, 6, 1, B, true, 0x07, UNTOUCHED_WIDTH, 0, 1, 1, 4, 1, true, 4, 1, 6},
    // A channel without the room runs 20 MHz; the capability keeps 40 MHz for the next channel.
    {"adhoc 40 below on 2: secondary off the band", Op::ADHOC, 9, 2, 1, B, true, 0x00, UNTOUCHED_WIDTH, 0, 1, 0, 2, 0,
     false, 0, 0, 0},
    {"adhoc 40 above on 11: secondary off the band", Op::ADHOC, 9, 11, 1, A, true, 0x00, UNTOUCHED_WIDTH, 0, 1, 0, 11,
     0, false, 0, 0, 0},
    {"adhoc 40 above on 10: 14 is listed but pairs with nothing", Op::ADHOC, 9, 10, 1, A, true, 0x00,
     UNTOUCHED_WIDTH, 0, 1, 0, 10, 0, false, 0, 0, 0},
    {"adhoc 40 below on 14: no 40 MHz pair", Op::ADHOC, 9, 14, 1, B, true, 0x00, UNTOUCHED_WIDTH, 0, 1, 0, 14, 0,
     false, 0, 0, 0},
    // Soft AP: 80 MHz blocks 36-48 (centre 42); HT-only modes compute their 40 MHz centre as well.
    {"ap 80 on 36", Op::SOFT_AP, 11, 36, 2, A, true, 0x05, 1, 42, 2, 2, 42, 2, true, 42, 2, 36},
    {"ap 80 on 48: the secondary is below", Op::SOFT_AP, 11, 48, 2, A, true, 0x07, 1, 42, 2, 2, 42, 2, true, 42, 2,
     48},
    {"ap 80 on 44", Op::SOFT_AP, 11, 44, 2, B, true, 0x05, 1, 42, 2, 2, 42, 2, true, 42, 2, 44},
    {"ap 80 on 2.4 GHz falls back to 20", Op::SOFT_AP, 11, 6, 2, A, true, 0x00, 0, 0, 2, 0, 6, 0, false, 0, 0, 0},
    {"ap 80 on 184 (no 80 MHz block) falls back to 20", Op::SOFT_AP, 11, 184, 2, A, true, 0x00, 0, 0, 2, 0, 184, 0,
     false, 0, 0, 0},
    {"ap 40 below on 40", Op::SOFT_AP, 11, 40, 1, B, true, 0x07, 0, 0, 1, 1, 38, 1, true, 38, 1, 40},
    {"ap 40 above on 40: not its 40 MHz pair", Op::SOFT_AP, 11, 40, 1, A, true, 0x00, 0, 0, 1, 0, 40, 0, false, 0, 0,
     0},
    {"ap HT-only 40 above on 44", Op::SOFT_AP, 8, 44, 1, A, true, 0x05, UNTOUCHED_WIDTH, 0, 1, 1, 46, 1, true, 46, 1,
     44},
    {"ap 40 above on 165: 169 not in the list", Op::SOFT_AP, 11, 165, 1, A, true, 0x00, 0, 0, 1, 0, 165, 0, false, 0,
     0, 0},
};

TEST(HtVhtConfig, BandwidthOwnElementsTransmitWordAndTheSwitch) {
    for (const BandwidthCase& c : kBandwidthCases) {
        SCOPED_TRACE(c.what);
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, c.op, c.mode, c.channel, 2);
        const uint64_t switchesBefore = qx::sim::SimRadioTuning::Of(rig.Device()).SwitchCount();
        HtPhyModeParams p = HtRequest(c.mode, c.bandwidth, c.ext);

        SetHtVht(pAd, &p);

        const MlmeSettings& cfg = pAd->Mlme.Cfg;
        EXPECT_EQ(c.wide, (cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0);
        EXPECT_EQ(c.wide ? 1 : 0, cfg.CfgHt.CapBits & HT_REC_CAP_WIDTH_MASK);
        EXPECT_EQ(c.channel, cfg.HtOperation[0]);
        EXPECT_EQ(c.opInfo, cfg.HtOperation[1]);
        EXPECT_EQ(c.vhtWidth, cfg.OwnVhtOperation.ChannelWidth);
        if (c.vhtCentre) EXPECT_EQ(c.vhtCentre, cfg.OwnVhtOperation.CentreSeg0);
        EXPECT_EQ(c.txWordBw, TxWordBandwidth(pAd));
        EXPECT_EQ(c.operatingBw, cfg.ChannelWidth);
        EXPECT_EQ(c.centre, pAd->Sta.Cfg.CentralChannel);
        EXPECT_EQ(c.txPhyBw, READ_PHY_CFG_BW(pAd, &pAd->Rate.Cfg.HtTxPhy));
        EXPECT_EQ(1u, pAd->Rate.Cfg.AutoRateSwitch);
        const qx::sim::SimTuning tuned = rig.Tuning();
        EXPECT_EQ(c.switched, qx::sim::SimRadioTuning::Of(rig.Device()).SwitchCount() != switchesBefore);
        if (c.switched) {
            EXPECT_EQ(c.tunedCentre, tuned.centreChannel);
            EXPECT_EQ(c.tunedBw, tuned.bandwidth);
            EXPECT_EQ(c.heard, tuned.PrimaryChannel());
        }
    }
}

// E1B3: the switch leaves the channel to its caller; the baseband takes bandwidth and position.
TEST(HtVhtConfig, E1b3SoftApTakesTheBandwidthAndPrimaryPosition) {
    SwitchRig rig("E1B3");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Op::SOFT_AP, 11, 48, 2);
    HtPhyModeParams p = HtRequest(11, 2, A);
    SetHtVht(pAd, &p);
    EXPECT_EQ(2, pAd->Radio.CurrentBandwidth);
    EXPECT_EQ(qx::sim::SIM_BW_80, rig.Tuning().bandwidth);
    EXPECT_EQ(3, rig.Tuning().primaryPosition);   // 48 is the highest 20 MHz channel of 36-48
}

// Forcing that happens before the request is remembered reaches the transmit word too; the ad
// hoc 20 MHz rule does not.
TEST(HtVhtConfig, ForcedTwentyMegahertz) {
    struct Case {
        const char* what;
        Op op;
        const char* chip;
        USHORT bulkPacket;
        UCHAR forceApBw20, adhoc40Allowed, adhocBw20Only, restrictByEeprom;
        USHORT nicConfig1;
        UCHAR txWordBw;
    } cases[] = {
        {"FixAPBW20 in soft AP", Op::SOFT_AP, "E1F6", 512, 1, 1, 0, 0, 0, 0},
        {"FixAPBW20 outside soft AP", Op::INFRA, "E1F6", 512, 1, 1, 0, 0, 0, 1},
        {"NIC word 1 bit 14 with the restriction byte", Op::INFRA, "E1F6", 512, 0, 1, 0, 1, 0x4000, 0},
        {"NIC word 1 bit 14 without it", Op::INFRA, "E1F6", 512, 0, 1, 0, 0, 0x4000, 1},
        {"older chip on a full-speed link", Op::INFRA, "C8D3", 64, 0, 1, 0, 0, 0, 0},
        {"older chip on a high-speed link", Op::INFRA, "C8D3", 512, 0, 1, 0, 0, 0, 1},
        {"E1xx chip on a full-speed link", Op::INFRA, "E1F6", 64, 0, 1, 0, 0, 0, 1},
        {"ad hoc without 40 MHz permission", Op::ADHOC, "E1F6", 512, 0, 0, 0, 0, 0, 1},
        {"ad hoc 20 MHz only", Op::ADHOC, "E1F6", 512, 0, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asic_test::AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, c.op, 9, 6, 2);
        pAd->Usb.Device.BulkOutMaxPacketSize = c.bulkPacket;
        pAd->TxPower.Cfg.Force20MHz = c.forceApBw20;
        pAd->Sta.Cfg.AdhocN40MHzAllowed = c.adhoc40Allowed;
        pAd->Sta.Cfg.AdhocBw20Only = c.adhocBw20Only;
        pAd->Mlme.Cfg.Bw40RestrictedByEeprom = c.restrictByEeprom;
        pAd->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        HtPhyModeParams p = HtRequest(9, 1, A);
        p.ShortGi = 1;
        const bool expectWide = c.op == Op::INFRA && c.txWordBw == 1;

        SetHtVht(pAd, &p);

        EXPECT_EQ(c.txWordBw, TxWordBandwidth(pAd));
        EXPECT_EQ(expectWide ? 1 : 0, p.Bandwidth) << "the caller's record carries the applied bandwidth";
        EXPECT_EQ(expectWide, (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0);
        // The ad hoc rule also takes the short guard interval away.
        const bool adhocForced = c.op == Op::ADHOC;
        EXPECT_EQ(adhocForced ? 0 : 1, p.ShortGi);
        EXPECT_EQ(adhocForced ? 0u : 1u, (pAd->Rate.Cfg.HtTransmitSetting.Read() & TX_SETTING_SHORT_GI) ? 1u : 0u);
        EXPECT_EQ(adhocForced, (pAd->Mlme.Cfg.CfgHt.CapBits & (HT_REC_CAP_SGI_20 | HT_REC_CAP_SGI_40)) == 0);
    }
}

// The MCS bitmap of the configured record, the own receive MCS set, and what reaches the
// transmit setting, by mode, stream count and requested MCS.
TEST(HtVhtConfig, McsSetsAndTheTransmitSetting) {
    struct Case {
        const char* what;
        UCHAR mode;
        ULONG streams;
        UCHAR mcs, format;
        UCHAR bitmap[5];          // configured record bytes 0-4 (byte 3 starts as 0x5A)
        UCHAR ownRx[3];           // own element's receive MCS set bytes 0-2
        bool fixed;
        ULONG txMcs, txNss, txMode;
    } cases[] = {
        {"auto, 1 stream", 9, 1, MCS_AUTO, 0, {0xFF, 0, 0, 0x5A, 1}, {0xFF, 0, 0}, false, 0, 0, 0},
        {"auto, 2 streams", 9, 2, MCS_AUTO, 0, {0xFF, 0xFF, 0, 0x5A, 1}, {0xFF, 0xFF, 0}, false, 0, 0, 0},
        {"auto 77, 3 streams", 9, 3, MCS_AUTO_VHT, 0, {0xFF, 0xFF, 0xFF, 0x5A, 1}, {0xFF, 0xFF, 0xFF}, false, 0, 0, 0},
        {"MCS 12 on one stream is automatic", 9, 1, 12, 0, {0xFF, 0, 0, 0x5A, 1}, {0xFF, 0, 0}, false, 0, 0, 0},
        {"MCS 40 is no MCS: automatic", 9, 2, 40, 0, {0xFF, 0xFF, 0, 0x5A, 1}, {0xFF, 0xFF, 0}, false, 0, 0, 0},
        {"MCS 12 on two streams", 9, 2, 12, 0, {0, 0x10, 0, 0, 1}, {0xFF, 0xFF, 0}, true, 12, 1, PHYCFG_MODE_HTMIX},
        {"MCS 7 greenfield", 9, 2, 7, 1, {0x80, 0, 0, 0, 1}, {0xFF, 0xFF, 0}, true, 7, 0, PHYCFG_MODE_HTGF},
        {"MCS 20 on three streams", 9, 3, 20, 0, {0, 0, 0x10, 0, 1}, {0xFF, 0xFF, 0xFF}, true, 20, 2,
         PHYCFG_MODE_HTMIX},
        {"MCS 32", 9, 2, HT_MCS_32, 0, {0, 0, 0, 0x5A, 1}, {0xFF, 0xFF, 0}, true, 32, 0, PHYCFG_MODE_HTMIX},
        {"OFDM fixed", 9, 2, 3, HT_FORMAT_OFDM, {0x08, 0, 0, 0, 1}, {0xFF, 0xFF, 0}, true, 3, 0, PHYCFG_MODE_OFDM},
        {"VHT MCS 9 two streams", 11, 2, 0x29, HT_FORMAT_VHT, {0xFF, 0xFF, 0, 0x5A, 1}, {0xFF, 0xFF, 0}, true, 9, 1,
         PHYCFG_MODE_VHT},
        {"VHT MCS 8, no stream nibble", 11, 2, 8, HT_FORMAT_VHT, {0, 0x01, 0, 0, 1}, {0xFF, 0xFF, 0}, true, 8, 0,
         PHYCFG_MODE_VHT},
        {"VHT three streams asked of a one-stream adapter", 11, 1, 0x37, HT_FORMAT_VHT, {0xFF, 0, 0, 0x5A, 1},
         {0xFF, 0, 0}, true, 7, 0, PHYCFG_MODE_VHT},
        {"VHT low nibble 12 is no VHT MCS: automatic", 11, 2, 0x1C, HT_FORMAT_VHT, {0xFF, 0xFF, 0, 0x5A, 1},
         {0xFF, 0xFF, 0}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asic_test::AsicRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Op::INFRA, c.mode, 6, c.streams);
        pAd->Mlme.Cfg.CfgHt.McsSet[3] = 0x5A;   // a fixed MCS clears bytes 0-3
        WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy, 5);
        HtPhyModeParams p = HtRequest(c.mode, 0, A, c.mcs, c.format);

        SetHtVht(pAd, &p);

        const HtCapRecord& rec = pAd->Mlme.Cfg.CfgHt;
        EXPECT_EQ(std::vector<UCHAR>(c.bitmap, c.bitmap + 5), std::vector<UCHAR>(rec.McsSet, rec.McsSet + 5));
        const UCHAR* own = pAd->Mlme.Cfg.OwnHtCapability.McsSet;
        EXPECT_EQ(std::vector<UCHAR>(c.ownRx, c.ownRx + 3), std::vector<UCHAR>(own, own + 3));
        EXPECT_EQ(c.fixed ? 0u : 1u, pAd->Rate.Cfg.AutoRateSwitch);
        const PhyCfg* tx = &pAd->Rate.Cfg.HtTxPhy;
        if (c.fixed) {
            EXPECT_EQ(c.txMcs, READ_PHY_CFG_MCS(pAd, tx));
            EXPECT_EQ(c.txNss, READ_PHY_CFG_NSS(pAd, tx));
            EXPECT_EQ(c.txMode, READ_PHY_CFG_MODE(pAd, tx));
            // Station operation: the access point's entry sends at the same rate.
            const PhyCfg* ap = &pAd->Ap.MacTab.Content[1].HTPhyMode;
            EXPECT_EQ(c.txMcs, READ_PHY_CFG_MCS(pAd, ap));
            EXPECT_EQ(c.txNss, READ_PHY_CFG_NSS(pAd, ap));
            EXPECT_EQ(c.txMode, READ_PHY_CFG_MODE(pAd, ap));
        } else {
            EXPECT_NE(c.mcs, READ_PHY_CFG_MCS(pAd, tx)) << "an automatic request is never sent as an MCS";
        }
    }
}

// The fixed parts of the own HT Capabilities and the configured record, from the block-ack
// word, the chip, the switches and the request.
TEST(HtVhtConfig, CapabilityFieldsFromTheConfiguration) {
    struct Case {
        const char* what;
        const char* chip;
        ULONG antenna;
        ULONG baConfig;
        UCHAR largeAmpdu, rdg, ldpcDisable, stbc, shortGi, format;
        ULONG debug;
        USHORT ownCapInfo;        // HT Capabilities Information of the own element
        UCHAR ownAmpdu;           // its A-MPDU parameters
        USHORT ownExtCap;         // its HT Extended Capabilities
        USHORT recCap;            // the record's capability bits other than the width
        UCHAR recAmpdu;           // the record's A-MPDU bits 0-4
        UCHAR extCap0, extCap7;   // Extended Capabilities bytes 0 and 7
    } cases[] = {
        // SM power save 3, density 5, A-MSDU 7935, coexistence; E1F6: exponent 3, LDPC bits.
        {"block-ack word on E1F6", "E1F6", 0x22, (3u << 24) | (5u << 19) | (1u << 23) | (1u << 27), 0, 0, 0, 0, 0, 0,
         0, 0x080C, 0x17, 0x0600, 0x380C, 0x17, 0x01, 0x40},
        {"LDPC disable bits", "E1F6", 0x22, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x03, 0x0600, 0x0000, 0x03, 0, 0x40},
        {"older chip: exponent 2", "C8D3", 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x0600, 0, 0x02, 0, 0x40},
        {"older chip with the large A-MPDU switch", "C8D3", 0x22, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x0600, 0, 0x03, 0,
         0x40},
        {"reverse direction grant", "C8D3", 0x22, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x02, 0x0E00, 0, 0x02, 0, 0x40},
        {"greenfield, STBC and short GI with 2 paths", "C8D3", 0x22, 0, 0, 0, 0, 1, 1, HT_FORMAT_GREENFIELD, 0,
         0x01F0, 0x02, 0x0600, 0x01F0, 0x02, 0, 0x40},
        {"STBC with one path: receive only", "C8D3", 0x11, 0, 0, 0, 0, 1, 0, 0, 0, 0x0100, 0x02, 0x0600, 0x0100, 0x02,
         0, 0x40},
        {"STBC without receive STBC (debug)", "C8D3", 0x22, 0, 0, 0, 0, 1, 0, 0, 0x20, 0x0080, 0x02, 0x0600, 0x0080,
         0x02, 0, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asic_test::AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Op::INFRA, 11, 6, 2);
        MlmeSettings& cfg = pAd->Mlme.Cfg;
        pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(c.antenna);
        cfg.HtBaConfig = c.baConfig;
        cfg.LargeAmpdu = c.largeAmpdu;
        cfg.RdgSwitch = c.rdg;
        cfg.DisableTxRxLdpc = c.ldpcDisable;
        cfg.CoexTestFlags.Write(c.debug);
        cfg.VhtEnabled = 1;
        cfg.CfgHt.CapBits = 0xFFFF & ~HT_REC_CAP_WIDTH_MASK;   // every rule rewrites its bits
        cfg.CfgHt.AmpduChannel = 0x1F;
        HtPhyModeParams p = HtRequest(11, 0, A, MCS_AUTO, c.format);
        p.Stbc = c.stbc;
        p.ShortGi = c.shortGi;

        SetHtVht(pAd, &p);

        constexpr USHORT REC_RULED = HT_REC_CAP_SM_PS_MASK | HT_REC_CAP_GREENFIELD | HT_REC_CAP_SGI_20 |
                                     HT_REC_CAP_SGI_40 | HT_REC_CAP_TX_STBC | HT_REC_CAP_RX_STBC_MASK |
                                     HT_REC_CAP_AMSDU_SIZE | HT_REC_CAP_LDPC_TX | HT_REC_CAP_LDPC_ADVERTISED;
        const bool e1f6 = std::string(c.chip) == "E1F6";
        const USHORT recRuled = e1f6 ? REC_RULED : REC_RULED & ~(HT_REC_CAP_LDPC_TX | HT_REC_CAP_LDPC_ADVERTISED);
        EXPECT_EQ(c.ownCapInfo, USHORT(cfg.OwnHtCapability.HtCapInfo));
        EXPECT_EQ(c.ownAmpdu, cfg.OwnHtCapability.AmpduParams);
        EXPECT_EQ(c.ownExtCap, USHORT(cfg.OwnHtCapability.ExtHtCapInfo));
        EXPECT_EQ(c.recCap & recRuled, cfg.CfgHt.CapBits & recRuled);
        EXPECT_EQ(c.recAmpdu, cfg.CfgHt.AmpduChannel & 0x1F);
        EXPECT_EQ(c.extCap0, cfg.OwnExtCapability[0]);
        EXPECT_EQ(c.extCap7, cfg.OwnExtCapability[7]);
        EXPECT_EQ(1, cfg.CfgHt.Enabled);
    }
}

// The transmit word keeps the request (bits 4-23) and leaves its other bits.
TEST(HtVhtConfig, TransmitWordHoldsTheRequest) {
    asic_test::AsicRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Op::INFRA, 9, 6, 2);
    pAd->Rate.Cfg.HtTransmitSetting.Write(0xFF000003);
    HtPhyModeParams p = HtRequest(9, 1, B, 7, HT_FORMAT_GREENFIELD);
    p.Stbc = 1;
    p.ShortGi = 1;
    SetHtVht(pAd, &p);
    const ULONG expected = 0xFF000003 | (3u << 21) | (1u << 18) | (1u << 15) | (1u << 14) | (1u << 11) | (7u << 4);
    EXPECT_EQ(expected, pAd->Rate.Cfg.HtTransmitSetting.Read());
}

// A fixed MCS clears bit 30 of MAC 0x134C; an automatic one leaves it.
TEST(HtVhtConfig, FixedMcsClearsBit30OfTheQueueRegister) {
    for (UCHAR mcs : {UCHAR(5), MCS_AUTO}) {
        SCOPED_TRACE(int(mcs));
        asic_test::AsicRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Op::INFRA, 9, 6, 2);
        rig.Device().WriteMac32(0x134C, 0x4000001F);
        HtPhyModeParams p = HtRequest(9, 0, A, mcs);
        SetHtVht(pAd, &p);
        EXPECT_EQ(mcs == MCS_AUTO ? 0x4000001Fu : 0x0000001Fu, rig.Device().ReadMac32(0x134C));
    }
}

// Soft AP: WMM on and the EDCA record programmed; an empty record takes the defaults.
TEST(HtVhtConfig, SoftApEdcaRecord) {
    for (bool filled : {false, true}) {
        SCOPED_TRACE(filled);
        asic_test::AsicRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Op::SOFT_AP, 9, 6, 2);
        pAd->Ext.WmmCapable = 0;
        EdcaParm own{};
        if (filled) {
            own.Valid = 1;
            own.Aifsn[0] = 2;
            own.Cwmin[0] = 3;
            own.Cwmax[0] = 5;
        }
        pAd->Ap.Cfg.BssEdcaParm = own;
        HtPhyModeParams p = HtRequest(9, 0, A);
        SetHtVht(pAd, &p);
        EXPECT_EQ(1, pAd->Ext.WmmCapable);
        const EdcaParm& active = pAd->Radio.Mac.ActiveEdcaParm;
        const UCHAR aifsn[4] = {3, 7, 1, 1}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 6, 4, 3};
        const USHORT txop[4] = {0, 0, 94, 47};
        EXPECT_EQ(1, active.Valid);
        for (ULONG ac = 0; ac < 4; ++ac) {
            SCOPED_TRACE(ac);
            EXPECT_EQ(filled && ac == 0 ? 2 : (filled ? 0 : aifsn[ac]), active.Aifsn[ac]);
            EXPECT_EQ(filled && ac == 0 ? 3 : (filled ? 0 : cwmin[ac]), active.Cwmin[ac]);
            EXPECT_EQ(filled && ac == 0 ? 5 : (filled ? 0 : cwmax[ac]), active.Cwmax[ac]);
            const USHORT t = active.Txop[ac];
            EXPECT_EQ(filled ? 0 : txop[ac], t);
        }
    }
}

}  // namespace
