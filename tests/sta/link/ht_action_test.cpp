// Spectrum-management, HT and VHT action frames: received channel switch announcements
// (including forged ones from other peers), Notify Channel Width and SM Power Save, VHT
// operating mode notifications (applied to one peer only), and the frames the adapter sends.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/sta/link/ht_action.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/core/mlme_messages.h"
#include "driver/include/phy_cfg.h"
#include "tests/support/ht_action_support.h"
#include "tests/support/usb_bulk_support.h"

using namespace ht_action_test;
using bulk_test::TraceCapture;

namespace {

// Hands action frames to the peer handlers and calls the senders directly, then compares adapter
// state, MAC table entries, sent frames and trace lines. Handlers take the sender's WCID from the
// queue element and its addresses from the frame, and the tests set the two apart to imitate
// forged senders. Start values are picked so that a write to a peer's entry shows and a write to
// the wrong peer is caught. Tests on HtActionTest share one adapter between rows and restore its
// state in each row, while the HtActionSend tests build their own rig.
constexpr UCHAR kChannels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 36, 40, 44, 48};

// Start of every channel switch case: primary 6 with its secondary above (centre 8) at 40 MHz,
// the sender's entry at 80 MHz so that any bandwidth written shows.
constexpr UCHAR kStartChannel = 6;
constexpr UCHAR kStartCentre = 8;
constexpr UCHAR kStartWidth = 1;
constexpr ULONG kStartEntryBw = PHY_BW_80;

// Copies the object's raw bytes, padding included. That suits a before and after comparison of the
// same object, where any stray write shows whichever field it hits.
template <typename T>
Bytes BytesOf(const T& block) {
    const auto* p = reinterpret_cast<const UCHAR*>(&block);
    return Bytes(p, p + sizeof(T));
}

class HtActionTest : public ::testing::Test {
protected:
    HtActionTest() {
        // Has to come before the WRITE_PHY_CFG calls below, because the layout of the PHY word
        // depends on the MAC generation.
        pAd()->Chip.HwVersion.MacGen = MAC_GEN_NEW;   // the PHY words with a stream field
        ScanChannelList& list = pAd()->Sta.Cfg.ChannelList;
        // Replaces whatever the rig put into the list. Channel 14 is left out on purpose, so that
        // a switch to it can be refused.
        list.Count = 0;
        for (UCHAR c : kChannels) list.Entry[list.Count++].Channel = c;
        pAd()->Sta.Cfg.Channel.Write(kStartChannel);
        pAd()->Sta.Cfg.CentralChannel = kStartCentre;
        pAd()->Mlme.Cfg.ChannelWidth = kStartWidth;
        SetOwn40(true);
        for (ULONG w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w) WRITE_PHY_CFG_BW(pAd(), &rig.Peer(w).HTPhyMode, kStartEntryBw);
        rig.SetStatus(OP_STATUS_INFRA_ON);
    }
    QXMPAdapter* pAd() { return rig.pAd(); }
    // Changes only bit 0x0002, the 40 MHz width bit, and keeps the other capability bits.
    void SetOwn40(bool on) {
        USHORT& info = pAd()->Mlme.Cfg.OwnHtCapability.HtCapInfo;
        info = on ? (info | 0x0002) : (info & ~0x0002);
    }
    ULONG EntryBw(ULONG wcid) { return READ_PHY_CFG_BW(pAd(), &rig.Peer(wcid).HTPhyMode); }
    // The field holds the number of streams minus one, so 1 means two streams.
    ULONG EntryNss(ULONG wcid) { return READ_PHY_CFG_NSS(pAd(), &rig.Peer(wcid).HTPhyMode); }

    ActionRig rig;
};

// ---- Channel switch announcements ----

struct CsaCase {
    const char* name;
    ULONG status;              // OpStatusFlags
    // Independent of the transmitter address, so that a row can pair a WCID with an address that
    // is not its own.
    UCHAR wcid;
    Bytes transmitter;
    Bytes bssid;               // address 3 of the frame
    UCHAR htLink;
    bool own40;
    UCHAR action;
    // In the frame these bytes begin at offset 26, after the 24-byte header, the category and the
    // action.
    Bytes fields;              // after category and action
    ULONG cut;                 // 0: the whole frame, else its MsgLen (the rest stays in Msg)
    // Expected.
    UCHAR channel;
    UCHAR centre;
    UCHAR width;
    std::string switchArgs;    // the bandwidth switch's arguments, "" for none
    // Expected bandwidth of the sender's entry, or of entry 1 when the WCID is outside the table.
    ULONG entryBw;
    ULONG forged;
};

// Channel switch element 37 with length 3: switch mode 1, new channel 11, count 0.
const Bytes kCsa11 = {37, 3, 1, 11, 0};
// The same element for channel 3, followed by element 62 with length 1, whose value 1 puts the
// secondary channel above.
const Bytes kCsa3Above = {37, 3, 1, 3, 0, 62, 1, 1};

// The 40 MHz centre lies two channels from the primary: 3 with its secondary above gives 5, 40
// with it below gives 38. The first element fills offsets 26 to 30, so MsgLen 31 keeps it whole
// and drops the offset element, while 30 cuts off the count and voids the announcement. On an
// infrastructure link the WCID must be the access point's and the transmitter must equal the
// BSSID. In ad hoc mode the transmitter must match the address stored under its WCID, and address
// 3 must be the own network's, here kAp.
const CsaCase kCsaCases[] = {
    {"switch to 11 without offset", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, kCsa11, 0,
     11, 11, 0, "(1, ch 11, bw 0, primary 0)", PHY_BW_20, 0},
    {"channel 3 with secondary above", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, kCsa3Above, 0,
     3, 5, 1, "(1, ch 5, bw 1, primary 1)", PHY_BW_40, 0},
    {"channel 40 with secondary below", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 40, 0, 62, 1, 3}, 0,
     40, 38, 1, "(1, ch 38, bw 1, primary 3)", PHY_BW_40, 0},
    {"channel 11 above refused", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 11, 0, 62, 1, 1}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"channel 3 below refused", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 3, 0, 62, 1, 3}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"5 GHz channel 36 above refused too", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 36, 0, 62, 1, 1}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"channel 14 outside the list", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 14, 0}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"count 5 on an HT link ignored", OP_STATUS_INFRA_ON, 1, kAp, kAp, 1, true, 4, {37, 3, 1, 11, 5}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"count 5 on a legacy link at once", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 11, 5}, 0,
     11, 11, 0, "(1, ch 11, bw 0, primary 0)", PHY_BW_20, 0},
    {"no 40 MHz: offset ignored, entry from the unchanged width", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, false, 4,
     kCsa3Above, 0, kStartChannel, kStartCentre, kStartWidth, "", PHY_BW_40, 0},
    {"wrong element id", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {36, 3, 1, 11, 0}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"wrong element length", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 4, 1, 11, 0, 0}, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"second element not an offset", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, {37, 3, 1, 3, 0, 61, 1, 1}, 0,
     3, 3, 0, "(1, ch 3, bw 0, primary 0)", PHY_BW_20, 0},
    {"offset past MsgLen counts as absent", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, kCsa3Above, 31,
     3, 3, 0, "(1, ch 3, bw 0, primary 0)", PHY_BW_20, 0},
    {"count past MsgLen: no announcement", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 4, kCsa11, 30,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    {"other spectrum action", OP_STATUS_INFRA_ON, 1, kAp, kAp, 0, true, 0, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 0},
    // Forged announcements: nothing moves, each is counted.
    {"transmitter not the BSSID", OP_STATUS_INFRA_ON, 1, kStranger, kAp, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
    {"another associated peer", OP_STATUS_INFRA_ON, 2, kPeer2, kAp, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
    {"BSSID as transmitter from another WCID", OP_STATUS_INFRA_ON, 2, kAp, kAp, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
    {"sender outside the MAC table", OP_STATUS_INFRA_ON, 255, kStranger, kAp, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
    {"no link", 0, 1, kAp, kAp, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
    // Ad hoc: any member of the own network.
    {"ad hoc member", OP_STATUS_ADHOC_ON, 3, kPeer3, kAp, 0, true, 4, kCsa11, 0,
     11, 11, 0, "(1, ch 11, bw 0, primary 0)", PHY_BW_20, 0},
    {"ad hoc frame of another network", OP_STATUS_ADHOC_ON, 3, kPeer3, kStranger, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
    {"ad hoc WCID of another address", OP_STATUS_ADHOC_ON, 3, kStranger, kAp, 0, true, 4, kCsa11, 0,
     kStartChannel, kStartCentre, kStartWidth, "", kStartEntryBw, 1},
};

TEST_F(HtActionTest, ChannelSwitchAnnouncements) {
    for (const CsaCase& c : kCsaCases) {
        SCOPED_TRACE(c.name);
        // An accepted switch moves channel, centre and width, so each row starts again from
        // channel 6 at 40 MHz.
        pAd()->Sta.Cfg.Channel.Write(kStartChannel);
        pAd()->Sta.Cfg.CentralChannel = kStartCentre;
        pAd()->Mlme.Cfg.ChannelWidth = kStartWidth;
        pAd()->Mlme.Cfg.ForgedChSwAnnCount.Write(0);
        // WCID 255 has no entry to look at, so entry 1, the access point's, is prepared and
        // checked in its place.
        WRITE_PHY_CFG_BW(pAd(), &rig.Peer(c.wcid < 32 ? c.wcid : 1).HTPhyMode, kStartEntryBw);
        rig.SetStatus(c.status);
        pAd()->Sta.StaHtLink = c.htLink;
        SetOwn40(c.own40);

        auto elem = Element(ActionFrame(c.transmitter, c.bssid, 0, c.action, c.fields), c.wcid);
        // Shortens the valid length only; the bytes beyond it stay readable in Msg and must not be
        // used.
        if (c.cut != 0) elem->MsgLen = c.cut;
        TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        PeerSpectrumAction(pAd(), elem.get());

        EXPECT_EQ(c.channel, pAd()->Sta.Cfg.Channel.Read());
        EXPECT_EQ(c.centre, pAd()->Sta.Cfg.CentralChannel);
        EXPECT_EQ(c.width, pAd()->Mlme.Cfg.ChannelWidth);
        // First any switch is counted, then one with the expected arguments. Together they rule
        // out an additional switch with other arguments.
        EXPECT_EQ(c.switchArgs.empty() ? 0 : 1, trace.Count("SwitchBandwidth"));
        if (!c.switchArgs.empty()) EXPECT_EQ(1, trace.Count("SwitchBandwidth", c.switchArgs));
        EXPECT_EQ(c.entryBw, EntryBw(c.wcid < 32 ? c.wcid : 1));
        EXPECT_EQ(c.forged, pAd()->Mlme.Cfg.ForgedChSwAnnCount.Read());
        EXPECT_TRUE(rig.Frames().empty()) << "an announcement is never answered";
    }
}

// Tries the bounds directly. Offset 1 (above) passes at channel 7 and fails at 8 and 44, offset 3
// (below) passes at 5 and 44 and fails at 4. Without an offset the channel only has to be in the
// list, which 14 is not. WCID 31 is the last one accepted.
TEST_F(HtActionTest, ChannelSwitchSanity) {
    struct Case {
        UCHAR wcid, channel, offset;
        BOOLEAN ok;
    };
    const Case cases[] = {
        {1, 6, 0, TRUE},   {1, 7, 1, TRUE},   {1, 8, 1, FALSE}, {1, 5, 3, TRUE},  {1, 4, 3, FALSE},
        {1, 14, 0, FALSE}, {1, 44, 3, TRUE},  {1, 44, 1, FALSE}, {31, 6, 0, TRUE}, {32, 6, 0, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, PeerChSwAnnSanity(pAd(), c.wcid, c.channel, c.offset))
            << "wcid " << int(c.wcid) << " channel " << int(c.channel) << " offset " << int(c.offset);
}

// ---- HT actions ----

struct HtCase {
    const char* name;
    UCHAR htLink;
    // Written to the link's CapBits; 1 stands for a 40 MHz link and 0 for a 20 MHz one.
    USHORT activeHtPhy;
    bool own40;
    UCHAR wcid;
    UCHAR action;
    ULONG msgLen;              // 0: header, category, action and the field byte
    UCHAR field;
    ULONG entryBw;             // expected (start: 80 MHz)
    UCHAR mmps;                // expected (start: 2)
};

// In the SM power control byte bit 0 enables power save and bit 1 selects dynamic mode, so 0x02
// without the enable bit still means disabled. The stored modes are 0 static, 1 dynamic and 3
// disabled. The start values, 80 MHz and mode 2, are ones that no action here produces, so an
// unchanged entry is told apart from a rewritten one. MsgLen 26 covers header, category and action
// but not the field byte.
const HtCase kHtCases[] = {
    {"width 0 gives 20 MHz", 1, 1, true, 2, 0, 0, 0x00, PHY_BW_20, 2},
    {"any width on a 40 MHz link gives 40 MHz", 1, 1, true, 2, 0, 0, 0x01, PHY_BW_40, 2},
    {"any width on a 20 MHz link of a 40 MHz adapter: unchanged", 1, 0, true, 2, 0, 0, 0x01, PHY_BW_80, 2},
    {"any width on a 20 MHz-only adapter gives 20 MHz", 1, 0, false, 2, 0, 0, 0x01, PHY_BW_20, 2},
    {"notify width without an HT link: unchanged", 0, 1, true, 2, 0, 0, 0x00, PHY_BW_80, 2},
    {"SM power control 0x02: disabled", 1, 1, true, 2, 1, 0, 0x02, PHY_BW_80, 3},
    {"SM power control 0x00: disabled", 1, 1, true, 2, 1, 0, 0x00, PHY_BW_80, 3},
    {"SM power control 0x03: dynamic", 1, 1, true, 2, 1, 0, 0x03, PHY_BW_80, 1},
    {"SM power control 0x01: static", 1, 1, true, 2, 1, 0, 0x01, PHY_BW_80, 0},
    {"PSMP: no change", 1, 1, true, 2, 5, 0, 0x00, PHY_BW_80, 2},
    {"unknown action: no change", 1, 1, true, 2, 9, 0, 0x00, PHY_BW_80, 2},
    {"field byte past MsgLen", 1, 1, true, 2, 1, 26, 0x01, PHY_BW_80, 2},
    {"WCID outside the table", 1, 1, true, 32, 1, 0, 0x01, PHY_BW_80, 2},
};

TEST_F(HtActionTest, PeerHtActions) {
    for (const HtCase& c : kHtCases) {
        SCOPED_TRACE(c.name);
        // All entries are reset, not just the sender's, because the other peers are checked after
        // every row.
        for (ULONG w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w) {
            WRITE_PHY_CFG_BW(pAd(), &rig.Peer(w).HTPhyMode, kStartEntryBw);
            rig.Peer(w).MmpsMode = 2;
        }
        pAd()->Sta.StaHtLink = c.htLink;
        pAd()->Sta.CurrentLinkParams.Ht.CapBits = c.activeHtPhy;
        SetOwn40(c.own40);
        auto elem = Element(ActionFrame(kPeer2, kAp, 7, c.action, {c.field}), c.wcid);
        if (c.msgLen != 0) elem->MsgLen = c.msgLen;
        PeerHTAction(pAd(), elem.get());
        // Entry 2 is examined whatever the row's WCID is; for WCID 32 this shows that the frame's
        // transmitter address is not used to find a peer.
        EXPECT_EQ(c.entryBw, EntryBw(2));
        EXPECT_EQ(c.mmps, rig.Peer(2).MmpsMode);
        for (ULONG w : {1u, 3u}) EXPECT_EQ(kStartEntryBw, EntryBw(w)) << "other peers untouched";
    }
}

// ---- VHT actions and operating mode notifications ----

struct OmnCase {
    const char* name;
    USHORT eepromTxPaths;      // TX path count of the antenna word as read
    ULONG msgLen;              // 0: the 27-byte frame
    UCHAR action;
    // Bits 0-1 hold the width, bits 4-6 the streams minus one and bit 7 the beamforming type.
    UCHAR opMode;              // the Operating Mode byte
    bool applied;
    ULONG bw;
    // Stream field expected in the entry, again one less than the number of streams.
    ULONG nss;
};

// 0x12 splits into width 2 (80 MHz) and stream field 1, two streams; 0x21 into width 1 (40 MHz)
// and field 2, three streams, which needs a 3-path adapter. Bit 7 in 0x81 and width 3 in 0x03 each
// rule a notification out. The frame must be exactly 27 bytes long: header, category, action and
// the mode byte. One byte more or less and it is ignored.
const OmnCase kOmnCases[] = {
    {"80 MHz, 2 streams on a 2-path adapter", 2, 0, 2, 0x12, true, PHY_BW_80, 1},
    {"40 MHz, 1 stream", 2, 0, 2, 0x01, true, PHY_BW_40, 0},
    {"20 MHz, 1 stream on a 1-path adapter", 1, 0, 2, 0x00, true, PHY_BW_20, 0},
    {"2 streams on a 1-path adapter ignored", 1, 0, 2, 0x10, false, 0, 0},
    {"3 streams on a 2-path adapter ignored", 2, 0, 2, 0x21, false, 0, 0},
    {"3 streams on a 3-path adapter", 3, 0, 2, 0x21, true, PHY_BW_40, 2},
    {"beamforming RX NSS type ignored", 2, 0, 2, 0x81, false, 0, 0},
    {"160 MHz width ignored", 2, 0, 2, 0x03, false, 0, 0},
    {"28-byte frame ignored", 2, 28, 2, 0x01, false, 0, 0},
    {"26-byte frame ignored", 2, 26, 2, 0x01, false, 0, 0},
    {"compressed beamforming: no change", 2, 0, 0, 0x01, false, 0, 0},
    {"group ID management: no change", 2, 0, 1, 0x01, false, 0, 0},
};

TEST_F(HtActionTest, VhtOperatingModeNotificationChangesOnlyThatPeer) {
    for (const OmnCase& c : kOmnCases) {
        SCOPED_TRACE(c.name);
        // The TX path count sits from bit 4 up, so 2 paths give 0x0022 and 3 paths give 0x0032.
        pAd()->Chip.EepromSettings.NicConfig0 = static_cast<USHORT>(0x0002 | c.eepromTxPaths << 4);
        // Stays the same while the path count varies. The 3-stream row must pass and the 1-path
        // row must refuse two streams, so the limit has to come from NicConfig0 and not from this
        // word.
        pAd()->Chip.EepromSettings.AntennaWord = 0x0022;
        for (ULONG w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w) {
            // Clears the whole word first, as the two writes after it set only the width and
            // stream fields.
            WRITE_PHY_CFG_DOUBLE_WORD(pAd(), &rig.Peer(w).HTPhyMode, 0);
            WRITE_PHY_CFG_BW(pAd(), &rig.Peer(w).HTPhyMode, PHY_BW_20);
            // No row notifies four streams, so a 3 left here proves that the entry was not
            // written. The 0xFF below does the same for the notified width.
            WRITE_PHY_CFG_NSS(pAd(), &rig.Peer(w).HTPhyMode, 3);
            rig.Peer(w).VhtOpMode[0] = 0xFF;
        }
        // Taken after the row has set its antenna words, so that only changes made by the handler
        // count.
        const Bytes chipBefore = BytesOf(pAd()->Chip);
        const Bytes rateBefore = BytesOf(pAd()->Rate);

        auto elem = Element(ActionFrame(kPeer2, kAp, 21, c.action, {c.opMode}), 2);
        if (c.msgLen != 0) elem->MsgLen = c.msgLen;
        PeerVHTAction(pAd(), elem.get());

        EXPECT_EQ(c.applied ? c.bw : PHY_BW_20, EntryBw(2));
        EXPECT_EQ(c.applied ? c.nss : 3u, EntryNss(2));
        EXPECT_EQ(c.applied ? c.bw : 0xFFu, rig.Peer(2).VhtOpMode[0]) << "the notified width";
        for (ULONG w : {1u, 3u}) {
            EXPECT_EQ(PHY_BW_20, EntryBw(w)) << "peer " << w;
            EXPECT_EQ(3u, EntryNss(w)) << "peer " << w;
            EXPECT_EQ(0xFF, rig.Peer(w).VhtOpMode[0]) << "peer " << w;
        }
        EXPECT_TRUE(chipBefore == BytesOf(pAd()->Chip)) << "antenna and stream words of the adapter stay as configured";
        EXPECT_TRUE(rateBefore == BytesOf(pAd()->Rate)) << "the adapter's own transmit settings stay";
    }
}

// Tries both 255 and 32, the first WCID past the table, and compares the entire MAC table, because
// a write through a bad index could land in any entry.
TEST_F(HtActionTest, OperatingModeFromUnknownSenderIsIgnored) {
    // Two paths, so that the number of streams gives no reason to refuse and only the sender does.
    pAd()->Chip.EepromSettings.NicConfig0 = 0x0022;
    const Bytes before = BytesOf(pAd()->Ap.MacTab);
    PeerVHTOperatingModeNotificationAction(pAd(), 255, 1, 0, 0);
    auto elem = Element(ActionFrame(kStranger, kAp, 21, 2, {0x01}), 32);
    PeerVHTAction(pAd(), elem.get());
    EXPECT_TRUE(before == BytesOf(pAd()->Ap.MacTab));
}

// ---- Frames sent ----

TEST_F(HtActionTest, NotifyChannelWidthFrame) {
    // The WCID picks the receiver's address and the last argument becomes the width byte, after
    // category 7 and action 0.
    SendNotifyChannelWidthAction(pAd(), 1, 1);
    SendNotifyChannelWidthAction(pAd(), 2, 0);
    const auto frames = rig.Frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(SentFrame(kAp, {0x07, 0x00, 0x01}), frames[0]);
    EXPECT_EQ(SentFrame(kPeer2, {0x07, 0x00, 0x00}), frames[1]);
    EXPECT_EQ(0u, rig.BuffersInUse());
}

struct SmpsCase {
    const char* chip;
    // Same numbering as the stored peer modes: 0 static, 1 dynamic, 3 disabled.
    UCHAR mode;
    bool sent;
    UCHAR control;             // SM Power Control byte sent
    int bbCalls;               // baseband MIMO power-save calls with `bbOn`
    const char* bbOn;
};

// Modes 3, 1 and 0 are sent as 0x00, 0x03 and 0x01, the reverse of what PeerHTAction stores on
// reception. Modes 2 and 7 have no coding and send nothing. E1F6 sends the frame without a
// baseband call; the other chips make one call, with 0 for disabled and 1 for both static and
// dynamic.
const SmpsCase kSmpsCases[] = {
    {"E1F6", 3, true, 0x00, 0, ""},   {"E1F6", 1, true, 0x03, 0, ""},   {"E1F6", 0, true, 0x01, 0, ""},
    {"C5A3", 3, true, 0x00, 1, "0"},  {"C8D3", 1, true, 0x03, 1, "1"},  {"C8F1", 0, true, 0x01, 1, "1"},
    {"E1F6", 2, false, 0, 0, ""},     {"C5A3", 7, false, 0, 0, ""},
};

TEST(HtActionSend, SmPowerSaveFramesByModeAndChip) {
    for (const SmpsCase& c : kSmpsCases) {
        SCOPED_TRACE(std::string(c.chip) + " mode " + std::to_string(c.mode));
        // The chip is chosen when the rig is built, so every row needs a rig of its own.
        ActionRig rig(c.chip);
        TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        SendSMPSAction(rig.pAd(), 1, c.mode);
        const auto frames = rig.Frames();
        if (!c.sent) {
            EXPECT_TRUE(frames.empty());
            // An invalid mode must leave the baseband alone too, even on C5A3, which makes the
            // call for a valid mode.
            EXPECT_EQ(0, trace.Count("BbSetMimoPowerSave"));
            continue;
        }
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(SentFrame(kAp, {0x07, 0x01, c.control}), frames[0]);
        EXPECT_EQ(c.bbCalls, trace.Count("BbSetMimoPowerSave"));
        if (c.bbCalls != 0) EXPECT_EQ(1, trace.Count("BbSetMimoPowerSave", std::string("power save ") + c.bbOn));
        EXPECT_EQ(0u, rig.BuffersInUse());
    }
}

// States 30 and 31 copy the mode into the adapter's own capability, state 29 does not. The frame
// goes out in all four cases.
TEST(HtActionSend, SmPowerSaveAsGroupOwnerSetsOwnCapability) {
    struct Case {
        ULONG connectState;
        UCHAR mode;
        USHORT smField;        // bits 2-3 of the own HT capability afterwards (start 2)
    };
    const Case cases[] = {{30, 3, 3}, {31, 1, 1}, {30, 0, 0}, {29, 0, 2}};
    for (const Case& c : cases) {
        ActionRig rig;
        rig.pAd()->P2p.Ctl.ConnectState = c.connectState;
        // Starts at 0x000A: the 40 MHz bit and an SM field of 2, which no case writes. Mode 3
        // turns it into 0x000E.
        rig.pAd()->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0x0002 | 2 << 2;
        SendSMPSAction(rig.pAd(), 1, c.mode);
        EXPECT_EQ(c.smField, (rig.pAd()->Mlme.Cfg.OwnHtCapability.HtCapInfo >> 2) & 3) << "state " << c.connectState;
        EXPECT_EQ(0x0002, rig.pAd()->Mlme.Cfg.OwnHtCapability.HtCapInfo & 0x0002) << "other bits kept";
        EXPECT_EQ(1u, rig.Frames().size());
    }
}

// Either the doze status or the idle radio-off flag alone must cause exactly one wakeup, and an
// awake chip none. The frame is sent in each case.
TEST(HtActionSend, SmPowerSaveWakesADozingChip) {
    struct Case {
        ULONG status;
        ULONG flags;
        int wakeups;
    };
    const Case cases[] = {{OP_STATUS_DOZE, 0, 1}, {0, ADAPTER_FLAG_IDLE_RADIO_OFF, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        ActionRig rig;
        rig.SetStatus(c.status);
        if (c.flags != 0) QXMPSetFlag(rig.pAd(), c.flags);
        TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        SendSMPSAction(rig.pAd(), 1, 1);
        EXPECT_EQ(c.wakeups, trace.Count("AsicForceWakeup"));
        EXPECT_EQ(1u, rig.Frames().size());
    }
}

TEST(HtActionSend, NoBufferNoFrame) {
    ActionRig rig;
    std::vector<PUCHAR> held;
    // Takes management buffers until the allocation fails, and keeps them so that the senders
    // below find none.
    for (PUCHAR b = nullptr; MlmeAllocateMemory(rig.pAd(), &b) == NDIS_STATUS_SUCCESS;) held.push_back(b);
    TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
    SendNotifyChannelWidthAction(rig.pAd(), 1, 1);
    SendSMPSAction(rig.pAd(), 1, 0);
    // A request for an operating mode notification is the peer's six address bytes followed by one
    // mode byte.
    Bytes request = kAp;
    request.push_back(0x01);
    auto elem = Element(request, 0);
    MlmeVhtOperatingModeNotificationAction(rig.pAd(), elem.get());
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(0, trace.Count("BbSetMimoPowerSave")) << "nothing changes when the frame cannot be built";
    // The buffers belong to the adapter's pool and go back one by one before the rig is torn down.
    for (PUCHAR b : held) MlmeFreeMemory(rig.pAd(), b);
}

TEST_F(HtActionTest, OperatingModeNotificationFrameFromRequest) {
    struct Case {
        UCHAR request;         // bits 0-1 width, 2-4 RX NSS, 5 type
        UCHAR opMode;          // bits 0-1 width, 4-6 RX NSS, 7 type
    };
    // The fields move when the byte is built: 0x2D has width 1, stream field 3 and type 1, which
    // gives 1 + (3 << 4) + (1 << 7) = 0xB1. Likewise 0x0E, with width 2 and stream field 3,
    // becomes 0x32. Request bits 6 and 7 are dropped, so 0xC0 yields 0x00.
    const Case cases[] = {{0x00, 0x00}, {0x02, 0x02}, {0x0E, 0x32}, {0x2D, 0xB1}, {0x1F, 0x73}, {0xC0, 0x00}};
    for (const Case& c : cases) {
        Bytes request = kPeer3;
        request.push_back(c.request);
        auto elem = Element(request, 0);
        elem->MsgType = ACTION_MSG_MLME_VHT_OPMODE_NOTIFY;
        MlmeVhtOperatingModeNotificationAction(pAd(), elem.get());
        const auto frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(SentFrame(kPeer3, {0x15, 0x02, c.opMode}), frames[0]) << "request " << int(c.request);
    }
    // Holds only the six address bytes, so reading a mode byte would go past the request's length.
    auto shortRequest = Element(kPeer3, 0);
    MlmeVhtOperatingModeNotificationAction(pAd(), shortRequest.get());
    EXPECT_TRUE(rig.Frames().empty()) << "a request without its mode byte sends nothing";
}

TEST_F(HtActionTest, SentFramesDecodeInTshark) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    SendNotifyChannelWidthAction(pAd(), 1, 1);
    // Mode 1 goes out as control byte 0x03, which tshark shows as enabled 1 and mode 1.
    SendSMPSAction(pAd(), 1, 1);
    Bytes request = kAp;
    request.push_back(0x2D);   // 40 MHz, 4 streams, beamforming type
    auto elem = Element(request, 0);
    MlmeVhtOperatingModeNotificationAction(pAd(), elem.get());
    const auto lines = TsharkFields(rig.Frames(), {"wlan.fixed.category_code", "wlan.fixed.htact", "wlan.fixed.chanwidth",
                                                   "wlan.fixed.sm.powercontrol.enabled", "wlan.fixed.sm.powercontrol.mode",
                                                   "wlan.vht.action", "wlan.vht.operation_mode_notification"});
    // Stops the test before lines is indexed. An empty column in the rows below is a field that
    // the frame in question does not have.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("7|0x00|0x01||||", lines[0]) << "notify channel width: any width";
    EXPECT_EQ("7|0x01||1|1||", lines[1]) << "SM power save: enabled, dynamic";
    // Operating mode 40 MHz (1), RX NSS 3 (four streams) in bits 4-6, beamforming type: 0xb1.
    EXPECT_EQ("21|||||2|b1", lines[2]) << "operating mode notification";
}

}  // namespace
