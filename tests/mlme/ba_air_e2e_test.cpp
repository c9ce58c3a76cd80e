// Block ack on the air between a linked station and a peer that keeps agreements (the echo
// peer with its block-ack recipient): in an established originator session the station's
// frames of the TID go out as parts of A-MPDUs and each is answered with a compressed Block
// Ack; a Block Ack Request, built and queued as the originator upkeep builds it, leaves with
// the session's last sequence number and is answered with a Block Ack for that start. tshark
// decodes the Block Ack Request's and the Block Acks' control fields and starting sequence as
// the driver's session table says.
//
// The session is made in the table the way an accepted ADDBA response leaves it, and the peer
// is handed the matching ADDBA request, so that the aggregates and the BAR are looked at alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/data/tx_wait_queue.h"
#include "driver/include/byte_order.h"
#include "driver/include/packet_queue.h"
#include "driver/mlme/action_frame.h"
#include "driver/mlme/ba_table.h"
#include "sim/peers/echo_peer.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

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
    "wlan.ba.bm",
};

std::vector<std::map<std::string, std::string>> Decode(const std::string& path) {
    std::string command = "tshark -r " + path + " -T fields -E separator=/t";
    for (const std::string& f : FIELDS) command += " -e " + f;
    std::istringstream lines(qx::test::RunCommand(command + " 2>/dev/null"));
    std::vector<std::map<std::string, std::string>> out;
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        for (const std::string& f : FIELDS) {
            if (!std::getline(cells, cell, '\t')) cell.clear();
            fields[f] = cell;
        }
        out.push_back(fields);
    }
    return out;
}

long Number(const std::string& text) {
    if (text.empty()) return -1;
    if (text == "True") return 1;
    if (text == "False") return 0;
    return std::stol(text, nullptr, 0);
}

std::string Mac(const Bytes& a) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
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
    entry.OriBaStatus = ORI_BA_DONE;
    ++pAd->Mlme.Cfg.BaTab.NumDoneOriginator;
    ap.TxBaBitmap = static_cast<USHORT>(ap.TxBaBitmap | 1u << TID);
    ap.TxAutoBaBitmap = static_cast<USHORT>(ap.TxAutoBaBitmap & ~(1u << TID));
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
}

// An ADDBA request from `from` to `to` (BSSID the access point): dialog token 1, immediate
// policy, `tid`, `buffer`, timeout 0, starting sequence `startSequence`.
Bytes AddbaRequestFrom(const Bytes& from, const Bytes& to, UCHAR tid, UCHAR buffer, uint16_t startSequence) {
    Bytes f = {0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.insert(f.end(), BSSID.begin(), BSSID.end());
    f.insert(f.end(), {0x00, 0x00, 0x03, 0x00, 0x01, 0, 0, 0x00, 0x00, 0, 0});
    PutLe16(&f[27], static_cast<uint16_t>(0x0002 | tid << 2 | buffer << 6));
    PutLe16(&f[31], static_cast<uint16_t>(startSequence << 4));
    return f;
}
Bytes AddbaRequest(uint16_t startSequence) { return AddbaRequestFrom(OWN, BSSID, TID, OFFERED_BUFFER, startSequence); }

TEST(BlockAckAir, AggregatesAndTheBarOfASessionAreAnsweredWithBlockAcks) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qx-ba-air-" + std::to_string(::getpid()) + ".pcap"))
                                 .string();
    bool failed = false;
    {
        tx_air::TxAirStation station(tx_air::StationOptions{.capturePath = path});
        QXMPAdapter* pAd = station.Ad();
        qx::sim::EchoPeerOptions peerOptions;
        peerOptions.retryLimit = 0;
        peerOptions.blockAck = qx::sim::BlockAckOptions{qx::sim::AddbaAnswer::ACCEPT, 64};
        qx::sim::EchoPeer peer(station.Air(), "access-point", 6, AirAddr(BSSID), peerOptions);

        station.AccessPoint().TxSeq[TID] = FIRST_SEQUENCE;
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

        const uint16_t lastSequence = static_cast<uint16_t>(station.AccessPoint().TxSeq[TID] - 1);
        EXPECT_EQ(FIRST_SEQUENCE + FRAMES - 1, lastSequence);
        std::vector<std::map<std::string, std::string>> data, bars, blockAcks;
        for (const auto& f : Decode(path)) {
            const long subtype = Number(f.at("wlan.fc.type_subtype"));
            if (subtype == 0x28 && Number(f.at("wlan.qos.tid")) == TID && f.at("wlan.ta") == Mac(OWN))
                data.push_back(f);
            if (subtype == 0x18) bars.push_back(f);
            if (subtype == 0x19) blockAcks.push_back(f);
        }
        ASSERT_EQ(static_cast<size_t>(FRAMES), data.size());
        ASSERT_EQ(1u, bars.size());
        ASSERT_EQ(static_cast<size_t>(FRAMES + 1), blockAcks.size()) << "one per aggregated frame and one for the BAR";
        for (int i = 0; i < FRAMES; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(FIRST_SEQUENCE + i, Number(data[i].at("wlan.seq")));
            const auto& ba = blockAcks[i];
            EXPECT_EQ(Mac(OWN), ba.at("wlan.ra"));
            EXPECT_EQ(Mac(BSSID), ba.at("wlan.ta"));
            EXPECT_EQ(2, Number(ba.at("wlan.ba.control.ba_type"))) << "compressed";
            EXPECT_EQ(TID, Number(ba.at("wlan.ba.basic.tidinfo")));
            EXPECT_EQ(FIRST_SEQUENCE, Number(ba.at("wlan.fixed.ssc.sequence"))) << "the agreement's start";
            EXPECT_EQ(BitmapText((uint64_t{2} << i) - 1), ba.at("wlan.ba.bm"));
        }
        EXPECT_EQ(Mac(BSSID), bars[0].at("wlan.ra"));
        EXPECT_EQ(0, Number(bars[0].at("wlan.ba.control.ackpolicy")));
        EXPECT_EQ(2, Number(bars[0].at("wlan.ba.control.ba_type")));
        EXPECT_EQ(TID, Number(bars[0].at("wlan.ba.basic.tidinfo")));
        EXPECT_EQ(lastSequence, Number(bars[0].at("wlan.fixed.ssc.sequence")));
        const auto& barAnswer = blockAcks[FRAMES];
        EXPECT_EQ(lastSequence, Number(barAnswer.at("wlan.fixed.ssc.sequence"))) << "the window moved to the BAR's start";
        EXPECT_EQ(BitmapText(1), barAnswer.at("wlan.ba.bm"));

        const auto agreement = peer.BlockAck()->Agreement(AirAddr(OWN), TID);
        ASSERT_TRUE(agreement.has_value());
        EXPECT_EQ(pAd->Mlme.Cfg.BaTab.OriEntry[station.AccessPoint().BaOriIndex[TID]].BaWinSize, agreement->bufferSize);
        peer.Stop();
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
}

}  // namespace
