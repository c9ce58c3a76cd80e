// The block-ack recipient a simulated peer plays: ADDBA responses as configured, the
// scoreboard a Block Ack Request reads back as a compressed bitmap, DELBA ending an agreement,
// and, on the air, frames of an A-MPDU answered with a Block Ack instead of an ACK. Frames and
// expected answers are written from the 802.11 layouts byte by byte.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/air/block_ack_scoreboard.h"
#include "sim/peers/block_ack_responder.h"
#include "sim/peers/echo_peer.h"

using qx::sim::AddbaAnswer;
using qx::sim::AirAddress;
using qx::sim::AirFrame;
using qx::sim::AirMode;
using qx::sim::BlockAckOptions;
using qx::sim::BlockAckResponder;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr AirAddress PEER{0x02, 0xEC, 0x00, 0x00, 0x00, 0x01};  // the responder, also the BSSID
constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};   // the originator
constexpr AirAddress OTHER{0x02, 0x5A, 0x00, 0x00, 0x00, 0x03};

Bytes Addr(const AirAddress& a) { return Bytes(a.begin(), a.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An action frame from `from` to the peer: FC d0 00, duration 0x3A, BSSID = the peer,
// sequence control 0x0010.
Bytes Action(const AirAddress& from, const Bytes& body) {
    return Cat({{0xD0, 0x00, 0x3A, 0x00}, Addr(PEER), Addr(from), Addr(PEER), {0x10, 0x00}, body});
}

// ADDBA request, dialog token 7: parameter set bytes, timeout 0x1388 (5000), starting
// sequence 100 (0x0640).
Bytes AddbaRequest(uint8_t params0, uint8_t params1, const AirAddress& from = STA) {
    return Action(from, {0x03, 0x00, 0x07, params0, params1, 0x88, 0x13, 0x40, 0x06});
}
// Immediate policy, TID 5: 0x0016 | buffer << 6.
constexpr uint8_t TID5_IMMEDIATE = 0x16;

// The response the peer sends: to the originator from the peer, BSSID copied, the peer's first
// management sequence number (0), category 3, action 1, token 7, then status, parameters and
// the request's timeout.
Bytes AddbaResponse(uint8_t status, uint8_t params0, uint8_t params1) {
    return Cat({{0xD0, 0x00, 0x00, 0x00}, Addr(STA), Addr(PEER), Addr(PEER), {0x00, 0x00},
                {0x03, 0x01, 0x07, status, 0x00, params0, params1, 0x88, 0x13}});
}

// DELBA for TID 5: parameter set bit 11 initiator, bits 12-15 TID; reason 1.
Bytes Delba(bool initiator, const AirAddress& from = STA) {
    return Action(from, {0x03, 0x02, 0x00, static_cast<uint8_t>(0x50 | (initiator ? 0x08 : 0x00)), 0x01, 0x00});
}

// A Block Ack Request from STA to the peer: FC 84 00, BAR control compressed (bit 2), TID in
// bits 12-15, no-ack in bit 0; starting sequence in bits 4-15.
Bytes Bar(uint8_t tid, uint16_t ssn, bool noAck = false) {
    const uint16_t control = static_cast<uint16_t>(0x0004 | (noAck ? 1 : 0) | tid << 12);
    Bytes f = Cat({{0x84, 0x00, 0x00, 0x00}, Addr(PEER), Addr(STA), {0, 0, 0, 0}});
    PutLe16(&f[16], control);
    PutLe16(&f[18], static_cast<uint16_t>(ssn << 4));
    return f;
}

// A QoS data frame to the peer as access point (ToDS), TID `tid`, sequence `seq`.
Bytes QosData(uint8_t tid, uint16_t seq) {
    Bytes f = Cat({{0x88, 0x01, 0x00, 0x00}, Addr(PEER), Addr(STA), Addr(OTHER), {0, 0}, {tid, 0x00},
                   {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5}});
    PutLe16(&f[22], static_cast<uint16_t>(seq << 4));
    return f;
}

AirFrame OnAir(const Bytes& bytes, bool ampdu = false) {
    AirFrame f;
    f.channel = 6;
    f.phy = {AirMode::HT_MIXED, 7};
    f.bytes = bytes;
    f.ampdu = ampdu;
    return f;
}

// The compressed Block Ack the peer answers with: FC 94 00, duration 0, RA = STA, TA = the peer,
// BA control 0x0004 | TID << 12, starting sequence, 8 bitmap bytes.
Bytes BlockAck(uint8_t tid, uint16_t ssn, uint64_t bitmap) {
    Bytes f = Cat({{0x94, 0x00, 0x00, 0x00}, Addr(STA), Addr(PEER), {0, 0, 0, 0}, Bytes(8, 0)});
    PutLe16(&f[16], static_cast<uint16_t>(0x0004 | tid << 12));
    PutLe16(&f[18], static_cast<uint16_t>(ssn << 4));
    for (int i = 0; i < 8; ++i) f[20 + i] = static_cast<uint8_t>(bitmap >> (8 * i));
    return f;
}

}  // namespace

TEST(BlockAckResponder, AddbaResponsePerConfiguration) {
    struct Case {
        const char* name;
        BlockAckOptions options;
        Bytes request;
        std::optional<Bytes> response;
        std::optional<uint16_t> agreedBuffer;  // the agreement kept for (STA, 5), if any
    };
    const Case cases[] = {
        {"accepted: the requested 32 within a window of 64", {AddbaAnswer::ACCEPT, 64},
         AddbaRequest(TID5_IMMEDIATE, 0x08), AddbaResponse(0, 0x16, 0x08), 32},
        {"accepted: 32 asked, the window of 16 granted", {AddbaAnswer::ACCEPT, 16},
         AddbaRequest(TID5_IMMEDIATE, 0x08), AddbaResponse(0, 0x16, 0x04), 16},
        {"accepted: no size asked, the window granted", {AddbaAnswer::ACCEPT, 64},
         AddbaRequest(TID5_IMMEDIATE, 0x00), AddbaResponse(0, 0x16, 0x10), 64},
        {"declined: status 37, no buffer", {AddbaAnswer::DECLINE, 64}, AddbaRequest(TID5_IMMEDIATE, 0x08),
         AddbaResponse(37, 0x16, 0x00), std::nullopt},
        {"delayed policy declined", {AddbaAnswer::ACCEPT, 64}, AddbaRequest(0x14, 0x08),
         AddbaResponse(37, 0x16, 0x00), std::nullopt},
        {"never answered", {AddbaAnswer::SILENT, 64}, AddbaRequest(TID5_IMMEDIATE, 0x08), std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockAckResponder responder(PEER, c.options);
        const std::optional<Bytes> response = responder.OnManagement(c.request);
        EXPECT_EQ(c.response, response);
        EXPECT_EQ(1u, responder.Counts().addbaRequests);
        const auto agreement = responder.Agreement(STA, 5);
        ASSERT_EQ(c.agreedBuffer.has_value(), agreement.has_value());
        if (agreement) {
            EXPECT_EQ(*c.agreedBuffer, agreement->bufferSize);
            EXPECT_EQ(100, agreement->winStart) << "the request's starting sequence";
            EXPECT_EQ(5000, agreement->timeout);
        }
    }
}

TEST(BlockAckResponder, IgnoresFramesThatAreNotItsBlockAckActions) {
    BlockAckResponder responder(PEER);
    Bytes toOther = AddbaRequest(TID5_IMMEDIATE, 0x08);
    std::copy(OTHER.begin(), OTHER.end(), toOther.begin() + 4);
    Bytes otherCategory = AddbaRequest(TID5_IMMEDIATE, 0x08);
    otherCategory[24] = 0x07;
    Bytes truncated = AddbaRequest(TID5_IMMEDIATE, 0x08);
    truncated.pop_back();
    for (const Bytes& frame : {toOther, otherCategory, truncated, QosData(5, 1)}) {
        EXPECT_EQ(std::nullopt, responder.OnManagement(frame));
    }
    EXPECT_EQ(0u, responder.AgreementCount());
    EXPECT_EQ(0u, responder.Counts().addbaRequests);
}

TEST(BlockAckResponder, BlockAckRequestReadsTheScoreboard) {
    BlockAckResponder responder(PEER, {AddbaAnswer::ACCEPT, 64});
    ASSERT_TRUE(responder.OnManagement(AddbaRequest(TID5_IMMEDIATE, 0x10)));  // 64 from sequence 100

    // Single frames of the agreement get the air's ACK, and are recorded.
    for (uint16_t seq : {100, 101, 103}) EXPECT_EQ(std::nullopt, responder.Respond(OnAir(QosData(5, seq))));
    EXPECT_EQ(BlockAck(5, 100, 0b1011), responder.Respond(OnAir(Bar(5, 100))));
    // The request moves the window to its start: 100 and 101 leave it, 103 is bit 1.
    EXPECT_EQ(BlockAck(5, 102, 0b10), responder.Respond(OnAir(Bar(5, 102))));
    // A request behind the window leaves it.
    EXPECT_EQ(BlockAck(5, 102, 0b10), responder.Respond(OnAir(Bar(5, 90))));
    // A frame beyond the window pulls its end up to it: 200 is the last of 64 from 137.
    responder.Respond(OnAir(QosData(5, 200)));
    EXPECT_EQ(BlockAck(5, 137, uint64_t{1} << 63), responder.Respond(OnAir(Bar(5, 137))));
    // No acknowledgement asked: the window moves, nothing is sent.
    EXPECT_EQ(std::nullopt, responder.Respond(OnAir(Bar(5, 200, true))));
    EXPECT_EQ(BlockAck(5, 200, 1), responder.Respond(OnAir(Bar(5, 200))));
    // Another TID has no agreement.
    EXPECT_EQ(std::nullopt, responder.Respond(OnAir(Bar(3, 100))));
    EXPECT_EQ(5u, responder.Counts().blockAcks) << "one per request that asked for one";
}

TEST(BlockAckResponder, WindowWrapsAtTheEndOfTheSequenceSpace) {
    // A window of 8 from 4090 covers 4090-4095, 0 and 1.
    qx::sim::BlockAckScoreboard board(4090, 8);
    for (uint16_t seq : {4090, 4095, 0}) board.OnData(seq);
    EXPECT_EQ(4090, board.WinStart());
    EXPECT_EQ(0b0110'0001u, board.Bitmap()) << "4090, 4095 and 0 are bits 0, 5 and 6";
    board.OnData(2);  // beyond the end: the window ends at 2 and starts at 4091
    EXPECT_EQ(4091, board.WinStart());
    EXPECT_EQ(0b1011'0000u, board.Bitmap());
    board.OnData(3);
    EXPECT_EQ(4092, board.WinStart());
    EXPECT_EQ(0b1101'1000u, board.Bitmap());
    board.OnData(4000);  // long past: nothing changes
    EXPECT_EQ(0b1101'1000u, board.Bitmap());
    board.OnBlockAckRequest(1);
    EXPECT_EQ(1, board.WinStart());
    EXPECT_EQ(0b110u, board.Bitmap()) << "2 and 3";
}

TEST(BlockAckResponder, DelbaFromTheOriginatorEndsTheAgreement) {
    BlockAckResponder responder(PEER);
    ASSERT_TRUE(responder.OnManagement(AddbaRequest(TID5_IMMEDIATE, 0x08)));
    ASSERT_TRUE(responder.OnManagement(AddbaRequest(TID5_IMMEDIATE, 0x08, OTHER)));

    EXPECT_EQ(std::nullopt, responder.OnManagement(Delba(false))) << "from a recipient: not this agreement";
    EXPECT_TRUE(responder.Agreement(STA, 5));
    EXPECT_EQ(std::nullopt, responder.OnManagement(Delba(true)));
    EXPECT_FALSE(responder.Agreement(STA, 5));
    EXPECT_TRUE(responder.Agreement(OTHER, 5)) << "another originator's agreement stays";
    EXPECT_EQ(1u, responder.Counts().delbas);
    EXPECT_EQ(std::nullopt, responder.Respond(OnAir(Bar(5, 100)))) << "no agreement: no Block Ack";
    EXPECT_EQ(std::nullopt, responder.Respond(OnAir(QosData(5, 100), true))) << "A-MPDU frame: the air's ACK";
}

// On the air: the echo peer with the block-ack option answers an ADDBA request, and the
// frames of an A-MPDU are acknowledged with a Block Ack, a single frame with an ACK.
TEST(BlockAckResponder, EchoPeerOnTheAir) {
    qx::sim::Air air(3);
    qx::sim::EchoPeerOptions options;
    options.blockAck = BlockAckOptions{AddbaAnswer::ACCEPT, 32};
    qx::sim::EchoPeer peer(air, "peer", 6, PEER, options);
    const qx::sim::RadioId sta = air.AddRadio("sta", 6);
    air.SetAckAddress(sta, STA);

    const qx::sim::SendOutcome sent = air.SendAcknowledged(sta, OnAir(AddbaRequest(TID5_IMMEDIATE, 0x10)), 3);
    EXPECT_TRUE(sent.acknowledged);
    std::vector<qx::sim::HeardFrame> heard;
    const qx::platform::Ticks deadline = qx::platform::ClockNow() + qx::platform::kTicksPerSecond;
    while (heard.empty() && qx::platform::ClockNow() < deadline) heard = air.WaitHeard(sta, deadline);
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(AddbaResponse(0, 0x16, 0x08), heard[0].frame.bytes);

    const size_t before = air.Transmissions().size();
    EXPECT_TRUE(air.SendAcknowledged(sta, OnAir(QosData(5, 100), true), 3).acknowledged);
    EXPECT_TRUE(air.SendAcknowledged(sta, OnAir(QosData(5, 101), true), 3).acknowledged);
    EXPECT_TRUE(air.SendAcknowledged(sta, OnAir(QosData(5, 102)), 3).acknowledged);
    EXPECT_TRUE(air.SendAcknowledged(sta, OnAir(QosData(6, 7), true), 3).acknowledged);
    // The station's frames and the peer's answers to them, in order; the peer's echoes of the
    // data frames (and the station's ACKs of those) run on the peer's own thread and may fall
    // anywhere among them.
    std::vector<qx::sim::TransmissionRecord> records;
    const std::vector<qx::sim::TransmissionRecord> all = air.Transmissions();
    for (size_t i = before; i < all.size(); ++i) {
        const bool stationFrame = all[i].from == sta && !all[i].ack;
        const bool peerAnswer = all[i].from == peer.Radio() && all[i].ack;
        if (stationFrame || peerAnswer) records.push_back(all[i]);
    }
    ASSERT_EQ(8u, records.size()) << "each frame and its answer";
    const Bytes ack = {0xD4, 0x00, 0x00, 0x00, 0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
    const Bytes answers[] = {BlockAck(5, 100, 0b1), BlockAck(5, 100, 0b11), ack, ack};  // no agreement on TID 6
    for (size_t i = 0; i < 4; ++i) {
        const qx::sim::TransmissionRecord& answer = records[2 * i + 1];
        EXPECT_TRUE(answer.ack);
        EXPECT_EQ(peer.Radio(), answer.from);
        EXPECT_EQ(answers[i], answer.bytes) << "answer " << i;
    }
    EXPECT_EQ(2u, peer.BlockAck()->Counts().blockAcks);
    // A Block Ack Request after them reads 100, 101 and 102.
    const qx::sim::SendOutcome bar = air.SendAcknowledged(sta, OnAir(Bar(5, 100)), 3);
    EXPECT_TRUE(bar.acknowledged);
    EXPECT_FALSE(bar.group);
    Bytes lastAnswer;
    for (const qx::sim::TransmissionRecord& r : air.Transmissions())
        if (r.from == peer.Radio() && r.ack) lastAnswer = r.bytes;
    EXPECT_EQ(BlockAck(5, 100, 0b111), lastAnswer);
    EXPECT_EQ((qx::sim::BlockAckAgreement{32, 5000, 100, 0b111}), peer.BlockAck()->Agreement(STA, 5).value());
}
