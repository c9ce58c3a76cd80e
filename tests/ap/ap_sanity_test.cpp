// The soft access point's frame checks on frames built from IEEE 802.11: a station's WPA or
// RSN element against what the access point offers (selectors read where the element's
// counts put them; a short element keeps the reason of the selector it lacks), probe
// requests, and neighbours' beacons and probe responses. Every frame lies on the heap exactly
// as long as it is, so the sanitizers catch a read past it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/ap/ap_mgmt_sanity.h"
#include "driver/ap/ap_mgmt_sanity_rsn.h"
#include "driver/include/phy_mode.h"
#include "tests/ap/ap_auth_rig.h"

namespace {

using namespace ap_test;

// ---- Security elements, from IEEE 802.11 ----
const Bytes kRsnOui = {0x00, 0x0F, 0xAC};
// Begins a WPA body, followed by type 1, and also each cipher and AKM suite inside it. An RSN body
// uses kRsnOui for its suites and starts with the version.
const Bytes kWpaOui = {0x00, 0x50, 0xF2};
// Cipher and AKM types are numbered separately: TKIP and PSK are both 2, so only a suite's
// position in the body says which is meant. The same numbers serve under both OUIs.
constexpr UCHAR TKIP = 2, CCMP = 4, PSK = 2, DOT1X = 1;

Bytes Suite(const Bytes& oui, UCHAR type) { return {oui[0], oui[1], oui[2], type}; }
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Two bytes, low byte first; PairwiseCountSays overwrites a count in place in the same order.
void Count(Bytes& b, size_t n) { PutLe16(b, USHORT(n)); }

// An RSN body (version 1, group, pairwise list, AKM list, capabilities 0).
Bytes RsnBody(UCHAR group, const std::vector<UCHAR>& pairwise, const std::vector<UCHAR>& akms) {
    // With one suite in each list the body is 20 bytes: version at 0, group at 2, pairwise count
    // at 6, pairwise suite at 8, AKM count at 12, AKM suite at 14, capabilities at 18. Each
    // further pairwise suite moves everything after it by 4, so with two the AKM suite starts at
    // 18. The cut lengths and count offsets in the cases below rest on these positions.
    Bytes b = {0x01, 0x00};
    Append(b, Suite(kRsnOui, group));
    Count(b, pairwise.size());
    for (UCHAR p : pairwise) Append(b, Suite(kRsnOui, p));
    Count(b, akms.size());
    for (UCHAR a : akms) Append(b, Suite(kRsnOui, a));
    Append(b, {0x00, 0x00});
    return b;
}
// A WPA body (OUI and type 1, version 1, group, pairwise list, AKM list).
Bytes WpaBody(UCHAR group, const std::vector<UCHAR>& pairwise, const std::vector<UCHAR>& akms) {
    // The leading OUI and type push every field 4 bytes further than in an RSN body: group at 6,
    // pairwise count at 10, and with one pairwise suite the AKM suite at 18. There is no
    // capabilities field, so one suite in each list gives 22 bytes.
    Bytes b = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00};
    Append(b, Suite(kWpaOui, group));
    Count(b, pairwise.size());
    for (UCHAR p : pairwise) Append(b, Suite(kWpaOui, p));
    Count(b, akms.size());
    for (UCHAR a : akms) Append(b, Suite(kWpaOui, a));
    return b;
}
// The length byte is taken from the body as passed in, so an element made from a cut body is short
// but consistent with its own header. The body must stay within 255 bytes for the length to fit.
Bytes WithHeader(UCHAR id, const Bytes& body) {
    Bytes e = {id, UCHAR(body.size())};
    Append(e, body);
    return e;
}

// What the access point offers: its authentication mode, its cipher setting and the bodies,
// without id and length, of up to two security elements. An empty slot means no second element.
struct Offer {
    ULONG mode;
    ULONG cipher;
    Bytes slot0, slot1;
};

// Puts an offer straight into the adapter's settings. Both slot lengths are written every time, so
// an unused slot reads as length 0.
void Configure(QXMPAdapter* pAd, const Offer& o) {
    pAd->Security.Cfg.AuthMode = o.mode;
    pAd->Security.Cfg.EncryptionStatus.Write(o.cipher);
    ApSettings& ap = pAd->Ap.Cfg;
    const Bytes* slots[2] = {&o.slot0, &o.slot1};
    for (int i = 0; i < 2; ++i) {
        ap.ApRsnIeLen[i] = UCHAR(slots[i]->size());
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // 0 bytes.
        if (!slots[i]->empty()) std::memcpy(ap.ApRsnIe[i], slots[i]->data(), slots[i]->size());
    }
}

// In the single-mode offers the only element lies in slot 0, whether it is RSN or WPA; the mixed
// offer has WPA in slot 0 and RSN in slot 1.
const Offer kWpa2Ccmp = {AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnBody(CCMP, {CCMP}, {PSK}), {}};
const Offer kWpaTkip = {AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, WpaBody(TKIP, {TKIP}, {PSK}), {}};
const Offer kMixed = {AUTH_MODE_WPA1_PSK_WPA2_PSK, ENCRYPTION_TKIP_AES_MIX, WpaBody(TKIP, {TKIP, CCMP}, {PSK}),
                      RsnBody(TKIP, {TKIP, CCMP}, {PSK})};

// A body cut to `n` bytes.
Bytes Cut(Bytes b, size_t n) {
    // Meant for shortening only: a larger n would pad the body with zeros.
    b.resize(n);
    return b;
}
// A body whose pairwise count claims `n` suites, the rest as built.
Bytes PairwiseCountSays(Bytes b, size_t countAt, USHORT n) {
    // The offset chooses the field, so this also rewrites the AKM count: in a 20-byte RSN body 6
    // is the pairwise count and 12 the AKM count. No suites are added or removed, so the count and
    // the bytes behind it disagree.
    b[countAt] = UCHAR(n);
    b[countAt + 1] = UCHAR(n >> 8);
    return b;
}

// Hands single elements to ApSecurityElementVerdict and checks the reason it returns along with
// the mode and cipher left in the station's entry. In the rows below 0 means accepted, 18 a group
// suite refused, 19 a pairwise suite and 13 an AKM suite.
TEST(ApSecurityElementCheck, ReasonsAndTheStationsModeAndCipher) {
    struct Case {
        const char* name;
        Offer offer;
        UCHAR id;
        Bytes body;
        USHORT reason;
        ULONG authMode;   // the entry's afterwards
        ULONG cipher;
    };
    const Bytes rsnCcmp = RsnBody(CCMP, {CCMP}, {PSK});
    // On the mixed network an accepted element narrows the entry to the station's own mode and
    // pairwise cipher. The WEP-104 row shows the order: the mode is already WPA2-PSK while the
    // cipher is still the mix. For the cuts of the 20-byte body, 5 bytes end inside the group
    // suite (2 to 5), 11 inside the pairwise suite (8 to 11) and 14 just before the AKM suite. A
    // pairwise count of 4 would need 8 + 16 = 24 bytes, so it is refused although the first suite
    // is present and acceptable.
    const Case cases[] = {
        {"WPA2 CCMP station", kWpa2Ccmp, 48, rsnCcmp, 0, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"group TKIP to a CCMP network", kWpa2Ccmp, 48, RsnBody(TKIP, {CCMP}, {PSK}), 18, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"pairwise TKIP to a CCMP network", kWpa2Ccmp, 48, RsnBody(CCMP, {TKIP}, {PSK}), 19, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"802.1X to a PSK network", kWpa2Ccmp, 48, RsnBody(CCMP, {CCMP}, {DOT1X}), 13, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"WPA element to a WPA2-only network", kWpa2Ccmp, 221, WpaBody(CCMP, {CCMP}, {PSK}), 18, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"WPA TKIP station", kWpaTkip, 221, WpaBody(TKIP, {TKIP}, {PSK}), 0, AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED},
        // Two pairwise suites put the AKM 4 bytes further: read there, it passes.
        {"two pairwise suites, AKM where the count puts it", kWpa2Ccmp, 48, RsnBody(CCMP, {CCMP, TKIP}, {PSK}), 0,
         AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"mixed: WPA with TKIP", kMixed, 221, WpaBody(TKIP, {TKIP}, {PSK}), 0, AUTH_MODE_WPA_PSK,
         ENCRYPTION_TKIP_ENABLED},
        {"mixed: WPA2 with CCMP", kMixed, 48, RsnBody(TKIP, {CCMP}, {PSK}), 0, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"mixed: WEP-104 pairwise", kMixed, 48, RsnBody(TKIP, {5}, {PSK}), 19, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_TKIP_AES_MIX},
        // Short elements keep the reason of the first selector they lack.
        {"RSN cut inside the group suite", kWpa2Ccmp, 48, Cut(rsnCcmp, 5), 18, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"RSN cut after the group suite", kWpa2Ccmp, 48, Cut(rsnCcmp, 6), 19, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"RSN cut inside the pairwise suite", kWpa2Ccmp, 48, Cut(rsnCcmp, 11), 19, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"RSN cut before the AKM suite", kWpa2Ccmp, 48, Cut(rsnCcmp, 14), 13, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"WPA cut inside the group suite", kWpaTkip, 221, Cut(WpaBody(TKIP, {TKIP}, {PSK}), 9), 18,
         AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED},
        {"pairwise count 0", kWpa2Ccmp, 48, PairwiseCountSays(rsnCcmp, 6, 0), 19, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
        {"pairwise count past the element", kWpa2Ccmp, 48, PairwiseCountSays(rsnCcmp, 6, 4), 19,
         AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
        {"AKM count 0", kWpa2Ccmp, 48, PairwiseCountSays(rsnCcmp, 12, 0), 13, AUTH_MODE_WPA2_PSK,
         ENCRYPTION_AES_ENABLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, because the verdict changes the entry and a narrowed mode or
        // cipher would carry over into the next row.
        ApRig rig;
        Configure(rig.Ad(), c.offer);
        MacTableEntry* entry = rig.OpenAuth(Station(1));
        ASSERT_NE(nullptr, entry);
        const Bytes element = WithHeader(c.id, c.body);
        // The vector may own spare capacity behind its last byte, where an overread could go
        // unnoticed, so the check gets a copy in a block of exactly this size.
        std::unique_ptr<UCHAR[]> exact(new UCHAR[element.size()]);
        std::memcpy(exact.get(), element.data(), element.size());
        EXPECT_EQ(c.reason, ApSecurityElementVerdict(rig.Ad(), exact.get(), entry));
        EXPECT_EQ(c.authMode, entry->AuthMode);
        // The cipher is not compared for a group-suite refusal, so that column has no effect in
        // rows with reason 18.
        if (c.reason != 18) EXPECT_EQ(c.cipher, entry->WepStatus);
    }
}

// ---- The association request's security element ----
Bytes AssocWith(const Bytes& sta, const Bytes& securityElement) {
    // The two fixed fields, capability and listen interval, must come before the first element.
    // The security element goes last and is appended as given, header included.
    Bytes f = MgmtHeader(kAssocReq, kOwn, sta, kOwn);
    PutLe16(f, 0x0431);
    PutLe16(f, 3);
    Element(f, kEidSsid, {'l', 'a', 'b'});
    Element(f, kEidRates, {0x82, 0x84});
    Append(f, securityElement);
    return f;
}

// The result of one parse together with the buffers that its P2P and WSC pointers refer to.
// Copying it would leave the copy's pointers aimed at the original's buffers, so it is passed
// around by unique_ptr.
struct Parsed {
    BOOLEAN ok;
    ApAssocRequest out;
    Bytes p2p = Bytes(AP_P2P_IE_BUFFER);
    Bytes wsc = Bytes(AP_WPS_IE_BUFFER);
};

std::unique_ptr<Parsed> ParseAssoc(QXMPAdapter* pAd, const Bytes& frame) {
    // make_unique value-initializes, which zero-fills the object before the two buffers are built,
    // so a length the parser never sets reads as 0.
    auto p = std::make_unique<Parsed>();
    std::unique_ptr<UCHAR[]> exact(new UCHAR[frame.size()]);
    std::memcpy(exact.get(), frame.data(), frame.size());
    // Both pointers must be set before the call. The frame copy is freed on return, so callers may
    // use only what the parser copied out of it.
    p->out.P2pIe = p->p2p.data();
    p->out.WscIe = p->wsc.data();
    p->ok = PeerAssocReqSanity(pAd, exact.get(), ULONG(frame.size()), &p->out);
    return p;
}

// Runs whole association requests through PeerAssocReqSanity, to see when the security element is
// checked, when it is stored and when it makes the request fail.
TEST(ApAssocSecurityElement, CheckedKeptOrRefused) {
    const Bytes good = RsnBody(CCMP, {CCMP}, {PSK});
    struct Case {
        const char* name;
        bool known;          // the station authenticated first
        Bytes element;
        bool ok;
        UCHAR rsnLength;     // RsnIeLength afterwards
        bool bodyKept;
    };
    // The 20 good bytes followed by 71 zeros: the start would be acceptable, so a stored length of
    // 0 shows that size alone ruled it out. The 8-byte row works the other way: it ends before the
    // pairwise suite, which the verdict would refuse with 19, so a request that passes shows the
    // element was not checked.
    Bytes long91 = good;
    long91.resize(91, 0);
    const Case cases[] = {
        {"good element of a known station", true, WithHeader(48, good), true, UCHAR(good.size()), true},
        {"a station the table does not know", false, WithHeader(48, good), false, 0, false},
        {"pairwise the network does not offer", true, WithHeader(48, RsnBody(CCMP, {TKIP}, {PSK})), false,
         UCHAR(good.size()), false},
        {"8 bytes: not a security element, not checked", true, WithHeader(48, Cut(good, 8)), true, 0, false},
        {"91 bytes: not a security element, not checked", true, WithHeader(48, long91), true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApRig rig;
        Configure(rig.Ad(), kWpa2Ccmp);
        // An unknown station has no table entry to check against, and its request is refused even
        // with a good element.
        if (c.known) ASSERT_NE(nullptr, rig.OpenAuth(Station(1)));
        auto p = ParseAssoc(rig.Ad(), AssocWith(Station(1), c.element));
        EXPECT_EQ(c.ok, p->ok != FALSE);
        // A refused request's output is not examined, so rsnLength and bodyKept matter only in
        // rows that pass.
        if (!c.ok) continue;
        // The stored length and bytes are the body alone, without id and length: 20 for the good
        // element.
        EXPECT_EQ(c.rsnLength, p->out.RsnIeLength);
        if (c.bodyKept) EXPECT_EQ(good, Bytes(p->out.RsnIe, p->out.RsnIe + p->out.RsnIeLength));
    }
}

// ---- Probe requests ----
Bytes ProbeRequest(const Bytes& sta, const Bytes& elements) {
    // Destination and BSSID are broadcast. The elements are appended raw, so a case can pass a
    // truncated or misordered list.
    Bytes f = MgmtHeader(4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, sta, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Append(f, elements);
    return f;
}

// The verdict depends on the first element: rates ahead of a valid SSID are refused, while an SSID
// with nothing after it passes. An SSID of length 0 is valid, and 32 bytes is the longest
// accepted.
TEST(ApProbeRequestCheck, TheFirstElementMustBeAnSsidInsideTheFrame) {
    struct Case {
        const char* name;
        Bytes elements;
        bool ok;
        std::string ssid;
    };
    const Case cases[] = {
        {"wildcard", {0, 0, 1, 1, 0x82}, true, ""},
        {"named", {0, 3, 'l', 'a', 'b', 1, 1, 0x82}, true, "lab"},
        {"32 bytes", WithHeader(0, Bytes(32, 'x')), true, std::string(32, 'x')},
        {"33 bytes", WithHeader(0, Bytes(33, 'x')), false, ""},
        {"rates first", {1, 1, 0x82, 0, 0}, false, ""},
        {"SSID claims more than the frame holds", {0, 5, 'l', 'a', 'b'}, false, ""},
        {"no element", {}, false, ""},
        {"an SSID id alone", {0}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApRig rig;
        const Bytes f = ProbeRequest(Station(7), c.elements);
        std::unique_ptr<UCHAR[]> exact(new UCHAR[f.size()]);
        std::memcpy(exact.get(), f.data(), f.size());
        // 0xEE is no valid SSID length, so in the wildcard row a check that never wrote the length
        // could not pass for one that reported 0.
        UCHAR addr[6] = {}, ssid[32] = {}, length = 0xEE;
        EXPECT_EQ(c.ok, APPeerProbeReqSanity(rig.Ad(), exact.get(), ULONG(f.size()), addr, ssid, &length) != FALSE);
        if (!c.ok) continue;
        EXPECT_EQ(Station(7), Bytes(addr, addr + 6));
        // The SSID has no terminator, and one of 32 bytes fills the array, so the string is built
        // from the reported length.
        EXPECT_EQ(c.ssid, std::string(ssid, ssid + length));
    }
}

// ---- Neighbours' beacons and probe responses ----
const Bytes kNeighbour = {0x02, 0x4E, 0x00, 0x00, 0x00, 0x09};

// The elements start at byte 36: a 24-byte header, 8 of timestamp, 2 of beacon interval and 2 of
// capability. The interval of 100 and the default capability are what the test below expects back
// as BeaconPeriod 100 and BssType 1.
Bytes NeighbourBeacon(const Bytes& elements, USHORT capability = 0x0001) {
    Bytes f = MgmtHeader(8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kNeighbour, kNeighbour);
    Append(f, {1, 2, 3, 4, 5, 6, 7, 8});   // timestamp
    PutLe16(f, 100);
    PutLe16(f, capability);
    Append(f, elements);
    return f;
}

Bytes Elements(std::initializer_list<Bytes> list) {
    Bytes out;
    for (const Bytes& e : list) Append(out, e);
    return out;
}

// Covers which elements a neighbour's beacon must carry and which malformed ones are merely
// ignored. A missing SSID or an oversized one is fatal, while an ERP element of the wrong size
// counts as absent.
TEST(ApNeighbourBssCheck, FieldsAndRefusals) {
    const Bytes ssid = WithHeader(0, {'n', 'b'});
    const Bytes cck = WithHeader(1, {0x82, 0x84, 0x8B, 0x96});
    const Bytes ds6 = WithHeader(3, {6});
    struct Case {
        const char* name;
        UCHAR ownChannel;
        Bytes elements;
        bool ok;
        UCHAR channel;
        size_t rates;
        UCHAR erp, ht, ext;
    };
    // Rates and extended rates add up, so 4 + 8 gives 12, and 13 in one element is refused. A DS
    // element of two bytes ends like a missing one on channel 6. In the last row the ERP element
    // claims 3 bytes and holds 1: the walk stops there, and what was read before it still stands.
    const Case cases[] = {
        {"11b neighbour on 6", 6, Elements({ssid, cck, ds6}), true, 6, 4, 0, 0, 0},
        {"11g with ERP and extended rates", 6,
         Elements({ssid, cck, ds6, WithHeader(42, {0x01}), WithHeader(50, Bytes(8, 0x6C))}), true, 6, 12, 1, 0, 1},
        {"HT capabilities counted in an HT mode", 6, Elements({ssid, cck, ds6, WithHeader(45, Bytes(26, 0))}), true,
         6, 4, 0, 26, 0},
        {"ERP of two bytes ignored", 6, Elements({ssid, cck, ds6, WithHeader(42, {0x03, 0x00})}), true, 6, 4, 0, 0,
         0},
        {"no DS parameters on 2.4 GHz", 6, Elements({ssid, cck}), false, 0, 0, 0, 0, 0},
        {"no DS parameters on 5 GHz: the own channel", 36, Elements({ssid, cck}), true, 36, 4, 0, 0, 0},
        {"DS parameters of two bytes", 6, Elements({ssid, cck, WithHeader(3, {6, 0})}), false, 0, 0, 0, 0, 0},
        {"13 rates", 6, Elements({ssid, WithHeader(1, Bytes(13, 0x82)), ds6}), false, 0, 0, 0, 0, 0},
        {"SSID of 33", 6, Elements({WithHeader(0, Bytes(33, 'x')), cck, ds6}), false, 0, 0, 0, 0, 0},
        {"no SSID", 6, Elements({cck, ds6}), false, 0, 0, 0, 0, 0},
        {"last element past the frame ends the walk", 6, Elements({ssid, cck, ds6, {42, 3, 0x01}}), true, 6, 4, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApRig rig;
        // An HT mode is needed for the row that expects the 26 bytes of HT capabilities to be
        // counted.
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
        // The own channel decides what a missing DS element means: on 6 the frame is refused, on
        // 36 the neighbour is taken to be on 36.
        rig->Sta.Cfg.Channel.Write(c.ownChannel);
        const Bytes f = NeighbourBeacon(c.elements);
        std::unique_ptr<UCHAR[]> exact(new UCHAR[f.size()]);
        std::memcpy(exact.get(), f.data(), f.size());
        ApPeerBss bss;
        EXPECT_EQ(c.ok, APPeerBeaconAndProbeRspSanity(rig.Ad(), exact.get(), ULONG(f.size()), &bss) != FALSE);
        // The zeros in the refused rows are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(kNeighbour, Bytes(bss.Bssid, bss.Bssid + 6));
        EXPECT_EQ(1, bss.BssType);
        EXPECT_EQ(100, bss.BeaconPeriod);
        EXPECT_EQ(c.channel, bss.Channel);
        EXPECT_EQ(c.rates, bss.RatesLength);
        EXPECT_EQ(c.erp, bss.Erp);
        EXPECT_EQ(c.ht, bss.HtCapLength);
        EXPECT_EQ(c.ext, bss.ExtendedRatesSeen);
    }
}

// Every prefix of a full frame: refused until it is whole, never read past.
TEST(ApNeighbourBssCheck, EveryPrefixOfAFrameIsRefused) {
    ApRig rig;
    // Must be a 2.4 GHz channel. The beacon is 36 + 3 + 3 + 3 = 45 bytes, and its first 42 hold a
    // complete SSID and rates without DS parameters; on a 5 GHz channel that prefix would be
    // accepted.
    rig->Sta.Cfg.Channel.Write(6);
    const Bytes beacon = NeighbourBeacon(Elements({WithHeader(0, {'n'}), WithHeader(1, {0x82}), WithHeader(3, {6})}));
    // The SSID is the only element, so every cut of these 24 + 5 = 29 bytes damages it. With rates
    // behind it, a prefix ending right after the SSID would pass.
    const Bytes probe = ProbeRequest(Station(7), WithHeader(0, {'l', 'a', 'b'}));
    for (size_t length = 0; length <= beacon.size(); ++length) {
        // Length 0 still gets a block of one byte, while the check is told that the frame is
        // empty.
        std::unique_ptr<UCHAR[]> exact(new UCHAR[length ? length : 1]);
        std::memcpy(exact.get(), beacon.data(), length);
        ApPeerBss bss;
        EXPECT_EQ(length == beacon.size(), APPeerBeaconAndProbeRspSanity(rig.Ad(), exact.get(), ULONG(length), &bss) != FALSE)
            << length;
    }
    for (size_t length = 0; length <= probe.size(); ++length) {
        std::unique_ptr<UCHAR[]> exact(new UCHAR[length ? length : 1]);
        std::memcpy(exact.get(), probe.data(), length);
        // Left unset on purpose of the loop: only the verdict is compared here, and the values are
        // covered by the probe request test above.
        UCHAR addr[6], ssid[32], ssidLength;
        EXPECT_EQ(length == probe.size(),
                  APPeerProbeReqSanity(rig.Ad(), exact.get(), ULONG(length), addr, ssid, &ssidLength) != FALSE)
            << length;
    }
}

}  // namespace
