// The soft access point's classifier and its EAPOL test, on frames written from 802.11: which
// machine and message each management subtype becomes, authentication by its transaction
// sequence, action frames by category (none in a non-HT mode), EAPOL frames to the
// authenticator or, during WPS, to the WPS machine, and frames too short for the bytes a rule
// reads (each one on the heap at its exact length, so a read past it is caught).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/ap/ap_msg_type.h"
#include "driver/ap/ap_rx_eapol.h"
#include "tests/ap/ap_auth_rig.h"

namespace {

using namespace ap_test;

struct Result {
    bool taken;
    ULONG machine, msg;
};

Result Classify(QXMPAdapter* pAd, const Bytes& frame) {
    std::unique_ptr<UCHAR[]> exact(new UCHAR[frame.size() ? frame.size() : 1]);
    if (!frame.empty()) std::memcpy(exact.get(), frame.data(), frame.size());
    Result r{false, 0, 0};
    r.taken = APMsgTypeSubst(pAd, exact.get(), ULONG(frame.size()), &r.machine, &r.msg) != FALSE;
    return r;
}

Bytes Mgmt(UCHAR subtype, size_t bodyBytes = 8) {
    Bytes f = MgmtHeader(subtype, kOwn, Station(1), kOwn);
    f.resize(24 + bodyBytes, 0);
    return f;
}

// A data frame to the distribution system carrying an EAPOL packet of `type`.
Bytes Eapol(UCHAR type, UCHAR eapCode = 1) {
    Bytes f = MgmtHeader(0, kOwn, Station(1), kOwn);
    f[0] = 0x08;
    f[1] = 0x01;
    const Bytes tail = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E,
                        0x01, type, 0x00, 0x05, eapCode, 0x01, 0x00, 0x05};
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

TEST(ApClassifier, ManagementSubtypes) {
    ApRig rig;
    rig->Sta.Cfg.PhyMode = 9;
    struct Case {
        const char* name;
        Bytes frame;
        bool taken;
        ULONG machine, msg;
    } cases[] = {
        {"association request", Mgmt(0), true, MACHINE_AP_ASSOC, 2},
        {"association response", Mgmt(1), false, 0, 0},
        {"reassociation request", Mgmt(2), true, MACHINE_AP_ASSOC, 3},
        {"probe request", Mgmt(4), true, MACHINE_AP_SYNC, 0},
        {"probe response", Mgmt(5), true, MACHINE_AP_SYNC, 2},
        {"beacon", Mgmt(8), true, MACHINE_AP_SYNC, 1},
        {"ATIM", Mgmt(9), false, 0, 0},
        {"disassociation", Mgmt(10), true, MACHINE_AP_ASSOC, 1},
        {"authentication 1", AuthFrame(Station(1), 0, 1), true, MACHINE_AP_AUTH_RSP, 1},
        {"authentication 2", AuthFrame(Station(1), 0, 2), false, 0, 0},
        {"authentication 3", AuthFrame(Station(1), 1, 3), true, MACHINE_AP_AUTH_RSP, 1},
        {"authentication 4", AuthFrame(Station(1), 1, 4), false, 0, 0},
        {"deauthentication", Mgmt(12), true, MACHINE_AP_AUTH_RSP, 2},
        {"action, block ack", [] { Bytes f = Mgmt(13); f[24] = 3; return f; }(), true, MACHINE_ACTION, 3},
        {"action, error bit", [] { Bytes f = Mgmt(13); f[24] = 0x83; return f; }(), true, MACHINE_ACTION, 3},
        {"action, category 30", [] { Bytes f = Mgmt(14); f[24] = 30; return f; }(), true, MACHINE_ACTION, 13},
        {"action, vendor not P2P", [] { Bytes f = Mgmt(13, 8); f[24] = 127; return f; }(), false, 0, 0},
        {"subtype 15", Mgmt(15), false, 0, 0},
        {"control frame", [] { Bytes f = Mgmt(0); f[0] = 0xA4; return f; }(), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Classify(rig.Ad(), c.frame);
        EXPECT_EQ(c.taken, r.taken);
        if (!c.taken || !r.taken) continue;
        EXPECT_EQ(c.machine, r.machine);
        EXPECT_EQ(c.msg, r.msg);
    }
    // Without HT no action frame is taken.
    rig->Sta.Cfg.PhyMode = 0;
    Bytes action = Mgmt(13);
    action[24] = 3;
    EXPECT_FALSE(Classify(rig.Ad(), action).taken);
}

TEST(ApClassifier, EapolGoesToTheAuthenticatorOrDuringWpsToItsMachine) {
    ApRig rig;
    for (UCHAR type = 0; type <= 4; ++type) {
        const Result r = Classify(rig.Ad(), Eapol(type));
        ASSERT_TRUE(r.taken);
        EXPECT_EQ(MACHINE_AP_WPA, r.machine);
        EXPECT_EQ(type, r.msg);
    }
    EXPECT_FALSE(Classify(rig.Ad(), Eapol(5)).taken);
    // Another protocol behind the LLC/SNAP header (a WAI frame) is not EAPOL.
    Bytes wai = Eapol(1);
    wai[31] = 0xB4;
    EXPECT_FALSE(Classify(rig.Ad(), wai).taken);
    rig->Wps.Cfg.WscState = 5;
    const Result wps = Classify(rig.Ad(), Eapol(0, 2));   // an EAP response
    ASSERT_TRUE(wps.taken);
    EXPECT_EQ(MACHINE_WSC, wps.machine);
    EXPECT_EQ(WSC_MSG_EAP_RSP, wps.msg);
}

TEST(ApClassifier, FramesTooShortForTheirRuleAreRefused) {
    ApRig rig;
    rig->Sta.Cfg.PhyMode = 9;
    const Bytes auth = AuthFrame(Station(1), 0, 1);
    const Bytes eapol = Eapol(3);
    Bytes action = Mgmt(13);
    action[24] = 3;
    for (size_t n = 0; n < 28; ++n)
        EXPECT_FALSE(Classify(rig.Ad(), Bytes(auth.begin(), auth.begin() + n)).taken) << n;
    EXPECT_TRUE(Classify(rig.Ad(), Bytes(auth.begin(), auth.begin() + 28)).taken);
    // The authenticator's rule reads the packet type (byte 33), the WPS rule the EAP code too.
    for (size_t n = 0; n < 34; ++n)
        EXPECT_FALSE(Classify(rig.Ad(), Bytes(eapol.begin(), eapol.begin() + n)).taken) << n;
    EXPECT_TRUE(Classify(rig.Ad(), Bytes(eapol.begin(), eapol.begin() + 34)).taken);
    rig->Wps.Cfg.WscState = 5;
    const Bytes eapResponse = Eapol(0, 2);
    for (size_t n = 0; n < 37; ++n)
        EXPECT_FALSE(Classify(rig.Ad(), Bytes(eapResponse.begin(), eapResponse.begin() + n)).taken) << n;
    EXPECT_TRUE(Classify(rig.Ad(), Bytes(eapResponse.begin(), eapResponse.begin() + 37)).taken);
    EXPECT_FALSE(Classify(rig.Ad(), Bytes(action.begin(), action.begin() + 24)).taken);
    EXPECT_TRUE(Classify(rig.Ad(), Bytes(action.begin(), action.begin() + 25)).taken);
}

TEST(ApEapolCheck, EtherTypeAndPacketTypeWithOrWithoutLlc) {
    struct Case {
        const char* name;
        Bytes payload;
        bool eapol;
    } cases[] = {
        {"RFC 1042", {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x01, 0x03, 0x00, 0x5F}, true},
        {"bridge tunnel", {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x88, 0x8E, 0x02, 0x01, 0x00, 0x00}, true},
        {"no LLC", {0x88, 0x8E, 0x01, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0, 0}, true},
        {"type 5", {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x01, 0x05, 0x00, 0x00}, false},
        {"IPv4", {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x00}, false},
        {"11 bytes", {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x01, 0x03, 0x00}, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<UCHAR[]> exact(new UCHAR[c.payload.size()]);
        std::memcpy(exact.get(), c.payload.data(), c.payload.size());
        EXPECT_EQ(c.eapol, ApRxEapolCheck(nullptr, exact.get(), ULONG(c.payload.size())) != FALSE) << c.name;
    }
}

}  // namespace
