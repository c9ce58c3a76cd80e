// The E1F6-class VHT beamformer: its four baseband registers (untouched on E1A4), and the VHT
// NDP Announcement as the management path queues it and as tshark reads it off the air.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/newgen/vht_beamformer_e1f6.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

using namespace asic_test;

namespace {

// Listed in the order the driver must write them; the cases index their before and after values
// the same way.
const std::vector<uint16_t> kTxBfRegs = {0x2F04, 0x2F24, 0x2FD8, 0x2934};

// Keeps the log's order and drops writes to other MAC registers, so the comparison fails on a
// missing, repeated or reordered write of these four, but not on unrelated ones.
std::vector<std::pair<uint16_t, uint32_t>> TxBfWrites(AsicRig& rig) {
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const Write& w : rig.Writes().Of(Kind::MAC))
        for (uint16_t reg : kTxBfRegs)
            if (w.reg == reg) out.emplace_back(w.reg, w.value);
    return out;
}

// The station rig has no MLME pool of its own: one for the test's span.
struct Pool {
    explicit Pool(QXMPAdapter* adapter) : ad(adapter) {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and a
        // constructor does not allow that.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(ad, MLME_POOL_MAX_BUFFERS, MLME_BUFFER_SIZE));
    }
    ~Pool() { MlmeFreeMemoryPool(ad); }
    // Borrowed, not owned: the adapter must outlive the pool, so tests declare the station first
    // and the pool after it.
    QXMPAdapter* ad;
};

}  // namespace

TEST(VhtBeamformer, FourRegistersInOrder) {
    struct Case {
        uint32_t before[4];
        uint32_t after[4];
    };
    // The first register gains 0x80000210. The second keeps only bits 8-15 and gets 0x10 as its
    // low byte: 0x12345678 becomes 0x00005610. The third gains 0x150 and the fourth 0x100. The
    // densely set start values show which bits are kept.
    const Case cases[] = {
        {{0, 0xFFFFFFFF, 0x00000001, 0x00000002}, {0x80000210, 0x0000FF10, 0x00000151, 0x00000102}},
        {{0x0F0F0F0F, 0x12345678, 0xFFFFFFFF, 0xFFFFFEFF}, {0x8F0F0F1F, 0x00005610, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const char* model : {"E1F6", "E1B5"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(model);
            AsicRig rig(model);
            for (size_t i = 0; i < 4; ++i) rig.Device().WriteMac32(kTxBfRegs[i], c.before[i]);
            // Forgets whatever the setup wrote, so only the driver's own writes are compared.
            rig.Writes().Clear();
            EnableE1F6VHTTxBFer(rig.Ad());
            EXPECT_EQ((std::vector<std::pair<uint16_t, uint32_t>>{{0x2F04, c.after[0]},
                                                                  {0x2F24, c.after[1]},
                                                                  {0x2FD8, c.after[2]},
                                                                  {0x2934, c.after[3]}}),
                      TxBfWrites(rig));
        }
    }
}

TEST(VhtBeamformer, E1a4NeitherReadsNorWrites) {
    AsicRig rig("E1A4");
    // Called for its side effect: it takes away the accesses made while the rig was built, so the
    // loop below sees those of the call under test. This record holds reads too, which the write
    // log used above would not show.
    rig.Device().TakeRegisterAccesses();
    EnableE1F6VHTTxBFer(rig.Ad());
    for (const qx::sim::RegisterAccess& a : rig.Device().TakeRegisterAccesses()) {
        // Other register spaces have their own addresses, which could equal one of these by number
        // alone.
        if (a.space != qx::sim::RegisterSpace::MAC) continue;
        for (uint16_t reg : kTxBfRegs) EXPECT_NE(reg, a.address) << (a.write ? "written" : "read");
    }
}

TEST(VhtNdpAnnouncement, NineteenBytesOnTheManagementPath) {
    tx_air::TxAirStation station(tx_air::StationOptions{.onAir = false});
    Pool pool(station.Ad());
    mgmt_capture::MgmtCapture capture(station.Ad());
    const UCHAR peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const UCHAR own[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
    SendE1F6VHTNDPA(station.Ad(), peer, own);
    station.Settle();
    SendE1F6VHTNDPA(station.Ad(), peer, own);
    station.Settle();
    // Both announcements have been sent by now, so a buffer still in use would be one that the
    // send path did not give back.
    EXPECT_EQ(0u, station.Ad()->Mlme.Core.Pool.InUseCount);
    // Frame control 0x0054, duration 0x0070 (112), receiver, transmitter, the token byte and two
    // bytes of station info: 2 + 2 + 6 + 6 + 1 + 2 = 19. The token number sits above the two low
    // bits, so 0x04 means number 1.
    const std::vector<uint8_t> expected = {0x54, 0x00, 0x70, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
                                           0x02, 0x66, 0x77, 0x88, 0x99, 0xAA, 0x04, 0x00, 0x00};
    const auto frames = capture.Frames();
    ASSERT_EQ(2u, frames.size());
    for (const auto& f : frames) EXPECT_EQ(expected, f) << "the same token byte for every announcement";
}

TEST(VhtNdpAnnouncement, NoBufferNothingQueuedNothingLeaked) {
    tx_air::TxAirStation station(tx_air::StationOptions{.onAir = false});
    QXMPAdapter* pAd = station.Ad();
    Pool pool(pAd);
    mgmt_capture::MgmtCapture capture(pAd);
    // Takes every buffer until allocation fails, so that the announcement finds the pool empty.
    // The buffers are remembered because the test must return them itself.
    std::vector<PUCHAR> held;
    PUCHAR buffer = nullptr;
    while (MlmeAllocateMemory(pAd, &buffer) == NDIS_STATUS_SUCCESS) held.push_back(buffer);
    ASSERT_EQ(MLME_POOL_MAX_BUFFERS, held.size());
    const UCHAR peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    SendE1F6VHTNDPA(pAd, peer, peer);
    station.Settle();
    EXPECT_TRUE(capture.Frames().empty());
    // An empty capture alone could mean a frame still waiting; the ring count rules that out.
    EXPECT_EQ(0u, pAd->Data.MgmtRing.QueuedCount.Read());
    for (PUCHAR b : held) MlmeFreeMemory(pAd, b);
    EXPECT_EQ(0u, pAd->Mlme.Core.Pool.InUseCount) << "every buffer back in the pool";
}

TEST(VhtNdpAnnouncement, TsharkReadsItOffTheAir) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("vht-ndpa");
    {
        // The inner block ends the station before tshark opens the file, so nothing is still
        // writing to it.
        tx_air::TxAirStation station(tx_air::StationOptions{.chip = "E1F6", .capturePath = path});
        Pool pool(station.Ad());
        station.Ad()->Radio.TunedChannel.Write(6);
        SendE1F6VHTNDPA(station.Ad(), tx_air::BSSID.data(), tx_air::OWN.data());
        station.Settle();
        station.FlushCapture();
    }
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.duration", "wlan.ra", "wlan.ta", "wlan.vht_ndp.token.number",
               "wlan.vht_ndp.sta_info.aid12", "wlan.vht_ndp.sta_info.feedback_type", "frame.len", "radiotap.length"});
    std::vector<std::map<std::string, std::string>> ndpas;
    // Picks the announcements out of whatever else was captured. 0x15 is type 1 (control) with
    // subtype 5, the same two fields as in the frame control byte 0x54.
    for (const auto& r : rows)
        if (qx::test::TsharkNumber(r.at("wlan.fc.type_subtype")) == 0x15) ndpas.push_back(r);
    ASSERT_EQ(1u, ndpas.size());
    const auto& f = ndpas[0];
    EXPECT_EQ(112, qx::test::TsharkNumber(f.at("wlan.duration")));
    EXPECT_EQ(qx::test::TsharkMac(tx_air::BSSID), f.at("wlan.ra"));
    EXPECT_EQ(qx::test::TsharkMac(tx_air::OWN), f.at("wlan.ta"));
    EXPECT_EQ(1, qx::test::TsharkNumber(f.at("wlan.vht_ndp.token.number")));
    EXPECT_EQ(0, qx::test::TsharkNumber(f.at("wlan.vht_ndp.sta_info.aid12")));
    EXPECT_EQ(0, qx::test::TsharkNumber(f.at("wlan.vht_ndp.sta_info.feedback_type")));
    // The capture holds frames without their FCS: 19 bytes after the radiotap header.
    EXPECT_EQ(19, qx::test::TsharkNumber(f.at("frame.len")) - qx::test::TsharkNumber(f.at("radiotap.length")));
    // Still reached when an EXPECT fails. Only a wrong number of announcements returns earlier and
    // leaves the capture on disk.
    std::filesystem::remove(path);
}
