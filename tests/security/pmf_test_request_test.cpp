// The PMF configuration word and the PMF test request: the registry's MFPC and MFPR reach
// PmfConfig at initialise, the request is refused unless the registry switch "PMFTest" is on,
// takes exactly 12 bytes, and sends the chosen frame while protection is in force.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/include/shared_field.h"
#include "driver/security/pmf.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/machine_rig.h"

namespace {

using machine_rig::Bytes;
using machine_rig::kOwn;

const Bytes kAp = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};

// A protected association like the one a received frame would meet, but driven through the test
// request alone, so neither the PMF machine nor its timers are set up here. PmfCapable is left
// unset: the configuration word starts at 0 and each accepted request rebuilds it from its own
// first two bytes.
class TestRequestRig : public machine_rig::MachineRig<MACHINE_PMF> {
public:
    TestRequestRig() : MachineRig("D4BC") {
        QXMPAdapter* pAd = Ad();
        SecurityBlock& s = pAd->Security;
        s.Pmf.TestRequestEnabled = 1;
        s.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
        s.Cfg.EncryptionStatus.Write(s.Cfg.PairCipher = s.Cfg.GroupCipher = ENCRYPTION_AES_ENABLED);
        pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        s.Cfg.PortSecured.Write(PORT_SECURED);
        pAd->Sta.Bssid.CopyFrom(kAp.data());
    }
    NDIS_STATUS Set(const Bytes& request) { return PmfTestOidSet(Ad(), request.data(), ULONG(request.size())); }
    // A request with MFPC set and the bytes given (index, value).
    static Bytes Request(std::initializer_list<std::pair<int, UCHAR>> bytes) {
        // Starts from zeros with MFPC on, then applies the pairs in order, so a pair for index 0
        // would replace the 1. For example {7, 1} and {11, 1} give a request whose bytes 0, 7 and
        // 11 are 1.
        Bytes r(12, 0);
        r[0] = 1;
        for (auto [i, v] : bytes) r[i] = v;
        return r;
    }
    // Points at the adapter's own stored settings, not at the request, so each read shows what the
    // driver kept or cleared.
    const UCHAR* Settings() { return Ad()->Security.Cfg.PmfSettings; }
};

// Outgoing frames only: the access point is receiver and BSSID, the station is transmitter.
Bytes Header(uint8_t subtype) {
    Bytes f = {uint8_t(subtype << 4), 0x00, 0x00, 0x00};
    f.insert(f.end(), kAp.begin(), kAp.end());
    f.insert(f.end(), kOwn.begin(), kOwn.end());
    f.insert(f.end(), kAp.begin(), kAp.end());
    f.insert(f.end(), {0x00, 0x00});
    return f;
}
// The caller must first check that the frame is at least this long, since resize would fill a
// short one with zeros and hide the missing bytes.
Bytes Cut(Bytes f, size_t length) {
    f.resize(length);
    f[22] = f[23] = 0;   // sequence control is the transmit path's
    return f;
}

TEST(PmfTestRequest, RefusedUnlessTheRegistrySwitchIsOn) {
    TestRequestRig rig;
    rig->Security.Pmf.TestRequestEnabled = 0;
    const UCHAR before = rig->Security.Cfg.PmfConfig;
    // With the switch on, this request would send an SA Query. Refused, it must leave the
    // configuration word, the stored settings and the air untouched.
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, rig.Set(TestRequestRig::Request({{7, 1}, {11, 1}})));
    EXPECT_EQ(before, rig->Security.Cfg.PmfConfig);
    EXPECT_EQ(Bytes(12, 0), Bytes(rig.Settings(), rig.Settings() + 12));
    EXPECT_TRUE(rig.Frames().empty());
}

TEST(PmfTestRequest, TakesExactlyTwelveBytes) {
    for (size_t length : {0u, 1u, 11u, 13u, 24u}) {
        SCOPED_TRACE(length);
        TestRequestRig rig;
        const Bytes r(length, 1);
        EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(r));
        // Every byte sent is 1, so a 13-byte request that was taken in spite of its length would
        // have made this 0xC0.
        EXPECT_EQ(0, rig->Security.Cfg.PmfConfig);
    }
    TestRequestRig rig;
    // A null buffer with the right length gets the same status as a wrong length.
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, PmfTestOidSet(rig.Ad(), nullptr, 12));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(Bytes(12, 0)));
}

TEST(PmfTestRequest, RebuildsTheConfigurationWord) {
    struct Case {
        // Only the lowest bit of each byte counts: capable sets 0x80 and required sets 0x40. So 2
        // and 3 give 0x40, because 2 has its low bit clear, and 0xFF with 0xFE gives 0x80.
        UCHAR capable, required, config;
    } cases[] = {{0, 0, 0x00}, {1, 0, 0x80}, {0, 1, 0x40}, {1, 1, 0xC0}, {2, 3, 0x40}, {0xFF, 0xFE, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capable) + "/" + std::to_string(c.required));
        TestRequestRig rig;
        // Presets every bit except the two the request controls; a rebuild that merely added bits
        // to the old word would leave them behind.
        rig->Security.Cfg.PmfConfig = 0x3F;   // other bits do not survive
        Bytes r(12, 0);
        r[0] = c.capable;
        r[1] = c.required;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(r));
        EXPECT_EQ(c.config, rig->Security.Cfg.PmfConfig);
    }
}

TEST(PmfTestRequest, SendsTheChosenFrame) {
    struct Case {
        const char* name;
        Bytes request;
        Bytes expected;   // the frame's first bytes
    } cases[] = {
        {"disassociation (byte 3 = 1)", TestRequestRig::Request({{3, 1}, {11, 1}}), [] {
             // Subtype 10 followed by reason 3, low byte first. The header holds 24 bytes, so 26
             // are compared.
             Bytes f = Header(10);
             f.insert(f.end(), {3, 0});
             return f;
         }()},
        {"deauthentication (byte 3 = 2)", TestRequestRig::Request({{3, 2}, {11, 1}}), [] {
             Bytes f = Header(12);
             f.insert(f.end(), {3, 0});
             return f;
         }()},
        {"deauthentication (byte 4)", TestRequestRig::Request({{4, 1}, {7, 1}, {11, 1}}), [] {
             // Byte 7 is set in this request as well, yet a single frame is expected and it is the
             // deauthentication: byte 4 takes precedence over byte 7.
             Bytes f = Header(12);
             f.insert(f.end(), {3, 0});
             return f;
         }()},
        {"SA Query (byte 7)", TestRequestRig::Request({{7, 1}, {11, 1}}), [] {
             Bytes f = Header(13);
             // Category 8, action 0 for a request, then identifier 1 low byte first.
             f.insert(f.end(), {8, 0, 1, 0});
             return f;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(c.request));
        const auto frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        // Keeps Cut from lengthening a short frame; the frame itself may be longer than the bytes
        // compared.
        ASSERT_GE(frames[0].size(), c.expected.size());
        EXPECT_EQ(c.expected, Cut(frames[0], c.expected.size()));
        EXPECT_EQ(0, rig.Settings()[11]) << "the run switch is cleared";
    }
}

TEST(PmfTestRequest, NothingIsSentWithoutProtectionInForceOrWithoutTheRunSwitch) {
    {
        TestRequestRig rig;
        // The request still succeeds and still rebuilds the word, but without the access point's
        // MFPC nothing is sent. The run switch is cleared all the same, so the run does not stay
        // pending.
        rig->Sta.Connect.ApRsnCapabilities = 0;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(TestRequestRig::Request({{7, 1}, {11, 1}})));
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(0, rig.Settings()[11]);
    }
    {
        TestRequestRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(TestRequestRig::Request({{7, 1}})));
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(1, rig.Settings()[7]) << "kept for a later run";
    }
}

TEST(PmfTestRequest, CorruptKeyAndUnprotectedActOnlyWhileTheTestRuns) {
    struct Case {
        const char* name;
        bool run;
    } cases[] = {{"with a run", true}, {"without a run", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestRig rig;
        // Bytes 8 to 10 are switches for one run. Whether or not byte 11 asks for a run, they and
        // the two flags in Cfg must read 0 once the call returns, so they cannot affect later
        // traffic.
        Bytes r = TestRequestRig::Request({{8, 1}, {9, 1}, {10, 1}});
        r[11] = c.run ? 1 : 0;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(r));
        EXPECT_EQ(0, rig.Settings()[8]);
        EXPECT_EQ(0, rig.Settings()[9]);
        EXPECT_EQ(0, rig.Settings()[10]);
        EXPECT_EQ(0, rig->Security.Cfg.PmfTestBadKey);
        EXPECT_EQ(0, rig->Security.Cfg.PmfTestUnprotected);
        EXPECT_EQ(1, rig.Settings()[0]) << "the other bytes stay";
    }
}

TEST(PmfTestRequest, RegistryConfiguresProtectionAtInitialise) {
    struct Case {
        const char* registry;
        UCHAR config;
        UCHAR testSwitch;
    } cases[] = {
        {"", 0x00, 0},
        {"MFPC = 1\n", 0x80, 0},
        {"MFPC = 1\nMFPR = 1\n", 0xC0, 0},
        {"MFPR = 1\nPMFTest = 1\n", 0x40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry);
        // The rig stops at the plugged stage, so the Initialize call below is the one that reads
        // these registry lines.
        adapter_rig::AdapterRig rig("C8F1", adapter_rig::Stage::PLUGGED, {.registry = c.registry});
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        EXPECT_EQ(c.config, rig.Ad()->Security.Cfg.PmfConfig);
        EXPECT_EQ(c.testSwitch, rig.Ad()->Security.Pmf.TestRequestEnabled);
        // Halted inside the loop, so that each case initialises an adapter of its own and ends it
        // before the next begins.
        rig.Halt();
    }
}

}  // namespace

namespace {

TEST(PmfTestRequest, AssociationTestSendsAuthenticationThenRequest) {
    struct Case {
        const char* name;
        int byte;
        // Subtype 11 is authentication, 0 an association request and 2 a reassociation request.
        // Only the first case is preceded by an authentication.
        std::vector<uint8_t> subtypes;   // of the frames sent, in order
    } cases[] = {{"association (byte 5)", 5, {11, 0}}, {"reassociation (byte 6)", 6, {2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestRig rig;
        // These frames are addressed from MlmeAux, which the rig's constructor does not fill; Alg
        // 0 selects open system authentication.
        std::memcpy(rig->Sta.MlmeAux.Bssid, kAp.data(), 6);
        rig->Sta.MlmeAux.Alg = 0;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(TestRequestRig::Request({{c.byte, 1}, {11, 1}})));
        const auto frames = rig.Frames();
        // An assertion rather than an expectation, because the loop indexes subtypes by frame
        // number and the last check reads frames[0].
        ASSERT_EQ(c.subtypes.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            // The upper four bits of the first byte are the subtype, so 0xB0 gives 11. Bytes 4 to
            // 9, checked next, are the receiver's address.
            EXPECT_EQ(c.subtypes[i], frames[i][0] >> 4) << "frame " << i;
            EXPECT_EQ(kAp, Bytes(frames[i].begin() + 4, frames[i].begin() + 10)) << "to the access point";
        }
        if (c.subtypes[0] == 11)   // open system, transaction 1, status 0
            EXPECT_EQ(Bytes({0, 0, 1, 0, 0, 0}), Bytes(frames[0].begin() + 24, frames[0].begin() + 30));
    }
}

}  // namespace
