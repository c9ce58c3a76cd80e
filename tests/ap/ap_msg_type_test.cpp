// The classifier's routes that the authenticator and Wi-Fi Direct rely on, on frames written
// from IEEE 802.11 and 802.1X: an EAPOL-Start, which ends with its 4-byte EAPOL header, reaches
// the authenticator as AP_MT2_EAPOL_START; EAPOL-Key frames as AP_MT2_EAPOL_KEY; Wi-Fi Direct
// action frames before the group operates only with an owner intent of 16.
#include <gtest/gtest.h>

#include <memory>

#include "driver/ap/ap_msg_type.h"
#include "tests/ap/ap_auth_rig.h"

namespace {

using namespace ap_test;

struct Result {
    bool taken;
    ULONG machine, msg;
};

Result Classify(QXMPAdapter* pAd, const Bytes& frame) {
    std::unique_ptr<UCHAR[]> exact(new UCHAR[frame.size()]);
    std::memcpy(exact.get(), frame.data(), frame.size());
    Result r{false, 0, 0};
    r.taken = APMsgTypeSubst(pAd, exact.get(), ULONG(frame.size()), &r.machine, &r.msg) != FALSE;
    return r;
}

// A data frame to the access point with an LLC/SNAP header, ethertype 0x888E and `eapol`
// (version, packet type, body length, body).
Bytes Eapol(const Bytes& eapol) {
    Bytes f = MgmtHeader(0, kOwn, Station(1), kOwn);
    f[0] = 0x08;   // data
    f[1] = 0x01;   // to the distribution system
    const Bytes snap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
    f.insert(f.end(), snap.begin(), snap.end());
    f.insert(f.end(), eapol.begin(), eapol.end());
    return f;
}

TEST(ApMsgType, EapolPacketsReachTheAuthenticatorByTheirType) {
    ApRig rig;
    struct Case {
        const char* name;
        Bytes eapol;
        ULONG msg;
    };
    Bytes key = {0x02, 0x03, 0x00, 0x5F};   // EAPOL-Key with its 95-byte body
    key.resize(4 + 95, 0);
    key[4] = 0x02;
    const Case cases[] = {
        {"EAPOL-Start of 36 bytes", {0x01, 0x01, 0x00, 0x00}, AP_MT2_EAPOL_START},
        {"EAPOL-Start, version 2", {0x02, 0x01, 0x00, 0x00}, AP_MT2_EAPOL_START},
        {"EAPOL-Key", key, AP_MT2_EAPOL_KEY},
        {"EAP packet", {0x01, 0x00, 0x00, 0x04, 0x02, 0x01, 0x00, 0x04}, AP_MT2_EAPOL_PACKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Classify(rig.Ad(), Eapol(c.eapol));
        ASSERT_TRUE(r.taken);
        EXPECT_EQ(MACHINE_AP_WPA, r.machine);
        EXPECT_EQ(c.msg, r.msg);
    }
    // While WPS runs the EAP code is needed too: a bare EAPOL-Start carries none.
    rig->Wps.Cfg.WscState = 5;
    EXPECT_FALSE(Classify(rig.Ad(), Eapol({0x01, 0x01, 0x00, 0x00})).taken);
}

TEST(ApMsgType, WifiDirectActionFramesByConnectStateAndIntent) {
    struct Case {
        ULONG connectState;
        UCHAR goIntent;
        UCHAR subtype;
        bool taken;
    };
    const Case cases[] = {
        {P2P_I_AM_GO_OP, 0, 0, true},  {P2P_I_AM_GO_OP, 0, 3, true},   {P2P_I_AM_GO_OP, 0, 4, false},
        {P2P_CONNECT_IDLE, 0, 1, false}, {P2P_CONNECT_IDLE, 15, 1, false}, {P2P_CONNECT_IDLE, 16, 1, true},
        {P2P_CONNECT_IDLE, 16, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.connectState << " intent " << int(c.goIntent) << " subtype "
                                        << int(c.subtype));
        ApRig rig;
        rig->Sta.Cfg.PhyMode = 9;
        rig->P2p.Ctl.ConnectState = c.connectState;
        rig->P2p.Ctl.GoIntent = c.goIntent;
        Bytes f = MgmtHeader(13, kOwn, Station(1), kOwn);
        const Bytes body = {127, 0x50, 0x6F, 0x9A, 0x09, c.subtype, 0x01};
        f.insert(f.end(), body.begin(), body.end());
        const Result r = Classify(rig.Ad(), f);
        EXPECT_EQ(c.taken, r.taken);
        if (!r.taken) continue;
        EXPECT_EQ(MACHINE_P2P, r.machine);
        EXPECT_EQ(c.subtype, r.msg);
    }
}

}  // namespace
