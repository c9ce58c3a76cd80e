// Block ack on the air between a linked station and a peer that keeps agreements (the echo
// peer with its block-ack recipient): in an established originator session the station's
// frames of the TID go out as parts of A-MPDUs and each is answered with a compressed Block
// Ack; a Block Ack Request, built and queued as the originator upkeep builds it, leaves with
// the session's last sequence number and is answered with a Block Ack for that start. tshark
// decodes the Block Ack Request's and the Block Acks' control fields and starting sequence as
// the driver's session table says.
//
// The first test makes the session in the table the way an accepted ADDBA response leaves it
// and hands the peer the matching request, to look at the aggregates alone. The second lets
// the station negotiate on the air: traffic triggers an automatic session, the originator
// upkeep posts the ADDBA request, the peer accepts, declines or stays silent, and the table
// ends as the negotiation says; an accepted session carries aggregates and ends with a DELBA.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/data/action_frame.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/packet_queue.h"
#include "sim/peers/echo_peer.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"
#include "tests/support/usb_test_support.h"

namespace {

using tx_air::Bytes;
using tx_air::BSSID;
using tx_air::OWN;

constexpr UCHAR TID = 5;
constexpr UCHAR AC_VIDEO = 2;   // user priority 5
constexpr UCHAR AP_WCID = 1;
constexpr UCHAR OFFERED_BUFFER = 32;
constexpr uint16_t FIRST_SEQUENCE = 200;  // the session's TxSeq when it is set up
constexpr int FRAMES = 3;

const std::vector<std::string> FIELDS = {
    "wlan.fc.type_subtype", "wlan.ra", "wlan.ta", "wlan.seq", "wlan.qos.tid",
    "wlan.ba.control.ackpolicy", "wlan.ba.control.ba_type", "wlan.ba.basic.tidinfo", "wlan.fixed.ssc.sequence",
    "wlan.ba.bm", "wlan.fixed.category_code", "wlan.fixed.action_code", "wlan.fixed.status_code",
    "wlan.fixed.baparams.tid", "wlan.fixed.baparams.buffersize", "wlan.fixed.baparams.policy",
    "wlan.fixed.delba.param.initiator", "wlan.fixed.delba.param.tid",
};

std::vector<std::map<std::string, std::string>> Decode(const std::string& path) {
    return qx::test::TsharkFieldRows(path, FIELDS);
}

// The 8 bitmap bytes as tshark prints them (hex, lowest first).
std::string BitmapText(uint64_t bitmap) {
    std::string text;
    char byte[3];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", static_cast<unsigned>(bitmap >> (8 * i) & 0xFF));
        text += byte;
    }
    return text;
}

qx::sim::AirAddress AirAddr(const Bytes& a) { return {a[0], a[1], a[2], a[3], a[4], a[5]}; }

// An IPv4/UDP packet to a host behind the access point with type of service 0xA0 (user
// priority 5).
Bytes VideoPacket(uint8_t seed) {
    const Bytes server = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    Bytes frame = server;
    frame.insert(frame.end(), OWN.begin(), OWN.end());
    frame.insert(frame.end(), {0x08, 0x00, 0x45, 0xA0, 0x00, 0x30, 0x12, 0x34, 0x00, 0x00, 64, 17, 0x00, 0x00,
                               192, 168, 7, 20, 192, 168, 7, 1, 0x9C, 0x40, 0x13, 0x89, 0x00, 0x1C, 0x00, 0x00});
    for (int i = 0; i < 20; ++i) frame.push_back(static_cast<uint8_t>(seed + i));
    return frame;
}

// The originator session as an accepted ADDBA response leaves it: established, the peer's
// buffer size, the TID's bit in the peer's established bitmap.
void EstablishSession(QXMPAdapter* pAd, UCHAR bufferSize) {
    BATableInsertEntry(pAd, AP_WCID, 0, 0, TID, OFFERED_BUFFER, ORI_BA_PENDING, 0);
    MacTableEntry& ap = pAd->Ap.MacTab.Content[AP_WCID];
    ASSERT_NE(0, ap.BaOriIndex[TID]);
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    BaOriEntry& entry = pAd->Mlme.Cfg.BaTab.OriEntry[ap.BaOriIndex[TID]];
    entry.BaWinSize = bufferSize;
    entry.OriBaStatus.Write(ORI_BA_DONE);
    ++pAd->Mlme.Cfg.BaTab.NumDoneOriginator;
    ap.TxBaBitmap = static_cast<USHORT>(ap.TxBaBitmap | 1u << TID);
    ap.TxAutoBaBitmap = static_cast<USHORT>(ap.TxAutoBaBitmap & ~(1u << TID));
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
}

// An ADDBA request from `from` to `to` (BSSID the access point): dialog token 1, immediate
// policy, `tid`, `buffer`, timeout 0, starting sequence `startSequence`.
Bytes AddbaRequest(const Bytes& from, const Bytes& to, UCHAR tid, UCHAR buffer, uint16_t startSequence) {
    Bytes f = {0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), BSSID.begin(), BSSID.end());
    f.insert(f.end(), {0x00, 0x00, 0x03, 0x00, 0x01, 0, 0, 0x00, 0x00, 0, 0});
    PutLe16(&f[27], static_cast<uint16_t>(0x0002 | tid << 2 | buffer << 6));
    PutLe16(&f[31], static_cast<uint16_t>(startSequence << 4));
    return f;
}
Bytes AddbaRequest(uint16_t startSequence) { return AddbaRequest(OWN, BSSID, TID, OFFERED_BUFFER, startSequence); }

TEST(BlockAckAir, AggregatesAndTheBarOfASessionAreAnsweredWithBlockAcks) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("ba-air");
    bool failed = false;
    {
        tx_air::TxAirStation station(tx_air::StationOptions{.capturePath = path});
        QXMPAdapter* pAd = station.Ad();
        qx::sim::EchoPeerOptions peerOptions;
        peerOptions.retryLimit = 0;
        peerOptions.blockAck = qx::sim::BlockAckOptions{qx::sim::AddbaAnswer::ACCEPT, 64};
        qx::sim::EchoPeer peer(station.Air(), "access-point", 6, AirAddr(BSSID), peerOptions);

        station.AccessPoint().TxSeq[TID].Write(FIRST_SEQUENCE);
        EstablishSession(pAd, OFFERED_BUFFER);
        const auto answer = peer.BlockAck()->OnManagement(AddbaRequest(FIRST_SEQUENCE));
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(0, GetLe16(&(*answer)[27])) << "the peer accepts";

        tx_air::PacketPool pool;
        for (int i = 0; i < FRAMES; ++i) {
            station.Send({pool.Make(VideoPacket(static_cast<uint8_t>(i)))});
            station.Settle();
        }
        // The originator upkeep's BAR: normal acknowledgement, the TID; the scheduler gives
        // it the session's starting sequence.
        Bytes bar(BAR_FRAME_BYTES);
        BarHeaderInit(pAd, bar.data(), BSSID.data());
        PutLe16(&bar[BAR_CONTROL], static_cast<uint16_t>(GetLe16(&bar[BAR_CONTROL]) | TID << BAR_CONTROL_TID_SHIFT));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendTxWaitQueue(pAd, TID, AC_VIDEO, PKT_SRC_BAR,
                                                           static_cast<ULONG>(bar.size()), bar.data(), 1, &AP_WCID));
        station.Settle();
        station.FlushCapture();

        const uint16_t lastSequence = static_cast<uint16_t>(station.AccessPoint().TxSeq[TID].Read() - 1);
        EXPECT_EQ(FIRST_SEQUENCE + FRAMES - 1, lastSequence);
        std::vector<std::map<std::string, std::string>> data, bars, blockAcks;
        for (const auto& f : Decode(path)) {
            const long subtype = qx::test::TsharkNumber(f.at("wlan.fc.type_subtype"));
            if (subtype == 0x28 && qx::test::TsharkNumber(f.at("wlan.qos.tid")) == TID && f.at("wlan.ta") == qx::test::TsharkMac(OWN))
                data.push_back(f);
            if (subtype == 0x18) bars.push_back(f);
            if (subtype == 0x19) blockAcks.push_back(f);
        }
        ASSERT_EQ(static_cast<size_t>(FRAMES), data.size());
        ASSERT_EQ(1u, bars.size());
        ASSERT_EQ(static_cast<size_t>(FRAMES + 1), blockAcks.size()) << "one per aggregated frame and one for the BAR";
        for (int i = 0; i < FRAMES; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(FIRST_SEQUENCE + i, qx::test::TsharkNumber(data[i].at("wlan.seq")));
            const auto& ba = blockAcks[i];
            EXPECT_EQ(qx::test::TsharkMac(OWN), ba.at("wlan.ra"));
            EXPECT_EQ(qx::test::TsharkMac(BSSID), ba.at("wlan.ta"));
            EXPECT_EQ(2, qx::test::TsharkNumber(ba.at("wlan.ba.control.ba_type"))) << "compressed";
            EXPECT_EQ(TID, qx::test::TsharkNumber(ba.at("wlan.ba.basic.tidinfo")));
            EXPECT_EQ(FIRST_SEQUENCE, qx::test::TsharkNumber(ba.at("wlan.fixed.ssc.sequence"))) << "the agreement's start";
            EXPECT_EQ(BitmapText((uint64_t{2} << i) - 1), ba.at("wlan.ba.bm"));
        }
        EXPECT_EQ(qx::test::TsharkMac(BSSID), bars[0].at("wlan.ra"));
        EXPECT_EQ(0, qx::test::TsharkNumber(bars[0].at("wlan.ba.control.ackpolicy")));
        EXPECT_EQ(2, qx::test::TsharkNumber(bars[0].at("wlan.ba.control.ba_type")));
        EXPECT_EQ(TID, qx::test::TsharkNumber(bars[0].at("wlan.ba.basic.tidinfo")));
        EXPECT_EQ(lastSequence, qx::test::TsharkNumber(bars[0].at("wlan.fixed.ssc.sequence")));
        const auto& barAnswer = blockAcks[FRAMES];
        EXPECT_EQ(lastSequence, qx::test::TsharkNumber(barAnswer.at("wlan.fixed.ssc.sequence"))) << "the window moved to the BAR's start";
        EXPECT_EQ(BitmapText(1), barAnswer.at("wlan.ba.bm"));

        const auto agreement = peer.BlockAck()->Agreement(AirAddr(OWN), TID);
        ASSERT_TRUE(agreement.has_value());
        EXPECT_EQ(pAd->Mlme.Cfg.BaTab.OriEntry[station.AccessPoint().BaOriIndex[TID]].BaWinSize, agreement->bufferSize);
        peer.Stop();
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
}

// The device's registers as the station's connection leaves them: receiving on, its own
// address, the BSSID, and the access point in WCID 1 of the receive table.
void OpenReceiving(tx_air::TxAirStation& station) {
    PDEVICE_OBJECT device = station.Rig().Device().LowerDeviceObject();
    const auto dw0 = [](const Bytes& a) { return GetLe32(a.data()); };
    const auto dw1 = [](const Bytes& a) { return static_cast<uint32_t>(GetLe16(a.data() + 4)); };
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_ADDR_DW0, dw0(OWN)).status);
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_ADDR_DW1, dw1(OWN) | ADDR_DW1_UNICAST_MASK).status);
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_BSSID_DW0, dw0(BSSID)).status);
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_BSSID_DW0 + 4, dw1(BSSID)).status);
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_RX_WCID_TABLE + 8, dw0(BSSID)).status);
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_RX_WCID_TABLE + 12, dw1(BSSID)).status);
    EXPECT_EQ(STATUS_SUCCESS, qx::usbtest::WriteMac(device, MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX).status);
}

BaOriEntry* SessionOf(QXMPAdapter* pAd) {
    const UCHAR index = pAd->Ap.MacTab.Content[AP_WCID].BaOriIndex[TID];
    return index == 0 ? nullptr : &pAd->Mlme.Cfg.BaTab.OriEntry[index];
}

ULONG StateOf(QXMPAdapter* pAd) {
    BaOriEntry* e = SessionOf(pAd);
    return e == nullptr ? ORI_BA_NONE : e->OriBaStatus.Read();
}

// Lets virtual time pass until the session leaves `state` or two seconds are gone.
void WaitWhile(QXMPAdapter* pAd, ULONG state) {
    for (int i = 0; i < 200 && StateOf(pAd) == state; ++i) NdisMSleep(10 * 1000);
}

struct NegotiationCase {
    const char* name;
    qx::sim::AddbaAnswer answer;
    ULONG state;          // of the session afterwards (ORI_BA_NONE: freed)
    long responseStatus;  // of the ADDBA response on the air; -1: none
};

class BlockAckNegotiationAir : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(BlockAckNegotiationAir, TheTableEndsAsTheAnswerSays) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const NegotiationCase& c = GetParam();
    const std::string path = qx::test::TempCapturePath("ba-negotiation-" + std::to_string(static_cast<int>(c.answer)));
    bool failed = false;
    {
        tx_air::TxAirStation station(
            tx_air::StationOptions{.chip = "E1B3", .capturePath = path, .fullyInitialised = true, .receive = true});
        QXMPAdapter* pAd = station.Ad();
        ASSERT_NE(nullptr, pAd);
        OpenReceiving(station);
        qx::sim::EchoPeerOptions peerOptions;
        peerOptions.retryLimit = 0;
        peerOptions.blockAck = qx::sim::BlockAckOptions{c.answer, 64};
        qx::sim::EchoPeer peer(station.Air(), "access-point", 6, AirAddr(BSSID), peerOptions);

        // An automatic session waits for traffic, as link-up leaves it with AutoBa on.
        MacTableEntry& ap = station.AccessPoint();
        ap.BaBufSize = OFFERED_BUFFER;
        ap.TxSeq[TID].Write(FIRST_SEQUENCE);
        BATableInsertEntry(pAd, AP_WCID, 0, 1, TID, OFFERED_BUFFER, ORI_BA_AUTO_IDLE, 0);
        ap.TxAutoBaBitmap = static_cast<USHORT>(ap.TxAutoBaBitmap | 1u << TID);
        tx_air::PacketPool pool;
        station.Send({pool.Make(VideoPacket(0))});
        station.Settle();
        ASSERT_EQ(ORI_BA_TRIGGERED, StateOf(pAd)) << "traffic on the TID triggers the session";

        BAOriSessionSetupMaintain(pAd);  // the once-a-second upkeep
        WaitWhile(pAd, ORI_BA_PENDING);
        station.Settle();
        EXPECT_EQ(c.state, StateOf(pAd));
        const bool established = StateOf(pAd) == ORI_BA_DONE;
        if (established) {
            EXPECT_EQ(OFFERED_BUFFER, SessionOf(pAd)->BaWinSize) << "the peer grants what was offered";
            EXPECT_NE(0u, ap.TxBaBitmap & (1u << TID));
            const auto agreement = peer.BlockAck()->Agreement(AirAddr(OWN), TID);
            ASSERT_TRUE(agreement.has_value());
            EXPECT_EQ(SessionOf(pAd)->BaWinSize, agreement->bufferSize);
            for (int i = 1; i <= 2; ++i) {
                station.Send({pool.Make(VideoPacket(static_cast<uint8_t>(i)))});
                station.Settle();
            }
            BATableTearORIEntry(pAd, TID, AP_WCID, TRUE, FALSE);  // ends with a DELBA
            for (int i = 0; i < 100 && peer.BlockAck()->AgreementCount() != 0; ++i) NdisMSleep(10 * 1000);
            EXPECT_EQ(0u, peer.BlockAck()->AgreementCount()) << "the DELBA ended the peer's agreement";
        } else {
            EXPECT_EQ(0u, ap.TxBaBitmap & (1u << TID));
            EXPECT_EQ(0u, peer.BlockAck()->AgreementCount());
        }
        station.Settle();
        peer.Stop();
        station.FlushCapture();

        std::vector<std::map<std::string, std::string>> requests, responses, delbas, bars, blockAcks;
        for (const auto& f : Decode(path)) {
            const long subtype = qx::test::TsharkNumber(f.at("wlan.fc.type_subtype"));
            if (subtype == 0x0D && qx::test::TsharkNumber(f.at("wlan.fixed.category_code")) == 3) {
                const long action = qx::test::TsharkNumber(f.at("wlan.fixed.action_code"));
                (action == 0 ? requests : action == 1 ? responses : delbas).push_back(f);
            }
            if (subtype == 0x18) bars.push_back(f);
            if (subtype == 0x19) blockAcks.push_back(f);
        }
        // An answered request is sent once; an unanswered one again by each later upkeep pass.
        if (c.responseStatus >= 0) EXPECT_EQ(1u, requests.size());
        ASSERT_LE(1u, requests.size());
        for (const auto& request : requests) {
            EXPECT_EQ(qx::test::TsharkMac(BSSID), request.at("wlan.ra"));
            EXPECT_EQ(TID, qx::test::TsharkNumber(request.at("wlan.fixed.baparams.tid")));
            EXPECT_EQ(OFFERED_BUFFER, qx::test::TsharkNumber(request.at("wlan.fixed.baparams.buffersize")));
            EXPECT_EQ(1, qx::test::TsharkNumber(request.at("wlan.fixed.baparams.policy"))) << "immediate";
            EXPECT_EQ(FIRST_SEQUENCE + 1, qx::test::TsharkNumber(request.at("wlan.fixed.ssc.sequence")))
                << "the session's next number, after the frame that triggered it";
        }
        if (c.responseStatus < 0) {
            EXPECT_EQ(0u, responses.size());
        } else {
            ASSERT_EQ(1u, responses.size());
            EXPECT_EQ(c.responseStatus, qx::test::TsharkNumber(responses[0].at("wlan.fixed.status_code")));
            EXPECT_EQ(TID, qx::test::TsharkNumber(responses[0].at("wlan.fixed.baparams.tid")));
        }
        if (established) {
            EXPECT_EQ(OFFERED_BUFFER, qx::test::TsharkNumber(responses[0].at("wlan.fixed.baparams.buffersize")));
            // Two BARs after the answer, one (no acknowledgement) before the two DELBAs.
            ASSERT_EQ(3u, bars.size());
            for (const auto& bar : bars) EXPECT_EQ(TID, qx::test::TsharkNumber(bar.at("wlan.ba.basic.tidinfo")));
            EXPECT_EQ(1, qx::test::TsharkNumber(bars[2].at("wlan.ba.control.ackpolicy")));
            ASSERT_EQ(2u, delbas.size());
            for (const auto& delba : delbas) {
                EXPECT_EQ(TID, qx::test::TsharkNumber(delba.at("wlan.fixed.delba.param.tid")));
                EXPECT_EQ(1, qx::test::TsharkNumber(delba.at("wlan.fixed.delba.param.initiator")));
            }
            // Block Acks answer the two BARs that ask for one and the two aggregated frames.
            EXPECT_EQ(4u, blockAcks.size());
        } else if (c.responseStatus == STATUS_CODE_REQUEST_DECLINED) {
            // A declined pending session is torn down as one ends: a BAR without
            // acknowledgement, then the two DELBAs.
            ASSERT_EQ(1u, bars.size());
            EXPECT_EQ(1, qx::test::TsharkNumber(bars[0].at("wlan.ba.control.ackpolicy")));
            EXPECT_EQ(2u, delbas.size());
            EXPECT_EQ(0u, blockAcks.size());
        } else {
            EXPECT_EQ(0u, bars.size());
            EXPECT_EQ(0u, delbas.size());
            EXPECT_EQ(0u, blockAcks.size());
        }
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BlockAckNegotiationAir,
    ::testing::Values(NegotiationCase{"accepted", qx::sim::AddbaAnswer::ACCEPT, ORI_BA_DONE, 0},
                      NegotiationCase{"declined", qx::sim::AddbaAnswer::DECLINE, ORI_BA_NONE, 37},
                      NegotiationCase{"unanswered", qx::sim::AddbaAnswer::SILENT, ORI_BA_PENDING, -1}),
    [](const ::testing::TestParamInfo<NegotiationCase>& param) { return std::string(param.param.name); });

// The recipient direction: the access point's ADDBA request (injected) is answered by the
// station on the air, the table holds the recipient session from the request's start, and
// the device, told through the WCID table, answers the access point's BAR with a Block Ack.
TEST(BlockAckAir, AnInjectedRequestIsAnsweredAndTheDeviceAcknowledgesItsBar) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    constexpr UCHAR REC_TID = 3;
    constexpr UCHAR ASKED_BUFFER = 16;
    constexpr uint16_t START = 50;
    const std::string path = qx::test::TempCapturePath("ba-recipient");
    bool failed = false;
    {
        tx_air::TxAirStation station(
            tx_air::StationOptions{.chip = "E1B3", .capturePath = path, .fullyInitialised = true, .receive = true});
        QXMPAdapter* pAd = station.Ad();
        ASSERT_NE(nullptr, pAd);
        OpenReceiving(station);
        qx::sim::FrameInjector injector(station.Air(), "access-point", 6);
        injector.Inject(AddbaRequest(BSSID, OWN, REC_TID, ASKED_BUFFER, START));
        MacTableEntry& ap = station.AccessPoint();
        for (int i = 0; i < 200 && (ap.RxBaBitmap.Read() & 1u << REC_TID) == 0; ++i)
            NdisMSleep(10 * 1000);
        station.Settle();
        ASSERT_NE(0u, ap.RxBaBitmap.Read() & 1u << REC_TID) << "a recipient session for the TID";
        const BaRecEntry& session = pAd->Mlme.Cfg.BaTab.RecEntry[ap.BaRecIndex[REC_TID]];
        EXPECT_EQ(ASKED_BUFFER, session.BaWinSize) << "below the adapter's limit of 64";
        EXPECT_EQ(START - 1, session.LastIndSeq);

        Bytes bar(BAR_FRAME_BYTES, 0);
        bar[0] = 0x84;
        std::copy(OWN.begin(), OWN.end(), bar.begin() + 4);
        std::copy(BSSID.begin(), BSSID.end(), bar.begin() + 10);
        PutLe16(&bar[16], static_cast<uint16_t>(0x0004 | REC_TID << 12));
        PutLe16(&bar[18], static_cast<uint16_t>(START << 4));
        injector.Inject(bar);
        station.Settle();
        station.FlushCapture();

        std::vector<std::map<std::string, std::string>> responses, blockAcks;
        for (const auto& f : Decode(path)) {
            const long subtype = qx::test::TsharkNumber(f.at("wlan.fc.type_subtype"));
            if (subtype == 0x0D && qx::test::TsharkNumber(f.at("wlan.fixed.category_code")) == 3 &&
                qx::test::TsharkNumber(f.at("wlan.fixed.action_code")) == 1)
                responses.push_back(f);
            if (subtype == 0x19) blockAcks.push_back(f);
        }
        ASSERT_EQ(1u, responses.size());
        EXPECT_EQ(qx::test::TsharkMac(BSSID), responses[0].at("wlan.ra"));
        EXPECT_EQ(qx::test::TsharkMac(OWN), responses[0].at("wlan.ta"));
        EXPECT_EQ(0, qx::test::TsharkNumber(responses[0].at("wlan.fixed.status_code")));
        EXPECT_EQ(REC_TID, qx::test::TsharkNumber(responses[0].at("wlan.fixed.baparams.tid")));
        EXPECT_EQ(ASKED_BUFFER, qx::test::TsharkNumber(responses[0].at("wlan.fixed.baparams.buffersize")));
        ASSERT_EQ(1u, blockAcks.size()) << "the device answers the BAR of its agreement";
        EXPECT_EQ(qx::test::TsharkMac(BSSID), blockAcks[0].at("wlan.ra"));
        EXPECT_EQ(qx::test::TsharkMac(OWN), blockAcks[0].at("wlan.ta"));
        EXPECT_EQ(REC_TID, qx::test::TsharkNumber(blockAcks[0].at("wlan.ba.basic.tidinfo")));
        EXPECT_EQ(START, qx::test::TsharkNumber(blockAcks[0].at("wlan.fixed.ssc.sequence")));
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
}

}  // namespace
