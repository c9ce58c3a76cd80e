// Beacons while connected, fed as real 802.11 frames through the parser into PeerBeacon on a
// simulated chip: which frames count as the own network's, the channel switch (obeyed only
// from the own BSSID), b/g and HT protection, the 20/40 width, the power-save decision and
// its sleep lengths, the ad hoc merge, first peer and peer learning, and another access point
// of the same SSID. Expected values come from 802.11 and the design.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/mac_regs.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/protection.h"
#include "driver/sta/beacon/peer_beacon.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/usb/bulk_out.h"
#include "tests/support/mlme_station_support.h"

using qx::platform::ndis::IndicationKind;

namespace {

using Bytes = std::vector<UCHAR>;
using Mac = std::array<UCHAR, 6>;

// The own and the other access point differ in the last octet alone, so a match that compared
// fewer than six octets would take one for the other. FOREIGN already differs in the second octet.
const Mac OWN_AP = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
const Mac OTHER_AP = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};
const Mac FOREIGN = {0x02, 0x99, 0x00, 0x00, 0x00, 0x09};
const std::string SSID = "lab";
constexpr UCHAR CHANNEL = 6;
// In a TIM built by TimIe this is bit 5 of octet 0, so a bitmap with this station alone is the
// single octet 0x20.
constexpr USHORT AID = 5;

// ---- 802.11 frames ----

Bytes Ie(UCHAR id, const Bytes& body) {
    // The length field is one octet, so a body may hold at most 255 octets; the longest one built
    // here is the 26 octets of the HT capabilities.
    Bytes e = {id, UCHAR(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
Bytes SsidIe(const std::string& s) { return Ie(0, Bytes(s.begin(), s.end())); }
// Rates are in units of 500 kb/s and the top bit marks a basic rate: 0x82 is 1 Mb/s and 0x96 is 11
// Mb/s, both basic. The OFDM rates below leave that bit clear, from 0x0C for 6 Mb/s to 0x6C for 54
// Mb/s.
const Bytes RATES_B = {0x82, 0x84, 0x8B, 0x96};
const Bytes RATES_G = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
Bytes DsIe(UCHAR channel) { return Ie(3, {channel}); }
// TIM: DTIM count, DTIM period, bitmap control (bit 0: group traffic), partial virtual bitmap
// from octet 0 (AID n is bit n % 8 of octet n / 8).
Bytes TimIe(UCHAR count, UCHAR period, bool group, std::vector<USHORT> aids) {
    // The bitmap starts with one octet, so a TIM without any AID still has a body of four octets.
    // For the AIDs 1, 5 and 12 it grows to two: 0x22 (bits 1 and 5) and 0x10 (bit 4 of octet 1).
    Bytes bitmap(1, 0);
    for (USHORT aid : aids) {
        if (bitmap.size() <= aid / 8u) bitmap.resize(aid / 8u + 1, 0);
        bitmap[aid / 8u] |= UCHAR(1u << (aid % 8u));
    }
    // Only the group bit of the bitmap control is ever set; the offset in its upper bits stays 0,
    // which is what lets the bitmap above start at octet 0.
    Bytes body = {count, period, UCHAR(group ? 1 : 0)};
    body.insert(body.end(), bitmap.begin(), bitmap.end());
    return Ie(5, body);
}
// Channel Switch Announcement: mode, new channel, count.
Bytes CsaIe(UCHAR channel) { return Ie(37, {1, channel, 3}); }
// ERP information: bit 0 non-ERP present, bit 1 use protection, bit 2 Barker (long) preamble.
Bytes ErpIe(UCHAR bits) { return Ie(42, {bits}); }
// Bit 1 of the first octet announces 40 MHz support. Octets 3 and 4 are the start of the receive
// MCS set, so 0xFF in both offers MCS 0 to 15, two spatial streams.
Bytes HtCapIe(bool width40) {
    Bytes body(26, 0);
    body[0] = width40 ? 0x02 : 0x00;
    body[3] = 0xFF;
    body[4] = 0xFF;
    return Ie(45, body);
}
// HT Operation: primary channel; secondary offset (bits 0-1) and STA channel width (bit 2);
// then the operation mode (bits 0-1 protection, bit 2 non-greenfield present).
Bytes HtOpIe(UCHAR primary, UCHAR offset, bool anyWidth, UCHAR protection = 0) {
    Bytes body(22, 0);
    body[0] = primary;
    // A BSS with its secondary channel above and any width allowed gives 1 | 4 = 0x05; a plain 20
    // MHz BSS gives 0.
    body[1] = UCHAR(offset | (anyWidth ? 0x04 : 0));
    body[2] = protection;
    return Ie(61, body);
}

// A beacon described by its fields, turned into octets by Build. The defaults are a beacon of the
// own access point without elements. Build changes nothing, so a test can alter a field and
// deliver the same object again.
struct Frame {
    Mac bssid = OWN_AP;
    Mac transmitter = OWN_AP;
    USHORT capability = 0x0001;   // ESS
    ULONGLONG timestamp = 0x1122334455667788ull;
    std::vector<Bytes> elements;

    Bytes Build() const {
        // The 24 octets are the 802.11 management header: broadcast receiver at 4, transmitter at
        // 10, BSSID at 16, and a sequence control left at 0. The transmitter and the BSSID are
        // separate fields because in an ad hoc network they differ: the BSSID belongs to the
        // network, not to a station.
        Bytes f(24, 0);
        f[0] = 0x80;   // beacon
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], transmitter.data(), 6);
        std::memcpy(&f[16], bssid.data(), 6);
        // The timestamp goes out least significant octet first, so the default starts with 0x88.
        // Together with the interval and the capability it makes 12 fixed octets, and the elements
        // begin at offset 36.
        for (int i = 0; i < 8; ++i) f.push_back(UCHAR(timestamp >> (8 * i)));
        f.push_back(100);   // beacon interval, TU
        f.push_back(0);
        f.push_back(UCHAR(capability));
        f.push_back(UCHAR(capability >> 8));
        for (const Bytes& e : elements) f.insert(f.end(), e.begin(), e.end());
        return f;
    }
};

// A beacon with the elements a b/g network sends, in the order 802.11 gives them. The power-save
// tests rely on that order: they insert the TIM at index 3, between the DS element and the
// extended rates. The transmitter is set to the BSSID, so an ad hoc test that needs a distinct
// peer must overwrite it afterwards.
Frame Beacon(const Mac& bssid = OWN_AP, const std::string& ssid = SSID, UCHAR channel = CHANNEL) {
    Frame f;
    f.bssid = bssid;
    f.transmitter = bssid;
    f.elements = {SsidIe(ssid), Ie(1, RATES_B), DsIe(channel), Ie(50, RATES_G)};
    return f;
}

// The channels the station may use. The channel-switch test depends on 165 being absent, as its
// example of an unlisted channel.
constexpr UCHAR CHANNELS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 36, 40, 44, 48};

// A station on a simulated chip with the MLME queue, the MAC table and the media-disconnect
// timer as MLME initialisation leaves them.
class Rig {
public:
    // Builds the parts of the adapter that a beacon reaches, without running the connect path. The
    // timer has to be initialised here because the destructor cancels it in every test, also where
    // it was never started.
    explicit Rig(const char* chip = "E1B3") : station_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        MacTableInitialize(pAd);
        QXMPInitTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, MediaDisconnectExec, 0, pAd);
        pAd->Sta.Cfg.PhyMode = 5;   // a, b, g and n
        ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
        // The list is emptied first, because the loop appends at Count and would otherwise add to
        // what the station rig may have put there.
        list = ScanChannelList{};
        for (UCHAR c : CHANNELS) list.Entry[list.Count++].Channel = c;
        // Written straight into the field, so the station counts as tuned to channel 6 without a
        // tuning sequence on the simulated chip.
        pAd->Radio.TunedChannel.Write(CHANNEL);
        pAd->Radio.Cfg.TxPowerPercentage = 100;
        pAd->Radio.Cfg.TxPowerPercentageInEffect = 100;
        // Bulk-out submissions are refused: a requested PS-Poll stays visible as its flag. (The
        // rig's radio stays off unless a test tunes.)
        QXMPSetFlag(pAd, ADAPTER_REFUSE_BULKOUT_SUBMIT);
    }
    // The body runs before station_ is destroyed, so the adapter is still there for the record to
    // be freed and the timer to be cancelled.
    ~Rig() {
        JoinedBssRecordFree(Ad());   // the BSSID-list record a first ad hoc peer builds
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Mlme.Core.MediaDisconnectTimer, &cancelled);
    }
    QXMPAdapter* Ad() { return station_.Ad(); }
    mlme_station::StationRig& Station() { return station_; }

    // Puts the adapter into the state of a finished association by writing the fields, with no
    // frames exchanged. The access point gets its entry in the MAC table as a connected station
    // would have it. The function returns void because the fatal assertion at its end requires
    // that.
    void Infra(const Mac& bssid = OWN_AP) {
        QXMPAdapter* pAd = Ad();
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        pAd->Sta.Bssid.CopyFrom(bssid.data());
        std::memcpy(pAd->Sta.CurrentSsid, SSID.data(), SSID.size());
        pAd->Sta.CurrentSsidLen = UCHAR(SSID.size());
        pAd->Sta.Cfg.Channel.Write(CHANNEL);
        pAd->Sta.CurrentLinkParams.Aid = AID;
        ASSERT_NE(nullptr, MacTableInsertEntry(pAd, bssid.data(), FALSE));
    }
    // Puts the station into an ad hoc network of the given BSSID. Unlike Infra it adds no MAC
    // table entry, so a peer is unknown until its first beacon. With mediaConnected false the
    // station is alone in its network and still waits for a first peer.
    void Adhoc(const Mac& bssid, bool mediaConnected) {
        QXMPAdapter* pAd = Ad();
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | (mediaConnected ? OP_STATUS_MEDIA_CONNECTED : 0));
        pAd->Sta.Bssid.CopyFrom(bssid.data());
        std::memcpy(pAd->Sta.CurrentSsid, SSID.data(), SSID.size());
        pAd->Sta.CurrentSsidLen = UCHAR(SSID.size());
        pAd->Sta.Cfg.Channel.Write(CHANNEL);
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
    }

    // Hands one frame to PeerBeacon as a queue element of the sync machine, in the caller's
    // thread, so its effects can be checked as soon as this returns. The element stays owned here
    // and is freed on return. The default WCID of 255 stands for a transmitter without a table
    // entry; a test that wants a known peer passes that peer's own.
    void Deliver(const Frame& frame, UCHAR wcid = 255) {
        const Bytes bytes = frame.Build();
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_SYNC;
        elem->MsgLen = ULONG(bytes.size());
        std::memcpy(elem->Msg, bytes.data(), bytes.size());
        elem->Rssi0 = 0xC4;
        elem->Rssi1 = 0xBA;
        // The receive channel is CHANNEL for every frame, also where the frame's DS element names
        // another one.
        elem->Channel = CHANNEL;
        elem->Wcid = wcid;
        PeerBeacon(Ad(), elem.get());
    }
    ULONG Flags() { return Ad()->Mlme.OpStatusFlags.Read(); }
    bool PsPollRequested() { return QXUSBTestBulkOutFlag(Ad(), BULKOUT_FLAG_PSPOLL) != FALSE; }
    // The status indications that reached the simulated NDIS, in order and with repeats, so a test
    // can count how often one was given.
    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : station_.Asic().Ndis().Indications(IndicationKind::Status)) out.push_back(i.status);
        return out;
    }

private:
    mlme_station::StationRig station_;
};

bool SameBssid(const UCHAR* a, const Mac& b) { return std::memcmp(a, b.data(), 6) == 0; }

}  // namespace

// ---- Which frames are the own network's ----

TEST(PeerBeacon, OnlyFramesOfTheOwnBssidOrSsidAreTakenAndOthersAreCounted) {
    Rig rig;
    rig.Infra();
    rig.Ad()->Sta.ConnectedBeacon.FeatureBeaconStats = BEACON_STATS_COUNT;
    // Cleared so that the comparison with the up time below can hold only if the own beacon wrote
    // the field.
    rig.Ad()->Sta.Scan.LastBeaconRxTime.Write(0);
    rig.Station().Asic();   // the clock has moved on from 0 by the time the rig is up

    // This frame differs in both BSSID and SSID. Sharing the SSID alone would be enough to be
    // taken, as the test of another access point of the own SSID shows.
    rig.Deliver(Beacon(FOREIGN, "elsewhere"));
    EXPECT_EQ(1u, rig.Ad()->Sta.ConnectedBeacon.OtherBeaconCount);
    EXPECT_EQ(0u, rig.Ad()->Sta.ConnectedBeacon.OwnBeaconCount);
    EXPECT_EQ(0, rig.Ad()->Sta.MlmeAux.SsidBssTab.BssNr.Read()) << "a foreign frame never becomes a candidate";

    rig.Deliver(Beacon());
    EXPECT_EQ(1u, rig.Ad()->Sta.ConnectedBeacon.OwnBeaconCount);
    // The foreign count is still 1, so a frame is counted on one side only.
    EXPECT_EQ(1u, rig.Ad()->Sta.ConnectedBeacon.OtherBeaconCount);
    ASSERT_EQ(1, rig.Ad()->Sta.MlmeAux.SsidBssTab.BssNr.Read());
    const BssEntry& candidate = rig.Ad()->Sta.MlmeAux.SsidBssTab.Entry[0];
    EXPECT_TRUE(SameBssid(candidate.Bssid, OWN_AP));
    EXPECT_EQ(0x1122334455667788ull, candidate.PeerTimestamp) << "a new candidate keeps the frame's timestamp";
    EXPECT_EQ(rig.Station().UpTime(), rig.Ad()->Sta.Scan.LastBeaconRxTime.Read()) << "the own beacon is the link's last";
    EXPECT_EQ(rig.Station().UpTime(), candidate.LastBeaconTime);
}

// ---- Channel switch ----

TEST(PeerBeacon, AChannelSwitchIsObeyedOnlyFromTheOwnBssidWithDfsOn) {
    struct Case {
        const char* what;
        UCHAR dfs;
        Mac from;
        UCHAR newChannel;
        bool linkDown;
        UCHAR channelAfter;      // the radio's
    };
    // The first three cases each leave out one condition: DFS on, the own BSSID, a channel other
    // than the current one. The last two meet them all and differ only in whether the channel list
    // has the new channel.
    const Case cases[] = {
        {"DFS off: ignored", 0, OWN_AP, 11, false, CHANNEL},
        {"another access point of the own SSID: ignored", 1, OTHER_AP, 11, false, CHANNEL},
        {"the own access point to the current channel: nothing to do", 1, OWN_AP, CHANNEL, false, CHANNEL},
        {"the own access point to a listed channel: down, then there", 1, OWN_AP, 11, true, 11},
        {"the own access point to an unlisted channel: down, parked on 1", 1, OWN_AP, 165, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a fresh rig, because an obeyed switch takes the link down and moves the
        // radio, and the next case has to start connected on channel 6.
        Rig rig;
        rig.Infra();
        QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF);   // the radio tunes only while on
        rig.Ad()->Radio.Cfg.DfsEnable = c.dfs;
        // A start value with distinct halves: the low two octets are the retry limits the switch
        // lowers from 7 to 1, and the 0x1F1F above them shows whether the rest of the register
        // survives.
        rig.Station().SetMac(MAC_REG_TX_RETRY_CFG, 0x1F1F0707);
        Frame f = Beacon(c.from);
        f.elements.push_back(CsaIe(c.newChannel));
        // Up time is the simulated clock, so the second that PeerBeacon waits is measured exactly
        // and costs the test no real second.
        const ULONG before = rig.Station().UpTime();
        rig.Deliver(f);
        const ULONG waited = rig.Station().UpTime() - before;

        EXPECT_EQ(!c.linkDown, (rig.Flags() & OP_STATUS_INFRA_ON) != 0);
        EXPECT_EQ(c.channelAfter, rig.Ad()->Radio.TunedChannel.Read());
        if (c.linkDown) {
            const std::vector<uint32_t> writes = rig.Station().Written(MAC_REG_TX_RETRY_CFG);
            ASSERT_FALSE(writes.empty());
            // The first write is checked rather than the final value, because only the first is
            // bound to be the one that lowers the retries; the register may be written again
            // later.
            EXPECT_EQ(0x1F1F0101u, writes.front()) << "first one retry of each kind, the rest kept";
            EXPECT_GE(waited, 1000u) << "one virtual second on the MLME thread";
            EXPECT_LT(waited, 1100u);
            EXPECT_EQ(0, rig.Ad()->Mlme.ScanTab.BssNr.Read());
        } else {
            EXPECT_EQ(0x1F1F0707u, rig.Station().Mac(MAC_REG_TX_RETRY_CFG));
            EXPECT_LT(waited, 100u);
            EXPECT_EQ(CHANNEL, rig.Ad()->Sta.Cfg.Channel.Read());
        }
        // The parked case is left out: there only the radio's channel is checked, not the one the
        // station keeps in its configuration.
        if (c.linkDown && c.channelAfter != 1) EXPECT_EQ(c.channelAfter, rig.Ad()->Sta.Cfg.Channel.Read());
    }
}

// ---- Infrastructure settings ----

TEST(PeerBeacon, BgProtectionFollowsConfigurationErpRateAndBand) {
    struct Case {
        const char* what;
        UCHAR config;            // 0 automatic, 1 on, 2 off
        UCHAR erp;
        UCHAR maxTxRate;
        UCHAR channel;
        bool startOn;
        bool on;
    };
    // The rate column separates the cases: 3 is the last CCK rate and 11 reaches into OFDM. With
    // CCK alone nothing is changed in either direction, so protection that was off stays off under
    // setting 1 and protection that was on stays on under setting 2.
    const Case cases[] = {
        {"automatic, ERP asks: on", 0, 0x02, 11, 6, false, true},
        {"automatic, ERP silent: stays off", 0, 0x00, 11, 6, false, false},
        {"automatic, only CCK rates: no change", 0, 0x02, 3, 6, false, false},
        {"automatic, channel 14 still counts", 0, 0x02, 11, 14, false, true},
        {"on whatever the ERP says", 1, 0x00, 11, 6, false, true},
        {"on, only CCK rates: no change", 1, 0x00, 3, 6, false, false},
        {"off switches it off", 2, 0x02, 11, 6, true, false},
        {"automatic, ERP silent: switched off", 0, 0x00, 11, 6, true, false},
        {"off, only CCK rates: stays on", 2, 0x00, 3, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Infra();
        rig.Ad()->Rate.Cfg.BgProtection = c.config;
        rig.Ad()->Rate.MaxTxRate = c.maxTxRate;
        rig.Ad()->Sta.Cfg.Channel.Write(c.channel);
        // Both flags are set, so the cases that switch protection off can also show that the
        // non-ERP flag goes with it.
        if (c.startOn) rig.Ad()->Mlme.OpStatusFlags.Or(OP_STATUS_BG_PROTECTION | OP_STATUS_NON_ERP_PRESENT);
        Frame f = Beacon(OWN_AP, SSID, c.channel);
        f.elements.push_back(ErpIe(c.erp));
        rig.Deliver(f);
        EXPECT_EQ(c.on, (rig.Flags() & OP_STATUS_BG_PROTECTION) != 0);
        if (c.startOn && !c.on) EXPECT_EQ(0u, rig.Flags() & OP_STATUS_NON_ERP_PRESENT);
    }
}

// An HT access point that asks for ERP protection: the stations it protects hear neither OFDM
// nor HT frames, so the HT classes are protected too (RTS/CTS), at the CCK rates those
// stations decode (1 Mb/s for 20 MHz frames, 11 Mb/s for the others), from the first update
// on.
TEST(PeerBeacon, ErpProtectionProtectsTheHtClassesAtTheRatesTheNonErpStationsHear) {
    constexpr ULONG RTS_CTS = 1;
    struct Case {
        const char* what;
        UCHAR erp;
        UCHAR htMode;
        ULONG mm20Rate, mm40Rate;
    };
    // The rates are CCK indices in the protection words: 0 is 1 Mb/s and 3 is 11 Mb/s. The HT mode
    // varies while the expected values do not, which shows that a set ERP protection bit outweighs
    // the mode.
    const Case cases[] = {
        {"ERP bit alone, HT mode 0", 0x02, 0, 0x0000, 0x0003},
        {"non-ERP stations, HT mode 0", 0x03, 0, 0x0000, 0x0003},
        {"non-ERP stations, HT mode 1", 0x03, 1, 0x0000, 0x0003},
        {"non-ERP stations, HT mode 3", 0x03, 3, 0x0000, 0x0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Infra();
        rig.Ad()->Rate.Cfg.BgProtection = 0;
        rig.Ad()->Rate.MaxTxRate = 11;
        // The HT mode is put where the link keeps it instead of being sent, so the beacon carries
        // the ERP element as its only news and the protection words must follow from that.
        rig.Ad()->Sta.MlmeAux.AddHtInfo[2] = c.htMode;
        Frame f = Beacon();
        f.elements.push_back(ErpIe(c.erp));
        rig.Deliver(f);
        const ULONG* words = ProtectionWords(rig.Ad());
        // The mixed-mode and greenfield classes are checked alike; the two 40 MHz classes take the
        // second rate of the case and the two 20 MHz classes the first.
        for (ULONG w : {PROTECT_MM20, PROTECT_MM40, PROTECT_GF20, PROTECT_GF40}) {
            SCOPED_TRACE(w);
            EXPECT_EQ(RTS_CTS, (words[w] & PROTECT_CTRL_MASK) >> PROTECT_CTRL_SHIFT);
            const bool wide = w == PROTECT_MM40 || w == PROTECT_GF40;
            EXPECT_EQ(wide ? c.mm40Rate : c.mm20Rate, words[w] & PROTECT_RATE_MASK);
        }
    }
}

// Everything else asks for protection here: the setting is on, the ERP bit is set and the rate is
// above CCK. The station's configured channel also stays at 6, so the refusal has to come from the
// tuned channel or the channel in the frame.
TEST(PeerBeacon, AboveChannel14BgProtectionIsNeverWanted) {
    Rig rig;
    rig.Infra();
    rig.Ad()->Rate.Cfg.BgProtection = 1;
    rig.Ad()->Rate.MaxTxRate = 11;
    rig.Ad()->Radio.TunedChannel.Write(36);
    Frame f = Beacon(OWN_AP, SSID, 36);
    f.elements.push_back(ErpIe(0x02));
    rig.Deliver(f);
    EXPECT_EQ(0u, rig.Flags() & OP_STATUS_BG_PROTECTION);
}

TEST(PeerBeacon, HtProtectionChangesOnceAndTheNonErpBitFollowsProtection) {
    Rig rig;
    rig.Infra();
    // The trace starts after Infra, so the counts cover the beacons alone.
    mlme_station::CallTrace trace;
    Frame mode0 = Beacon();
    mode0.elements.push_back(HtCapIe(false));
    mode0.elements.push_back(HtOpIe(CHANNEL, 0, false, 0));
    Frame mode2 = mode0;
    // Replacing the last element works because the HT operation was appended last. The two beacons
    // then differ in nothing but the protection mode.
    mode2.elements.back() = HtOpIe(CHANNEL, 0, false, 2);
    rig.Deliver(mode0);
    EXPECT_EQ(0, trace.Count("AsicUpdateProtect")) << "mode 0 is what the link already has";
    rig.Deliver(mode2);
    EXPECT_EQ(1, trace.Count("AsicUpdateProtect", "mode 2"));
    EXPECT_EQ(2, rig.Ad()->Sta.MlmeAux.AddHtInfo[2] & 0x3);
    rig.Deliver(mode2);
    EXPECT_EQ(1, trace.Count("AsicUpdateProtect")) << "the same mode again changes nothing";
}

TEST(PeerBeacon, FortyMegahertzNarrowsToTwentyWhenTheBssDoesButEightyStays) {
    struct Case {
        const char* what;
        UCHAR bandwidth;       // the link's: 0 20, 1 40, 2 80 MHz
        UCHAR offset;
        bool anyWidth;
        UCHAR centreAfter;
    };
    // The centre starts at 8, which is the primary channel 6 plus 2 for a secondary channel above
    // it. Narrowing brings it back to the primary, 6. The third case sends the same narrow BSS as
    // the first, so the link's bandwidth of 2 alone makes the difference.
    const Case cases[] = {
        {"40 MHz, BSS without a secondary channel: 20 MHz", 1, 0, false, CHANNEL},
        {"40 MHz, BSS still 40 MHz: kept", 1, 1, true, CHANNEL + 2},
        {"80 MHz: nothing changes", 2, 0, false, CHANNEL + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Infra();
        rig.Ad()->Chip.Asic.Link.Bandwidth = c.bandwidth;
        rig.Ad()->Sta.Cfg.CentralChannel = CHANNEL + 2;
        Frame f = Beacon();
        f.elements.push_back(HtCapIe(true));
        f.elements.push_back(HtOpIe(CHANNEL, c.offset, c.anyWidth));
        rig.Deliver(f);
        EXPECT_EQ(c.centreAfter, rig.Ad()->Sta.Cfg.CentralChannel);
    }
}

// ---- Power save ----

TEST(PeerBeaconPowerSave, SleepLengthFollowsListenIntervalDtimAndMinimum) {
    struct Case {
        const char* what;
        USHORT listen;
        UCHAR dtimCount;
        UCHAR dtimPeriod;
        bool receiveDtim;
        bool pmf;
        USHORT sleep;
    };
    // With DTIMs received the length is the smaller of the listen interval and the distance to the
    // next DTIM, then raised to the minimum of 2. Listen 5 with count 2 gives 2; with count 0 the
    // period 3 stands in for the count and gives 3; listen 4 with count 1 gives 1, raised to 2.
    const Case cases[] = {
        {"DTIM in 2, listen 5, DTIMs received: wake for the DTIM", 5, 2, 3, true, false, 2},
        {"DTIM in 2, listen 5, DTIMs not received: the listen interval", 5, 2, 3, false, false, 5},
        {"at a DTIM the next is a period away", 5, 0, 3, true, false, 3},
        {"a length of 1 is raised to the minimum", 1, 0, 1, false, false, 2},
        {"under protected management frames it is kept", 1, 0, 1, false, true, 1},
        {"the DTIM cut may fall under the minimum too", 4, 1, 3, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rule is called directly with a minimum of 2. The beacon below must reach the same
        // length from the adapter's own settings, which also ties the inputs PeerBeacon passes to
        // the rule.
        EXPECT_EQ(c.sleep, PeerBeaconSleepLength(c.listen, c.dtimCount, c.dtimPeriod, c.receiveDtim, 2, c.pmf));

        // The same through a beacon.
        Rig rig;
        rig.Infra();
        QXMPAdapter* pAd = rig.Ad();
        pAd->Mlme.Psm.Write(1);
        pAd->Sta.ListenInterval = c.listen;
        pAd->Sta.ConnectedBeacon.ReceiveDtim = c.receiveDtim;
        pAd->Sta.ConnectedBeacon.PsNullPending = 1;
        // The function takes protected management frames as a flag, but the adapter has none to
        // set: the state is built from the configuration, the access point's RSN capabilities, an
        // AES cipher and a secured port.
        if (c.pmf) {
            pAd->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
            pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
            pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
            pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
        }
        mlme_station::CallTrace trace;
        Frame f = Beacon();
        // The TIM names no AID and no group traffic, so nothing keeps the station awake and the
        // sleep length is all that varies.
        f.elements.insert(f.elements.begin() + 3, TimIe(c.dtimCount, c.dtimPeriod, false, {}));
        rig.Deliver(f);
        EXPECT_EQ(1u, pAd->Sta.ConnectedBeacon.SleepCount);
        EXPECT_EQ(c.sleep, pAd->Sta.ConnectedBeacon.LastSleepBeacons);
        EXPECT_EQ(1, trace.Count("AsicSleepThenAutoWakeup"));
        EXPECT_EQ(1, trace.Count("AsicSendNullFrame", "power save 1")) << "the pending announcement first";
        EXPECT_EQ(0, pAd->Sta.ConnectedBeacon.PsNullPending);
        EXPECT_EQ(1, pAd->Sta.ConnectedBeacon.SleepCountdown) << "the minimum of 2, less one";
        EXPECT_FALSE(rig.PsPollRequested());
    }
}

TEST(PeerBeaconPowerSave, BufferedTrafficKeepsTheStationAwake) {
    struct Case {
        const char* what;
        std::vector<USHORT> aids;
        bool group;
        UCHAR dtimCount;
        bool receiveDtim;
        bool allUapsd;
        bool psPoll;
        bool sleeps;
    };
    // There are three outcomes: poll and stay awake, stay awake without a poll, and sleep. AID 6
    // shares its octet with AID 5, so that case fails if the octet is tested instead of the bit.
    // Group traffic holds the station awake only when the count is 0 and it receives DTIMs; the
    // last two cases each drop one of these.
    const Case cases[] = {
        {"its AID bit: a PS-Poll, awake", {AID}, false, 1, false, false, true, false},
        {"another AID's bit: asleep", {AID + 1}, false, 1, false, false, false, true},
        {"its bit among others: a PS-Poll", {1, AID, 12}, false, 1, false, false, true, false},
        {"every class by U-APSD: no PS-Poll, awake", {AID}, false, 1, false, true, false, false},
        {"group traffic at a DTIM it receives: awake", {}, true, 0, true, false, false, false},
        {"group traffic at a DTIM it ignores: asleep", {}, true, 0, false, false, false, true},
        {"group traffic, not yet the DTIM: asleep", {}, true, 1, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Infra();
        QXMPAdapter* pAd = rig.Ad();
        pAd->Mlme.Psm.Write(1);
        pAd->Sta.ListenInterval = 3;
        pAd->Sta.ConnectedBeacon.ReceiveDtim = c.receiveDtim;
        // Full U-APSD delivery is set up on both sides: the station's capability and all its
        // access categories, and the access point's flag in the EDCA parameters. Held frames are
        // then fetched by trigger rather than by PS-Poll.
        if (c.allUapsd) {
            pAd->Ext.ApsdCapable = 1;
            pAd->Sta.Link.EdcaParm.UapsdFlag = 1;
            for (UCHAR& ac : pAd->Sta.Cfg.ApsdAc) ac = 1;
        }
        Frame f = Beacon();
        f.elements.insert(f.elements.begin() + 3, TimIe(c.dtimCount, 2, c.group, c.aids));
        rig.Deliver(f);
        EXPECT_EQ(c.psPoll, rig.PsPollRequested());
        EXPECT_EQ(c.sleeps ? 1u : 0u, pAd->Sta.ConnectedBeacon.SleepCount);
    }
}

TEST(PeerBeaconPowerSave, NothingIsDecidedOutsidePowerSave) {
    Rig rig;
    rig.Infra();
    Frame f = Beacon();
    // The beacon announces a frame for this very station at a DTIM, which in power save would
    // bring a PS-Poll. Psm is left unset, so neither the poll nor a sleep may follow.
    f.elements.insert(f.elements.begin() + 3, TimIe(0, 1, false, {AID}));
    rig.Deliver(f);
    EXPECT_FALSE(rig.PsPollRequested());
    EXPECT_EQ(0u, rig.Ad()->Sta.ConnectedBeacon.SleepCount);
}

// ---- Ad hoc ----

TEST(PeerBeaconAdhoc, TheGreaterBssidWinsAtTheFirstDifferingByte) {
    // The second octet decides, 0x11 against 0x22, while every later octet of the lower address is
    // the greater one. A comparison that started at the far end, or let a later octet overrule an
    // earlier one, would pick the wrong network.
    const Mac low = {0x02, 0x11, 0x55, 0x55, 0x55, 0x55};
    const Mac high = {0x02, 0x22, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        Mac own;
        Mac heard;
        ULONG heardCipher;     // of the heard network; the station runs open
        Mac after;
    };
    const Case cases[] = {
        {"02-11 hears 02-22: adopts it", low, high, ENCRYPTION_DISABLED, high},
        {"02-22 hears 02-11: keeps its own", high, low, ENCRYPTION_DISABLED, high},
        {"a greater BSSID with another cipher is never merged", low, high, ENCRYPTION_AES_ENABLED, low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Adhoc(c.own, true);
        rig.Ad()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        Frame f = Beacon(c.heard);
        f.capability = 0x0002;   // IBSS
        // The heard network's cipher is expressed as a real beacon would, by the privacy bit and
        // an RSN element, so the mismatch has to be found by parsing the frame.
        if (c.heardCipher != ENCRYPTION_DISABLED) {
            f.capability |= 0x0010;   // privacy
            // RSN: version 1, CCMP group and pairwise, PSK.
            f.elements.push_back(Ie(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F,
                                         0xAC, 2, 0, 0}));
        }
        rig.Deliver(f);
        EXPECT_TRUE(SameBssid(rig.Ad()->Sta.Bssid.Snapshot().data(), c.after));
    }
}

TEST(PeerBeaconAdhoc, TheFirstPeerConnectsTheMediaOnce) {
    Rig rig;
    const Mac own = {0x02, 0x33, 0, 0, 0, 1};
    rig.Adhoc(own, false);
    Frame f = Beacon(own);
    // The frame carries the network's BSSID but another station's address as transmitter, which is
    // what makes it a peer of this network.
    f.transmitter = {0x02, 0x44, 0, 0, 0, 2};
    f.capability = 0x0002;
    rig.Deliver(f);
    // The second, identical beacon finds the media already connected, so the count of connect
    // indications must stay at 1.
    rig.Deliver(f);
    EXPECT_NE(0u, rig.Flags() & OP_STATUS_MEDIA_CONNECTED);
    EXPECT_EQ(MEDIA_STATE_CONNECTED, rig.Ad()->Sta.Cfg.MediaState.Read());
    const std::vector<NDIS_STATUS> statuses = rig.Statuses();
    EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), NDIS_STATUS_MEDIA_CONNECT));
}

TEST(PeerBeaconAdhoc, ANewPeerIsLearnedWithTheAggregationLimitsOfTheChip) {
    struct Case {
        const char* chip;
        ULONG limit;
        ULONG maxLenCfg;
    };
    // E1B3 and E1F6 share the register value but not the limit, as do C3D1 and D4BC, so the two
    // results are checked separately. The beacon carries no HT element, so the limits cannot have
    // come from the peer.
    const Case cases[] = {
        {"E1B3", 0x1E, 0x003A3FFF},
        {"E1F6", 0x30, 0x003A3FFF},
        {"C3D1", 0x07, 0x000A2FFF},
        {"D4BC", 0x0E, 0x000A2FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig(c.chip);
        const Mac own = {0x02, 0x33, 0, 0, 0, 1};
        const Mac peer = {0x02, 0x44, 0, 0, 0, 2};
        rig.Adhoc(own, true);
        Frame f = Beacon(own);
        f.transmitter = peer;
        f.capability = 0x0002;
        rig.Deliver(f, 255);
        const MacTableEntry* entry = MacTableLookup(rig.Ad(), peer.data());
        ASSERT_NE(nullptr, entry) << "a peer heard without a WCID is learned";
        EXPECT_EQ(c.limit, rig.Ad()->Sta.ConnectedBeacon.AggregationLimit);
        EXPECT_EQ(c.maxLenCfg, rig.Station().Mac(MAC_REG_MAX_LEN_CFG));
    }
}

TEST(PeerBeaconAdhoc, ANewWpa2PskPeerIsIndicatedWithItsAddress) {
    Rig rig;
    const Mac own = {0x02, 0x33, 0, 0, 0, 1};
    const Mac peer = {0x02, 0x44, 0, 0, 0, 2};
    rig.Adhoc(own, true);
    rig.Ad()->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    rig.Ad()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    Frame f = Beacon(own);
    f.transmitter = peer;
    f.capability = 0x0012;   // IBSS, privacy
    f.elements.push_back(Ie(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0}));
    rig.Deliver(f, 255);
    const auto indications = rig.Station().Asic().Ndis().Indications(IndicationKind::Status);
    // The indication is searched for by its status code, because learning a peer may raise others
    // and their order is not part of this test.
    const auto it = std::find_if(indications.begin(), indications.end(),
                                 [](const auto& i) { return i.status == NDIS_STATUS(0x60010002); });
    ASSERT_NE(indications.end(), it);
    // A fatal check, since the comparisons below read 18 octets and then everything after them.
    ASSERT_EQ(68u, it->data.size());
    // Three little-endian ULONGs of 6 come first, 12 octets, then the peer's address. The
    // remaining 50 of the 68 octets must be zero, so nothing left over in the buffer is handed up
    // with the indication.
    const UCHAR expected[18] = {6, 0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 0x02, 0x44, 0, 0, 0, 2};
    EXPECT_EQ(0, std::memcmp(expected, it->data.data(), sizeof(expected)));
    EXPECT_TRUE(std::all_of(it->data.begin() + 18, it->data.end(), [](UCHAR b) { return b == 0; }));
}

// ---- Another access point of the own network ----

TEST(PeerBeacon, AnotherApOfTheOwnSsidIsRecordedButChangesNoLinkSetting) {
    Rig rig;
    rig.Infra();
    // A marker value no delivery would produce by accident: if it is still there afterwards, this
    // beacon was not taken for a sign of life from the link's own access point.
    rig.Ad()->Sta.Scan.LastBeaconRxTime.Write(7);
    mlme_station::CallTrace trace;
    Frame f = Beacon(OTHER_AP);
    f.timestamp = 0x0A0B0C0D0E0F0102ull;
    f.elements.push_back(HtCapIe(false));
    // Mode 2 from the own access point does reprogram the protection, as the HT protection test
    // shows, so the absence of that call here comes from the BSSID.
    f.elements.push_back(HtOpIe(CHANNEL, 0, false, 2));
    rig.Deliver(f);
    EXPECT_EQ(0x0A0B0C0D0E0F0102ull, rig.Ad()->Sta.Beacon.LastBeaconTsf);
    ASSERT_EQ(1, rig.Ad()->Mlme.ScanTab.BssNr.Read());
    EXPECT_TRUE(SameBssid(rig.Ad()->Mlme.ScanTab.Entry[0].Bssid, OTHER_AP));
    EXPECT_EQ(7u, rig.Ad()->Sta.Scan.LastBeaconRxTime.Read()) << "not the link's beacon";
    EXPECT_EQ(0, trace.Count("AsicUpdateProtect"));
    EXPECT_EQ(0, rig.Ad()->Sta.MlmeAux.AddHtInfo[2]);
}

TEST(PeerBeaconAdhoc, BeaconsWithinAPeriodOfTheLastCountAsEarlyAmongSeveralPeers) {
    Rig rig;
    const Mac own = {0x02, 0x33, 0, 0, 0, 1};
    const Mac first = {0x02, 0x44, 0, 0, 0, 2};
    const Mac second = {0x02, 0x55, 0, 0, 0, 3};
    rig.Adhoc(own, true);
    Frame f = Beacon(own);
    f.capability = 0x0002;
    // Both peers are learned first because the watch for early beacons runs only with several of
    // them; the end of the test shows it resetting when one remains.
    for (const Mac& peer : {first, second}) {
        f.transmitter = peer;
        rig.Deliver(f, 255);   // learned
    }
    const MacTableEntry* entry = MacTableLookup(rig.Ad(), first.data());
    ASSERT_NE(nullptr, entry);
    // The entry's Aid serves as the WCID of later frames, so they arrive as those of a known peer
    // and are timed against its last beacon.
    const UCHAR wcid = UCHAR(entry->Aid);
    f.transmitter = first;
    const ConnectedBeaconState& s = rig.Ad()->Sta.ConnectedBeacon;

    // Period 100 TU: a beacon within 110 ms of the peer's last one is early.
    struct Step {
        ULONG afterMs;
        UCHAR count;
        UCHAR flag;
    };
    // Each delay counts from the previous beacon. The counter stops at 10, and the flag rises with
    // the early beacon that finds it already there. The 200 ms gap takes it to 9 without clearing
    // the flag, and 109 ms, just inside the limit of 110, brings it back to 10.
    std::vector<Step> steps;
    for (UCHAR n = 1; n <= 10; ++n) steps.push_back({50, n, 0});   // ten early beacons count up to 10
    steps.push_back({50, 10, 1});    // the eleventh raises the flag
    steps.push_back({200, 9, 1});    // a beacon on time counts down, the flag stays
    steps.push_back({109, 10, 1});
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "beacon " << i + 1);
        // NdisMSleep takes microseconds, hence the factor of 1000; it moves the simulated clock
        // that PeerBeacon reads.
        NdisMSleep(steps[i].afterMs * 1000);
        rig.Deliver(f, wcid);
        EXPECT_EQ(steps[i].count, s.AdhocEarlyBeaconCount);
        EXPECT_EQ(steps[i].flag, s.AdhocEarlyBeacon);
    }

    // Alone with one peer again: the watch starts over.
    ASSERT_TRUE(MacTableDeleteEntry(rig.Ad(), MacTableLookup(rig.Ad(), second.data())->Aid, second.data()));
    // The gap is again an early one, so a counter that went on would stay at 10. Zero for both
    // count and flag shows that the watch was reset, not counted down.
    NdisMSleep(50 * 1000);
    rig.Deliver(f, wcid);
    EXPECT_EQ(0, s.AdhocEarlyBeaconCount);
    EXPECT_EQ(0, s.AdhocEarlyBeacon);
}

TEST(PeerBeacon, SlotTimeAndPreambleFollowTheAccessPoint) {
    struct Case {
        const char* what;
        UCHAR shortSlotConfig;
        USHORT capability;       // bit 10: short slot time
        UCHAR erp;               // bit 2: Barker (long) preamble
        bool shortSlotAfter;
        bool shortPreambleAfter;
    };
    // Short slot needs both the station's setting and capability bit 10, 0x0400 on top of the ESS
    // bit. The last case shows that slot and preamble are decided apart: the Barker bit ends the
    // short preamble while short slot is still taken up.
    const Case cases[] = {
        {"short slot configured and offered", 1, 0x0401, 0x00, true, true},
        {"short slot offered, not configured", 0, 0x0401, 0x00, false, true},
        {"configured, not offered", 1, 0x0001, 0x00, false, true},
        {"a long-preamble station appears", 1, 0x0401, 0x04, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.Infra();
        rig.Ad()->Radio.Cfg.UseShortSlotTime = c.shortSlotConfig;
        // Short preamble starts switched on, so the cases show it being kept or withdrawn; short
        // slot starts from the rig's own state and has to be switched on by the beacon.
        rig.Ad()->Mlme.OpStatusFlags.Or(OP_STATUS_SHORT_PREAMBLE);
        Frame f = Beacon();
        f.capability = c.capability;
        f.elements.push_back(ErpIe(c.erp));
        rig.Deliver(f);
        EXPECT_EQ(c.shortSlotAfter, (rig.Flags() & OP_STATUS_SHORT_SLOT) != 0);
        EXPECT_EQ(c.shortPreambleAfter, (rig.Flags() & OP_STATUS_SHORT_PREAMBLE) != 0);
    }
}

TEST(PeerBeacon, NewEdcaParametersAreProgrammedOncePerUpdateCount) {
    // WMM parameter element: OUI 00-50-F2, type 2, subtype 1, version 1, QoS info (bits 0-3:
    // the parameter set count), reserved, then BE, BK, VI, VO records.
    const auto wmm = [](UCHAR count, UCHAR beAifsn) {
        // The first octet of a record holds the AIFSN in its low four bits and the access category
        // in bits 5 and 6, so 0x27 is BK with 7 and 0x42 is VI with 2. In 0xA4 the window
        // exponents are 4 and 10. The TXOP 0x005E of VI is 94 units of 32 microseconds, about 3
        // ms.
        return Ie(221, {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, count, 0x00, beAifsn, 0xA4, 0x00, 0x00, 0x27, 0xA4, 0x00,
                        0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00});
    };
    Rig rig;
    rig.Infra();
    rig.Ad()->Mlme.OpStatusFlags.Or(OP_STATUS_WMM_IN_USE);
    // All steps run on one rig, since each depends on the count the previous one left. The second
    // changes the AIFSN under the old count and must have no effect; the third sends the same
    // AIFSN under a new count and is programmed.
    const struct {
        UCHAR count;
        UCHAR aifsn;            // of the BE record (ACI 0)
        UCHAR programmedAifsn;  // what the link runs with afterwards
    } steps[] = {{1, 0x03, 3}, {1, 0x07, 3}, {2, 0x07, 7}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "count " << int{s.count} << ", AIFSN " << int{s.aifsn});
        Frame f = Beacon();
        f.elements.push_back(wmm(s.count, s.aifsn));
        rig.Deliver(f);
        EXPECT_EQ(s.count, rig.Ad()->Radio.Mac.ActiveEdcaParm.ParameterSetCount);
        EXPECT_EQ(s.programmedAifsn, rig.Ad()->Radio.Mac.ActiveEdcaParm.Aifsn[0]) << "a repeated count is not re-read";
    }
}
