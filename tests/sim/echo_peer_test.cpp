// The echo peer: each data frame addressed to it comes back with the same payload, addresses
// swapped and the distribution-system direction turned round; it acknowledges what it
// receives, echoes a repeat only once, and the air's capture shows the exchange whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/air/pcap_file.h"
#include "sim/air/retry_filter.h"
#include "sim/peers/echo_peer.h"
#include "tests/support/tshark_support.h"

using qx::sim::AirAddress;
using qx::sim::AirFrame;
using qx::sim::EchoPeer;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr AirAddress PEER{0x02, 0xEC, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress HOST{0x02, 0x40, 0x00, 0x00, 0x00, 0x03};  // behind the peer's distribution system
constexpr AirAddress IBSS{0x02, 0x1B, 0x55, 0x00, 0x00, 0x04};

Bytes Frame(uint8_t fc0, uint8_t fc1, const AirAddress& a1, const AirAddress& a2, const AirAddress& a3,
            uint16_t seqctl, const Bytes& rest, uint16_t duration = 0x3A) {
    Bytes f(24, 0);
    f[0] = fc0;
    f[1] = fc1;
    PutLe16(&f[2], duration);
    std::copy(a1.begin(), a1.end(), f.begin() + 4);
    std::copy(a2.begin(), a2.end(), f.begin() + 10);
    std::copy(a3.begin(), a3.end(), f.begin() + 16);
    PutLe16(&f[22], seqctl);
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// A payload of the local experimental ethertype, which no dissector reads further.
const Bytes LLC = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5, 'p', 'i', 'n', 'g'};

// An echo: the peer leaves the duration 0.
Bytes Echo(uint8_t fc0, uint8_t fc1, const AirAddress& a1, const AirAddress& a2, const AirAddress& a3,
           uint16_t seqctl, const Bytes& rest) {
    return Frame(fc0, fc1, a1, a2, a3, seqctl, rest, 0);
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(EchoPeer, TheEchoOfEachKindOfFrame) {
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<Bytes> echo;  // with sequence control 0x0450
    };
    const Case cases[] = {
        {"to the peer as access point: back from the distribution system",
         Frame(0x08, 0x01, PEER, STA, HOST, 0x0120, LLC), Echo(0x08, 0x02, STA, PEER, HOST, 0x0450, LLC)},
        {"from the peer's access point: back towards it",
         Frame(0x08, 0x02, PEER, STA, HOST, 0x0120, LLC), Echo(0x08, 0x01, STA, PEER, HOST, 0x0450, LLC)},
        {"ad hoc: the BSSID stays", Frame(0x08, 0x00, PEER, STA, IBSS, 0x0120, LLC),
         Echo(0x08, 0x00, STA, PEER, IBSS, 0x0450, LLC)},
        {"QoS data keeps its QoS control; Retry, power management and more data are the sender's",
         Frame(0x88, 0x39, PEER, STA, HOST, 0x0121, Cat({0x05, 0x00}, LLC)),
         Echo(0x88, 0x02, STA, PEER, HOST, 0x0450, Cat({0x05, 0x00}, LLC))},
        {"Null frame: nothing to echo", Frame(0x48, 0x01, PEER, STA, HOST, 0x0120, {}), std::nullopt},
        {"QoS Null", Frame(0xC8, 0x01, PEER, STA, HOST, 0x0120, {0, 0}), std::nullopt},
        {"protected: the peer holds no keys", Frame(0x08, 0x41, PEER, STA, HOST, 0x0120, LLC), std::nullopt},
        {"group addressed", Frame(0x08, 0x02, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, STA, HOST, 0x0120, LLC),
         std::nullopt},
        {"four addresses", Frame(0x08, 0x03, PEER, STA, HOST, 0x0120, Cat(Bytes(HOST.begin(), HOST.end()), LLC)),
         std::nullopt},
        {"management frame", Frame(0xD0, 0x00, PEER, STA, PEER, 0x0120, {0x7F}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.echo, EchoPeer::EchoOf(c.frame, PEER, 0x0450)) << c.name;
}

// A station sends numbered frames to the peer over a lossy air; each comes back at most once
// (the station drops the repeats of echoes whose ACK was lost), the peer's counts add up.
TEST(EchoPeer, TrafficGoesOutAndComesHome) {
    for (double loss : {0.0, 0.15}) {
        SCOPED_TRACE(loss);
        qx::sim::Air air(11);
        air.SetDefaultLossRate(loss);
        EchoPeer peer(air, "echo", 6, PEER);
        const qx::sim::RadioId sta = air.AddRadio("sta", 6);
        air.SetAckAddress(sta, STA);
        qx::sim::RetryFilter staFilter;

        constexpr uint32_t FRAMES = 300;
        uint32_t sentOk = 0;
        std::multiset<uint32_t> echoed;
        for (uint32_t n = 0; n < FRAMES; ++n) {
            Bytes body = LLC;
            body.resize(body.size() + 4);
            PutLe32(&body[body.size() - 4], n);
            const Bytes frame = Frame(0x08, 0x01, PEER, STA, HOST, static_cast<uint16_t>((n % 4096) << 4), body);
            sentOk += air.SendAcknowledged(sta, AirFrame{6, {}, 20, frame}, 7).acknowledged;
            // The peer answers at once (sending takes no time): what comes within a virtual
            // millisecond is all there is.
            for (const qx::sim::HeardFrame& h : air.WaitHeard(sta, qx::platform::ClockNow() + qx::platform::kTicksPerMs)) {
                if (staFilter.IsRepeat(h.frame.bytes)) continue;
                const Bytes& e = h.frame.bytes;
                ASSERT_GE(e.size(), 24u + LLC.size() + 4);
                EXPECT_EQ(0x02, e[1] & 0x03) << "from the distribution system";
                EXPECT_TRUE(std::equal(STA.begin(), STA.end(), e.begin() + 4));
                EXPECT_TRUE(std::equal(PEER.begin(), PEER.end(), e.begin() + 10));
                EXPECT_TRUE(std::equal(HOST.begin(), HOST.end(), e.begin() + 16));
                echoed.insert(GetLe32(&e[e.size() - 4]));
            }
        }
        peer.Stop();
        for (uint32_t n : echoed) EXPECT_EQ(1u, echoed.count(n)) << "echo of " << n << " kept twice";
        const qx::sim::EchoCounts counts = peer.Counts();
        EXPECT_EQ(counts.received, counts.echoed);
        EXPECT_EQ(0u, counts.notEchoed);
        EXPECT_GE(counts.received, sentOk) << "every acknowledged frame reached the peer";
        EXPECT_LE(counts.received, FRAMES);
        EXPECT_LE(echoed.size(), counts.echoed);
        if (loss == 0) {
            EXPECT_EQ(FRAMES, sentOk);
            EXPECT_EQ(FRAMES, echoed.size());
            EXPECT_EQ(0u, counts.repeats);
        } else {
            EXPECT_GT(counts.repeats + staFilter.RepeatCount(), 0u) << "some ACKs were lost and repeats dropped";
            EXPECT_GT(echoed.size(), FRAMES * 8 / 10);
        }
    }
}

// The capture of an exchange: tshark decodes every frame whole, finds the data frames, the
// echoes and one ACK for each.
TEST(EchoPeer, TheCaptureShowsFramesEchoesAndAcknowledgements) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("echo-peer");
    {
        qx::sim::Air air(5);
        ASSERT_TRUE(air.StartCapture(path));
        EchoPeer peer(air, "echo", 1, PEER);
        const qx::sim::RadioId sta = air.AddRadio("sta", 1);
        air.SetAckAddress(sta, STA);
        for (uint16_t n = 0; n < 5; ++n) {
            ASSERT_TRUE(air.SendAcknowledged(sta, AirFrame{1, {}, 20, Frame(0x08, 0x01, PEER, STA, HOST, n << 4, LLC)}, 3)
                            .acknowledged);
            ASSERT_EQ(1u, air.WaitHeard(sta, qx::platform::ClockNow() + qx::platform::kTicksPerMs).size());
        }
        peer.Stop();
        air.FlushCapture();
    }
    const std::string bad = qx::test::RunCommand("tshark -r " + path +
                                                 " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null | wc -l");
    EXPECT_EQ(0, std::stoi(bad));
    const std::string kinds = qx::test::RunCommand("tshark -r " + path +
                                                   " -T fields -e wlan.fc.type_subtype -e wlan.fc.ds -e wlan.ra 2>/dev/null"
                                                   " | sort | uniq -c | awk '{print $1, $2, $3, $4}'");
    // Five data frames to the peer (ToDS, DS field 1), five echoes (FromDS, 2), and an ACK
    // for each: five to the station, five to the peer.
    EXPECT_NE(std::string::npos, kinds.find("5 0x0020 0x01 02:ec:00:00:00:01")) << kinds;
    EXPECT_NE(std::string::npos, kinds.find("5 0x0020 0x02 02:5a:00:00:00:02")) << kinds;
    EXPECT_NE(std::string::npos, kinds.find("5 0x001d 0x00 02:5a:00:00:00:02")) << kinds;
    EXPECT_NE(std::string::npos, kinds.find("5 0x001d 0x00 02:ec:00:00:00:01")) << kinds;
    if (!HasFailure()) std::filesystem::remove(path);
}
