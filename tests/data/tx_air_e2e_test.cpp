// The transmit path end to end: Ethernet frames of every class handed to the send handler of a
// station with an open-system infrastructure link go through the dequeue, the hard transmit,
// the data rings and the bulk-out scheduler to the simulated device, which puts them on the
// air. The air's capture is read back twice: tshark decodes every frame (none malformed) and
// its header fields must match a table written from 802.11 and the driver's design; and the
// test itself takes the bytes, defragments them and compares the MSDUs with what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/air/pcap_file.h"
#include "sim/air/radiotap.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

namespace {

using tx_air::Bytes;
using tx_air::BSSID;
using tx_air::OWN;

const Bytes BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes SERVER = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};   // a host behind the access point
const Bytes RFC1042 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
const Bytes BRIDGE_TUNNEL = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
constexpr USHORT FRAG_THRESHOLD = 500;
constexpr size_t QOS_HEADER = 26;
constexpr size_t DATA_HEADER = 24;

// ---- Ethernet frames ----

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}
Bytes Ethernet(const Bytes& da, uint16_t type, const Bytes& payload) { return Cat({da, OWN, Be16(type), payload}); }

uint16_t IpChecksum(const Bytes& header) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < header.size(); i += 2) sum += uint32_t(header[i]) << 8 | header[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An IPv4 packet carrying UDP from `sport` to `dport` with `data`.
Bytes Ipv4Udp(uint8_t tos, const Bytes& src, const Bytes& dst, uint16_t sport, uint16_t dport, const Bytes& data) {
    const uint16_t udpLength = static_cast<uint16_t>(8 + data.size());
    Bytes ip = Cat({{0x45, tos}, Be16(static_cast<uint16_t>(20 + udpLength)), {0x12, 0x34, 0x00, 0x00, 64, 17, 0, 0}, src, dst});
    const uint16_t sum = IpChecksum(ip);
    ip[10] = static_cast<uint8_t>(sum >> 8);
    ip[11] = static_cast<uint8_t>(sum);
    return Cat({ip, Be16(sport), Be16(dport), Be16(udpLength), {0, 0}, data});
}
const Bytes OWN_IP = {192, 168, 7, 20};
const Bytes SERVER_IP = {192, 168, 7, 1};

Bytes Udp(uint8_t tos, size_t dataBytes, uint8_t seed) {
    return Ethernet(SERVER, 0x0800, Ipv4Udp(tos, OWN_IP, SERVER_IP, 40000, 5001, Pattern(dataBytes, seed)));
}

Bytes ArpRequest() {
    return Ethernet(BROADCAST, 0x0806,
                    Cat({{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01}, OWN, OWN_IP, Bytes(6, 0), SERVER_IP}));
}

// A DHCP discover from a station without an address, broadcast.
Bytes DhcpDiscover() {
    Bytes bootp = {1, 1, 6, 0, 0x3C, 0x1D, 0x55, 0x0A};   // request, Ethernet, xid
    bootp.resize(28, 0);                                   // secs, flags, ciaddr, yiaddr, siaddr, giaddr
    bootp.insert(bootp.end(), OWN.begin(), OWN.end());
    bootp.resize(236, 0);                                  // chaddr padding, sname, file
    bootp = Cat({bootp, {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255}});
    return Ethernet(BROADCAST, 0x0800, Ipv4Udp(0, {0, 0, 0, 0}, {255, 255, 255, 255}, 68, 67, bootp));
}

// EAPOL-Start to the authenticator in the access point.
Bytes EapolStart() { return Ethernet(BSSID, 0x888E, {0x02, 0x01, 0x00, 0x00}); }

// An IPX packet (30-byte header and data) of the given packet type.
Bytes Ipx(const Bytes& data) {
    const uint16_t length = static_cast<uint16_t>(30 + data.size());
    const Bytes net = {0x00, 0x00, 0x00, 0x2A};
    return Ethernet(SERVER, 0x8137,
                    Cat({{0xFF, 0xFF}, Be16(length), {0x00, 0x04}, net, SERVER, {0x04, 0x52}, net, OWN, {0x40, 0x01}, data}));
}

// An AppleTalk AARP request (Ethernet hardware).
Bytes AarpRequest() {
    return Ethernet(BROADCAST, 0x80F3,
                    Cat({{0x00, 0x01, 0x80, 0x9B, 6, 4, 0x00, 0x01}, OWN, {0x00, 0xFF, 0x01, 0x14}, Bytes(6, 0),
                         {0x00, 0xFF, 0x01, 0x01}}));
}

// An 802.1Q-tagged IPv4 frame: priority 5, VLAN 42.
Bytes VlanTagged() {
    return Ethernet(SERVER, 0x8100,
                    Cat({{0xA0, 0x2A}, Be16(0x0800), Ipv4Udp(0xA0, OWN_IP, SERVER_IP, 40001, 5002, Pattern(60, 7))}));
}

// ---- what must appear on the air ----

// The access point's HT word (MCS 7), the basic rate (OFDM 6 Mb/s), or not checked by the row
// (a test of its own covers it).
enum class Phy { PEER, BASIC };

constexpr int NO_QOS = -1;   // a data frame without QoS Control, numbered from the adapter-wide counter

struct Mpdu {
    int tid;
    uint8_t fragment;
    bool moreFragments;
    const char* llcOui;     // tshark's llc.oui of the (first) LLC/SNAP header, "" for none
    const char* llcType;    // llc.type
    int amsduSubframes;     // 0: not an A-MSDU
    Phy phy;
};

struct Row {
    const char* name;
    std::vector<Bytes> frames;          // one batch of the send handler
    std::vector<size_t> cuts;           // buffer cuts of the first frame
    std::vector<Mpdu> air;
    std::vector<size_t> fragmentBytes = {};   // of each fragment, FCS included
};

Mpdu Plain(int tid, const char* oui = "0x000000", const char* type = "0x0800", Phy phy = Phy::PEER) {
    return {tid, 0, false, oui, type, 0, phy};
}

Row Fragmented(int tid);

// Classes and encapsulations: WMM is in use, so every frame is QoS data and the TID is the
// user priority from the IPv4 type-of-service byte (0 for anything else).
std::vector<Row> ClassRows() {
    std::vector<Row> rows;
    static const char* const TOS_NAMES[8] = {"IPv4 ToS 0x00", "IPv4 ToS 0x20", "IPv4 ToS 0x40", "IPv4 ToS 0x60",
                                             "IPv4 ToS 0x80", "IPv4 ToS 0xA0", "IPv4 ToS 0xC0", "IPv4 ToS 0xE0"};
    for (uint8_t up = 0; up < 8; ++up)
        rows.push_back({TOS_NAMES[up], {Udp(static_cast<uint8_t>(up << 5), 40 + up, up)}, {}, {Plain(up)}});
    rows.push_back({"ARP broadcast, through the access point", {ArpRequest()}, {}, {Plain(0, "0x000000", "0x0806", Phy::BASIC)}});
    rows.push_back({"broadcast DHCP", {DhcpDiscover()}, {}, {Plain(0, "0x000000", "0x0800", Phy::BASIC)}});
    rows.push_back({"EAPOL at the basic rate", {EapolStart()}, {}, {Plain(0, "0x000000", "0x888e", Phy::BASIC)}});
    rows.push_back({"IPX takes the bridge-tunnel header", {Ipx(Pattern(20, 3))}, {}, {Plain(0, "0x0000f8", "0x8137")}});
    rows.push_back({"AARP takes the bridge-tunnel header", {AarpRequest()}, {}, {Plain(0, "0x0000f8", "0x80f3")}});
    rows.push_back({"VLAN tag travels after the SNAP header; priority from ToS only", {VlanTagged()}, {},
                    {Plain(0, "0x000000", "0x8100")}});
    rows.push_back({"IPv4 over three buffers", {Udp(0x80, 200, 9)}, {14, 34}, {Plain(4)}});
    rows.push_back(Fragmented(0));
    return rows;
}

// A 1514-byte frame under a threshold of 500: fragments carry at most 500 - 28 = 472 payload
// bytes, 470 beside a QoS Control, the first 8 fewer for LLC/SNAP: 462 + 470 + 470 + 98 with
// QoS, 464 + 472 + 472 + 92 without. Every fragment but the last fills the threshold.
Row Fragmented(int tid) {
    const bool qos = tid != NO_QOS;
    const size_t header = qos ? QOS_HEADER : DATA_HEADER;
    const size_t last = header + (qos ? 98 : 92) + 4;
    return {"1500-byte IPv4 packet in four fragments",
            {Udp(0x00, 1500 - 28, 21)},
            {100, 700},
            {{tid, 0, true, "0x000000", "0x0800", 0, Phy::PEER},
             {tid, 1, true, "", "", 0, Phy::PEER},
             {tid, 2, true, "", "", 0, Phy::PEER},
             {tid, 3, false, "", "", 0, Phy::PEER}},
            {FRAG_THRESHOLD, FRAG_THRESHOLD, FRAG_THRESHOLD, last}};
}

// ---- reading the capture ----

struct AirFrame {
    Bytes mpdu;   // the 802.11 frame (no FCS)
    std::map<std::string, std::string> fields;   // tshark's
};

const std::vector<std::string> TSHARK_FIELDS = {
    "wlan.fc.type_subtype", "wlan.fc.tods", "wlan.fc.fromds", "wlan.fc.frag", "wlan.fc.retry", "wlan.fc.protected",
    "wlan.fc.order", "wlan.ra", "wlan.ta", "wlan.da", "wlan.seq", "wlan.frag", "wlan.qos.tid",
    "wlan.qos.amsdupresent", "llc.dsap", "llc.ssap", "llc.oui", "llc.type", "wlan_aggregate.a_mdsu.subframe",
    "radiotap.mcs.index", "radiotap.datarate"};

std::string CapturePath(const char* name) {
    return qx::test::TempCapturePath(std::string("tx-air-") + name);
}

// Each line split at tabs into the named fields (tshark leaves absent fields empty).
std::vector<std::map<std::string, std::string>> TsharkFields(const std::string& path) {
    std::string command = "tshark -r " + path + " -o wlan.defragment:FALSE -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& f : TSHARK_FIELDS) command += " -e " + f;
    std::istringstream lines(qx::test::RunCommand(command + " 2>/dev/null"));
    std::vector<std::map<std::string, std::string>> out;
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        for (const std::string& f : TSHARK_FIELDS) {
            if (!std::getline(cells, cell, '\t')) cell.clear();
            fields[f] = cell;
        }
        out.push_back(fields);
    }
    return out;
}

// Frames tshark flags as malformed or with an error-level expert note, with the fragments
// reassembled (a first fragment alone holds a cut-off UDP datagram).
size_t BadFrames(const std::string& path) {
    const std::string count = qx::test::RunCommand(
        "tshark -r " + path + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"'" + " 2>/dev/null | wc -l");
    return count.empty() ? SIZE_MAX : std::stoul(count);
}

// tshark's numbers of a comma list (decimal or 0x-prefixed) written as 0x and `digits` hex digits.
std::string HexList(const std::string& list, int digits) {
    std::string out;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%0*lx", digits, std::stoul(item, nullptr, 0));
        out += (out.empty() ? "" : ",") + std::string(text);
    }
    return out;
}

std::string Mac(const Bytes& a) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// The MSDU the air must carry for an Ethernet frame: LLC/SNAP (the bridge-tunnel header for
// IPX and AARP), the type, the payload.
Bytes ExpectedMsdu(const Bytes& ethernet) {
    const uint16_t type = static_cast<uint16_t>(ethernet[12] << 8 | ethernet[13]);
    const Bytes& snap = type == 0x8137 || type == 0x80F3 ? BRIDGE_TUNNEL : RFC1042;
    return Cat({snap, Bytes(ethernet.begin() + 12, ethernet.end())});
}

size_t HeaderLength(const Bytes& mpdu) { return (mpdu[0] & 0x80) != 0 ? QOS_HEADER : DATA_HEADER; }
uint16_t SequenceOf(const Bytes& mpdu) { return static_cast<uint16_t>((mpdu[22] | mpdu[23] << 8) >> 4); }

// ---- the run ----

class TxAirEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
        path_ = CapturePath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        station_ = std::make_unique<tx_air::TxAirStation>(
            tx_air::StationOptions{.wmm = Wmm(), .fragThreshold = FRAG_THRESHOLD, .capturePath = path_});
        // The adapter-wide counter of non-QoS frames, about to wrap.
        station_->Ad()->Usb.BulkOut.TxSeqGlobal.Write(4095);
        // Sequence counters of the access point: TID 0 about to wrap.
        for (int tid = 0; tid < 8; ++tid) station_->AccessPoint().TxSeq[tid].Write(static_cast<USHORT>(tid == 0 ? 4094 : 100 * tid));
    }
    virtual bool Wmm() const { return true; }

    void TearDown() override {
        if (!path_.empty() && !HasFailure()) std::filesystem::remove(path_);
    }

    // Sends each row's batch and lets it reach the air, then reads the capture; each row's
    // frames in `byRow`.
    void Run(const std::vector<Row>& rows) {
        size_t sent = 0;
        std::vector<size_t> ends;
        for (const Row& row : rows) {
            std::vector<PNDIS_PACKET> batch;
            for (size_t i = 0; i < row.frames.size(); ++i)
                batch.push_back(packets_.Make(row.frames[i], i == 0 ? row.cuts : std::vector<size_t>{}));
            sent += batch.size();
            station_->Send(batch);
            station_->Settle();
            ends.push_back(station_->Air().Transmissions().size());
        }
        station_->FlushCapture();

        // Every packet completed exactly once, with success.
        std::map<PNDIS_PACKET, int> completed;
        for (const auto& c : station_->Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete)) {
            EXPECT_EQ(NDIS_STATUS_SUCCESS, c.status);
            ++completed[c.packet];
        }
        EXPECT_EQ(sent, completed.size());
        for (const auto& [packet, count] : completed) EXPECT_EQ(1, count);

        std::string error;
        const auto capture = qx::sim::ReadPcapFile(path_, &error);
        ASSERT_TRUE(capture) << error;
        const auto fields = TsharkFields(path_);
        ASSERT_EQ(capture->records.size(), fields.size());
        EXPECT_EQ(0u, BadFrames(path_)) << "malformed frames in " << path_;
        std::vector<AirFrame> frames;
        for (size_t i = 0; i < capture->records.size(); ++i) {
            const Bytes& r = capture->records[i].bytes;
            const auto radiotap = qx::sim::ParseRadiotap(r.data(), r.size());
            ASSERT_TRUE(radiotap) << i;
            frames.push_back({Bytes(r.begin() + radiotap->headerLength, r.end()), fields[i]});
        }
        size_t from = 0;
        byRow_.clear();
        for (size_t end : ends) {
            ASSERT_LE(end, frames.size());
            byRow_.emplace_back(frames.begin() + static_cast<long>(from), frames.begin() + static_cast<long>(end));
            from = end;
        }
    }

    // Header fields of each MPDU of a row against the table. The sequence number is the next
    // of the access point's counter of the TID, or of the adapter-wide counter for non-QoS
    // frames; fragments share their first's.
    void CheckHeaders(const Row& row, const std::vector<AirFrame>& air, std::map<int, uint16_t>& nextSequence) {
        ASSERT_EQ(row.air.size(), air.size()) << "MPDUs on the air";
        const Bytes& first = row.frames[0];
        const uint16_t sequence = nextSequence[row.air[0].tid];
        for (size_t i = 0; i < air.size(); ++i) {
            SCOPED_TRACE("MPDU " + std::to_string(i));
            const Mpdu& e = row.air[i];
            const auto& f = air[i].fields;
            EXPECT_EQ(e.tid == NO_QOS ? "0x0020" : "0x0028", f.at("wlan.fc.type_subtype")) << "data or QoS data";
            EXPECT_EQ("1", f.at("wlan.fc.tods"));
            EXPECT_EQ("0", f.at("wlan.fc.fromds"));
            EXPECT_EQ(e.moreFragments ? "1" : "0", f.at("wlan.fc.frag"));
            EXPECT_EQ("0", f.at("wlan.fc.retry"));
            EXPECT_EQ("0", f.at("wlan.fc.protected")) << "open system";
            EXPECT_EQ("0", f.at("wlan.fc.order"));
            EXPECT_EQ(Mac(BSSID), f.at("wlan.ra"));
            EXPECT_EQ(Mac(OWN), f.at("wlan.ta"));
            // tshark names the DA of each A-MSDU subframe wlan.da as well.
            std::string da = Mac(Bytes(first.begin(), first.begin() + 6));
            for (int s = 1; s < e.amsduSubframes; ++s) da += "," + Mac(Bytes(row.frames[s].begin(), row.frames[s].begin() + 6));
            EXPECT_EQ(da, f.at("wlan.da"));
            EXPECT_EQ(std::to_string(sequence), f.at("wlan.seq"));
            EXPECT_EQ(std::to_string(e.fragment), f.at("wlan.frag"));
            if (e.tid == NO_QOS) {
                EXPECT_EQ("", f.at("wlan.qos.tid"));
            } else {
                EXPECT_EQ(std::to_string(e.tid), f.at("wlan.qos.tid"));
                EXPECT_EQ(e.amsduSubframes > 0 ? "1" : "0", f.at("wlan.qos.amsdupresent"));
            }
            if (e.llcOui[0] != '\0') {
                std::string sap = "0xaa";
                for (int s = 1; s < e.amsduSubframes; ++s) sap += ",0xaa";
                EXPECT_EQ(sap, f.at("llc.dsap"));
                EXPECT_EQ(sap, f.at("llc.ssap"));
            }
            // An A-MSDU carries one LLC/SNAP header per subframe, all of the first's kind.
            std::string oui = e.llcOui, type = e.llcType;
            for (int s = 1; s < e.amsduSubframes; ++s) {
                oui += std::string(",") + e.llcOui;
                type += std::string(",") + e.llcType;
            }
            EXPECT_EQ(oui, HexList(f.at("llc.oui"), 6));
            EXPECT_EQ(type, HexList(f.at("llc.type"), 4));
            if (e.phy == Phy::PEER) {
                EXPECT_EQ("7", f.at("radiotap.mcs.index")) << "the access point's HT MCS 7";
            } else if (e.phy == Phy::BASIC) {
                EXPECT_EQ("", f.at("radiotap.mcs.index"));
                EXPECT_EQ("6", f.at("radiotap.datarate")) << "basic rate, OFDM 6 Mb/s";
            }
        }
        nextSequence[row.air[0].tid] = static_cast<uint16_t>((sequence + 1) % 4096);
    }

    // The payload: fragments joined in fragment order from the capture's bytes, and compared
    // with the MSDU made of the sent frame.
    void CheckPayload(const Row& row, const std::vector<AirFrame>& air) {
        ASSERT_FALSE(air.empty());
        Bytes body;
        for (size_t i = 0; i < air.size(); ++i) {
            const Bytes& m = air[i].mpdu;
            ASSERT_GT(m.size(), HeaderLength(m));
            EXPECT_EQ(i, m[22] & 0x0Fu) << "fragment number, in order";
            EXPECT_EQ(SequenceOf(air[0].mpdu), SequenceOf(m)) << "one sequence number for all fragments";
            if (row.air.size() > 1) EXPECT_EQ(row.fragmentBytes[i], m.size() + 4) << "fragment with its FCS";
            body.insert(body.end(), m.begin() + static_cast<long>(HeaderLength(m)), m.end());
        }
        EXPECT_EQ(ExpectedMsdu(row.frames[0]), body);
    }

    std::string path_;
    std::unique_ptr<tx_air::TxAirStation> station_;
    tx_air::PacketPool packets_;   // released before the station
    std::vector<std::vector<AirFrame>> byRow_;
};

TEST_F(TxAirEndToEnd, EveryClassAndEncapsulationReachesTheAirAsDesigned) {
    const std::vector<Row> rows = ClassRows();
    Run(rows);
    ASSERT_EQ(rows.size(), byRow_.size());
    std::map<int, uint16_t> nextSequence;
    for (int tid = 0; tid < 8; ++tid) nextSequence[tid] = static_cast<uint16_t>(tid == 0 ? 4094 : 100 * tid);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        CheckHeaders(rows[i], byRow_[i], nextSequence);
        CheckPayload(rows[i], byRow_[i]);
    }
    EXPECT_LT(nextSequence[0], 4094) << "the table takes TID 0 past 4095";
}

// A broadcast DHCP frame is sent at the basic-rate word (MAC-table entry 0), not at the
// access point's HT rate.
TEST_F(TxAirEndToEnd, BroadcastDhcpGoesAtTheBasicRate) {
    const std::vector<Row> rows = {{"broadcast DHCP", {DhcpDiscover()}, {}, {Plain(0, "0x000000", "0x0800", Phy::BASIC)}}};
    Run(rows);
    ASSERT_EQ(1u, byRow_.size());
    std::map<int, uint16_t> nextSequence = {{0, 4094}};
    CheckHeaders(rows[0], byRow_[0], nextSequence);
    CheckPayload(rows[0], byRow_[0]);
}

// Two small frames of one class on an HT link with A-MSDU and no block-ack session, under
// traffic that turns pairing on: one QoS data frame with the A-MSDU-present bit carrying two
// subframes (DA, SA, big-endian length, LLC/SNAP, type, payload; the first padded to a
// multiple of 4).
TEST_F(TxAirEndToEnd, TwoSmallFramesPairIntoAnAmsdu) {
    QXMPAdapter* pAd = station_->Ad();
    station_->AccessPoint().ClientFlags.Or(CLIENT_FLAG_AMSDU);
    pAd->Data.PiggyBackSwitch.Write(1);
    pAd->Data.OneSecTrafficCount.Write(1000);
    pAd->Ap.MacTab.AnyStationBaOriginator = 0;
    const Bytes a = Udp(0xA0, 5, 1), b = Udp(0xA0, 10, 2);
    const std::vector<Row> rows = {
        {"A-MSDU of two", {a, b}, {}, {{5, 0, false, "0x000000", "0x0800", 2, Phy::PEER}}}};
    Run(rows);
    ASSERT_EQ(1u, byRow_.size());
    std::map<int, uint16_t> nextSequence = {{5, 500}};
    CheckHeaders(rows[0], byRow_[0], nextSequence);
    ASSERT_EQ(1u, byRow_[0].size());
    // One tshark subframe entry per A-MSDU subframe.
    EXPECT_EQ("1,1", byRow_[0][0].fields.at("wlan_aggregate.a_mdsu.subframe"));

    // The subframes, parsed from the bytes.
    const Bytes& m = byRow_[0][0].mpdu;
    Bytes rest(m.begin() + QOS_HEADER, m.end());
    for (const Bytes* sent : {&a, &b}) {
        ASSERT_GE(rest.size(), 14u);
        const Bytes msdu = ExpectedMsdu(*sent);
        EXPECT_EQ(Bytes(sent->begin(), sent->begin() + 12), Bytes(rest.begin(), rest.begin() + 12)) << "DA and SA";
        EXPECT_EQ(Be16(static_cast<uint16_t>(msdu.size())), Bytes(rest.begin() + 12, rest.begin() + 14));
        ASSERT_GE(rest.size(), 14 + msdu.size());
        EXPECT_EQ(msdu, Bytes(rest.begin() + 14, rest.begin() + 14 + static_cast<long>(msdu.size())));
        size_t used = 14 + msdu.size();
        if (sent == &a) {
            const size_t padded = (used + 3) & ~size_t(3);
            EXPECT_EQ(Bytes(padded - used, 0), Bytes(rest.begin() + static_cast<long>(used), rest.begin() + static_cast<long>(padded)));
            used = padded;
        }
        rest.erase(rest.begin(), rest.begin() + static_cast<long>(used));
    }
    EXPECT_TRUE(rest.empty()) << "nothing after the second subframe";
}

// Without WMM on the link: plain data frames, numbered by the scheduler from the
// adapter-wide counter (wrapping past 4095), fragments sharing their first's number.
class TxAirEndToEndNoWmm : public TxAirEndToEnd {
protected:
    bool Wmm() const override { return false; }
};

TEST_F(TxAirEndToEndNoWmm, PlainDataFramesNumberedFromTheAdapterCounter) {
    const std::vector<Row> rows = {
        {"IPv4 ToS 0xE0 (no priority without WMM)", {Udp(0xE0, 30, 1)}, {}, {Plain(NO_QOS)}},
        {"ARP broadcast", {ArpRequest()}, {}, {Plain(NO_QOS, "0x000000", "0x0806", Phy::BASIC)}},
        {"IPX", {Ipx(Pattern(9, 4))}, {}, {Plain(NO_QOS, "0x0000f8", "0x8137")}},
        Fragmented(NO_QOS),
        {"IPv4 after the fragments", {Udp(0x20, 31, 2)}, {}, {Plain(NO_QOS)}},
    };
    Run(rows);
    ASSERT_EQ(rows.size(), byRow_.size());
    std::map<int, uint16_t> nextSequence = {{NO_QOS, 4095}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        CheckHeaders(rows[i], byRow_[i], nextSequence);
        CheckPayload(rows[i], byRow_[i]);
    }
}

}  // namespace
