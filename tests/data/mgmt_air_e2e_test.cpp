// Management frames end to end: frames built in MLME buffers and handed to MiniportMMRequest on
// a station linked to an access point go through the ring, the management hard transmit and
// the bulk-out scheduler to the simulated device, which puts them on the air. tshark decodes
// the capture: no frame is malformed, and type, addresses, sequence numbers and durations are
// those the management path gives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/ieee80211.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

namespace {

using tx_air::Bytes;
using tx_air::BSSID;
using tx_air::OWN;

const Bytes BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Builds the 24-byte management header. The type bits are 0 for management, so the first byte is
// just the subtype shifted up, for example 0xB0 for authentication. Duration and Sequence Control
// stay zero because the send path fills them in, which is what the test later reads back.
Bytes Header(uint8_t subtype, const Bytes& addr1, const Bytes& addr3) {
    Bytes h = {static_cast<uint8_t>(subtype << 4), 0x00, 0x00, 0x00};
    h.insert(h.end(), addr1.begin(), addr1.end());
    h.insert(h.end(), OWN.begin(), OWN.end());
    h.insert(h.end(), addr3.begin(), addr3.end());
    h.insert(h.end(), {0x00, 0x00});
    return h;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What tshark has to report for one frame. typeSubtype is type and subtype in one number; with
// management type 0 it equals the subtype, as in 0x0B for authentication. ra points at a
// namespace-scope address, so it stays valid as long as the table.
struct Expected {
    const char* name;
    Bytes frame;
    unsigned typeSubtype;
    const Bytes* ra;
    unsigned duration;
};

// Returns one row per captured frame, each with exactly one cell per requested field, so callers
// may index by field position. A missing value becomes an empty string.
std::vector<std::vector<std::string>> TsharkRows(const std::string& path, const std::vector<std::string>& fields) {
    std::string command = "tshark -r " + path + " -T fields -E separator=/t";
    for (const std::string& f : fields) command += " -e " + f;
    std::istringstream lines(qx::test::RunCommand(command + " 2>/dev/null"));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        std::string cell;
        for (size_t i = 0; i < fields.size(); ++i) {
            // When the last field is empty, nothing follows the final tab and getline fails.
            // Clearing the cell keeps the previous column's text from being pushed again and still
            // gives the row its full length.
            if (!std::getline(cells, cell, '\t')) cell.clear();
            row.push_back(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(MgmtAirEndToEnd, ManagementFramesReachTheAirAsBuilt) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("mgmt-air");
    {
        tx_air::TxAirStation station(tx_air::StationOptions{.capturePath = path});
        QXMPAdapter* pAd = station.Ad();
        ASSERT_EQ(0u, pAd->Mlme.Core.Pool.TotalCount) << "the station has no MLME pool of its own";
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, MLME_POOL_MAX_BUFFERS, MLME_BUFFER_SIZE));
        pAd->Radio.TunedChannel.Write(6);
        // Management frames at 6 Mb/s OFDM (rate index 4).
        WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.MgmtPhyCfg, PHYCFG_MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.MgmtPhyCfg, 0);
        pAd->Rate.MgmtRateIndex = 4;
        // The counter is advanced before use and has 12 bits, so the four frames get 4095, 0, 1
        // and 2, which puts the wrap inside the test.
        pAd->Data.TxSequence.Write(4094);

        // An acknowledgement at 6 Mb/s: 26 us + 4 us x 6 symbols.
        constexpr unsigned ACK_6M_US = 50;
        // Two information elements: an SSID of four characters, then four supported rates.
        const Bytes ssid = {0x00, 0x04, 'q', 'x', 'a', 'p', 0x01, 0x04, 0x82, 0x84, 0x8B, 0x96};
        const std::vector<Expected> frames = {
            {"broadcast probe request", Cat(Header(SUBTYPE_PROBE_REQ, BROADCAST, BROADCAST), ssid), 0x04, &BROADCAST,
             0},
            {"authentication", Cat(Header(SUBTYPE_AUTH, BSSID, BSSID), {0, 0, 1, 0, 0, 0}), 0x0B, &BSSID, ACK_6M_US},
            {"SA Query request", Cat(Header(SUBTYPE_ACTION, BSSID, BSSID), {CATEGORY_SA_QUERY, 0, 0x12, 0x34}), 0x0D,
             &BSSID, ACK_6M_US},
            {"deauthentication", Cat(Header(SUBTYPE_DEAUTH, BSSID, BSSID), {3, 0}), 0x0C, &BSSID, ACK_6M_US},
        };
        for (const Expected& e : frames) {
            // The buffer passes to MiniportMMRequest and the test never frees it. The check of
            // InUseCount after the loop shows that the send path gave it back.
            PUCHAR buffer = nullptr;
            ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &buffer));
            std::memcpy(buffer, e.frame.data(), e.frame.size());
            MiniportMMRequest(pAd, buffer, static_cast<ULONG>(e.frame.size()));
            // Rows are matched to frames by position, so each frame is let through before the next
            // one is queued.
            station.Settle();
        }
        // The capture has to be written out before tshark opens the file, or the last frames could
        // be missing from the rows.
        station.FlushCapture();
        EXPECT_EQ(0u, pAd->Mlme.Core.Pool.InUseCount) << "every buffer back in the pool";
        EXPECT_EQ(0u, pAd->Data.MgmtRing.QueuedCount.Read());

        const auto rows = TsharkRows(path, {"wlan.fc.type_subtype", "wlan.ra", "wlan.ta", "wlan.bssid", "wlan.seq",
                                            "wlan.duration", "_ws.malformed"});
        ASSERT_EQ(frames.size(), rows.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(frames[i].name);
            const auto& row = rows[i];
            // Base 0 lets stoul take the number in hexadecimal with 0x as well as in decimal, so
            // the check does not depend on how tshark prints the field.
            EXPECT_EQ(frames[i].typeSubtype, std::stoul(row[0], nullptr, 0));
            EXPECT_EQ(qx::test::TsharkMac(*frames[i].ra), row[1]);
            EXPECT_EQ(qx::test::TsharkMac(OWN), row[2]);
            EXPECT_EQ(std::to_string((4095 + i) % 4096), row[4]) << "numbered from TxSequence, wrapping at 4096";
            EXPECT_EQ(std::to_string(frames[i].duration), row[5]);
            EXPECT_EQ("", row[6]) << "not malformed";
        }
        // A second pass counts the frames that tshark marks as malformed or with an expert
        // severity of error or above. wc ends its number with a newline, which is cut off before
        // the comparison.
        const std::string bad = qx::test::RunCommand(
            "tshark -r " + path + " -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null | wc -l");
        EXPECT_EQ("0", bad.substr(0, bad.find_first_of("\n"))) << "no malformed frame";
        // The test made this pool itself, so it also frees it, while the station that holds the
        // adapter still exists.
        MlmeFreeMemoryPool(pAd);
    }
    std::filesystem::remove(path);
}
