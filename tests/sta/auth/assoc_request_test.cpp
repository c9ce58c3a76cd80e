// The station's association and reassociation requests: the minimal request, each element
// under its condition and in its place, the security elements (WPA, RSN with PMKID and
// management frame protection, WAPI), the client-extension and fast-roaming elements with the
// MIC, the request half of the association information, a customised WSC element too large
// for the frame, and a reading of the frames by tshark.
#include "driver/sta/auth/assoc_request.h"

#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "sim/air/pcap_file.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Both hosts use locally administered unicast addresses: in the first octet 0x02, bit 1 (local) is
// set and bit 0 (group) is clear.
const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
// A second access point. As a reassociation target it differs from the Bssid the rig stores, so a
// frame built from the wrong source shows. In the PMKID cache it is the entry that must not match.
const Bytes kOtherAp = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};
// Eight characters, so the SSID element takes 10 bytes. The tshark test compares the same name as
// the hex text 71782d6173736f63, so the two must change together.
const std::string kSsid = "qx-assoc";
// 802.11b/g: 1, 2, 5.5, 11 (basic), 9, 18, 36, 54; extended 6, 12, 24, 48 Mb/s.
const Bytes kSupRates = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
// Rates count in steps of 500 kb/s, with bit 7 marking a basic rate. 0x0C is 12 steps, 6 Mb/s, not
// basic; 0x82 in the list above is 2 steps, 1 Mb/s, basic.
const Bytes kExtRates = {0x0C, 0x18, 0x30, 0x60};
const Bytes kPmkid = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
constexpr USHORT kCap = 0x0431;       // ESS, short preamble, short slot
constexpr USHORT kListen = 3;

// Vendor element prefixes (OUI and type) of 802.11 and of this design.
const Bytes kMakerOui = {0x02, 0x5C, 0x31};
// The last byte of this element, the QoS info, is left out because it depends on the U-APSD
// settings. Tests either append it and compare the whole body or search by these six bytes.
const Bytes kWmmInfo = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};
// The WPA, WMM and WSC elements share the OUI 00-50-F2 and differ in the fourth byte (1, 2 and 4).
// A search prefix must therefore reach at least that byte, or it finds whichever of them comes
// first.
const Bytes kWpaOui = {0x00, 0x50, 0xF2, 0x01};
// Same OUI and type as the WMM information element; the fifth byte, the subtype, is 2 here and 0
// there. The 55 bytes of the TSPEC follow this prefix, which gives a body of 61.
const Bytes kTspecPrefix = {0x00, 0x50, 0xF2, 0x02, 0x02, 0x01};
const Bytes kPreNVht = {0x00, 0x90, 0x4C, 0x04, 0x08};
const Bytes kPreNHtCap = {0x00, 0x90, 0x4C, 0x33};
const Bytes kP2pOui = {0x50, 0x6F, 0x9A, 0x09};
const Bytes kWscOui = {0x00, 0x50, 0xF2, 0x04};
const Bytes kCcxOui = {CCX_OUI[0], CCX_OUI[1], CCX_OUI[2]};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes its first argument by value and returns it extended, so the caller's vector stays as it
// was and calls can be nested to build a frame from left to right.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// 802.11 fields go out with the low byte first: 0x0431 becomes 31 04.
Bytes Le16(unsigned v) { return {UCHAR(v), UCHAR(v >> 8)}; }
Bytes Le32(unsigned v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
Bytes Le64(unsigned long long v) { return Cat(Le32(unsigned(v)), Le32(unsigned(v >> 32))); }
// The length is cut to one byte, so a body must not exceed 255 bytes; a longer one would give an
// element whose length field disagrees with its contents.
Bytes Elem(UCHAR id, const Bytes& body) { return Cat({id, UCHAR(body.size())}, body); }

// The body excludes the id and length bytes. Whole() puts them back, deriving the length from the
// body, for comparison with an expected element.
struct Element {
    UCHAR id;
    Bytes body;
    Bytes Whole() const { return Elem(id, body); }
    // An empty prefix matches any body. The size test has to come first, since std::equal walks
    // the full prefix and would read past a shorter body.
    bool Starts(const Bytes& prefix) const {
        return body.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), body.begin());
    }
};

// A request read back: header, fixed fields, elements; `wellFormed` when the elements end
// exactly at the end of the frame.
struct Request {
    USHORT fc = 0;
    // currentAp is filled for reassociations alone and stays empty for an association, whose fixed
    // fields have no such address.
    Bytes addr1, addr2, addr3, currentAp;
    USHORT cap = 0, listen = 0;
    std::vector<Element> elements;
    ULONG elementsOffset = 0;
    bool wellFormed = false;

    std::vector<UCHAR> Ids() const {
        std::vector<UCHAR> ids;
        for (const Element& e : elements) ids.push_back(e.id);
        return ids;
    }
    // A copy: the request is often a temporary.
    std::optional<Element> Find(UCHAR id, const Bytes& prefix = {}) const {
        // Returns the first match in frame order. Id 221 occurs several times in most frames here,
        // so a search for a vendor element needs a prefix to pick the right one.
        for (const Element& e : elements)
            if (e.id == id && e.Starts(prefix)) return e;
        return std::nullopt;
    }
    bool Has(UCHAR id, const Bytes& prefix = {}) const { return Find(id, prefix).has_value(); }
    // A missing element gives SIZE_MAX, the largest value. An expectation of the form "a comes
    // before b" would therefore hold when b is missing, so tests also check presence, with Has or
    // by comparing against SIZE_MAX.
    size_t IndexOf(UCHAR id, const Bytes& prefix = {}) const {
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i].id == id && elements[i].Starts(prefix)) return i;
        return SIZE_MAX;
    }
};

// Splits a frame into header, fixed fields and elements. The caller must say which kind it is,
// because the fixed part is 4 bytes in an association and 10 in a reassociation, where 6 bytes of
// current access point address follow. A frame shorter than header and fixed fields comes back
// empty with wellFormed false.
Request Parse(const Bytes& f, bool reassoc) {
    Request r;
    const size_t fixed = 24 + (reassoc ? 10 : 4);
    if (f.size() < fixed) return r;
    r.fc = USHORT(f[0] | f[1] << 8);
    // The three addresses lie at 4, 10 and 16. The duration at bytes 2 and 3 and the sequence
    // control at 22 and 23 are not kept; the byte-for-byte test of the minimal request covers
    // them.
    r.addr1.assign(f.begin() + 4, f.begin() + 10);
    r.addr2.assign(f.begin() + 10, f.begin() + 16);
    r.addr3.assign(f.begin() + 16, f.begin() + 22);
    r.cap = USHORT(f[24] | f[25] << 8);
    r.listen = USHORT(f[26] | f[27] << 8);
    if (reassoc) r.currentAp.assign(f.begin() + 28, f.begin() + 34);
    // Elements start at offset 28 in an association and 34 in a reassociation.
    size_t i = r.elementsOffset = fixed;
    // The first test guards the read of the length byte, the second the body. A cut-off last
    // element ends the loop early and is not stored. Example: with the SSID at 28 and a length of
    // 8, the next element starts at 38.
    while (i + 2 <= f.size() && i + 2 + f[i + 1] <= f.size()) {
        r.elements.push_back({f[i], Bytes(f.begin() + i + 2, f.begin() + i + 2 + f[i + 1])});
        i += 2 + f[i + 1];
    }
    // Holds when the last element ended exactly at the frame's end. Stray bytes or a body running
    // past the end leave i short of the size.
    r.wellFormed = i == f.size();
    return r;
}

// A joined open network on channel 6 with nothing optional configured: no HT, WMM, power
// capability, client extensions, Wi-Fi Direct, WPS or admission control.
class AssocRequestRig {
public:
    // Writes each setting the tests vary to a known start, so that a test need only turn on what
    // it is about and an unexpected element can be traced to that change. The chip name matters:
    // several elements and bits depend on the chip class, and the default is the one that offers
    // them.
    explicit AssocRequestRig(const char* chip = "E1F6") : rig_(chip, adapter_rig::Stage::RESOURCES_CREATED) {
        QXMPAdapter* ad = pAd();
        std::copy(kOwn.begin(), kOwn.end(), ad->Chip.Cfg.CurrentAddress);
        MlmeAuxRecord& aux = ad->Sta.MlmeAux;
        std::copy(kAp.begin(), kAp.end(), aux.Bssid);
        std::copy(kSsid.begin(), kSsid.end(), aux.Ssid);
        aux.SsidLen = UCHAR(kSsid.size());
        std::copy(kSupRates.begin(), kSupRates.end(), aux.SupRate);
        aux.SupRateLen = UCHAR(kSupRates.size());
        std::copy(kExtRates.begin(), kExtRates.end(), aux.ExtRate);
        aux.ExtRateLen = UCHAR(kExtRates.size());
        aux.Channel.Write(6);
        // A length of zero stands for a target without HT; HtTarget() raises it to 26, which makes
        // the HT elements possible.
        aux.HtCapabilityLen = 0;
        aux.VhtCapable = 0;
        aux.EdcaParm = ::EdcaParm{};
        aux.PeerVendorCapability = 0;
        ad->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
        ad->Sta.Cfg.Ch14BOnly = 0;
        ad->Sta.Cfg.DiagnosticChannelMode = 0;
        ad->Sta.Cfg.VendorCapEnable = 0;
        ad->Data.PiggyBackConfigured = 0;
        ad->Mlme.Cfg.RdgSwitch = 0;
        ad->Mlme.Cfg.VhtEnabled = 0;
        ad->Mlme.Cfg.VhtCenterKeep = 0;
        ad->Mlme.Cfg.Vht24G256Qam = 0;
        ad->Mlme.Cfg.HtBaConfig = 0;
        ad->Sta.CurrentLinkParams.Ht.SecondFlag = 0;
        ad->Ext.WmmCapable = 0;
        ad->Ext.ApsdCapable = 0;
        ad->Ext.MdsmApplyEnable = 0;
        ad->Ext.Cfg.CcxControlWord.Write(0);
        ad->Ext.CkipFlags = 0;
        ad->Ext.CcxAssocFlags = 0;
        ad->Ext.AdmissionState = ADMISSION_NONE;
        ad->P2p.P2pDiscoveryState = P2P_DISABLE;
        ad->Wps.Cfg.WscState = 0;
        ad->Wps.Cfg.WscOptions = 0;
        ad->Wps.Ctl.UseCustomIeInAssoc = 0;
        SecuritySettings& sec = ad->Security.Cfg;
        sec.AuthMode = AUTH_MODE_OPEN;
        // One value goes to three places. They are kept separate because the builder uses them
        // differently: the suites named in an element follow PairCipher and GroupCipher, while
        // management protection looks at EncryptionStatus, as the RSN and WPA tests show.
        sec.EncryptionStatus.Write(sec.PairCipher = sec.GroupCipher = ENCRYPTION_DISABLED);
        sec.PmfConfig = 0;
        std::fill(std::begin(sec.PmfSettings), std::end(sec.PmfSettings), 0);
        ad->Security.Pmkids = PmkidCache{};
        ad->Sta.Connect.ApRsnCapabilities = 0;
        ad->Sta.Connect.ApSha256Akm = 0;
        ad->Sta.Connect.GroupWepSuite = 0;
        // While this is zero, a reassociation leaves out the fast-roaming element 156 even when
        // fast roaming is configured.
        ad->Sta.Connect.CcxKeyReady.Write(0);
    }
    QXMPAdapter* pAd() { return rig_.Ad(); }

    Bytes Assoc(const Bytes& target = kAp, USHORT cap = kCap, USHORT listen = kListen) {
        // Filled with 0xEE so that a byte counted in the returned length but not written by the
        // builder shows up as 0xEE instead of passing for a zero.
        Bytes frame(MLME_BUFFER_SIZE, 0xEE);
        const ULONG n = MakeAssocRequestFrame(pAd(), target.data(), cap, listen, frame.data());
        EXPECT_LE(n, MLME_BUFFER_SIZE);
        // The length is capped so that a wrong, larger result fails the expectation above without
        // growing the vector with bytes the builder did not write.
        frame.resize(std::min<ULONG>(n, MLME_BUFFER_SIZE));
        return frame;
    }
    // The same wrapper for the other builder. The target is expected in four roles: receiver,
    // BSSID and current access point in the frame, and the address in the association information.
    Bytes Reassoc(const Bytes& target = kAp, USHORT cap = kCap, USHORT listen = kListen) {
        Bytes frame(MLME_BUFFER_SIZE, 0xEE);
        const ULONG n = MakeReassocRequestFrame(pAd(), target.data(), cap, listen, frame.data());
        EXPECT_LE(n, MLME_BUFFER_SIZE);
        frame.resize(std::min<ULONG>(n, MLME_BUFFER_SIZE));
        return frame;
    }

    // An HT target: a recognisable HT capability body.
    void HtTarget() {
        // Byte i holds 0x40 + i, so a shifted or shortened copy is visible. The A-MPDU parameters,
        // at index 2 of the body, start as 0x42.
        auto* ht = reinterpret_cast<UCHAR*>(&pAd()->Sta.MlmeAux.HtCapability);
        for (ULONG i = 0; i < sizeof(HtCapabilityIe); ++i) ht[i] = UCHAR(0x40 + i);
        pAd()->Sta.MlmeAux.HtCapabilityLen = 26;
    }
    // Reads the adapter's record at the time of the call. After an association it therefore
    // includes the A-MPDU exponent that the builder wrote into that record.
    Bytes HtBody() {
        const auto* ht = reinterpret_cast<const UCHAR*>(&pAd()->Sta.MlmeAux.HtCapability);
        return Bytes(ht, ht + 26);
    }
    // Own VHT elements with every single-user beamforming field set.
    void OwnVht() {
        MlmeSettings& cfg = pAd()->Mlme.Cfg;
        cfg.OwnVhtCapability = VhtCapabilityIe{};
        cfg.OwnVhtCapability.VhtCapInfo = 0x0007F9B2;   // beamformer, beamformee, STS 3, sounding 3, SGI 80, RX LDPC...
        cfg.OwnVhtCapability.RxMcsMap = 0xFFFA;
        cfg.OwnVhtCapability.TxMcsMap = 0xFFFA;
        // Sent as five bytes, 01 2A 00 FC FF: the three single bytes, then the MCS map with the
        // low byte first.
        cfg.OwnVhtOperation = VhtOperationIe{1, 42, 0, 0xFFFC};
        cfg.VhtEnabled = 1;
    }
    // An RSN network: WPA2 (802.1X or PSK), AES pairwise, the given group cipher.
    void Rsn(ULONG authMode, ULONG group = ENCRYPTION_AES_ENABLED) {
        SecuritySettings& sec = pAd()->Security.Cfg;
        sec.AuthMode = authMode;
        // Both fields are set, since PairCipher gives the suite named in the element and
        // EncryptionStatus helps decide whether management protection is in force.
        sec.EncryptionStatus.Write(sec.PairCipher = ENCRYPTION_AES_ENABLED);
        sec.GroupCipher = group;
    }
    void CachePmkid(const Bytes& bssid) {
        // Appends at Count without a bound check, so callers must stay within the cache's size;
        // the tests add two entries at most.
        PmkidCache& cache = pAd()->Security.Pmkids;
        PmkidCacheEntry& e = cache.Entry[cache.Count++];
        std::copy(bssid.begin(), bssid.end(), e.Bssid);
        std::copy(kPmkid.begin(), kPmkid.end(), e.Pmkid);
    }
    void PmfBothSides() {
        // Protection needs the own configuration and the access point's capability together.
        // Setting one alone gives an RSN element without the management suite.
        pAd()->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
        pAd()->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    }

private:
    adapter_rig::AdapterRig rig_;
};

// The capability byte is followed by three zero bytes: a body of 7 and an element of 9 bytes.
Bytes MakerElement(UCHAR capability) { return Elem(221, Cat(kMakerOui, {capability, 0, 0, 0})); }

// ---- The minimal request and the fixed fields ----

TEST(AssocRequest, OpenNetworkWithNothingOptionalIsHeaderFixedFieldsSsidRatesAndTheMakerElement) {
    AssocRequestRig rig;
    const Bytes f = rig.Assoc();
    // Compared byte for byte, so the zero duration and sequence control are covered too. The size
    // is 28 for header and fixed fields, then 10 + 10 + 6 + 9 for SSID, rates, extended rates and
    // maker element: 63 bytes.
    const Bytes expected = Cat(Cat(Cat(Cat(Cat(Cat({0x00, 0x00, 0x00, 0x00}, kAp), kOwn), kAp), {0x00, 0x00}),
                                   Cat(Le16(kCap), Le16(kListen))),
                               Cat(Cat(Elem(0, Str(kSsid)), Elem(1, kSupRates)),
                                   Cat(Elem(50, kExtRates), MakerElement(0))));
    EXPECT_EQ(expected, f);

    // Without extended rates the element is left out altogether, not sent empty.
    rig.pAd()->Sta.MlmeAux.ExtRateLen = 0;
    const Request r = Parse(rig.Assoc(), false);
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 221}), r.Ids());
    EXPECT_TRUE(r.wellFormed);
}

TEST(AssocRequest, ReassociationCarriesTheCurrentAccessPointAndNoDiagnosticListenInterval) {
    AssocRequestRig rig;
    // Set for both frames, with 7 passed as the listen interval both times. The association
    // replaces it with 1 and the reassociation sends 7 as given.
    rig.pAd()->Sta.Cfg.DiagnosticChannelMode = 1;
    const Request a = Parse(rig.Assoc(kAp, kCap, 7), false);
    EXPECT_EQ(0x0000, a.fc);
    EXPECT_EQ(1, a.listen) << "diagnostic mode asks for listen interval 1";
    // The joined network in the rig is still kAp, so finding kOtherAp in the address fields shows
    // that they come from the argument and not from the stored Bssid.
    const Request r = Parse(rig.Reassoc(kOtherAp, 0x0011, 7), true);
    EXPECT_EQ(0x0020, r.fc) << "subtype 2";
    EXPECT_EQ(kOtherAp, r.addr1);
    EXPECT_EQ(kOwn, r.addr2);
    EXPECT_EQ(kOtherAp, r.addr3);
    EXPECT_EQ(kOtherAp, r.currentAp);
    EXPECT_EQ(0x0011, r.cap);
    EXPECT_EQ(7, r.listen);
    EXPECT_TRUE(r.wellFormed);
}

// The maker element's capability byte: a bit only when configured and offered by the access point.
TEST(AssocRequest, MakerElementOffersWhatBothSidesSupport) {
    struct Case {
        const char* text;
        UCHAR aggregation, piggyBack, rdg, qam24;
        ULONG peer;
        UCHAR channel;
        UCHAR assocByte, reassocByte;
    };
    // Each bit is the AND of an own setting and the same bit of the peer value. The row with
    // 0xF0000000 shows that the peer's high bits do not count. Bit 3 has further conditions, a 2.4
    // GHz channel other than 14 and an association, which is why the last row gives 0x0F in one
    // frame and 0x07 in the other.
    const Case cases[] = {
        {"nothing configured", 0, 0, 0, 0, 0x0F, 6, 0x00, 0x00},
        {"all configured, nothing offered", 1, 1, 1, 1, 0x00, 6, 0x00, 0x00},
        {"peer without capability byte", 1, 1, 1, 1, 0xF0000000, 6, 0x00, 0x00},
        {"aggregation", 1, 0, 0, 0, 0x0F, 6, 0x01, 0x01},
        {"piggy-back", 0, 1, 0, 0, 0x0F, 6, 0x02, 0x02},
        {"reverse direction", 0, 0, 1, 0, 0x0F, 6, 0x04, 0x04},
        {"VHT on 2.4 GHz: association only", 0, 0, 0, 1, 0x08, 6, 0x08, 0x00},
        {"VHT on 2.4 GHz not on channel 14", 0, 0, 0, 1, 0x08, 14, 0x00, 0x00},
        {"VHT on 2.4 GHz not on 5 GHz", 0, 0, 0, 1, 0x08, 36, 0x00, 0x00},
        {"all", 1, 1, 1, 1, 0x0F, 1, 0x0F, 0x07},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        QXMPAdapter* ad = rig.pAd();
        // Mind the field names here: PiggyBackConfigured controls bit 0, the aggregation column,
        // and VendorCapEnable controls bit 1, the piggy-back column.
        ad->Data.PiggyBackConfigured = c.aggregation;
        ad->Sta.Cfg.VendorCapEnable = c.piggyBack;
        ad->Mlme.Cfg.RdgSwitch = c.rdg;
        ad->Mlme.Cfg.Vht24G256Qam = c.qam24;
        ad->Sta.MlmeAux.PeerVendorCapability = c.peer;
        ad->Sta.MlmeAux.Channel.Write(c.channel);
        const auto a = Parse(rig.Assoc(), false).Find(221, kMakerOui);
        const auto r = Parse(rig.Reassoc(), true).Find(221, kMakerOui);
        // Both lookups must have succeeded before the optionals are dereferenced below.
        ASSERT_TRUE(a && r) << c.text;
        EXPECT_EQ(MakerElement(c.assocByte), a->Whole()) << c.text;
        EXPECT_EQ(MakerElement(c.reassocByte), r->Whole()) << c.text;
    }
}

TEST(AssocRequest, VhtOnTwoPointFourGhzBitNeedsAnE1F6ClassChip) {
    // Configuration and peer both offer the bit and the channel is 6, so the chip class alone
    // keeps it at zero.
    AssocRequestRig rig("E1A4");
    rig.pAd()->Mlme.Cfg.Vht24G256Qam = 1;
    rig.pAd()->Sta.MlmeAux.PeerVendorCapability = PEER_CAPABILITY_VHT_24G;
    EXPECT_EQ(MakerElement(0), Parse(rig.Assoc(), false).Find(221, kMakerOui)->Whole());
}

// ---- HT, VHT and channel 14 ----

TEST(AssocRequest, Channel14CckOnlyDropsHtAndTheMakerElementFromAssociationsOnly) {
    AssocRequestRig rig;
    rig.HtTarget();
    rig.pAd()->Sta.MlmeAux.Channel.Write(14);
    // Removing the extended rates keeps the expected lists short; they play no part in the channel
    // 14 rule.
    rig.pAd()->Sta.MlmeAux.ExtRateLen = 0;
    rig.pAd()->Sta.Cfg.Ch14BOnly = 1;
    // HT is missing from both frames in this mode; the maker element is missing from the
    // association only. Hence 0 and 1 here, but 0, 1 and 221 in the reassociation.
    EXPECT_EQ((std::vector<UCHAR>{0, 1}), Parse(rig.Assoc(), false).Ids());
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 221}), Parse(rig.Reassoc(), true).Ids());

    rig.pAd()->Sta.Cfg.Ch14BOnly = 0;
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 45, 221}), Parse(rig.Assoc(), false).Ids());
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 45, 221}), Parse(rig.Reassoc(), true).Ids());
}

TEST(AssocRequest, HtNeedsAnHtTargetAndAnHtWirelessMode) {
    AssocRequestRig rig;
    rig.HtTarget();
    // The target's HT capability stays in place and only the own mode changes, so the missing
    // element is due to the mode.
    rig.pAd()->Sta.Cfg.PhyMode = PHYMODE_B_G;
    EXPECT_FALSE(Parse(rig.Assoc(), false).Has(45));
    rig.pAd()->Sta.Cfg.PhyMode = PHYMODE_G_N;
    EXPECT_TRUE(Parse(rig.Assoc(), false).Has(45));
}

TEST(AssocRequest, AssociationSetsTheAmpduExponentByTheTargetsVhtReassociationLeavesIt) {
    struct Case {
        UCHAR vhtCapable;
        UCHAR exponent;
    };
    for (const Case c : {Case{1, 3}, Case{0, 2}}) {
        AssocRequestRig rig;
        rig.HtTarget();   // A-MPDU parameters byte 0x42: exponent 2
        // An exponent of 1 equals neither expected result, 3 or 2, so both rows must show a real
        // change: 0x41 becomes 0x43 or 0x42.
        rig.pAd()->Sta.MlmeAux.HtCapability.AmpduParams = 0x41;
        rig.pAd()->Sta.MlmeAux.VhtCapable = c.vhtCapable;
        // The reassociation has to be built first. The association writes the new exponent into
        // the shared record, and a reassociation built after it would send that value instead of
        // 0x41.
        const auto ht = Parse(rig.Reassoc(), true).Find(45);
        ASSERT_TRUE(ht);
        EXPECT_EQ(0x41, ht->body[2]) << "reassociation sends the target's HT capability unchanged";
        const Request r = Parse(rig.Assoc(), false);
        ASSERT_TRUE(r.Has(45));
        EXPECT_EQ(UCHAR(0x40 | c.exponent), r.Find(45)->body[2]);
        EXPECT_EQ(UCHAR(0x40 | c.exponent), rig.pAd()->Sta.MlmeAux.HtCapability.AmpduParams) << "changed in place";
        EXPECT_EQ(rig.HtBody(), r.Find(45)->body);
    }
}

TEST(AssocRequest, PreStandardHtTargetGetsTheVendorForm) {
    AssocRequestRig rig;
    rig.HtTarget();
    // The same 26 bytes go out behind the four-byte vendor prefix in place of element 45, giving a
    // body of 30.
    rig.pAd()->Sta.CurrentLinkParams.Ht.SecondFlag = 1;
    const Request r = Parse(rig.Assoc(), false);
    EXPECT_FALSE(r.Has(45));
    const auto v = r.Find(221, kPreNHtCap);
    ASSERT_TRUE(v);
    EXPECT_EQ(Cat(kPreNHtCap, rig.HtBody()), v->body);
    EXPECT_EQ(30u, v->body.size());
}

TEST(AssocRequest, ExtendedCapabilitiesFollowTheBandRules) {
    struct Case {
        const char* text;
        UCHAR channel;
        ULONG htConfig;
        UCHAR vhtEnabled;
        bool present;
        UCHAR firstByte;
    };
    // The deciding setting changes with the band: on 2.4 GHz it is the coexistence flag, on 5 GHz
    // VHT. The rows switch on the setting of the other band to show that it has no influence. On 5
    // GHz bit 0 is cleared, so 0x05 is sent as 0x04.
    const Case cases[] = {
        {"2.4 GHz without 20/40 coexistence", 6, 0, 1, false, 0},
        {"2.4 GHz with 20/40 coexistence: unchanged", 6, 0x08000000, 0, true, 0x05},
        {"5 GHz with VHT: coexistence bit cleared", 36, 0, 1, true, 0x04},
        {"5 GHz without VHT", 36, 0x08000000, 0, false, 0},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        rig.HtTarget();
        QXMPAdapter* ad = rig.pAd();
        ad->Sta.MlmeAux.Channel.Write(c.channel);
        ad->Mlme.Cfg.HtBaConfig = c.htConfig;
        ad->Mlme.Cfg.VhtEnabled = c.vhtEnabled;
        const Bytes own = {0x05, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40};
        std::copy(own.begin(), own.end(), ad->Mlme.Cfg.OwnExtCapability);
        const auto e = Parse(rig.Assoc(), false).Find(127);
        ASSERT_EQ(c.present, e.has_value()) << c.text;
        if (!e) continue;
        Bytes expected = own;
        expected[0] = c.firstByte;
        EXPECT_EQ(expected, e->body) << c.text;
        // Unlike the A-MPDU exponent, this bit is cleared in the frame alone. Clearing it in the
        // configuration would lose coexistence for a later join on 2.4 GHz.
        EXPECT_EQ(0x05, ad->Mlme.Cfg.OwnExtCapability[0]) << "the own copy stays";
    }
}

TEST(AssocRequest, VhtCapabilityOn5GhzClearsBeamformingTowardsAPeerWithoutIt) {
    struct Case {
        const char* chip;
        ULONG peerCapInfo;
        ULONG sentCapInfo;
    };
    // The four beamforming fields cover bits 11 to 18, the mask 0x0007F800, so clearing them turns
    // 0x0007F9B2 into 0x000001B2. They go as a group: one non-zero field at the peer, bit 12 in
    // the second row or bit 16 in the third, keeps all four.
    const Case cases[] = {
        {"E1F6", 0x00000000, 0x000001B2},   // none of the four fields at the peer: cleared
        {"E1F6", 0x00001000, 0x0007F9B2},   // the peer is a beamformee: kept
        {"E1F6", 0x00010000, 0x0007F9B2},   // the peer sounds: kept
        {"E1A4", 0x00000000, 0x0007F9B2},   // only the E1F6 class clears
    };
    for (const Case& c : cases) {
        AssocRequestRig rig(c.chip);
        rig.HtTarget();
        rig.OwnVht();
        QXMPAdapter* ad = rig.pAd();
        ad->Sta.Cfg.PhyMode = PHYMODE_A_N_AC;
        ad->Sta.MlmeAux.Channel.Write(36);
        ad->Sta.MlmeAux.VhtCapability.VhtCapInfo = c.peerCapInfo;
        const Request r = Parse(rig.Assoc(), false);
        const auto v = r.Find(191);
        ASSERT_TRUE(v) << c.chip;
        // Twelve bytes: capability information, receive MCS map, a zero word, transmit MCS map and
        // another zero word.
        EXPECT_EQ(Cat(Cat(Le32(c.sentCapInfo), Le16(0xFFFA)), Cat(Le16(0), Cat(Le16(0xFFFA), Le16(0)))), v->body)
            << c.chip << " peer " << c.peerCapInfo;
        // Element 199 needs VhtCenterKeep as well, which the rig leaves off.
        EXPECT_FALSE(r.Has(199));
        EXPECT_FALSE(Parse(rig.Reassoc(), true).Has(191)) << "reassociations carry no VHT";
    }
}

TEST(AssocRequest, VhtCentreKeepAnnounces20MhzOneStreamAndZeroesTheApEntrysVhtBandwidth) {
    AssocRequestRig rig;
    rig.HtTarget();
    rig.OwnVht();
    QXMPAdapter* ad = rig.pAd();
    ad->Sta.Cfg.PhyMode = PHYMODE_A_N_AC;
    ad->Sta.MlmeAux.Channel.Write(149);
    ad->Mlme.Cfg.VhtCenterKeep = 1;
    // Non-zero beforehand, so that the zeroing done while the association is built can be seen.
    ad->Ap.MacTab.Content[1].VhtOpMode[0] = 2;
    ad->Ap.MacTab.Content[1].VhtOpMode[1] = 0xFF;
    const Request r = Parse(rig.Assoc(), false);
    ASSERT_TRUE(r.Has(199));
    EXPECT_EQ(Bytes{0x00}, r.Find(199)->body);
    EXPECT_EQ(r.IndexOf(191) + 1, r.IndexOf(199));
    EXPECT_EQ(0, ad->Ap.MacTab.Content[1].VhtOpMode[0]);
    EXPECT_EQ(0, ad->Ap.MacTab.Content[1].VhtOpMode[1]);
    // VhtCenterKeep stays on, so what removes element 191 is the VHT switch.
    ad->Mlme.Cfg.VhtEnabled = 0;
    EXPECT_FALSE(Parse(rig.Assoc(), false).Has(191)) << "VHT needs the configuration";
}

TEST(AssocRequest, VhtVendorElementOnTwoPointFourGhzIs5Or31Bytes) {
    AssocRequestRig rig;
    rig.HtTarget();
    rig.OwnVht();
    QXMPAdapter* ad = rig.pAd();
    ad->Mlme.Cfg.Vht24G256Qam = 1;
    PeerVendorState& vendor = ad->Sta.PeerVendor;
    vendor.VendorVhtPresent = 1;
    // Read with the low byte first, the capability information is 0x00001000. That one beamforming
    // bit at the peer is enough to keep the own beamforming fields in the long form below.
    const Bytes peerCap = {0x00, 0x10, 0x00, 0x00, 0xFA, 0xFF, 0, 0, 0xFA, 0xFF, 0, 0};   // SU beamformee
    std::copy(peerCap.begin(), peerCap.end(), vendor.VendorVhtCapability);
    // Five bytes are stored but three are expected in the frame: the long form carries element 195
    // with 01 1E 1F.
    const Bytes envelope = {0x01, 0x1E, 0x1F, 0x20, 0x21};
    std::copy(envelope.begin(), envelope.end(), vendor.VendorVhtTxPowerEnvelope);

    // OwnVht() switched VHT on. With it off, the element consists of its five-byte prefix alone.
    ad->Mlme.Cfg.VhtEnabled = 0;
    const auto v5 = Parse(rig.Assoc(), false).Find(221, kPreNVht);
    ASSERT_TRUE(v5);
    EXPECT_EQ(kPreNVht, v5->body);

    ad->Mlme.Cfg.VhtEnabled = 1;
    const Request r = Parse(rig.Assoc(), false);
    const auto v31 = r.Find(221, kPreNVht);
    ASSERT_TRUE(v31);
    const Bytes ownCap = Cat(Cat(Le32(0x0007F9B2), Le16(0xFFFA)), Cat(Le16(0), Cat(Le16(0xFFFA), Le16(0))));
    const Bytes ownOp = {1, 42, 0, 0xFC, 0xFF};
    // The prefix is followed by three complete elements, each with its own id and length: 5 + 14 +
    // 7 + 5 = 31 bytes.
    EXPECT_EQ(Cat(Cat(kPreNVht, Elem(191, ownCap)), Cat(Elem(192, ownOp), Elem(195, {0x01, 0x1E, 0x1F}))), v31->body);
    EXPECT_EQ(31u, v31->body.size());
    EXPECT_EQ(r.IndexOf(221, kMakerOui) + 1, r.IndexOf(221, kPreNVht)) << "right after the maker element";
    EXPECT_FALSE(r.Has(191)) << "no standard VHT element on 2.4 GHz";

    // The beamforming fields go when the access point's vendor VHT capability has none.
    std::fill(std::begin(vendor.VendorVhtCapability), std::end(vendor.VendorVhtCapability), 0);
    const auto cleared = Parse(rig.Assoc(), false).Find(221, kPreNVht);
    ASSERT_TRUE(cleared);
    // The capability information starts at 7, after the five prefix bytes and the id and length of
    // the inner element 191.
    EXPECT_EQ(Le32(0x000001B2), Bytes(cleared->body.begin() + 7, cleared->body.begin() + 11));

    struct Off {
        const char* text;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*apply)(QXMPAdapter*);
    };
    const Off offs[] = {
        {"without 256-QAM on 2.4 GHz", [](QXMPAdapter* a) { a->Mlme.Cfg.Vht24G256Qam = 0; }},
        {"without the peer's vendor VHT", [](QXMPAdapter* a) { a->Sta.PeerVendor.VendorVhtPresent = 0; }},
        {"on channel 14", [](QXMPAdapter* a) { a->Sta.MlmeAux.Channel.Write(14); }},
        {"in diagnostic mode", [](QXMPAdapter* a) { a->Sta.Cfg.DiagnosticChannelMode = 1; }},
    };
    // Each round starts from a new rig, first shows that the element is there and then changes one
    // setting, so its absence can be put down to that setting. These rigs have no HT target, which
    // shows that the vendor element does not depend on one.
    for (const Off& off : offs) {
        AssocRequestRig other;
        other.pAd()->Mlme.Cfg.Vht24G256Qam = 1;
        other.pAd()->Sta.PeerVendor.VendorVhtPresent = 1;
        ASSERT_TRUE(Parse(other.Assoc(), false).Has(221, kPreNVht));
        off.apply(other.pAd());
        EXPECT_FALSE(Parse(other.Assoc(), false).Has(221, kPreNVht)) << off.text;
    }
    AssocRequestRig legacy("C8F1");
    legacy.pAd()->Mlme.Cfg.Vht24G256Qam = 1;
    legacy.pAd()->Sta.PeerVendor.VendorVhtPresent = 1;
    EXPECT_FALSE(Parse(legacy.Assoc(), false).Has(221, kPreNVht)) << "E1F6 class only";
}

// ---- WMM, power capability, TSPEC, Wi-Fi Direct, WSC ----

TEST(AssocRequest, WmmQosInfoCarriesTheUapsdClassesOnlyWhenTheAccessPointDoesUapsd) {
    struct Case {
        const char* text;
        UCHAR apsdCapable, apUapsd;
        UCHAR be, bk, vi, vo, maxSp;
        UCHAR qosInfo;
    };
    // In the QoS info byte voice is bit 0, video bit 1, background bit 2 and best effort bit 3;
    // the service period sits in bits 5 and 6. Voice with period 3 gives 0x01 + 0x60 = 0x61, and
    // all classes with period 2 give 0x0F + 0x40 = 0x4F. Without U-APSD on either side the byte is
    // 0, but the element is still sent.
    const Case cases[] = {
        {"no U-APSD configured", 0, 1, 1, 1, 1, 1, 2, 0x00},
        {"access point without U-APSD", 1, 0, 1, 1, 1, 1, 2, 0x00},
        {"best effort", 1, 1, 1, 0, 0, 0, 0, 0x08},
        {"background", 1, 1, 0, 1, 0, 0, 0, 0x04},
        {"video", 1, 1, 0, 0, 1, 0, 0, 0x02},
        {"voice, service period 3", 1, 1, 0, 0, 0, 1, 3, 0x61},
        {"all, service period 2", 1, 1, 1, 1, 1, 1, 2, 0x4F},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        QXMPAdapter* ad = rig.pAd();
        ad->Ext.WmmCapable = 1;
        ad->Ext.ApsdCapable = c.apsdCapable;
        ad->Sta.MlmeAux.EdcaParm.Valid = 1;
        ad->Sta.MlmeAux.EdcaParm.UapsdFlag = c.apUapsd;
        // ApsdAc runs in the opposite order to the bits: index 0, best effort, ends up in bit 3
        // and index 3, voice, in bit 0.
        ad->Sta.Cfg.ApsdAc[0] = c.be;
        ad->Sta.Cfg.ApsdAc[1] = c.bk;
        ad->Sta.Cfg.ApsdAc[2] = c.vi;
        ad->Sta.Cfg.ApsdAc[3] = c.vo;
        ad->Sta.Cfg.MaxSpLength = c.maxSp;
        const auto w = Parse(rig.Assoc(), false).Find(221, kWmmInfo);
        ASSERT_TRUE(w) << c.text;
        EXPECT_EQ(Cat(kWmmInfo, {c.qosInfo}), w->body) << c.text;
    }
}

TEST(AssocRequest, WmmNeedsTheTargetsEdcaAndForAssociationsTheConfiguration) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    ad->Ext.WmmCapable = 1;
    EXPECT_FALSE(Parse(rig.Assoc(), false).Has(221, kWmmInfo)) << "no EDCA record from the target";
    // From here on the target's record is valid, so the association lacks the element because of
    // WmmCapable; the reassociation looks at the target's record alone.
    ad->Sta.MlmeAux.EdcaParm.Valid = 1;
    ad->Ext.WmmCapable = 0;
    EXPECT_FALSE(Parse(rig.Assoc(), false).Has(221, kWmmInfo));
    EXPECT_TRUE(Parse(rig.Reassoc(), true).Has(221, kWmmInfo)) << "reassociation does not ask";
}

TEST(AssocRequest, PowerCapabilityTspecWifiDirectAndWscElements) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    ad->Ext.MdsmApplyEnable = 1;
    ad->Ext.AdmissionState = ADMISSION_ADMITTED;
    // The bytes run from 0x80 to 0xB6, so a shifted or shortened copy of the TSPEC would not
    // compare equal.
    Bytes tspec(55);
    for (size_t i = 0; i < tspec.size(); ++i) tspec[i] = UCHAR(0x80 + i);
    std::copy(tspec.begin(), tspec.end(), ad->Ext.WorkTspec);
    ad->P2p.P2pDiscoveryState = P2P_ENABLE_LISTEN_ONLY;
    ad->P2p.Ctl.ConnectState = P2P_I_AM_CLIENT_ASSOC_AUTH;
    ad->Wps.Cfg.WscState = 2;
    ad->Wps.Cfg.WscOptions = WSC_OPTION_ASSOC_IE;
    ad->Wps.Ctl.RoleWord = WSC_ROLE_ENROLLEE;

    const Request r = Parse(rig.Assoc(), false);
    EXPECT_TRUE(r.wellFormed);
    const auto power = r.Find(33);
    ASSERT_TRUE(power);
    EXPECT_EQ(2u, power->body.size());
    ASSERT_TRUE(r.Has(221, kTspecPrefix));
    EXPECT_EQ(Cat(kTspecPrefix, tspec), r.Find(221, kTspecPrefix)->body);
    EXPECT_EQ(61u, r.Find(221, kTspecPrefix)->body.size());
    EXPECT_TRUE(r.Has(221, kP2pOui));
    ASSERT_TRUE(r.Has(221, kWscOui));
    // Presence was asserted above for the elements compared here; otherwise a missing one, at
    // SIZE_MAX, could satisfy the comparison.
    EXPECT_LT(r.IndexOf(33), r.IndexOf(221, kP2pOui));
    EXPECT_LT(r.IndexOf(221, kP2pOui), r.IndexOf(221, kWscOui));
    EXPECT_EQ(r.elements.size() - 1, r.IndexOf(221, kTspecPrefix)) << "the TSPEC comes last";

    // Built from the same adapter state as the association, so the differences come from the kind
    // of frame.
    const Request re = Parse(rig.Reassoc(), true);
    EXPECT_TRUE(re.Has(33));
    EXPECT_TRUE(re.Has(221, kTspecPrefix));
    EXPECT_FALSE(re.Has(221, kP2pOui)) << "reassociations carry no Wi-Fi Direct element";
    EXPECT_FALSE(re.Has(221, kWscOui)) << "... nor a WSC element";

    // Diagnostic mode drops the power capability; without the state the rest go too.
    ad->Sta.Cfg.DiagnosticChannelMode = 1;
    ad->Ext.AdmissionState = ADMISSION_ADDTS_SENT;
    ad->P2p.Ctl.ConnectState = P2P_CONNECT_IDLE;
    ad->Wps.Cfg.WscOptions = 0;
    const Request quiet = Parse(rig.Assoc(), false);
    EXPECT_FALSE(quiet.Has(33));
    EXPECT_FALSE(quiet.Has(221, kTspecPrefix));
    EXPECT_FALSE(quiet.Has(221, kP2pOui)) << "idle Wi-Fi Direct without a marked target";
    EXPECT_FALSE(quiet.Has(221, kWscOui));
    ad->P2p.JoinTargetP2pMark = 1;
    EXPECT_TRUE(Parse(rig.Assoc(), false).Has(221, kP2pOui)) << "a target Wi-Fi Direct noted at the join";
}

TEST(AssocRequest, CustomisedWscElementIsSentAsStoredAndLeftOutWhenItCannotFit) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    // The adapter keeps only a pointer to these bytes, so the vector must stay alive and unchanged
    // until the frame has been built.
    Bytes custom = Elem(221, Cat(kWscOui, {0x10, 0x4A, 0x00, 0x01, 0x20}));
    ad->Wps.Ctl.UseCustomIeInAssoc = 1;
    ad->Wps.Ctl.CustomIe = custom.data();
    ad->Wps.Ctl.CustomIeLen = ULONG(custom.size());
    const Bytes f = rig.Assoc();
    ASSERT_GE(f.size(), custom.size());
    EXPECT_EQ(custom, Bytes(f.end() - custom.size(), f.end())) << "WPS idle: the customised element still goes";

    // Larger than an MLME buffer: the frame stays whole and within its buffer.
    Bytes huge(3000, 0xDD);
    ad->Wps.Ctl.CustomIe = huge.data();
    ad->Wps.Ctl.CustomIeLen = ULONG(huge.size());
    // Calls the builder directly with 64 extra bytes of 0x5A behind the permitted size. A write
    // past MLME_BUFFER_SIZE then lands in memory the test owns and can be detected; the wrapper's
    // buffer has no such margin.
    Bytes buffer(MLME_BUFFER_SIZE + 64, 0x5A);
    const ULONG n = MakeAssocRequestFrame(ad, kAp.data(), kCap, kListen, buffer.data());
    EXPECT_LE(n, MLME_BUFFER_SIZE);
    EXPECT_TRUE(std::all_of(buffer.begin() + MLME_BUFFER_SIZE, buffer.end(), [](UCHAR b) { return b == 0x5A; }));
    // Cut only after the margin has been checked, because resizing discards it.
    buffer.resize(n);
    const Request r = Parse(buffer, false);
    EXPECT_TRUE(r.wellFormed);
    // The same elements as in the minimal request: the oversized one is left out whole, not
    // shortened.
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 50, 221}), r.Ids());
    // The rig was declared first and is destroyed last, after this vector. Clearing the pointer
    // keeps the adapter from holding an address in freed memory during its teardown.
    ad->Wps.Ctl.CustomIe = nullptr;
}

// ---- Security elements ----

TEST(AssocRequest, RsnElementLengthsPmkidAndAkmFollowTheAuthenticationAndProtection) {
    struct Case {
        const char* text;
        ULONG authMode;
        bool cached, pmf, apSha256, testSha256;
        UCHAR length, akm, pmkidCount;
        bool mgmtSuite;
        bool driverSupplicant = false;   // it finishes descriptor versions 1 and 2 only
    };
    // The lengths add up from 20 bytes up to and including the capabilities and 2 for the PMKID
    // count, which is sent even when it is zero. A PMKID adds 16 and the management suite 4: 22,
    // 38, 26, or 42 with both. SHA-256 raises the AKM from 1 to 5 or from 2 to 6.
    const Case cases[] = {
        {"802.1X, PMKID cached", AUTH_MODE_WPA2, true, false, false, false, 38, 1, 1, false},
        {"802.1X, PMKID cached, PMF", AUTH_MODE_WPA2, true, true, false, false, 42, 1, 1, true},
        {"802.1X, nothing cached", AUTH_MODE_WPA2, false, false, false, false, 22, 1, 0, false},
        {"802.1X, PMF and SHA-256", AUTH_MODE_WPA2, false, true, true, false, 26, 5, 0, true},
        {"PSK, a cached PMKID is not used", AUTH_MODE_WPA2_PSK, true, false, false, false, 22, 2, 0, false},
        {"PSK, PMF", AUTH_MODE_WPA2_PSK, false, true, false, false, 26, 2, 0, true},
        {"PSK, PMF and SHA-256", AUTH_MODE_WPA2_PSK, false, true, true, false, 26, 6, 0, true},
        {"PSK, SHA-256 offered but no PMF", AUTH_MODE_WPA2_PSK, false, false, true, false, 22, 2, 0, false},
        {"PSK, the test switch", AUTH_MODE_WPA2_PSK, false, false, false, true, 22, 6, 0, false},
        {"PSK, PMF and SHA-256, the driver's supplicant", AUTH_MODE_WPA2_PSK, false, true, true, false, 26, 2, 0, true,
         true},
        {"PSK, the test switch, the driver's supplicant", AUTH_MODE_WPA2_PSK, false, false, false, true, 22, 2, 0, false,
         true},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        // The group cipher differs from the pairwise one, so exchanged suites would be noticed: 2
        // for TKIP, 4 for CCMP.
        rig.Rsn(c.authMode, ENCRYPTION_TKIP_ENABLED);
        // The entry for the other access point is cached first. A count of 1 then shows that the
        // builder searches by address and does not send the whole cache.
        if (c.cached) {
            rig.CachePmkid(kOtherAp);
            rig.CachePmkid(kAp);
        }
        if (c.pmf) rig.PmfBothSides();
        rig.pAd()->Sta.Connect.ApSha256Akm = c.apSha256;
        // This setting selects the SHA-256 AKM for PSK without management protection. The driver's
        // own supplicant, switched on below, overrules it and AKM 2 remains.
        rig.pAd()->Security.Cfg.PmfSettings[2] = c.testSha256;
        if (c.driverSupplicant) {
            rig.pAd()->Security.DriverSupplicant = 1;
            rig.pAd()->Security.Cfg.WpaSupplicantState = 1;
        }
        const auto rsn = Parse(rig.Assoc(), false).Find(48);
        ASSERT_TRUE(rsn) << c.text;
        Bytes expected = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02,           // version, group TKIP
                          0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,           // one pairwise: CCMP
                          0x01, 0x00, 0x00, 0x0F, 0xAC, c.akm,          // one AKM
                          UCHAR(c.pmf ? 0x80 : 0x00), 0x00,             // capabilities: PmfConfig
                          c.pmkidCount, 0x00};
        if (c.pmkidCount) expected = Cat(expected, kPmkid);
        if (c.mgmtSuite) expected = Cat(expected, {0x00, 0x0F, 0xAC, 0x06});
        EXPECT_EQ(expected, rsn->body) << c.text;
        EXPECT_EQ(c.length, rsn->body.size()) << c.text;
    }
}

TEST(AssocRequest, RsnCapabilityWithoutTheAccessPointsProtectionHasNoManagementSuite) {
    AssocRequestRig rig;
    rig.Rsn(AUTH_MODE_WPA2_PSK);
    // The access point offers nothing here. The own capability bits are still announced, but the
    // four-byte management suite needs both sides.
    rig.pAd()->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE | PMF_CONFIG_REQUIRED;
    const auto rsn = Parse(rig.Assoc(), false).Find(48);
    ASSERT_TRUE(rsn);
    EXPECT_EQ(22u, rsn->body.size());
    // Byte 18 is the low byte of the RSN capabilities, after version (2), group suite (4),
    // pairwise count and suite (6) and AKM count and suite (6). 0xC0 has the protection-capable
    // and protection-required bits set.
    EXPECT_EQ(0xC0, rsn->body[18]);
    // With TKIP the protection is not in force even when both sides offer it.
    rig.PmfBothSides();
    // PairCipher still says AES. The change to EncryptionStatus alone takes the management suite
    // away.
    rig.pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    EXPECT_EQ(22u, Parse(rig.Assoc(), false).Find(48)->body.size());
}

TEST(AssocRequest, WpaElementNamesTheSuitesOfTheNetwork) {
    struct Case {
        const char* text;
        ULONG authMode, group, pairwise, groupWepSuite;
        UCHAR g, p, a;
    };
    // Suite types are 1 for WEP-40, 2 for TKIP, 4 for CCMP and 5 for WEP-104. With a WEP group,
    // GroupWepSuite is used as the type directly, and 0, an unknown size, is sent as 5. The last
    // number of a row is the AKM: 1 for 802.1X, 2 for PSK.
    const Case cases[] = {
        {"PSK, TKIP", AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_TKIP_ENABLED, 0, 2, 2, 2},
        {"802.1X, AES", AUTH_MODE_WPA, ENCRYPTION_AES_ENABLED, ENCRYPTION_AES_ENABLED, 0, 4, 4, 1},
        {"WEP-40 group", AUTH_MODE_WPA_PSK, ENCRYPTION_WEP_ENABLED, ENCRYPTION_TKIP_ENABLED, 1, 1, 2, 2},
        {"WEP-104 group", AUTH_MODE_WPA_PSK, ENCRYPTION_WEP_ENABLED, ENCRYPTION_AES_ENABLED, 5, 5, 4, 2},
        {"WEP group of unknown size", AUTH_MODE_WPA, ENCRYPTION_WEP_ENABLED, ENCRYPTION_TKIP_ENABLED, 0, 5, 2, 1},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        SecuritySettings& sec = rig.pAd()->Security.Cfg;
        sec.AuthMode = c.authMode;
        // EncryptionStatus keeps its disabled value from the rig, so the suites in the element
        // must come from these two fields.
        sec.GroupCipher = c.group;
        sec.PairCipher = c.pairwise;
        rig.pAd()->Sta.Connect.GroupWepSuite = c.groupWepSuite;
        const auto wpa = Parse(rig.Assoc(), false).Find(221, kWpaOui);
        ASSERT_TRUE(wpa) << c.text;
        const Bytes expected = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, c.g, 0x01, 0x00,
                                0x00, 0x50, 0xF2, c.p, 0x01, 0x00, 0x00, 0x50, 0xF2, c.a};
        EXPECT_EQ(expected, wpa->body) << c.text;
    }
}

TEST(AssocRequest, WpsRunDropsTheWpaElementAndInAVersion1RunTheRsnElement) {
    struct Case {
        const char* text;
        ULONG authMode, wscState, wscOptions;
        bool wpa, rsn;
    };
    // A running WPS exchange is enough to drop the WPA element. The RSN element goes only when the
    // run is also limited to version 1; that option without a run changes nothing.
    const Case cases[] = {
        {"WPA-PSK, WPS idle", AUTH_MODE_WPA_PSK, 0, 0, true, false},
        {"WPA-PSK, WPS running", AUTH_MODE_WPA_PSK, 2, 0, false, false},
        {"WPA2-PSK, WPS running", AUTH_MODE_WPA2_PSK, 2, 0, false, true},
        {"WPA2-PSK, WPS version 1 running", AUTH_MODE_WPA2_PSK, 2, WSC_OPTION_V1_ONLY, false, false},
        {"WPA2-PSK, version 1 but idle", AUTH_MODE_WPA2_PSK, 0, WSC_OPTION_V1_ONLY, false, true},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        rig.Rsn(c.authMode);
        rig.pAd()->Wps.Cfg.WscState = c.wscState;
        rig.pAd()->Wps.Cfg.WscOptions = c.wscOptions;
        const Request r = Parse(rig.Assoc(), false);
        EXPECT_EQ(c.wpa, r.Has(221, kWpaOui)) << c.text;
        EXPECT_EQ(c.rsn, r.Has(48)) << c.text;
    }
}

TEST(AssocRequest, WapiElementNamesTheAkmOfTheModeReassociationKeepsTheTemplates) {
    struct Case {
        ULONG authMode;
        UCHAR akm;
    };
    for (const Case c : {Case{AUTH_MODE_WAI_CERT, 1}, Case{AUTH_MODE_WAI_PSK, 2}}) {
        AssocRequestRig rig;
        rig.pAd()->Security.Cfg.AuthMode = c.authMode;
        // Version 1, one AKM suite 00-14-72, one unicast SMS4, multicast SMS4, capabilities, no BKID.
        const Bytes body = {0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, c.akm, 0x01, 0x00, 0x00, 0x14,
                            0x72, 0x01, 0x00, 0x14, 0x72, 0x01, 0x00, 0x00, 0x00, 0x00};
        const Request a = Parse(rig.Assoc(), false);
        ASSERT_TRUE(a.Has(68));
        EXPECT_EQ(body, a.Find(68)->body);
        const Request r = Parse(rig.Reassoc(), true);
        ASSERT_TRUE(r.Has(68));
        Bytes psk = body;
        // Index 7 is the AKM type. The association writes it to suit the mode, whereas the
        // reassociation sends 2 in both rows, including the certificate one.
        psk[7] = 2;
        EXPECT_EQ(psk, r.Find(68)->body);
        EXPECT_EQ(r.IndexOf(50) + 1, r.IndexOf(68)) << "right after the rates";
    }
}

// ---- Client extensions and fast roaming ----

// The 30-byte element 133 of a request with its CKIP flags.
Bytes CkipElementBody(UCHAR flags) {
    // Apart from the flags at index 8, the non-zero bytes are fixed: 0x66 and 0x0A at 2 and 3, and
    // 0x22 at the end.
    Bytes b(30, 0);
    b[2] = 0x66;
    b[3] = 0x0A;
    b[8] = flags;
    b[29] = 0x22;
    return b;
}
const Bytes kElement149 = {0x00, 0x40, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};

TEST(AssocRequest, ClientExtensionsGroupAndTheAssociationFlags) {
    struct Case {
        const char* text;
        ULONG control;
        ULONG authMode;
        UCHAR flagsBefore, flagsSent;
        bool capability;
    };
    // An association sets bit 1 of the flags and derives bit 0 anew, keeping the others. So 0x01
    // without the control bit becomes 0x02, and under WPA-PSK 0x05 becomes 0x06: bit 0 goes
    // although the control bit is set, bit 1 is added and bit 2 stays.
    const Case cases[] = {
        {"WPA2 with the flag bit", CCX_CONTROL_ENABLE | CCX_CONTROL_ASSOC_FLAG, AUTH_MODE_WPA2, 0x00, 0x03, false},
        {"WPA2 without it", CCX_CONTROL_ENABLE, AUTH_MODE_WPA2_PSK, 0x01, 0x02, false},
        {"WPA-PSK clears bit 0", CCX_CONTROL_ENABLE | CCX_CONTROL_ASSOC_FLAG, AUTH_MODE_WPA_PSK, 0x05, 0x06, false},
        {"radio measurement", CCX_CONTROL_ENABLE | CCX_CONTROL_RADIO_MEASUREMENT, AUTH_MODE_OPEN, 0x00, 0x02, true},
    };
    for (const Case& c : cases) {
        AssocRequestRig rig;
        QXMPAdapter* ad = rig.pAd();
        ad->Ext.Cfg.CcxControlWord.Write(c.control);
        ad->Security.Cfg.AuthMode = c.authMode;
        ad->Ext.CcxAssocFlags = c.flagsBefore;
        // Bits 3 and 4 alone reach the element: 0x1F is sent as 0x18.
        ad->Ext.CkipFlags = 0x1F;
        const Request r = Parse(rig.Assoc(), false);
        const size_t at = r.IndexOf(149);
        ASSERT_NE(SIZE_MAX, at) << c.text;
        std::vector<Bytes> group;
        // Collecting up to the end of the frame also catches an unexpected element behind the
        // group.
        for (size_t i = at; i < r.elements.size(); ++i) group.push_back(r.elements[i].Whole());
        std::vector<Bytes> expected = {Elem(149, kElement149), Elem(221, Cat(kCcxOui, {0x03, 2})),
                                       Elem(221, Cat(kCcxOui, {0x14, c.flagsSent})), Elem(133, CkipElementBody(0x18))};
        if (c.capability) expected.push_back(Elem(221, Cat(kCcxOui, {0x01, 0x01, 0x00})));
        if (c.authMode == AUTH_MODE_WPA_PSK) {
            // The WPA element comes before the group.
            EXPECT_LT(r.IndexOf(221, kWpaOui), at) << c.text;
        }
        EXPECT_EQ(expected, group) << c.text;
        // The builder stores the new flags in the adapter, so a later request starts from them.
        EXPECT_EQ(c.flagsSent, ad->Ext.CcxAssocFlags) << c.text;
    }
}

TEST(AssocRequest, DiagnosticModeSendsTheDiagnosticElementInsteadOfTheCkipElement) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    rig.HtTarget();
    ad->Sta.Cfg.DiagnosticChannelMode = 1;
    ad->Ext.MdsmApplyEnable = 1;
    // The enable bit is not set, so diagnostic mode is what turns the group on. The capability
    // element of the radio measurement row above is not part of the expected tail.
    ad->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_RADIO_MEASUREMENT);
    const Request r = Parse(rig.Assoc(), false);
    // at() throws on a missing index, so a frame with too few elements fails the test instead of
    // reading outside the vector.
    const std::vector<Bytes> tail = {r.elements.at(3).Whole(), r.elements.at(4).Whole(), r.elements.at(5).Whole(),
                                     r.elements.at(6).Whole()};
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 50, 149, 221, 221, 221}), r.Ids()) << "no HT, maker or power element";
    EXPECT_EQ((std::vector<Bytes>{Elem(149, kElement149), Elem(221, Cat(kCcxOui, {0x03, 2})),
                                  Elem(221, Cat(kCcxOui, {0x14, 0x02})), Elem(221, Cat(kCcxOui, {0x12, 0x0A}))}),
              tail);
}

TEST(AssocRequest, CkipFlagsAloneTurnTheClientExtensionGroupOn) {
    AssocRequestRig rig;
    // The control word is zero in this rig, so these flags are the one reason for the group;
    // clearing them removes it again.
    rig.pAd()->Ext.CkipFlags = 0x10;
    const Request r = Parse(rig.Assoc(), false);
    ASSERT_TRUE(r.Has(133));
    EXPECT_EQ(CkipElementBody(0x10), r.Find(133)->body);
    rig.pAd()->Ext.CkipFlags = 0;
    EXPECT_FALSE(Parse(rig.Assoc(), false).Has(149));
}

// The fast-roaming security templates: the CKIP one of the flags, or a WPA/RSN element with
// the client-extension AKM suite.
Bytes CckmWpa(UCHAR group, UCHAR pairwise) {
    return Elem(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, group, 0x01, 0x00, 0x00, 0x50, 0xF2,
                      pairwise, 0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00});
}
// The body is 20 bytes and ends with the capabilities; unlike the ordinary RSN element of the
// other tests, it has no PMKID count.
Bytes CckmRsn(UCHAR group, UCHAR pairwise) {
    return Elem(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, group, 0x01, 0x00, 0x00, 0x0F, 0xAC, pairwise, 0x01, 0x00,
                     CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00, 0x00, 0x00});
}
// The flags serve as the suite type of both the group and the pairwise suite.
Bytes CkipTemplate(UCHAR flags) {
    return Elem(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], flags, 0x01, 0x00,
                      CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], flags, 0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00});
}

// The two expected elements differ where the network's group cipher is not the template's. With
// WPA2, AES and a TKIP group, the association sends group suite 2, while the reassociation keeps
// the template's 4.
struct FastRoamCase {
    const char* text;
    ULONG authMode, encryption, group;
    UCHAR ckipFlags;
    Bytes assocElement;     // group suite patched
    Bytes templateElement;  // as the template has it
};

std::vector<FastRoamCase> FastRoamCases() {
    return {
        {"WPA2 AES, TKIP group", AUTH_MODE_WPA2, ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED, 0, CckmRsn(2, 4),
         CckmRsn(4, 4)},
        {"WPA2 TKIP", AUTH_MODE_WPA2, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_TKIP_ENABLED, 0, CckmRsn(2, 2), CckmRsn(2, 2)},
        {"WPA TKIP, WEP-104 group", AUTH_MODE_WPA, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_WEP_ENABLED, 0, CckmWpa(5, 2),
         CckmWpa(2, 2)},
        {"WPA AES", AUTH_MODE_WPA, ENCRYPTION_AES_ENABLED, ENCRYPTION_AES_ENABLED, 0, CckmWpa(4, 4), CckmWpa(4, 4)},
        {"WEP, both CKIP flags", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0x18, CkipTemplate(0x18),
         CkipTemplate(0x18)},
        {"WEP, key permutation", AUTH_MODE_SHARED, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0x10,
         CkipTemplate(0x10), CkipTemplate(0x10)},
        {"WEP, MIC (other bits ignored)", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0x0B,
         CkipTemplate(0x08), CkipTemplate(0x08)},
        {"WEP, no CKIP", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0x00, CkipTemplate(0x00),
         CkipTemplate(0x00)},
    };
}

void ApplyFastRoam(AssocRequestRig* rig, const FastRoamCase& c) {
    QXMPAdapter* ad = rig->pAd();
    ad->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE | CCX_CONTROL_CCKM);
    SecuritySettings& sec = ad->Security.Cfg;
    sec.AuthMode = c.authMode;
    sec.EncryptionStatus.Write(sec.PairCipher = c.encryption);
    sec.GroupCipher = c.group;
    // Matters in the row with WPA and a WEP group, where the association replaces the template's
    // group suite 2 with this 5.
    ad->Sta.Connect.GroupWepSuite = 5;
    ad->Ext.CkipFlags = c.ckipFlags;
}

TEST(AssocRequest, FastRoamingAssociationSendsItsTemplateInPlaceOfTheSecurityElement) {
    for (const FastRoamCase& c : FastRoamCases()) {
        AssocRequestRig rig;
        ApplyFastRoam(&rig, c);
        const Request r = Parse(rig.Assoc(), false);
        ASSERT_FALSE(r.elements.empty()) << c.text;
        EXPECT_EQ(c.assocElement, r.elements.back().Whole()) << c.text << ": last, after the client extensions";
        // CkipTemplate also starts with the WPA prefix, so this counts all three template forms
        // and an ordinary WPA or RSN element alike; exactly one may be present.
        EXPECT_EQ(1, std::count_if(r.elements.begin(), r.elements.end(),
                                   [](const Element& e) { return e.id == 48 || e.Starts(kWpaOui); }))
            << c.text << ": only the template";
        EXPECT_EQ(SIZE_MAX, Parse(rig.Reassoc(), true).IndexOf(156)) << c.text << ": fast-roaming key not ready";
    }
}

// Returns the full digest, 20 bytes for SHA-1 and 16 for MD5; the caller cuts it to the 8 bytes of
// the MIC.
Bytes HmacBytes(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    UCHAR out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC(md, key.data(), int(key.size()), data.data(), data.size(), out, &n);
    return Bytes(out, out + n);
}

TEST(AssocRequest, FastRoamingReassociationCarriesTheNumberedRequestWithItsMic) {
    const Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    // Eight different bytes, so a wrong byte order or swapped halves would show; in the frame they
    // run from 07 down to 00.
    constexpr unsigned long long TSF = 0x0001020304050607ULL;
    for (const FastRoamCase& c : FastRoamCases()) {
        AssocRequestRig rig;
        ApplyFastRoam(&rig, c);
        QXMPAdapter* ad = rig.pAd();
        ad->Sta.Connect.CcxKeyReady.Write(1);
        std::copy(key.begin(), key.end(), ad->Ext.FastRoamKey);
        // The number is raised before it is used, so the frame carries 0x1FFFF + 1 = 0x20000. A
        // 16-bit counter would have produced 0.
        ad->Sta.Link.FastRoamRequestNumber = 0x1FFFF;   // a count beyond 16 bits
        ad->Sta.Beacon.LastBeaconTsf = TSF;
        ad->Ext.CcxAssocFlags = 0x02;
        ad->Sta.MlmeAux.EdcaParm.Valid = 1;
        const Bytes frame = rig.Reassoc();
        const Request r = Parse(frame, true);
        ASSERT_TRUE(r.wellFormed) << c.text;
        EXPECT_EQ(0x20000u, ad->Sta.Link.FastRoamRequestNumber) << c.text;

        // The MIC covers the own address, the access point, the security element with its id and
        // length, the timestamp and the request number, in this order. The security element is the
        // unpatched template, the same one the frame carries; a mismatch between the two would
        // make the MIC wrong for the receiver.
        const Bytes micData = Cat(Cat(Cat(kOwn, kAp), c.templateElement), Cat(Le64(TSF), Le32(0x20000)));
        const Bytes digest =
            HmacBytes(c.authMode == AUTH_MODE_WPA2 ? EVP_sha1() : EVP_md5(), key, micData);
        const Bytes mic(digest.begin(), digest.begin() + 8);
        // The body is 4 bytes of prefix, 8 of timestamp, 4 of request number and 8 of MIC: 24 in
        // all.
        const Bytes fastRoam = Cat(Cat({0x00, 0x40, 0x96, 0x00}, Le64(TSF)), Cat(Le32(0x20000), mic));
        const size_t at = r.IndexOf(133);
        ASSERT_NE(SIZE_MAX, at) << c.text;
        std::vector<Bytes> block;
        for (size_t i = at; i < r.elements.size(); ++i) block.push_back(r.elements[i].Whole());
        const std::vector<Bytes> expected = {
            Elem(133, CkipElementBody(c.ckipFlags & 0x18)), Elem(149, kElement149), Elem(156, fastRoam),
            c.templateElement, Elem(221, Cat(kCcxOui, {0x03, 2})), Elem(221, Cat(kCcxOui, {0x14, 0x02}))};
        EXPECT_EQ(expected, block) << c.text;
        const std::vector<UCHAR> ids = r.Ids();
        ASSERT_GE(ids.size(), 5u) << c.text;
        // WMM appears because the target's EDCA record was marked valid above; a reassociation
        // does not ask for WmmCapable.
        EXPECT_EQ((std::vector<UCHAR>{0, 1, 50, 221, 221}), std::vector<UCHAR>(ids.begin(), ids.begin() + 5))
            << c.text << ": rates, WMM and the maker element come first";

        // The association information: fixed fields with the current access point, the elements
        // from element 133 to the end.
        const AssocInformation& info = ad->Sta.AssocInfo.Info;
        EXPECT_EQ(40u, info.Length);
        // Compared with the 3 of an association, the extra bit of 7 says that the current access
        // point address is filled in.
        EXPECT_EQ(7, info.AvailableRequestFixedIEs);
        EXPECT_EQ(kCap, info.RequestCapabilities);
        EXPECT_EQ(kListen, info.RequestListenInterval);
        EXPECT_EQ(kAp, Bytes(info.RequestCurrentApAddress, info.RequestCurrentApAddress + 6));
        Bytes tail;
        for (const Bytes& b : block) tail = Cat(tail, b);
        // The recorded elements start at 133, so SSID, rates, WMM and the maker element are in the
        // frame but not in the record.
        EXPECT_EQ(tail.size(), info.RequestIELength);
        EXPECT_EQ(40u, info.OffsetRequestIEs);
        const AssocIeBuffer& ies = ad->Sta.AssocInfo.ReqIes;
        EXPECT_EQ(tail, Bytes(ies.Ies, ies.Ies + ies.Length)) << c.text;
    }
}

TEST(AssocRequest, ReassociationClientExtensionsKeepTheRequestBitAndAddTheCapabilityElement) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    ad->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE | CCX_CONTROL_ASSOC_FLAG | CCX_CONTROL_RADIO_MEASUREMENT);
    rig.Rsn(AUTH_MODE_WPA2_PSK);
    // Starting from zero, the frame carries 0x01: bit 0 comes from the control word. An
    // association would also have set bit 1 and sent 0x03.
    ad->Ext.CcxAssocFlags = 0x00;
    const Request r = Parse(rig.Reassoc(), true);
    EXPECT_FALSE(r.Has(48)) << "a reassociation carries no RSN element";
    EXPECT_FALSE(r.Has(149));
    const size_t at = r.IndexOf(221, Cat(kCcxOui, {0x03}));
    ASSERT_NE(SIZE_MAX, at);
    // Checked before indexing with at + 1 and at + 2, and it shows that nothing follows these
    // three elements.
    ASSERT_EQ(at + 3, r.elements.size());
    EXPECT_EQ(Elem(221, Cat(kCcxOui, {0x14, 0x01})), r.elements[at + 1].Whole()) << "bit 1 not set here";
    EXPECT_EQ(Elem(221, Cat(kCcxOui, {0x01, 0x01, 0x00})), r.elements[at + 2].Whole());
}

// ---- The association information ----

TEST(AssocRequest, AssociationFillsTheRequestHalfOfTheAssociationInformation) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    rig.HtTarget();
    rig.Rsn(AUTH_MODE_WPA2_PSK);
    ad->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE);
    AssocInformation& info = ad->Sta.AssocInfo.Info;
    // Marker values in the response half and in the address: the first must survive the request,
    // the second must be overwritten with zeros.
    info.AvailableResponseFixedIEs = 7;
    info.ResponseStatusCode = 0x55;
    info.ResponseIELength = 99;
    std::fill(std::begin(info.RequestCurrentApAddress), std::end(info.RequestCurrentApAddress), 0x77);

    const Request r = Parse(rig.Assoc(kAp, 0x0431, 10), false);
    // The record is a selection of the frame. Extended rates, HT, the maker element and elements
    // 149 and 133 are left out. What remains takes 10 + 10 + 24 + 7 + 7 = 58 bytes, so the
    // response elements start at 40 + 58 = 98.
    const Bytes expectedIes = Cat(Cat(Cat(Elem(0, Str(kSsid)), Elem(1, kSupRates)), r.Find(48)->Whole()),
                                  Cat(Elem(221, Cat(kCcxOui, {0x03, 2})), Elem(221, Cat(kCcxOui, {0x14, 0x02}))));
    EXPECT_EQ(40u, info.Length);
    EXPECT_EQ(3, info.AvailableRequestFixedIEs);
    EXPECT_EQ(0x0431, info.RequestCapabilities);
    EXPECT_EQ(10, info.RequestListenInterval);
    EXPECT_EQ(Bytes(6, 0), Bytes(info.RequestCurrentApAddress, info.RequestCurrentApAddress + 6));
    EXPECT_EQ(40u, info.OffsetRequestIEs);
    EXPECT_EQ(expectedIes.size(), info.RequestIELength);
    EXPECT_EQ(40u + expectedIes.size(), info.OffsetResponseIEs);
    const AssocIeBuffer& ies = ad->Sta.AssocInfo.ReqIes;
    EXPECT_EQ(expectedIes, Bytes(ies.Ies, ies.Ies + ies.Length));
    EXPECT_EQ(7, info.AvailableResponseFixedIEs) << "the response half stays";
    EXPECT_EQ(0x55, info.ResponseStatusCode);
    EXPECT_EQ(99u, info.ResponseIELength);

    // A reassociation without fast roaming leaves it as the association wrote it.
    const AssocInformation before = info;
    const Bytes iesBefore(ies.Ies, ies.Ies + ies.Length);
    // Target, capabilities and listen interval all differ from the association's, so a write to
    // the record would be visible.
    rig.Reassoc(kOtherAp, 0x0011, 1);
    EXPECT_EQ(0, std::memcmp(&before, &info, sizeof(info)));
    EXPECT_EQ(iesBefore, Bytes(ies.Ies, ies.Ies + ies.Length));
}

TEST(AssocRequest, DiagnosticAssociationRecordsListenIntervalOneAndTheDiagnosticElement) {
    AssocRequestRig rig;
    QXMPAdapter* ad = rig.pAd();
    ad->Sta.Cfg.DiagnosticChannelMode = 1;
    // 9 is passed, but the record has to show the interval actually sent, which diagnostic mode
    // sets to 1.
    rig.Assoc(kAp, kCap, 9);
    const AssocInformation& info = ad->Sta.AssocInfo.Info;
    EXPECT_EQ(1, info.RequestListenInterval);
    const Bytes expected = Cat(Cat(Elem(0, Str(kSsid)), Elem(1, kSupRates)),
                               Cat(Cat(Elem(221, Cat(kCcxOui, {0x03, 2})), Elem(221, Cat(kCcxOui, {0x14, 0x02}))),
                                   Elem(221, Cat(kCcxOui, {0x12, 0x0A}))));
    const AssocIeBuffer& ies = ad->Sta.AssocInfo.ReqIes;
    EXPECT_EQ(expected, Bytes(ies.Ies, ies.Ies + ies.Length));
    EXPECT_EQ(expected.size(), info.RequestIELength);
}

// ---- Element order, and the frames as tshark reads them ----

// Every element a configuration allows, in the order they must come.
struct OrderCase {
    // apply runs on a newly built rig, so a row describes the complete difference from the minimal
    // request. tags is compared in full, so an added element fails as well as a missing one.
    const char* text;
    bool reassoc;
    void (*apply)(AssocRequestRig*);
    std::vector<UCHAR> tags;
};

// Turns on each optional part that can coexist on this band. The 2.4 GHz and fast-roaming set-ups
// build on it, so a change here alters their expected lists too.
void EverythingOn5Ghz(AssocRequestRig* rig) {
    QXMPAdapter* ad = rig->pAd();
    rig->HtTarget();
    rig->OwnVht();
    rig->Rsn(AUTH_MODE_WPA2);
    rig->CachePmkid(kAp);
    rig->PmfBothSides();
    ad->Sta.Cfg.PhyMode = PHYMODE_A_N_AC;
    ad->Sta.MlmeAux.Channel.Write(36);
    // The extended rates are dropped here and restored by the 2.4 GHz set-up, hence element 50 in
    // its list and not in this one.
    ad->Sta.MlmeAux.ExtRateLen = 0;
    ad->Sta.MlmeAux.VhtCapable = 1;
    ad->Mlme.Cfg.VhtCenterKeep = 1;
    ad->Ext.WmmCapable = 1;
    ad->Sta.MlmeAux.EdcaParm.Valid = 1;
    ad->Ext.MdsmApplyEnable = 1;
    ad->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE | CCX_CONTROL_RADIO_MEASUREMENT);
    ad->P2p.P2pDiscoveryState = P2P_ENABLE_LISTEN_ONLY;
    ad->P2p.Ctl.ConnectState = P2P_DO_WPS_ENROLLEE;
    ad->Wps.Cfg.WscState = 2;
    ad->Wps.Cfg.WscOptions = WSC_OPTION_ASSOC_IE;
    ad->Ext.AdmissionState = ADMISSION_ADMITTED;
}

void EverythingOn24Ghz(AssocRequestRig* rig) {
    // Has to run first, since the lines below replace its mode, channel and rate settings.
    // VhtCenterKeep stays on, but elements 191 and 199 are gone from the list: on this band VHT
    // travels in a vendor element.
    EverythingOn5Ghz(rig);
    QXMPAdapter* ad = rig->pAd();
    ad->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    ad->Sta.MlmeAux.Channel.Write(11);
    ad->Sta.MlmeAux.ExtRateLen = UCHAR(kExtRates.size());
    ad->Mlme.Cfg.HtBaConfig = BA_CAP_COEXIST_2040;
    ad->Mlme.Cfg.Vht24G256Qam = 1;
    ad->Sta.PeerVendor.VendorVhtPresent = 1;
}

void FastRoaming(AssocRequestRig* rig) {
    EverythingOn24Ghz(rig);
    QXMPAdapter* ad = rig->pAd();
    // Or keeps the enable and radio measurement bits set by the basic configuration; Write would
    // drop the latter and with it the capability element.
    ad->Ext.Cfg.CcxControlWord.Or(CCX_CONTROL_CCKM);
    ad->Sta.Connect.CcxKeyReady.Write(1);
}

const std::vector<OrderCase>& OrderCases() {
    // Built once and kept, so the tshark test can hold pointers to the rows. That test also looks
    // up the 5 GHz association by its position, index 1, so new rows belong after it. In the
    // reassociation lists the 221 before 45 is WMM and the one after 127 is the maker element.
    static const std::vector<OrderCase> cases = {
        {"open, nothing optional", false, [](AssocRequestRig*) {}, {0, 1, 50, 221}},
        {"everything on 5 GHz", false, EverythingOn5Ghz,
         {0, 1, 45, 127, 191, 199, 221, 221, 33, 48, 149, 221, 221, 133, 221, 221, 221, 221}},
        {"everything on 2.4 GHz", false, EverythingOn24Ghz,
         {0, 1, 50, 45, 127, 221, 221, 221, 33, 48, 149, 221, 221, 133, 221, 221, 221, 221}},
        {"fast roaming association", false, FastRoaming,
         {0, 1, 50, 45, 127, 221, 221, 221, 33, 149, 221, 221, 133, 221, 48, 221, 221, 221}},
        {"reassociation, everything on 2.4 GHz", true, EverythingOn24Ghz,
         {0, 1, 50, 221, 45, 127, 221, 33, 221, 221, 221, 221}},
        {"fast roaming reassociation", true, FastRoaming,
         {0, 1, 50, 221, 45, 127, 221, 33, 133, 149, 156, 48, 221, 221, 221, 221}},
    };
    return cases;
}

TEST(AssocRequest, ElementsComeInTheirOrder) {
    for (const OrderCase& c : OrderCases()) {
        AssocRequestRig rig;
        c.apply(&rig);
        const Request r = c.reassoc ? Parse(rig.Reassoc(), true) : Parse(rig.Assoc(), false);
        EXPECT_TRUE(r.wellFormed) << c.text;
        EXPECT_EQ(c.tags, r.Ids()) << c.text;
    }
    // Which vendor element is which, in the 5 GHz association.
    AssocRequestRig rig;
    EverythingOn5Ghz(&rig);
    const Request r = Parse(rig.Assoc(), false);
    const std::vector<size_t> order = {r.IndexOf(199),          r.IndexOf(221, kMakerOui), r.IndexOf(221, kWmmInfo),
                                       r.IndexOf(33),           r.IndexOf(48),            r.IndexOf(149),
                                       r.IndexOf(133),          r.IndexOf(221, Cat(kCcxOui, {0x01})),
                                       r.IndexOf(221, kP2pOui),
                                       r.IndexOf(221, kWscOui), r.IndexOf(221, kTspecPrefix)};
    // The loop starts at 1, yet the first entry is covered too: if it were missing, its SIZE_MAX
    // could not be less than the second position.
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_NE(SIZE_MAX, order[i]) << i;
        EXPECT_LT(order[i - 1], order[i]) << i;
    }
}

// Gives the form in which tshark prints a repeated field, for example "0,1,50,221".
std::string Join(const std::vector<UCHAR>& ids) {
    std::string s;
    for (UCHAR id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
}

TEST(AssocRequest, TsharkReadsTheRequestsFieldByField) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    std::vector<Bytes> frames;
    std::vector<const OrderCase*> rows;
    for (const OrderCase& c : OrderCases()) {
        AssocRequestRig rig;
        c.apply(&rig);
        frames.push_back(c.reassoc ? rig.Reassoc() : rig.Assoc());
        rows.push_back(&c);
    }
    const std::string path = qx::test::TempCapturePath("assoc-request");
    {
        // The writer lives in this inner block so that it is destroyed before tshark opens the
        // file.
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11);
        ASSERT_TRUE(writer);
        uint64_t t = 0;
        // Timestamps rise by 1000 per frame, so the capture is in the order of the rows and
        // results can be matched by index.
        for (const Bytes& f : frames) writer->Write(t += 1000, std::vector<uint8_t>(f.begin(), f.end()));
    }
    const auto out = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.fixed.capabilities", "wlan.fixed.listen_ival", "wlan.fixed.current_ap",
               "wlan.ssid", "wlan.supported_rates", "wlan.tag.number", "wlan.rsn.akms.type", "wlan.rsn.pmkid.count",
               "wlan.rsn.gcs.type", "wlan.rsn.gmcs.type", "wlan.ht.ampduparam.maxlength",
               "wlan.vht.capabilities.subeamformer", "wlan.powercap.min", "_ws.malformed", "_ws.expert.severity"});
    // Removed before the assertions below, which may leave the test early and would then leave the
    // file behind.
    std::remove(path.c_str());
    // One output row per frame is a precondition for pairing out[i] with rows[i] in the loop.
    ASSERT_EQ(frames.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const OrderCase& c = *rows[i];
        const auto& row = out[i];
        EXPECT_EQ(c.reassoc ? 2 : 0, qx::test::TsharkNumber(row.at("wlan.fc.type_subtype"))) << c.text;
        EXPECT_EQ(kCap, qx::test::TsharkNumber(row.at("wlan.fixed.capabilities"))) << c.text;
        EXPECT_EQ(kListen, qx::test::TsharkNumber(row.at("wlan.fixed.listen_ival"))) << c.text;
        EXPECT_EQ(c.reassoc ? qx::test::TsharkMac(kAp) : "", row.at("wlan.fixed.current_ap")) << c.text;
        EXPECT_EQ("71782d6173736f63", row.at("wlan.ssid")) << c.text << ": \"qx-assoc\"";
        EXPECT_EQ("0x82,0x84,0x8b,0x96,0x12,0x24,0x48,0x6c", row.at("wlan.supported_rates")) << c.text;
        EXPECT_EQ(Join(c.tags), row.at("wlan.tag.number")) << c.text;
        EXPECT_EQ("", row.at("_ws.malformed")) << c.text;
        const std::string& severity = row.at("_ws.expert.severity");
        EXPECT_EQ(std::string::npos, severity.find("8388608")) << c.text << ": an error in " << severity;
        EXPECT_EQ(std::string::npos, severity.find("6291456")) << c.text << ": a warning in " << severity;
    }
    // The 5 GHz association: RSN with PMKID and management protection, HT with exponent 3 for
    // a VHT target, VHT without beamforming towards a peer that announces none, and the power
    // capability.
    const auto& full = out[1];
    // The AKM is 1 and not 5 although protection is on, because this set-up does not mark the
    // access point as offering SHA-256.
    EXPECT_EQ("1", full.at("wlan.rsn.akms.type"));
    EXPECT_EQ("1", full.at("wlan.rsn.pmkid.count"));
    // Rsn() was called without a group cipher, so its default, AES, gives suite 4. The management
    // suite 6 below follows from PmfBothSides().
    EXPECT_EQ("4", full.at("wlan.rsn.gcs.type"));
    EXPECT_EQ("6", full.at("wlan.rsn.gmcs.type"));
    EXPECT_EQ(3, qx::test::TsharkNumber(full.at("wlan.ht.ampduparam.maxlength")));
    EXPECT_EQ(0, qx::test::TsharkNumber(full.at("wlan.vht.capabilities.subeamformer")));
    EXPECT_EQ(5, qx::test::TsharkNumber(full.at("wlan.powercap.min")));
}

}  // namespace
