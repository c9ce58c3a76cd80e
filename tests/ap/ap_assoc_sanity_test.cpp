// The parsers of the requests stations send the soft access point, on crafted frames: element
// walks that stop at the frame's end, the rate rules of association and reassociation, the
// SSID rules, P2P elements kept whole, the security element of an unknown station refused,
// and the short frames each parser refuses. Run under the sanitizers, a read past a frame fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/ap/ap_mgmt_sanity.h"
#include "tests/ap/ap_auth_rig.h"

namespace {

using namespace ap_test;

// The request on the heap, exactly as long as it is, so that a read past it is caught.
struct Parsed {
    BOOLEAN ok;
    ApAssocRequest out;
    Bytes p2p = Bytes(AP_P2P_IE_BUFFER);
    Bytes wsc = Bytes(AP_WPS_IE_BUFFER);
};

std::unique_ptr<Parsed> Parse(QXMPAdapter* pAd, UCHAR subtype, const Bytes& frame) {
    auto p = std::make_unique<Parsed>();
    std::unique_ptr<UCHAR[]> exact(new UCHAR[frame.size() ? frame.size() : 1]);
    std::memcpy(exact.get(), frame.data(), frame.size());
    p->out.P2pIe = p->p2p.data();
    p->out.WscIe = p->wsc.data();
    p->ok = subtype == kAssocReq ? PeerAssocReqSanity(pAd, exact.get(), ULONG(frame.size()), &p->out)
                                 : PeerReassocReqSanity(pAd, exact.get(), ULONG(frame.size()), &p->out);
    return p;
}

Bytes Head(UCHAR subtype, const Bytes& sta) {
    Bytes f = MgmtHeader(subtype, kOwn, sta, kOwn);
    PutLe16(f, 0x0431);
    PutLe16(f, 3);
    if (subtype == kReassocReq) f.insert(f.end(), kOwn.begin(), kOwn.end());
    return f;
}

Bytes Rates(size_t n) {
    Bytes r;
    for (size_t i = 0; i < n; ++i) r.push_back(UCHAR(0x02 + 2 * i));
    return r;
}

const Bytes kSubstitute = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};

TEST(ApRequestParser, RatesOfAssociationAndReassociation) {
    ApRig rig;
    const Bytes sta = Station(1);
    ASSERT_NE(nullptr, rig.OpenAuth(sta));   // reassociation needs an entry
    struct Case {
        const char* name;
        size_t rates;      // Supported Rates length
        size_t ext;        // Extended Supported Rates length (0: none)
        bool assocOk, reassocOk;
        Bytes assocRates;  // what association reports (reassociation: the rates given, up to 12)
    } cases[] = {
        {"8 + 8", 8, 8, true, true, {}},
        {"empty", 0, 0, true, true, kSubstitute},
        {"13", 13, 0, true, false, kSubstitute},
        {"12", 12, 0, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (UCHAR subtype : {kAssocReq, kReassocReq}) {
            Bytes f = Head(subtype, sta);
            Element(f, kEidSsid, {'l', 'a', 'b'});
            Element(f, kEidRates, Rates(c.rates));
            if (c.ext) Element(f, kEidExtRates, Bytes(c.ext, 0x6C));
            auto p = Parse(rig.Ad(), subtype, f);
            const bool expectedOk = subtype == kAssocReq ? c.assocOk : c.reassocOk;
            ASSERT_EQ(expectedOk, p->ok != FALSE);
            if (!expectedOk) continue;
            Bytes expected = subtype == kAssocReq && !c.assocRates.empty() ? c.assocRates : Rates(c.rates);
            for (size_t i = 0; i < c.ext && expected.size() < 12; ++i) expected.push_back(0x6C);
            EXPECT_EQ(expected, Bytes(p->out.Rates, p->out.Rates + p->out.RatesLength));
        }
    }
}

TEST(ApRequestParser, SsidRules) {
    ApRig rig;
    const Bytes sta = Station(1);
    ASSERT_NE(nullptr, rig.OpenAuth(sta));
    for (UCHAR subtype : {kAssocReq, kReassocReq}) {
        SCOPED_TRACE(int(subtype));
        Bytes f = Head(subtype, sta);
        Element(f, kEidSsid, {'o', 'n', 'e'});
        Element(f, kEidRates, Rates(4));
        Element(f, kEidSsid, {'t', 'w', 'o', '!'});
        auto p = Parse(rig.Ad(), subtype, f);
        ASSERT_TRUE(p->ok);
        // Association keeps the first SSID, reassociation the last.
        EXPECT_EQ(subtype == kAssocReq ? "one" : "two!", std::string(p->out.Ssid, p->out.Ssid + p->out.SsidLength));

        Bytes longSsid = Head(subtype, sta);
        Element(longSsid, kEidSsid, Bytes(33, 'x'));
        Element(longSsid, kEidRates, Rates(4));
        EXPECT_FALSE(Parse(rig.Ad(), subtype, longSsid)->ok);

        Bytes extOnly = Head(subtype, sta);
        Element(extOnly, kEidSsid, {'l'});
        Element(extOnly, kEidExtRates, Rates(4));
        EXPECT_FALSE(Parse(rig.Ad(), subtype, extOnly)->ok);
    }
}

TEST(ApRequestParser, AnElementPastTheFrameEndsTheWalk) {
    ApRig rig;
    Bytes f = Head(kAssocReq, Station(1));
    Element(f, kEidSsid, {'l', 'a', 'b'});
    Element(f, kEidRates, Rates(4));
    Bytes ht(26, 0x77);
    Element(f, kEidHtCap, ht);
    f.resize(f.size() - 1);   // the HT element claims one byte more than the frame has
    rig->Sta.Cfg.PhyMode = 9;
    auto p = Parse(rig.Ad(), kAssocReq, f);
    EXPECT_TRUE(p->ok);
    EXPECT_EQ(0, p->out.HtCapLength);

    // Cut inside the element header, and inside the fixed fields.
    f = Head(kAssocReq, Station(1));
    Element(f, kEidSsid, {'l', 'a', 'b'});
    Element(f, kEidRates, Rates(4));
    f.push_back(kEidHtCap);
    EXPECT_TRUE(Parse(rig.Ad(), kAssocReq, f)->ok);
    EXPECT_FALSE(Parse(rig.Ad(), kAssocReq, Bytes(f.begin(), f.begin() + 27))->ok);
    EXPECT_FALSE(Parse(rig.Ad(), kReassocReq, Bytes(f.begin(), f.begin() + 33))->ok);
}

TEST(ApRequestParser, ElementsKeptForAdmission) {
    ApRig rig;
    rig->Sta.Cfg.PhyMode = 9;
    Bytes f = Head(kAssocReq, Station(1));
    Element(f, kEidSsid, {'l', 'a', 'b'});
    Element(f, kEidRates, Rates(4));
    const Bytes p2pA = {0x50, 0x6F, 0x9A, 0x09, 0x02, 0x02, 0x00, 0x21, 0x00};
    const Bytes p2pB = {0x50, 0x6F, 0x9A, 0x09, 0x0D};
    Element(f, kEidVendor, p2pA);
    Element(f, kEidVendor, {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x0F});   // WMM information
    Element(f, kEidVendor, {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10});   // WPS
    Element(f, kEidVendor, p2pB);
    Bytes preN = {0x00, 0x90, 0x4C, 0x33};
    preN.resize(30, 0x5A);
    Element(f, kEidVendor, preN);
    Element(f, kEidVhtCap, Bytes(12, 0x33));
    Element(f, kEidVhtCap, Bytes(11, 0x44));   // not 12 bytes: ignored
    auto p = Parse(rig.Ad(), kAssocReq, f);
    ASSERT_TRUE(p->ok);
    Bytes whole = {kEidVendor, UCHAR(p2pA.size())};
    whole.insert(whole.end(), p2pA.begin(), p2pA.end());
    whole.push_back(kEidVendor);
    whole.push_back(UCHAR(p2pB.size()));
    whole.insert(whole.end(), p2pB.begin(), p2pB.end());
    EXPECT_EQ(whole, Bytes(p->p2p.begin(), p->p2p.begin() + p->out.P2pIeLength));
    EXPECT_EQ(1, p->out.WmmInfoPresent);
    EXPECT_EQ(9u, p->out.WscIeLength);
    EXPECT_EQ(26, p->out.HtCapLength);   // from the pre-standard element
    const USHORT htInfo = p->out.HtCap.HtCapInfo;   // a packed field: copied first
    EXPECT_EQ(0x5A5A, htInfo);
    EXPECT_EQ(12, p->out.VhtCapLength);
    EXPECT_EQ(Bytes(12, 0x33), Bytes(p->out.VhtCap, p->out.VhtCap + 12));
    EXPECT_EQ(0u, p->out.VendorCapabilityWord);
}

// In a WPA-family network the element of a station the table does not know is refused.
TEST(ApRequestParser, ASecurityElementOfAnUnknownStationIsRefused) {
    ApRig rig;
    const Bytes rsn = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,
                       0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
    Bytes f = Head(kAssocReq, Station(1));
    Element(f, kEidSsid, {'l', 'a', 'b'});
    Element(f, kEidRates, Rates(4));
    Element(f, 48, rsn);
    rig->Security.Cfg.AuthMode = AUTH_MODE_OPEN;   // stepped over in open networks
    EXPECT_TRUE(Parse(rig.Ad(), kAssocReq, f)->ok);
    rig->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    EXPECT_FALSE(Parse(rig.Ad(), kAssocReq, f)->ok);
}

TEST(ApRequestParser, AuthenticationAndReasonFramesOfEveryLength) {
    ApRig rig;
    const Bytes full = AuthFrame(Station(1), 1, 3, Bytes(128, 0x42), true);
    // Shorter than each parser needs: refused, and never read past (the sanitizers watch).
    for (size_t length = 0; length < full.size(); ++length) {
        std::unique_ptr<UCHAR[]> exact(new UCHAR[length ? length : 1]);
        std::memcpy(exact.get(), full.data(), length);
        UCHAR addr[6], text[128];
        USHORT alg, seq, status, reason;
        const BOOLEAN auth = APPeerAuthSanity(rig.Ad(), exact.get(), ULONG(length), addr, &alg, &seq, &status, text);
        EXPECT_EQ(length >= 160, auth != FALSE) << length;
        const BOOLEAN deauth = ApPeerDisassocDeauthSanity(rig.Ad(), exact.get(), ULONG(length), addr, &reason);
        EXPECT_EQ(length >= 26, deauth != FALSE) << length;
    }
}

}  // namespace
