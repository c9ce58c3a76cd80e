// Software TKIP in the receive path: replayed and stale TSCs dropped and counted per TID, a
// wrong Michael MIC under a good ICV reported as a MIC failure whatever the port state and
// never moving the replay window, an ICV failure dropped without a report.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/security/tkip.h"
#include "sim/crypto/tkip.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;
namespace simc = qx::sim::crypto;

const Bytes kTk = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
const Bytes kRxMic = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kWrongMic = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89};

template <size_t N>
std::array<uint8_t, N> Arr(const Bytes& b) {
    std::array<uint8_t, N> a{};
    std::memcpy(a.data(), b.data(), N);
    return a;
}

enum class Path { PortNotSecured, ForcedSoftware };

// A station on an infrastructure link whose TKIP frames the driver decrypts itself: before
// the port opens, or always under the vendor switch of the robust-frame rules.
void Prepare(RxDataRig& rig, Path path) {
    QXMPAdapter* a = rig.pAd();
    // An older chip, which leaves such frames to software.
    a->Chip.AsicVersionId = 0xC8D30101;
    a->Usb.Device.UsbProductId = 0xC8D3;
    a->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
    a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    a->Security.Cfg.PortSecured.Write(path == Path::PortNotSecured ? PORT_NOT_SECURED : PORT_SECURED);
    a->Security.Cfg.PmfOption = path == Path::ForcedSoftware ? 1 : 0;
    CipherKey& k = a->Security.Cfg.SharedKey[0];
    std::memcpy(k.Key, kTk.data(), 16);
    std::memcpy(k.RxMic, kRxMic.data(), 8);
    k.KeyLen = 16;
    k.CipherAlg = CIPHER_TKIP;
    k.KeyKind = KEY_KIND_PAIRWISE;
    std::memcpy(k.PeerAddr, kBssid.data(), 6);
}

// A frame from the access point (QoS with `tid` when tid >= 0) sealed by the simulator with
// the TSC, its Michael MIC made with `micKey`; `breakIcv` flips a ciphertext byte.
RxData Sealed(uint64_t tsc, int tid = -1, const Bytes& micKey = kRxMic, bool breakIcv = false, UCHAR marker = 1) {
    RxData d;
    d.Fc0 = tid >= 0 ? FC0_QOS_DATA : FC0_DATA;
    d.Fc1 = FC1_FROM_DS | FC1_PROTECTED;
    if (tid >= 0) d.Qos = {static_cast<UCHAR>(tid), 0x00};
    d.Seq = static_cast<USHORT>(100 + tsc);   // no duplicate by sequence number
    const Bytes payload = Cat({Rfc1042(0x08, 0x00), Pattern(40, marker)});
    const auto mic = simc::MichaelMsdu(Arr<8>(micKey), Arr<6>(kOwn), Arr<6>(kHost),
                                       static_cast<UCHAR>(tid >= 0 ? tid : 0), payload);
    Bytes header = {d.Fc0, d.Fc1, 0, 0};
    header = Cat({header, d.A1, d.A2, d.A3, {0, 0}, d.Qos});
    const Bytes sealed = simc::TkipSeal(Cat({header, payload, Bytes(mic.begin(), mic.end())}), header.size(),
                                        Arr<16>(kTk), tsc, 0);
    d.Body.assign(sealed.begin() + header.size(), sealed.end());
    if (breakIcv) d.Body[20] ^= 0x01;
    return d;
}

struct Step {
    RxData frame;
    bool indicated;
};

struct ReplayCase {
    const char* name;
    Path path;
    std::vector<Step> steps;
    ULONG replaysDropped;
};

TEST(TkipRxPath, ReplaysAreDroppedAndCountedPerTid) {
    const ReplayCase cases[] = {
        {"one counter, port not yet secured",
         Path::PortNotSecured,
         {{Sealed(5), true}, {Sealed(5), false}, {Sealed(4), false}, {Sealed(6), true}},
         2},
        {"one counter, forced software decryption",
         Path::ForcedSoftware,
         {{Sealed(0x10000), true}, {Sealed(0xFFFF), false}, {Sealed(0x10001), true}},
         1},
        {"each TID its own counter",
         Path::ForcedSoftware,
         {{Sealed(10, 1), true}, {Sealed(3, 2), true}, {Sealed(9, 1), false}, {Sealed(3, 2), false},
          {Sealed(4, 2), true}},
         2},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        RxDataRig rig;
        Prepare(rig, c.path);
        size_t expected = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            rig.Receive(c.steps[i].frame);
            if (c.steps[i].indicated) ++expected;
            ASSERT_EQ(expected, rig.Indications().size());
        }
        EXPECT_EQ(c.replaysDropped, rig.pAd()->Security.Replay.ReplaysDropped.Read());
        EXPECT_EQ(0u, rig.pAd()->Data.MicFailureCount.Read());
    }
}

TEST(TkipRxPath, WrongMichaelMicIsAMicFailureWhateverThePort) {
    for (Path path : {Path::PortNotSecured, Path::ForcedSoftware}) {
        SCOPED_TRACE(path == Path::PortNotSecured ? "port not secured" : "port secured");
        RxDataRig rig;
        Prepare(rig, path);
        rig.Receive(Sealed(20, -1, kWrongMic));
        EXPECT_TRUE(rig.Indications().empty()) << "refused";
        EXPECT_EQ(1u, rig.pAd()->Data.MicFailureCount.Read());
        // The forged frame did not move the window: the genuine one with its TSC passes.
        rig.Receive(Sealed(20));
        EXPECT_EQ(1u, rig.Indications().size());
        EXPECT_EQ(0u, rig.pAd()->Security.Replay.ReplaysDropped.Read());
        // A second failure within 60 s starts the countermeasures.
        rig.Receive(Sealed(21, -1, kWrongMic));
        EXPECT_EQ(2u, rig.pAd()->Data.MicFailureCount.Read());
    }
}

TEST(TkipRxPath, IcvFailureIsDroppedWithoutAReport) {
    RxDataRig rig;
    Prepare(rig, Path::ForcedSoftware);
    rig.Receive(Sealed(30, -1, kRxMic, true));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(0u, rig.pAd()->Data.MicFailureCount.Read());
    rig.Receive(Sealed(30));
    EXPECT_EQ(1u, rig.Indications().size()) << "the window stayed where it was";
}

}  // namespace
