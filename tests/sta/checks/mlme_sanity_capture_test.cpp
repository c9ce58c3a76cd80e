// The frame checks over frames that scapy's 802.11 layers built (tests/sta/
// mlme_sanity_frames.py writes tests/data/sta/mlme_sanity_frames.pcap, tshark-checked), each
// handed over in a heap block of exactly its length so that AddressSanitizer catches any read
// past it.
#include "driver/sta/checks/mlme_sanity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "sim/air/pcap_file.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/source_dir.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Address the capture's frames carry as transmitter. The last line of the loop expects it in addr2
// after each accepted frame.
const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};

enum Check { AUTH, PROBE_REQ, DEAUTH, ASSOC_RSP };

// One row per capture record, matched by position alone, so a frame added to the capture needs its
// row at the same index.
struct Expected {
    const char* name;
    Check check;
    bool ok;
    USHORT field;   // AUTH: sequence; DEAUTH: reason; ASSOC_RSP: status; PROBE_REQ: SSID length
};

// In the order of the capture.
const Expected kFrames[] = {
    {"auth_open_2", AUTH, true, 2},
    {"auth_shared_2", AUTH, true, 2},
    {"auth_shared_2_challenge_100", AUTH, false, 2},
    {"auth_shared_2_challenge_cut", AUTH, false, 2},
    {"auth_shared_3_no_challenge", AUTH, false, 3},
    {"auth_shared_4", AUTH, true, 4},
    {"auth_status_cut", AUTH, false, 0},
    {"probe_req_cck", PROBE_REQ, true, 3},
    {"probe_req_ssid_cut", PROBE_REQ, false, 0},
    {"probe_req_no_rates", PROBE_REQ, false, 3},
    {"deauth_unicast", DEAUTH, true, 7},
    {"deauth_broadcast", DEAUTH, false, 0},
    {"deauth_cut", DEAUTH, false, 0},
    {"assoc_rsp_ok", ASSOC_RSP, true, 0},
    {"assoc_rsp_refused", ASSOC_RSP, true, 17},
    {"assoc_rsp_ssid_first", ASSOC_RSP, false, 0},
    {"assoc_rsp_rates_cut", ASSOC_RSP, false, 0},
};

TEST(MlmeSanityCapture, ScapyFrames) {
    std::string error;
    const auto capture =
        qx::sim::ReadPcapFile(std::string(QX_SOURCE_DIR) + "/tests/data/sta/mlme_sanity_frames.pcap", &error);
    ASSERT_TRUE(capture) << error;
    ASSERT_EQ(qx::sim::LINKTYPE_IEEE802_11, capture->linkType);
    // The loop below indexes both lists with the same i, so unequal counts must stop the test here
    // rather than run past the end of the shorter one.
    ASSERT_EQ(std::size(kFrames), capture->records.size());

    adapter_rig::AdapterRig rig("E1F6", adapter_rig::Stage::RESOURCES_CREATED);
    QXMPAdapter* pAd = rig.Ad();
    // An HT mode is needed for the HT capability element to be taken; assoc_rsp_ok expects its 26
    // bytes below.
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    // With mode 1 a probe request that lists just the four CCK rates is accepted, as probe_req_cck
    // expects.
    pAd->Sta.Cfg.AdhocMode = 1;
    for (size_t i = 0; i < std::size(kFrames); ++i) {
        const Expected& e = kFrames[i];
        const std::vector<uint8_t>& bytes = capture->records[i].bytes;
        auto frame = std::make_unique<UCHAR[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), frame.get());
        const ULONG length = static_cast<ULONG>(bytes.size());
        UCHAR addr2[6] = {};
        bool ok = false;
        switch (e.check) {
        case AUTH: {
            USHORT alg = 0, seq = 0, status = 0;
            UCHAR challenge[CHALLENGE_TEXT_LEN] = {};
            ok = PeerAuthSanity(pAd, frame.get(), length, addr2, &alg, &seq, &status, challenge) != 0;
            // The fixed part ends at byte 30: a 24-byte header and three 2-byte fields. From there
            // on the sequence is compared even for refused frames, so auth_shared_2_challenge_100
            // is refused yet must still report 2.
            if (length >= 30) EXPECT_EQ(e.field, seq) << e.name;
            // The captured challenge rises from 0x30, so its last byte, k = 127, is 0xAF and no
            // value wraps. A copy shifted by one byte would fail at k = 0.
            if (ok && alg == 1 && seq == 2) {
                for (ULONG k = 0; k < CHALLENGE_TEXT_LEN; ++k) EXPECT_EQ(0x30 + k, challenge[k]) << e.name << " " << k;
            }
            break;
        }
        case PROBE_REQ: {
            UCHAR ssid[32] = {}, ssidLen = 0;
            ok = PeerProbeReqSanity(pAd, frame.get(), length, addr2, ssid, &ssidLen) != 0;
            // Zero in the table means the length is not compared. probe_req_no_rates is refused
            // but still has to report its SSID length of 3.
            if (e.field != 0) EXPECT_EQ(e.field, ssidLen) << e.name;
            break;
        }
        case DEAUTH: {
            USHORT reason = 0;
            ok = PeerDisassocDeauthSanity(pAd, frame.get(), length, addr2, &reason) != 0;
            if (ok) EXPECT_EQ(e.field, reason) << e.name;
            break;
        }
        case ASSOC_RSP: {
            // make_unique value-initialises the record, so copying Addr2 out below is well defined
            // even when the check refuses the frame before writing it.
            auto out = std::make_unique<AssocRspFields>();
            ok = PeerAssocRspSanity(pAd, frame.get(), length, out.get()) != 0;
            std::copy(out->Addr2, out->Addr2 + 6, addr2);
            if (ok) {
                EXPECT_EQ(e.field, out->Status) << e.name;
                EXPECT_EQ(0x0411, out->CapabilityInfo) << e.name;
            }
            // A refusal such as status 17 is a well-formed response and passes the check, but its
            // elements are not read, so these fields are compared for status 0 alone.
            if (ok && out->Status == 0) {
                EXPECT_EQ(1, out->Aid) << e.name;
                EXPECT_EQ(8, out->SupRateLen) << e.name;
                EXPECT_EQ(26, out->HtCapabilityLen) << e.name;
                EXPECT_EQ(1, out->EdcaParm.Valid) << e.name;
                EXPECT_EQ(3, out->EdcaParm.ParameterSetCount) << e.name;
            }
            break;
        }
        }
        EXPECT_EQ(e.ok, ok) << e.name;
        if (ok) EXPECT_EQ(kAp, Bytes(addr2, addr2 + 6)) << e.name;
    }
}

}  // namespace
