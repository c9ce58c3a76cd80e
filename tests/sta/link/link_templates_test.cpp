// The PS-Poll, Null and ad hoc beacon templates: frame bytes as 802.11 lays them out, the
// transfer each leaves in its single-frame context, and the beacon's rates, elements and
// TxWI by band, rate mode and security. The beacon is also read back by tshark.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/data/tx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/tx_info.h"
#include "driver/sta/link/link_templates.h"
#include "driver/usb/bulk_out.h"
#include "sim/air/pcap_file.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Both addresses have the locally administered bit (0x02 of the first byte) set and the group bit
// clear. They differ in every byte but the zero-free positions a test compares, so a swapped
// address field shows.
const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kBssid = {0x06, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kCck = {0x82, 0x84, 0x8B, 0x96};                                   // 1, 2, 5.5, 11 basic
const Bytes kOfdm5 = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};         // 6, 12, 24 basic
const Bytes kOfdmExt = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};       // none basic

// The beacon frame starts at this fixed offset in BeaconBuffer on every chip tested here, also
// where the TxWI takes 16 bytes. Beacon() therefore does not use TxWiSize(), unlike
// ContextFrame().
constexpr ULONG BEACON_TXWI_AREA = 20;
constexpr ULONG BEACON_FIRST_ELEMENT = 24 + 12;   // header, timestamp, interval, capability

class TemplateRig {
public:
    explicit TemplateRig(const char* chip = "D4BC") : rig_(chip) {
        std::copy(kOwn.begin(), kOwn.end(), Ad()->Chip.Cfg.CurrentAddress);
        Ad()->Sta.Bssid.CopyFrom(kBssid.data());
        // The chip bring-up has not run: the TxWI size of the older chips but E1A4 and D6BC.
        const USHORT id = CHIP_ID_OF(Ad());
        // This must be set before a template is built or read: ContextFrame() and the expected
        // transfer lengths both add TxWISize, so a wrong value would shift every frame byte
        // compared.
        Ad()->Chip.TxWISize = id == CHIP_ID_E1A4 || id == CHIP_ID_D6BC ? 20 : 16;
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    ULONG TxWiSize() { return Ad()->Chip.TxWISize; }
    // The field is named by a pointer to member and looked up in the layout of the rig's chip, so
    // one expectation serves chips whose TxWI layouts differ.
    ULONG TxWi(const UCHAR* txwi, TxDescField TxWILayout::*field) {
        return TxDescGet(txwi, TxWIFields(TxWILayoutOf(Ad())).*field);
    }
    // The frame behind the TxInfo and TxWI of a single-frame context.
    Bytes ContextFrame(const TxContext& ctx, ULONG length) {
        const UCHAR* frame = ctx.TransferBuffer + SINGLE_FRAME_OFFSET + TXINFO_SIZE + TxWiSize();
        return Bytes(frame, frame + length);
    }
    const UCHAR* ContextTxWi(const TxContext& ctx) { return ctx.TransferBuffer + SINGLE_FRAME_OFFSET + TXINFO_SIZE; }
    // Copies length bytes without checking them against the buffer. MakeIbssBeacon must have run
    // first, and length should be the value it returned.
    Bytes Beacon(ULONG length) {
        const UCHAR* frame = Ad()->Radio.Mac.BeaconBuffer + BEACON_TXWI_AREA;
        return Bytes(frame, frame + length);
    }

private:
    asic_test::AsicRig rig_;
};

Bytes Slice(const UCHAR* p, ULONG n) { return Bytes(p, p + n); }

// Element id -> body of each element of a beacon (the first of an id).
std::map<UCHAR, Bytes> Elements(const Bytes& beacon) {
    std::map<UCHAR, Bytes> out;
    // Each round needs two bytes for id and length. A four-byte SSID at 36 has its body at 38 to
    // 41, so the next element is read at 42.
    for (size_t i = BEACON_FIRST_ELEMENT; i + 2 <= beacon.size();) {
        const UCHAR id = beacon[i], len = beacon[i + 1];
        EXPECT_LE(i + 2 + len, beacon.size()) << "element " << int(id) << " runs past the frame";
        // EXPECT_LE records the failure but does not stop, so this break is what keeps the copy
        // below from reading past the end of the frame.
        if (i + 2 + len > beacon.size()) break;
        // emplace leaves an existing key alone, which is why the first element of a repeated id
        // wins. For vendor elements that means later ones are not seen by the tests.
        out.emplace(id, Bytes(beacon.begin() + i + 2, beacon.begin() + i + 2 + len));
        i += 2 + len;
    }
    return out;
}

TEST(LinkTemplates, PsPollCarriesTheAidWithItsTopBitsAndGoesToTheApEntry) {
    TemplateRig rig;
    rig->Sta.CurrentLinkParams.Aid = 5;
    MakePsPollFrame(rig.Ad());
    // 0xA4 is a control frame of subtype 10, and 0x10 in the second byte is the power management
    // bit. AID 5 with its two top bits set is 0xC005, stored low byte first as 05 C0. The BSSID
    // and then the own address follow.
    const Bytes expected = {0xA4, 0x10, 0x05, 0xC0, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55,
                            0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
    EXPECT_EQ(expected, Slice(rig->Sta.Templates.PsPollFrame, 16));
    const TxContext& ctx = rig->Usb.PsPollTx;
    EXPECT_EQ(expected, rig.ContextFrame(ctx, 16));
    // The transfer is the 16-byte frame plus the TxWI plus 8 bytes. The Null frame below has the
    // same surplus: 24 + 8 = 32. With the 16-byte TxWI of D4BC the totals are 40 and 48.
    EXPECT_EQ(rig.TxWiSize() + 24, ctx.TransferLength);
    EXPECT_EQ(1u, rig.TxWi(rig.ContextTxWi(ctx), &TxWILayout::Wcid));
    EXPECT_EQ(16u, rig.TxWi(rig.ContextTxWi(ctx), &TxWILayout::MpduLength));
    EXPECT_EQ(1u, rig.TxWi(rig.ContextTxWi(ctx), &TxWILayout::Ack));
    EXPECT_EQ(0, ctx.InUse.Read()) << "the context is free again";
}

TEST(LinkTemplates, NullFrameGoesToDsWithoutPowerSaveAndZeroDuration) {
    TemplateRig rig;
    MakeNullFrame(rig.Ad());
    // 0x48 is a data frame of subtype 4. The second byte holds To DS alone; power management would
    // add 0x10. The BSSID appears as receiver and again as the third address, with the own address
    // between them, and the sequence field is 0.
    const Bytes expected = {0x48, 0x01, 0x00, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x00,
                            0x00, 0x00, 0x00, 0x10, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00};
    EXPECT_EQ(expected, Slice(rig->Data.NullFrameHeader, 24));
    const TxContext& ctx = rig->Usb.NullTx;
    EXPECT_EQ(expected, rig.ContextFrame(ctx, 24));
    EXPECT_EQ(rig.TxWiSize() + 32, ctx.TransferLength);
    EXPECT_EQ(24u, rig.TxWi(rig.ContextTxWi(ctx), &TxWILayout::MpduLength));
}

// A transfer still with the USB stack is never overwritten under it.
TEST(LinkTemplates, ABusyContextKeepsItsTransfer) {
    TemplateRig rig;
    TxContext& ctx = rig->Usb.NullTx;
    ctx.InUse.Write(1);
    // 77 is a marker no build would give: a rebuilt Null transfer on this chip would be 48 bytes
    // long.
    ctx.TransferLength = 77;
    const Bytes before = rig.ContextFrame(ctx, 24);
    MakeNullFrame(rig.Ad());
    EXPECT_EQ(77u, ctx.TransferLength);
    EXPECT_EQ(before, rig.ContextFrame(ctx, 24));
    // The builder must not release a context it did not claim, so the mark set above has to
    // survive the call.
    EXPECT_EQ(1, ctx.InUse.Read());
    rig->Sta.CurrentLinkParams.Aid = 9;
    rig->Usb.PsPollTx.InUse.Write(1);
    MakePsPollFrame(rig.Ad());
    // AID 9 with the two top bits gives 0xC009 at offset 2. The busy context holds back the
    // transfer alone, not the template in Sta.Templates.
    EXPECT_EQ(0xC009, GetLe16(rig->Sta.Templates.PsPollFrame + 2)) << "the adapter's frame is still rebuilt";
    ctx.InUse.Write(0);
    rig->Usb.PsPollTx.InUse.Write(0);
}

// One row of the beacon test: the fields up to enc are settings given to the adapter, those from
// sup on are what the beacon, its TxWI and the stored rate lengths must show.
struct BeaconCase {
    const char* name;
    const char* chip;
    UCHAR channel;
    ULONG adhocMode;
    UCHAR ch14CckOnly;
    UCHAR adhocN;
    UCHAR phyMode;
    ULONG auth;
    ULONG enc;
    Bytes sup;
    Bytes ext;                 // empty: no ERP and no extended rates
    bool ht;
    int securityId;            // -1: no security element
    UCHAR wcid;
    ULONG phyMode0;            // PHY mode in the TxWI
};

// Rows are meant to be read in pairs. Ad hoc mode 0 against 1 on channel 6 shows the OFDM rates
// and ERP appearing; AES against TKIP under WPA2-PSK shows the RSN element going while the privacy
// bit stays; the channel 14 row asks for HT and mixed rates and must get neither. E1A4 expects
// WCID 127 on 2.4 GHz but 255 on 5 GHz.
const std::vector<BeaconCase> kBeaconCases = {
    {"legacy mode 0 on 2.4 GHz", "D4BC", 6, 0, 0, 0, PHYMODE_B_G, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kCck, {}, false, -1,
     255, PHYCFG_MODE_CCK},
    {"mixed 2.4 GHz", "D4BC", 6, 1, 0, 0, PHYMODE_B_G, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kCck, kOfdmExt, false, -1, 255,
     PHYCFG_MODE_CCK},
    {"channel 36", "D4BC", 36, 1, 0, 0, PHYMODE_A, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kOfdm5, {}, false, -1, 255,
     PHYCFG_MODE_OFDM},
    {"E1A4 on 2.4 GHz", "E1A4", 1, 0, 0, 0, PHYMODE_B_G, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kCck, {}, false, -1, 127,
     PHYCFG_MODE_CCK},
    {"E1A4 on 5 GHz", "E1A4", 36, 1, 0, 0, PHYMODE_A, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kOfdm5, {}, false, -1, 255,
     PHYCFG_MODE_OFDM},
    {"WPA2-PSK AES", "D4BC", 6, 1, 0, 0, PHYMODE_B_G, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, kCck, kOfdmExt, false,
     EID_RSN, 255, PHYCFG_MODE_CCK},
    {"WPA2-PSK TKIP", "D4BC", 6, 1, 0, 0, PHYMODE_B_G, AUTH_MODE_WPA2_PSK, ENCRYPTION_TKIP_ENABLED, kCck, kOfdmExt, false,
     -1, 255, PHYCFG_MODE_CCK},
    {"WPA-None TKIP", "D4BC", 6, 1, 0, 0, PHYMODE_B_G, AUTH_MODE_WPA_NONE, ENCRYPTION_TKIP_ENABLED, kCck, kOfdmExt, false,
     EID_VENDOR_SPECIFIC, 255, PHYCFG_MODE_CCK},
    {"HT on 2.4 GHz", "D4BC", 6, 1, 0, 1, PHYMODE_B_G_N, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kCck, kOfdmExt, true, -1,
     255, PHYCFG_MODE_CCK},
    {"channel 14 CCK only with HT asked", "D4BC", 14, 1, 1, 1, PHYMODE_B_G_N, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, kCck,
     {}, false, -1, 255, PHYCFG_MODE_CCK},
};

TEST(LinkTemplates, TheAdhocBeaconFollowsBandRateModeAndSecurity) {
    for (const BeaconCase& c : kBeaconCases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps rates, elements and flags left by one beacon out of the
        // next.
        TemplateRig rig(c.chip);
        StaSettings& sta = rig->Sta.Cfg;
        sta.Channel.Write(c.channel);
        sta.AdhocMode = c.adhocMode;
        sta.Ch14BOnly = c.ch14CckOnly;
        sta.AdhocNMode = c.adhocN;
        sta.PhyMode = c.phyMode;
        sta.BeaconPeriod = 100;
        rig->Security.Cfg.AuthMode = c.auth;
        rig->Security.Cfg.EncryptionStatus.Write(c.enc);
        // Greenfield is switched on here on purpose, so that the check for its absence in the HT
        // capabilities element proves the builder clears it.
        rig->Mlme.Cfg.OwnHtCapability.HtCapInfo = HT_CAP_GREENFIELD | HT_CAP_CHANNEL_WIDTH_40;
        rig->Mlme.Cfg.CfgHt.McsSet[0] = 0xFF;
        rig->Sta.CurrentLinkParams.AtimWin = 3;
        const Bytes ssid = {'c', 'e', 'l', 'l'};
        std::copy(ssid.begin(), ssid.end(), rig->Sta.CurrentSsid);
        rig->Sta.CurrentSsidLen = UCHAR(ssid.size());

        const ULONG length = MakeIbssBeacon(rig.Ad());
        const Bytes beacon = rig.Beacon(length);
        // The fixed fields below are read through raw offsets up to byte 35, so a shorter beacon
        // has to end the test here.
        ASSERT_GE(beacon.size(), BEACON_FIRST_ELEMENT);
        EXPECT_EQ((Bytes{0x80, 0x00}), Slice(beacon.data(), 2)) << "beacon, to-DS 0";
        EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Slice(beacon.data() + 4, 6));
        EXPECT_EQ(kOwn, Slice(beacon.data() + 10, 6));
        EXPECT_EQ(kBssid, Slice(beacon.data() + 16, 6));
        EXPECT_EQ(100, GetLe16(beacon.data() + 32));
        const USHORT privacy = c.enc == ENCRYPTION_DISABLED ? 0 : 0x0010;
        // The whole capability word is compared: 0x0002 is the IBSS bit and 0x0010 privacy, so an
        // AES row needs exactly 0x0012 and any further bit fails.
        EXPECT_EQ(0x0002 | privacy, GetLe16(beacon.data() + 34));

        // Not const, because operator[] inserts an empty body for an absent id. The count of an
        // optional id must therefore be taken before its body is looked up, or the lookup itself
        // would make the count 1.
        auto el = Elements(beacon);
        EXPECT_EQ(ssid, el[EID_SSID]);
        EXPECT_EQ(c.sup, el[EID_SUPPORTED_RATES]);
        EXPECT_EQ((Bytes{c.channel}), el[EID_DS_PARAMS]);
        EXPECT_EQ((Bytes{3, 0}), el[EID_IBSS_PARAMS]);
        EXPECT_EQ(!c.ext.empty(), el.count(EID_ERP) == 1);
        if (!c.ext.empty()) EXPECT_EQ((Bytes{0}), el[EID_ERP]);
        EXPECT_EQ(c.ext.empty() ? 0u : 1u, el.count(EID_EXT_SUPPORTED_RATES));
        if (!c.ext.empty()) EXPECT_EQ(c.ext, el[EID_EXT_SUPPORTED_RATES]);
        EXPECT_EQ(c.securityId == EID_RSN, el.count(EID_RSN) == 1);
        EXPECT_EQ(c.securityId == EID_VENDOR_SPECIFIC, el.count(EID_VENDOR_SPECIFIC) == 1);
        EXPECT_EQ(c.ht, el.count(EID_HT_CAPABILITIES) == 1);
        EXPECT_EQ(c.ht, el.count(EID_HT_OPERATION) == 1);
        if (c.ht) {
            // An absent element reads as an empty body, so the sizes are asserted before the
            // bodies are indexed. In the capabilities, bytes 0 and 1 are the info word, byte 2 the
            // A-MPDU parameters, and the MCS set starts at byte 3.
            ASSERT_EQ(26u, el[EID_HT_CAPABILITIES].size());
            ASSERT_EQ(22u, el[EID_HT_OPERATION].size());
            EXPECT_EQ(0, GetLe16(el[EID_HT_CAPABILITIES].data()) & HT_CAP_GREENFIELD) << "no greenfield in ad hoc";
            EXPECT_EQ(0xFF, el[EID_HT_CAPABILITIES][3]) << "the desired MCS set";
            EXPECT_NE(0, el[EID_HT_OPERATION][2] & 0x04) << "non-greenfield stations present";
        }

        // The TxWI lies at the very start of the buffer, ahead of the frame. Its MPDU length must
        // equal the returned length, which thus counts the frame without the TxWI.
        const UCHAR* txwi = rig->Radio.Mac.BeaconBuffer;
        EXPECT_EQ(c.wcid, rig.TxWi(txwi, &TxWILayout::Wcid));
        EXPECT_EQ(length, rig.TxWi(txwi, &TxWILayout::MpduLength));
        EXPECT_EQ(1u, rig.TxWi(txwi, &TxWILayout::InsertTimestamp));
        EXPECT_EQ(0u, rig.TxWi(txwi, &TxWILayout::Ack));
        EXPECT_EQ(1u, rig.TxWi(txwi, &TxWILayout::Nseq));
        EXPECT_EQ(c.phyMode0, rig.TxWi(txwi, &TxWILayout::PhyMode));
        EXPECT_EQ(0u, rig.TxWi(txwi, &TxWILayout::Mcs)) << "1 Mb/s or 6 Mb/s";
        // Building the beacon also leaves the rate counts in CurrentLinkParams, for example 4 and
        // 8 for the mixed row and 4 and 0 for the legacy one.
        EXPECT_EQ(c.sup.size(), rig->Sta.CurrentLinkParams.SupRateLen);
        EXPECT_EQ(c.ext.size(), rig->Sta.CurrentLinkParams.ExtRateLen);
        // Group frames: CCK 1 Mb/s, or OFDM 24 Mb/s (MCS 4) on 5 GHz.
        PhyCfg& group = rig->Ap.MacTab.Content[0].HTPhyMode;
        EXPECT_EQ(c.phyMode0, READ_PHY_CFG_MODE(rig.Ad(), &group));
        // Group frames share the beacon's PHY mode but not its rate on 5 GHz: the beacon stays at
        // MCS 0 while entry 0 of the MAC table gets MCS 4.
        EXPECT_EQ(c.channel > 14 ? 4u : 0u, READ_PHY_CFG_MCS(rig.Ad(), &group));
    }
}

TEST(LinkTemplates, AnEmptySsidGivesAnEmptySsidElement) {
    TemplateRig rig;
    rig->Sta.Cfg.Channel.Write(1);
    rig->Sta.CurrentSsidLen = 0;
    const Bytes beacon = rig.Beacon(MakeIbssBeacon(rig.Ad()));
    // The last check reads byte 38, so the beacon must be longer than 38 bytes. With a zero-length
    // SSID the rates element begins right there, after the two header bytes at 36 and 37.
    ASSERT_GT(beacon.size(), BEACON_FIRST_ELEMENT + 2);
    EXPECT_EQ(EID_SSID, beacon[BEACON_FIRST_ELEMENT]);
    EXPECT_EQ(0, beacon[BEACON_FIRST_ELEMENT + 1]);
    EXPECT_EQ(EID_SUPPORTED_RATES, beacon[BEACON_FIRST_ELEMENT + 2]);
}

// An independent dissector reads the WPA2-PSK HT beacon as the fields it was built from.
TEST(LinkTemplates, TsharkDecodesTheBeacon) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    TemplateRig rig;
    StaSettings& sta = rig->Sta.Cfg;
    sta.Channel.Write(11);
    sta.AdhocMode = 1;
    sta.AdhocNMode = 1;
    sta.PhyMode = PHYMODE_B_G_N;
    sta.BeaconPeriod = 200;
    rig->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    const std::string ssid = "adhoc-net";
    std::copy(ssid.begin(), ssid.end(), rig->Sta.CurrentSsid);
    rig->Sta.CurrentSsidLen = UCHAR(ssid.size());
    const Bytes beacon = rig.Beacon(MakeIbssBeacon(rig.Ad()));

    const std::string path = qx::test::TempCapturePath("ibss-beacon");
    {
        // The inner scope destroys the writer, and so finishes the capture, before tshark opens
        // it. The link type says that records start directly with the 802.11 header, which is why
        // the beacon is written without its TxWI.
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11);
        ASSERT_NE(nullptr, writer);
        writer->Write(0, beacon);
    }
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.bssid", "wlan.ssid", "wlan.ds.current_channel", "wlan.fixed.beacon",
               "wlan.fixed.capabilities.ibss", "wlan.fixed.capabilities.privacy", "wlan.rsn.akms.type",
               "wlan.rsn.pcs.type", "wlan.ht.capabilities", "_ws.malformed"});
    // One frame was written, so one row must come back; the assertion also guards the access to
    // rows[0].
    ASSERT_EQ(1u, rows.size());
    const auto& r = rows[0];
    EXPECT_EQ(8, qx::test::TsharkNumber(r.at("wlan.fc.type_subtype")));
    EXPECT_EQ(qx::test::TsharkMac(kBssid), r.at("wlan.bssid"));
    EXPECT_EQ("6164686f632d6e6574", r.at("wlan.ssid")) << "\"adhoc-net\" in hex";
    EXPECT_EQ(11, qx::test::TsharkNumber(r.at("wlan.ds.current_channel")));
    EXPECT_EQ(200, qx::test::TsharkNumber(r.at("wlan.fixed.beacon")));
    EXPECT_EQ(1, qx::test::TsharkNumber(r.at("wlan.fixed.capabilities.ibss")));
    EXPECT_EQ(1, qx::test::TsharkNumber(r.at("wlan.fixed.capabilities.privacy")));
    EXPECT_EQ(2, qx::test::TsharkNumber(r.at("wlan.rsn.akms.type"))) << "PSK";
    EXPECT_EQ(4, qx::test::TsharkNumber(r.at("wlan.rsn.pcs.type"))) << "CCMP";
    EXPECT_NE("", r.at("wlan.ht.capabilities"));
    EXPECT_EQ("", r.at("_ws.malformed"));
    // The capture is deleted when every check passed. After a failure it stays on disk for
    // inspection, also when an assertion above returned early.
    if (!HasFailure()) std::filesystem::remove(path);
}

}  // namespace
