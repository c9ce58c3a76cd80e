// The sanity checks of request records and received management frames. Frames are handed
// over in heap buffers exactly as long as the frame, so any read past the end fails the test
// under AddressSanitizer.
#include "driver/sta/checks/mlme_sanity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "driver/include/vendor_ie.h"
#include "driver/security/security_settings.h"
#include "driver/sta/connect/mlme_requests.h"
#include "tests/support/adapter_rig.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Receiver address that Header() uses by default. It differs from kAp, so a check that handed out
// address 1 instead of address 2 would fail the comparisons with kAp.
const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kBroadcast(6, 0xFF);

// A copy of `bytes` in a heap block of exactly their length.
class Exact {
public:
    // An empty input still gets a block of one byte while Size() reports 0. The truncation test
    // relies on this when it cuts a frame to nothing.
    explicit Exact(const Bytes& bytes) : size_(bytes.size()), data_(new UCHAR[std::max<size_t>(bytes.size(), 1)]) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    const UCHAR* Data() const { return data_.get(); }
    ULONG Size() const { return static_cast<ULONG>(size_); }

private:
    size_t size_;
    std::unique_ptr<UCHAR[]> data_;
};

// Joins the parts in order. Parts may be brace lists or the results of other helpers, which lets
// the tests nest elements inside frames and inside vendor bodies.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Low byte first, as 802.11 stores its fixed fields: 0x0411 becomes 11 04.
Bytes Le16(USHORT v) { return {static_cast<UCHAR>(v & 0xFF), static_cast<UCHAR>(v >> 8)}; }
// Writes id, length, body. The length is one byte taken from the body's real size, so bodies must
// stay within 255 bytes. To get an element whose length points past the frame, the tests cut the
// finished frame or write the bytes by hand.
Bytes Elem(UCHAR id, const Bytes& body) { return Cat({{id, static_cast<UCHAR>(body.size())}, body}); }
// Rising values make a copy from the wrong offset visible, which a constant fill would hide.
// Values wrap at 256; Filled(128, 0x30) ends at 0xAF without wrapping.
Bytes Filled(size_t n, UCHAR first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<UCHAR>(first + i);
    return b;
}
// A management header of `subtype` from the access point to `addr1`.
Bytes Header(UCHAR subtype, const Bytes& addr1 = kOwn) {
    // The subtype goes into the upper four bits of the first byte, with type and version bits left
    // at 0 for management. Then follow flags, a 2-byte duration, three addresses and sequence
    // control: 2 + 2 + 18 + 2 = 24 bytes, the base of the offsets used in the tests below.
    return Cat({{static_cast<UCHAR>(subtype << 4), 0x00, 0x00, 0x00}, addr1, kAp, kAp, {0x00, 0x00}});
}
// Works on its own copy, so the caller's frame stays whole. n is meant to be at most the current
// size, because resize would otherwise append zeros.
Bytes Truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// An E1F6 adapter with the settings most of the tests start from. The checks read their
// configuration from it and some write results into it, so a test that loops over cases has to set
// or clear whatever an earlier case may have changed.
class SanityRig {
public:
    SanityRig() : rig_("E1F6", adapter_rig::Stage::RESOURCES_CREATED) {
        pAd()->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        pAd()->Sta.Cfg.AdhocMode = 1;
    }
    QXMPAdapter* pAd() { return rig_.Ad(); }

private:
    adapter_rig::AdapterRig rig_;
};

// ---- Request records ----

Bytes ScanRecord(UCHAR bssType, UCHAR scanType, UCHAR ssidLen, const std::string& ssid) {
    // The record is handed over as the raw bytes of the structure, zeroed first so that unused
    // SSID bytes have a known value.
    MlmeScanReq r{};
    r.BssType = bssType;
    r.ScanType = scanType;
    r.SsidLen = ssidLen;
    // The copy is bounded by the array and not by ssidLen. That lets a record claim 33 or 255
    // bytes while holding 32, which is the lie the length test has to catch.
    std::memcpy(r.Ssid, ssid.data(), std::min<size_t>(ssid.size(), sizeof(r.Ssid)));
    const auto* p = reinterpret_cast<const UCHAR*>(&r);
    return Bytes(p, p + sizeof(r));
}

TEST(MlmeSanity, ScanRequests) {
    SanityRig r;
    // A refused record can still have its outputs written, so the verdict and the copying are
    // expected separately.
    struct Case {
        const char* name;
        Bytes record;
        bool ok;
        bool ssidCopied;   // SSID and length outputs written
    };
    const std::string lab = "lab";
    // The scan types tried as valid, 18, 19, 25 and 28, lie between the refused 17 and 29. BSS
    // type 3 is refused in the same way. An SSID length of 32 is the last one accepted, and a
    // record one byte short is refused without touching the SSID outputs.
    const Case cases[] = {
        {"wildcard_any_active", ScanRecord(BSS_TYPE_ANY, 19, 0, ""), true, true},
        {"infra_ssid_passive", ScanRecord(BSS_TYPE_INFRA, 18, 3, lab), true, true},
        {"adhoc_p2p", ScanRecord(BSS_TYPE_ADHOC, 28, 3, lab), true, true},
        {"ssid_32", ScanRecord(BSS_TYPE_ANY, 25, 32, std::string(32, 'x')), true, true},
        // Copied first, tested after: a bad type still hands the SSID out.
        {"bss_type_3", ScanRecord(3, 19, 3, lab), false, true},
        {"scan_type_17", ScanRecord(BSS_TYPE_ANY, 17, 3, lab), false, true},
        {"scan_type_29", ScanRecord(BSS_TYPE_ANY, 29, 3, lab), false, true},
        // An SSID longer than the 32-byte output is refused before anything is copied.
        {"ssid_33", ScanRecord(BSS_TYPE_ANY, 19, 33, std::string(32, 'x')), false, false},
        {"ssid_255", ScanRecord(BSS_TYPE_ANY, 19, 255, std::string(32, 'x')), false, false},
        {"short_record", Truncated(ScanRecord(BSS_TYPE_ANY, 19, 0, ""), MLME_SCAN_REQ_LEN - 1), false, false},
    };
    for (const Case& c : cases) {
        // Outputs in front of guard bytes: a copy past 32 bytes changes the guard.
        struct {
            // The SSID buffer has exactly the 32 bytes a caller provides. Both members are byte
            // arrays, so the guard follows without padding and takes the first byte of an overlong
            // copy.
            UCHAR ssid[32];
            UCHAR guard[64];
        } out;
        // 0xEE marks bytes nobody wrote. No SSID or length in the table uses that value, so an
        // untouched output can be told from a copied one.
        std::memset(&out, 0xEE, sizeof(out));
        UCHAR bssType = 0xEE, ssidLen = 0xEE, scanType = 0xEE;
        const Exact rec(c.record);
        EXPECT_EQ(c.ok, MlmeScanReqSanity(r.pAd(), rec.Data(), rec.Size(), &bssType, out.ssid, &ssidLen, &scanType) != 0)
            << c.name;
        EXPECT_EQ(Bytes(64, 0xEE), Bytes(out.guard, out.guard + 64)) << c.name;
        if (c.ssidCopied) {
            // The raw record is read by offset: byte 6 holds the BSS type, 7 the scan type, 8 the
            // SSID length, and the SSID starts at 9. These comparisons fail if the structure's
            // layout shifts.
            EXPECT_EQ(c.record[8], ssidLen) << c.name;
            EXPECT_EQ(Bytes(c.record.begin() + 9, c.record.begin() + 9 + ssidLen), Bytes(out.ssid, out.ssid + ssidLen))
                << c.name;
            EXPECT_EQ(c.record[6], bssType) << c.name;
            EXPECT_EQ(c.record[7], scanType) << c.name;
        } else {
            EXPECT_EQ(0xEE, ssidLen) << c.name;
            EXPECT_EQ(Bytes(32, 0xEE), Bytes(out.ssid, out.ssid + 32)) << c.name;
        }
    }
}

TEST(MlmeSanity, StartAssocAuthRequests) {
    SanityRig r;
    {   // Start: at most 32 SSID bytes; nothing copied otherwise.
        // 32 is the last length that fits the output and 33 the first that does not.
        for (UCHAR len : {UCHAR(0), UCHAR(5), UCHAR(32), UCHAR(33)}) {
            MlmeStartReq req{};
            std::memset(req.Ssid, 'n', sizeof(req.Ssid));
            req.SsidLen = len;
            UCHAR ssid[32];
            std::memset(ssid, 0xEE, sizeof(ssid));
            UCHAR ssidLen = 0xEE;
            const bool ok = MlmeStartReqSanity(r.pAd(), &req, MLME_START_REQ_LEN, ssid, &ssidLen) != 0;
            EXPECT_EQ(len <= 32, ok) << int(len);
            // For 33 the length output must keep its 0xEE fill, which shows that the refusal comes
            // before the length is handed out.
            EXPECT_EQ(len <= 32 ? len : 0xEE, ssidLen) << int(len);
        }
    }
    {   // Association: every field handed out, always accepted.
        MlmeAssocReq req{};
        std::copy(kAp.begin(), kAp.end(), req.Addr);
        // The values differ from one another so that swapped outputs are noticed. Note the order
        // of the call: the timeout pointer comes before the listen interval pointer.
        req.CapabilityInfo = 0x0431;
        req.ListenInterval = 3;
        req.Timeout = 500;
        UCHAR addr[6] = {};
        USHORT cap = 0, listen = 0;
        ULONG timeout = 0;
        EXPECT_TRUE(MlmeAssocReqSanity(r.pAd(), &req, MLME_ASSOC_REQ_LEN, addr, &cap, &timeout, &listen));
        EXPECT_EQ(kAp, Bytes(addr, addr + 6));
        EXPECT_EQ(0x0431, cap);
        EXPECT_EQ(3, listen);
        EXPECT_EQ(500u, timeout);
        // A record one byte short is refused, although its contents are the same as in the
        // accepted call.
        EXPECT_FALSE(MlmeAssocReqSanity(r.pAd(), &req, MLME_ASSOC_REQ_LEN - 1, addr, &cap, &timeout, &listen));
    }
    {   // Authentication: open, shared key or network EAP, to an individual address.
        struct Case {
            USHORT alg;
            UCHAR addr0;
            bool ok;
        };
        const Case cases[] = {{0, 0x02, true}, {1, 0x02, true}, {128, 0x00, true},
                              {2, 0x02, false}, {3, 0x02, false}, {0, 0x01, false}, {1, 0xFF, false}};
        for (const Case& c : cases) {
            MlmeAuthReq req{};
            std::copy(kAp.begin(), kAp.end(), req.Addr);
            // The lowest bit of the first octet marks a group address. 0x00 and 0x02 have it clear
            // and pass; 0x01 and 0xFF have it set and are refused even with an algorithm that is
            // otherwise allowed.
            req.Addr[0] = c.addr0;
            req.Alg = c.alg;
            req.Timeout = 800;
            UCHAR addr[6] = {};
            ULONG timeout = 0;
            USHORT alg = 0xEEEE;
            EXPECT_EQ(c.ok, MlmeAuthReqSanity(r.pAd(), &req, MLME_AUTH_REQ_LEN, addr, &timeout, &alg) != 0)
                << c.alg << "/" << int(c.addr0);
            // Copied in every case.
            EXPECT_EQ(c.alg, alg);
            EXPECT_EQ(800u, timeout);
            EXPECT_EQ(c.addr0, addr[0]);
        }
    }
}

// ---- Deauthentication and disassociation ----

TEST(MlmeSanity, DeauthDisassoc) {
    SanityRig r;
    // Each row builds a full 26-byte frame and then brings it to `length`, so one table covers cut
    // and overlong frames.
    struct Case {
        const char* name;
        UCHAR subtype;
        Bytes addr1;
        size_t length;
        bool pmf;        // management frame protection in force on both sides, AES
        bool ok;
    };
    // A complete frame is 24 bytes of header and 2 of reason code. At 25 bytes the reason is half
    // there and the frame is refused; at 40 the extra bytes do no harm. A broadcast frame passes
    // just when protection is in force.
    const Case cases[] = {
        {"unicast_deauth", SUBTYPE_DEAUTH, kOwn, 26, false, true},
        {"unicast_disassoc_longer", SUBTYPE_DISASSOC, kOwn, 40, false, true},
        {"broadcast_without_pmf", SUBTYPE_DEAUTH, kBroadcast, 26, false, false},
        {"broadcast_with_pmf", SUBTYPE_DEAUTH, kBroadcast, 26, true, true},
        {"deauth_25_bytes", SUBTYPE_DEAUTH, kOwn, 25, false, false},
        {"header_only", SUBTYPE_DISASSOC, kOwn, 24, true, false},
        {"cut_in_header", SUBTYPE_DEAUTH, kOwn, 8, false, false},
    };
    for (const Case& c : cases) {
        // The rig is shared by all rows, so the protection settings are written anew on each pass.
        // Otherwise broadcast_with_pmf would leave protection on for the rows after it.
        SecurityBlock& s = r.pAd()->Security;
        s.Cfg.PmfConfig = c.pmf ? PMF_CONFIG_CAPABLE : 0;
        r.pAd()->Sta.Connect.ApRsnCapabilities = c.pmf ? RSN_CAP_MFPC : 0;
        s.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        Bytes frame = Cat({Header(c.subtype, c.addr1), Le16(REASON_DEAUTH_LEAVING)});
        // Shortens or zero-fills: a length of 8 ends inside address 1, and 40 adds 14 zero bytes
        // after the reason.
        frame.resize(c.length, 0x00);
        const Exact f(frame);
        UCHAR addr2[6] = {};
        USHORT reason = 0;
        EXPECT_EQ(c.ok, PeerDisassocDeauthSanity(r.pAd(), f.Data(), f.Size(), addr2, &reason) != 0) << c.name;
        if (c.ok) {
            EXPECT_EQ(kAp, Bytes(addr2, addr2 + 6)) << c.name;
            EXPECT_EQ(REASON_DEAUTH_LEAVING, reason) << c.name;
        }
    }
    // Each of the three conditions of protection is needed for a broadcast deauthentication.
    SecurityBlock& s = r.pAd()->Security;
    const Exact bcast(Cat({Header(SUBTYPE_DEAUTH, kBroadcast), Le16(7)}));
    UCHAR addr2[6];
    USHORT reason;
    // Both sides now announce protection and just the cipher is wrong, so the refusal below can
    // come from TKIP alone.
    s.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
    r.pAd()->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
    s.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    EXPECT_FALSE(PeerDisassocDeauthSanity(r.pAd(), bcast.Data(), bcast.Size(), addr2, &reason));
    // The reverse situation: the cipher is back to AES and our own setting is unchanged, but the
    // access point no longer announces the capability.
    s.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    r.pAd()->Sta.Connect.ApRsnCapabilities = 0;
    EXPECT_FALSE(PeerDisassocDeauthSanity(r.pAd(), bcast.Data(), bcast.Size(), addr2, &reason));
}

// ---- Authentication ----

Bytes AuthFrame(USHORT alg, USHORT seq, USHORT status, const Bytes& tail = {}) {
    // Places the algorithm at byte 24, the sequence at 26, the status at 28 and any elements from
    // 30 on. The offsets read back in the test depend on this.
    return Cat({Header(SUBTYPE_AUTH), Le16(alg), Le16(seq), Le16(status), tail});
}

TEST(MlmeSanity, Authentication) {
    SanityRig r;
    const Bytes challenge = Filled(128, 0x30);
    // Acceptance and challenge output are separate expectations, since open frames and refusals
    // pass the check without delivering a challenge.
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
        bool challengeOut;
    };
    // Open and network EAP stop after sequence 2, shared key after 4. A nonzero status lifts the
    // need for a challenge: sequence 2 with status 13 passes without one, with status 0 it does
    // not. In shared_seq2_cut the frame is 30 + 2 + 127 = 159 bytes, one less than the element
    // claims.
    const Case cases[] = {
        {"open_seq1", AuthFrame(0, 1, 0), true, false},
        {"open_seq2", AuthFrame(0, 2, 0), true, false},
        {"open_seq3", AuthFrame(0, 3, 0), false, false},
        {"eap_seq2", AuthFrame(128, 2, 0), true, false},
        {"eap_seq4", AuthFrame(128, 4, 0), false, false},
        {"shared_seq1", AuthFrame(1, 1, 0), true, false},
        {"shared_seq4_refused", AuthFrame(1, 4, 15), true, false},
        {"shared_seq2_challenge", AuthFrame(1, 2, 0, Elem(EID_CHALLENGE_TEXT, challenge)), true, true},
        {"shared_seq3_challenge", AuthFrame(1, 3, 0, Elem(EID_CHALLENGE_TEXT, challenge)), true, true},
        {"shared_seq2_trailing_bytes", AuthFrame(1, 2, 0, Cat({Elem(EID_CHALLENGE_TEXT, challenge), {0xDD, 0x00}})),
         true, true},
        // Frames 2 and 3 must carry the whole challenge-text element inside the frame.
        {"shared_seq2_no_element", AuthFrame(1, 2, 0), false, false},
        {"shared_seq2_refused_without_challenge", AuthFrame(1, 2, 13), true, false},
        {"shared_seq2_short_challenge", AuthFrame(1, 2, 0, Elem(EID_CHALLENGE_TEXT, Filled(100, 0x30))), false, false},
        {"shared_seq2_long_challenge", AuthFrame(1, 2, 0, Elem(EID_CHALLENGE_TEXT, Filled(129, 0x30))), false, false},
        {"shared_seq2_wrong_id", AuthFrame(1, 2, 0, Elem(EID_SSID, challenge)), false, false},
        {"shared_seq2_cut", Truncated(AuthFrame(1, 2, 0, Elem(EID_CHALLENGE_TEXT, challenge)), 30 + 2 + 127), false,
         false},
        {"shared_seq5", AuthFrame(1, 5, 0), false, false},
        {"alg_2", AuthFrame(2, 1, 0), false, false},
        {"no_status", Truncated(AuthFrame(0, 2, 0), 29), false, false},
    };
    for (const Case& c : cases) {
        const Exact f(c.frame);
        UCHAR addr2[6] = {};
        USHORT alg = 0xEEEE, seq = 0xEEEE, status = 0xEEEE;
        UCHAR out[CHALLENGE_TEXT_LEN];
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(c.ok, PeerAuthSanity(r.pAd(), f.Data(), f.Size(), addr2, &alg, &seq, &status, out) != 0) << c.name;
        // All 128 bytes are compared in both situations. Without a delivered challenge the 0xEE
        // fill must be intact, so a partial copy from a short or cut element would show.
        EXPECT_EQ(c.challengeOut ? challenge : Bytes(128, 0xEE), Bytes(out, out + 128)) << c.name;
        // From 30 bytes on the fixed fields are handed out even when the frame is then refused.
        // The 29-byte no_status row is exempt because its status field is incomplete.
        if (c.frame.size() >= 30) {
            EXPECT_EQ(kAp, Bytes(addr2, addr2 + 6)) << c.name;
            // The shift binds tighter than the or, so this reads the two bytes low first: 80 00
            // gives 128, the network EAP algorithm.
            EXPECT_EQ(c.frame[24] | c.frame[25] << 8, alg) << c.name;
            EXPECT_EQ(c.frame[26] | c.frame[27] << 8, seq) << c.name;
            EXPECT_EQ(c.frame[28] | c.frame[29] << 8, status) << c.name;
        }
    }
}

// ---- Probe requests ----

Bytes ProbeReq(const Bytes& elements) { return Cat({Header(SUBTYPE_PROBE_REQ, kBroadcast), elements}); }

TEST(MlmeSanity, ProbeRequests) {
    SanityRig r;
    // Rates are in units of 500 kbit/s, so these are 1, 2, 5.5 and 11 Mbit/s. Mode 2 refuses a
    // request that offers no more than these and accepts the eight rates below.
    const Bytes cck = {0x02, 0x04, 0x0B, 0x16};
    const Bytes bg = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    const Bytes ssid32(32, 'q');
    struct Case {
        const char* name;
        Bytes frame;
        ULONG adhocMode;   // LegacyRateMode
        bool ok;
    };
    // The check wants the SSID element first and the supported rates directly after it; swapped,
    // missing or replaced elements are refused. In ssid_past_end 20 of 32 SSID bytes remain.
    // rates_past_end keeps 30 bytes: header, empty SSID, the rates' id and length, and two of four
    // rates.
    const Case cases[] = {
        {"cck_rates_mode_0", ProbeReq(Cat({Elem(EID_SSID, {}), Elem(EID_SUPPORTED_RATES, cck)})), 0, true},
        {"cck_rates_mode_1", ProbeReq(Cat({Elem(EID_SSID, {}), Elem(EID_SUPPORTED_RATES, cck)})), 1, true},
        {"cck_rates_mode_2", ProbeReq(Cat({Elem(EID_SSID, {}), Elem(EID_SUPPORTED_RATES, cck)})), 2, false},
        {"eight_rates_mode_2", ProbeReq(Cat({Elem(EID_SSID, {'a'}), Elem(EID_SUPPORTED_RATES, bg)})), 2, true},
        {"ssid_32", ProbeReq(Cat({Elem(EID_SSID, ssid32), Elem(EID_SUPPORTED_RATES, cck)})), 1, true},
        {"ssid_33", ProbeReq(Cat({Elem(EID_SSID, Bytes(33, 'q')), Elem(EID_SUPPORTED_RATES, cck)})), 1, false},
        {"second_not_rates", ProbeReq(Cat({Elem(EID_SSID, {}), Elem(EID_EXT_SUPPORTED_RATES, cck)})), 1, false},
        {"first_not_ssid", ProbeReq(Cat({Elem(EID_SUPPORTED_RATES, cck), Elem(EID_SSID, {})})), 1, false},
        {"no_rates", ProbeReq(Elem(EID_SSID, {'a'})), 1, false},
        {"ssid_past_end", Truncated(ProbeReq(Elem(EID_SSID, ssid32)), 24 + 2 + 20), 1, false},
        {"rates_past_end", Truncated(ProbeReq(Cat({Elem(EID_SSID, {}), Elem(EID_SUPPORTED_RATES, cck)})), 24 + 2 + 4),
         1, false},
        {"header_only", ProbeReq({}), 1, false},
    };
    for (const Case& c : cases) {
        // Set for each row, because the same rate list is valid in modes 0 and 1 but not in mode
        // 2.
        r.pAd()->Sta.Cfg.AdhocMode = c.adhocMode;
        const Exact f(c.frame);
        UCHAR addr2[6] = {}, ssid[32] = {}, ssidLen = 0xEE;
        EXPECT_EQ(c.ok, PeerProbeReqSanity(r.pAd(), f.Data(), f.Size(), addr2, ssid, &ssidLen) != 0) << c.name;
        // Expected for refused rows too: all these frames contain at least the full header, and
        // the address is handed out before the elements are judged.
        EXPECT_EQ(kAp, Bytes(addr2, addr2 + 6)) << c.name;
        // Byte 24 is the SSID element's id, so byte 25 is its length.
        if (c.ok) EXPECT_EQ(c.frame[25], ssidLen) << c.name;
    }
}

// ---- Association responses ----

Bytes AssocRsp(USHORT status, USHORT aid, const Bytes& elements) {
    // Places the capabilities at byte 24, the status at 26, the association ID at 28 and the
    // elements from 30 on. A usable response with status 0 must have the supported rates as its
    // first element.
    return Cat({Header(SUBTYPE_ASSOC_RESP), Le16(0x0411), Le16(status), Le16(aid), elements});
}
const Bytes kRates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
Bytes Rates() { return Elem(EID_SUPPORTED_RATES, kRates); }
Bytes Vendor(const Bytes& body) { return Elem(EID_VENDOR_SPECIFIC, body); }

TEST(MlmeSanity, AssocResponseFixedPart) {
    SanityRig r;
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
        USHORT aid;     // expected when accepted with status 0
    };
    // The two top bits of the association ID are dropped: 0xC001 gives 1 and 0xFFFF gives 0x3FFF.
    // Status 17 leaves the ID at its fill value. Thirteen rates are too many, and rates_past_end
    // holds five of the eight promised. In the last row an extended rates element claims 12 bytes
    // and has one, which costs that element but not the response.
    const Case cases[] = {
        {"refused_17_reads_nothing_more", AssocRsp(17, 0xC005, {}), true, 0x7777},
        {"aid_c001", AssocRsp(0, 0xC001, Rates()), true, 1},
        {"aid_bits_14_15_cleared", AssocRsp(0, 0xFFFF, Rates()), true, 0x3FFF},
        {"ssid_first", AssocRsp(0, 1, Cat({Elem(EID_SSID, {'a'}), Rates()})), false, 0},
        {"rates_13", AssocRsp(0, 1, Elem(EID_SUPPORTED_RATES, Filled(13, 2))), false, 0},
        {"rates_past_end", Truncated(AssocRsp(0, 1, Rates()), 30 + 2 + 5), false, 0},
        {"no_elements", AssocRsp(0, 1, {}), false, 0},
        {"cut_before_aid", Truncated(AssocRsp(0, 1, Rates()), 28), false, 0},
        {"cut_in_status", Truncated(AssocRsp(0, 1, Rates()), 27), false, 0},
        // An element broken later is skipped; the response stays usable.
        {"later_element_past_end", Cat({AssocRsp(0, 2, Rates()), {EID_EXT_SUPPORTED_RATES, 12, 0x30}}), true, 2},
    };
    for (const Case& c : cases) {
        const Exact f(c.frame);
        AssocRspFields out;
        // The fill makes unwritten fields recognisable: an untouched association ID reads 0x7777
        // and an untouched rate count 0x77.
        std::memset(&out, 0x77, sizeof(out));
        EXPECT_EQ(c.ok, PeerAssocRspSanity(r.pAd(), f.Data(), f.Size(), &out) != 0) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(kAp, Bytes(out.Addr2, out.Addr2 + 6)) << c.name;
        EXPECT_EQ(0x0411, out.CapabilityInfo) << c.name;
        EXPECT_EQ(c.frame[26] | c.frame[27] << 8, out.Status) << c.name;
        EXPECT_EQ(c.aid, out.Aid) << c.name;
        if (out.Status == 0) {
            EXPECT_EQ(kRates, Bytes(out.SupRate, out.SupRate + out.SupRateLen)) << c.name;
            // Also holds for later_element_past_end, so the broken extended rates element must not
            // leave a partial count behind.
            EXPECT_EQ(0, out.ExtRateLen) << c.name;
        } else {
            EXPECT_EQ(0x77, out.SupRateLen) << c.name;   // not read
        }
        // Initial values.
        EXPECT_EQ(255, out.NewExtChannelOffset) << c.name;
        EXPECT_EQ(0, out.HtCapabilityLen) << c.name;
        EXPECT_EQ(0, out.EdcaParm.Valid) << c.name;
        EXPECT_EQ(0u, out.WscIeLen) << c.name;
        EXPECT_EQ(0u, out.PeerVendorCapability) << c.name;
    }
}

TEST(MlmeSanity, AssocResponseElements) {
    SanityRig r;
    QXMPAdapter* pAd = r.pAd();
    // The three bodies start at different values and do not overlap, so bytes copied from the
    // wrong element cannot match.
    const Bytes htCap = Filled(26, 0x40);
    const Bytes htOp = Filled(22, 0x60);
    const Bytes vhtCap = Filled(12, 0x80);
    const Bytes vhtOp = {1, 42, 0, 0xFA, 0xFF};
    // WMM parameter element: QoS info 0x83 (U-APSD, count 3); records given out of ACI order.
    const Bytes wmm = Cat({{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x83, 0x00},
                           {0x62, 0x43, 0x5E, 0x00},    // ACI 3 (voice), AIFSN 2, ECW 3/4, TXOP 94
                           {0x03, 0xA4, 0x00, 0x00},    // ACI 0 (best effort), AIFSN 3, ECW 4/10
                           {0x27, 0xA4, 0x00, 0x00},    // ACI 1 (background), AIFSN 7
                           {0x52, 0x94, 0xBC, 0x00}});  // ACI 2 (video), ACM, AIFSN 2, ECW 4/9, TXOP 188
    // Eight bytes up to and including the reserved one, then four records of four bytes. In the
    // first byte of a record bits 5 and 6 give the ACI, bit 4 the ACM flag and the low four bits
    // the AIFSN: 0x52 is ACI 2 with ACM set and AIFSN 2.
    ASSERT_EQ(24u, wmm.size());

    {   // HT, VHT, extended rates and capabilities, secondary offset, WSC and WMM in an HT mode.
        pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        const Bytes frame = AssocRsp(0, 0xC003, Cat({Rates(), Elem(EID_EXT_SUPPORTED_RATES, {0x30, 0x48, 0x60, 0x6C}),
                                                     Elem(EID_HT_CAPABILITIES, htCap), Elem(EID_HT_OPERATION, htOp),
                                                     Elem(EID_SECONDARY_CHANNEL_OFFSET, {3}),
                                                     Elem(EID_EXT_CAPABILITIES, {0x01, 0x00, 0x08}),
                                                     Elem(EID_VHT_CAPABILITIES, vhtCap), Elem(EID_VHT_OPERATION, vhtOp),
                                                     Vendor({0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10}),
                                                     Vendor(wmm)}));
        const Exact f(frame);
        AssocRspFields out;
        std::memset(&out, 0, sizeof(out));
        ASSERT_TRUE(PeerAssocRspSanity(pAd, f.Data(), f.Size(), &out));
        EXPECT_EQ(3, out.Aid);
        EXPECT_EQ((Bytes{0x30, 0x48, 0x60, 0x6C}), Bytes(out.ExtRate, out.ExtRate + out.ExtRateLen));
        EXPECT_EQ(26, out.HtCapabilityLen);
        EXPECT_EQ(htCap, Bytes(out.HtCapability, out.HtCapability + 26));
        EXPECT_EQ(22, out.AddHtInfoLen);
        EXPECT_EQ(htOp, Bytes(out.AddHtInfo, out.AddHtInfo + 22));
        EXPECT_EQ(3, out.NewExtChannelOffset);
        // The received element has three bytes and the field eight; the remaining five must read
        // zero.
        EXPECT_EQ((Bytes{0x01, 0x00, 0x08, 0, 0, 0, 0, 0}), Bytes(out.ExtCapInfo, out.ExtCapInfo + 8));
        // Set because both VHT elements are present with valid lengths; the next block shows that
        // one of them alone is not enough.
        EXPECT_EQ(1, out.VhtPresent);
        EXPECT_EQ(vhtCap, Bytes(out.VhtCapability, out.VhtCapability + 12));
        EXPECT_EQ(vhtOp, Bytes(out.VhtOperation, out.VhtOperation + 5));
        // Counts the element's body from the OUI on, without the id and length bytes.
        EXPECT_EQ(9u, out.WscIeLen);
        const EdcaParm& e = out.EdcaParm;
        EXPECT_EQ(1, e.Valid);
        // In the QoS info byte 0x83 the top bit is the U-APSD flag and the low four bits are the
        // parameter set count, 3.
        EXPECT_EQ(1, e.UapsdFlag);
        EXPECT_EQ(3, e.ParameterSetCount);
        // The arrays are indexed by ACI and not by position in the element. Voice came first there
        // but belongs in slot 3, and background, third in the element, in slot 1. The contention
        // window byte holds the minimum in its low half and the maximum in its high half, so 0xA4
        // gives 4 and 10.
        EXPECT_EQ((Bytes{3, 7, 2, 2}), Bytes(e.Aifsn, e.Aifsn + 4));
        EXPECT_EQ((Bytes{4, 4, 4, 3}), Bytes(e.Cwmin, e.Cwmin + 4));
        EXPECT_EQ((Bytes{10, 10, 9, 4}), Bytes(e.Cwmax, e.Cwmax + 4));
        EXPECT_EQ((Bytes{0, 0, 1, 0}), Bytes(e.Acm, e.Acm + 4));
        const USHORT txop[4] = {e.Txop[0], e.Txop[1], e.Txop[2], e.Txop[3]};
        EXPECT_EQ(0, txop[0]);
        EXPECT_EQ(0, txop[1]);
        EXPECT_EQ(188, txop[2]);
        EXPECT_EQ(94, txop[3]);
    }
    {   // Outside the HT modes the HT elements and the secondary offset are not taken; short or
        // over-long elements are skipped; only one of the two VHT elements means no VHT.
        struct Case {
            const char* name;
            UCHAR mode;
            Bytes elements;
            // The initialisers below follow this order. Zero lengths mean the element was not
            // taken, and 255 means no offset.
            UCHAR htCapLen, htOpLen, extRateLen, offset, vhtPresent;
        };
        // 26 and 22 bytes are the least accepted for the HT elements; one byte less drops the
        // element, while a 30-byte capability is taken with its first 26 bytes. Ids 52 and 53
        // count as the same two elements. Thirteen extended rates are merely ignored, whereas
        // thirteen supported rates refuse the whole response in the fixed-part test.
        const Case cases[] = {
            {"legacy_mode_ignores_ht", PHYMODE_B_G,
             Cat({Elem(EID_HT_CAPABILITIES, htCap), Elem(EID_HT_OPERATION, htOp), Elem(EID_SECONDARY_CHANNEL_OFFSET, {1})}),
             0, 0, 0, 255, 0},
            {"pre_n_ids", PHYMODE_B_G_N, Cat({Elem(52, htCap), Elem(53, htOp)}), 26, 22, 0, 255, 0},
            {"ht_cap_25_op_21", PHYMODE_B_G_N, Cat({Elem(EID_HT_CAPABILITIES, Filled(25, 1)), Elem(EID_HT_OPERATION, Filled(21, 1))}),
             0, 0, 0, 255, 0},
            {"ht_cap_longer_copies_26", PHYMODE_B_G_N, Elem(EID_HT_CAPABILITIES, Filled(30, 1)), 26, 0, 0, 255, 0},
            {"offset_length_2", PHYMODE_B_G_N, Elem(EID_SECONDARY_CHANNEL_OFFSET, {1, 1}), 0, 0, 0, 255, 0},
            {"ext_rates_13_ignored", PHYMODE_B_G_N, Elem(EID_EXT_SUPPORTED_RATES, Filled(13, 2)), 0, 0, 0, 255, 0},
            {"vht_cap_only", PHYMODE_A_B_G_N_AC, Elem(EID_VHT_CAPABILITIES, vhtCap), 0, 0, 0, 255, 0},
            {"vht_op_length_6", PHYMODE_A_B_G_N_AC, Cat({Elem(EID_VHT_CAPABILITIES, vhtCap), Elem(EID_VHT_OPERATION, Filled(6, 1))}),
             0, 0, 0, 255, 0},
        };
        for (const Case& c : cases) {
            pAd->Sta.Cfg.PhyMode = c.mode;
            // The rates go in front of the elements under test, because without them the response
            // would be refused before those elements mattered.
            const Exact f(AssocRsp(0, 1, Cat({Rates(), c.elements})));
            AssocRspFields out;
            std::memset(&out, 0, sizeof(out));
            ASSERT_TRUE(PeerAssocRspSanity(pAd, f.Data(), f.Size(), &out)) << c.name;
            EXPECT_EQ(c.htCapLen, out.HtCapabilityLen) << c.name;
            EXPECT_EQ(c.htOpLen, out.AddHtInfoLen) << c.name;
            EXPECT_EQ(c.extRateLen, out.ExtRateLen) << c.name;
            EXPECT_EQ(c.offset, out.NewExtChannelOffset) << c.name;
            EXPECT_EQ(c.vhtPresent, out.VhtPresent) << c.name;
        }
    }
}

TEST(MlmeSanity, AssocResponseVendorAndClientExtensions) {
    SanityRig r;
    QXMPAdapter* pAd = r.pAd();
    const Bytes peerCapOui = {0x02, 0x5C, 0x31};
    // `length` is the size of the vendor body, OUI included.
    struct CapCase {
        UCHAR value;
        UCHAR length;
        ULONG expected;
    };
    // The capability byte is a signed byte widened to 32 bits; 0 is kept as 0xF0000000.
    const CapCase capCases[] = {{0x05, 7, 0x00000005}, {0x80, 7, 0xFFFFFF80}, {0x00, 7, 0xF0000000},
                                {0x05, 8, 0}, {0x05, 6, 0}};
    for (const CapCase& c : capCases) {
        Bytes body = Cat({peerCapOui, {c.value, 0, 0, 0}});
        // The body starts as three OUI bytes, the value and three zeros, seven in all. Cutting it
        // to 6 or padding it to 8 must yield 0, so the length has to match exactly.
        body.resize(c.length, 0);
        const Exact f(AssocRsp(0, 1, Cat({Rates(), Vendor(body)})));
        // Left unset on purpose of the expectation: the check has to write PeerVendorCapability
        // itself, also in the rows where no capability is taken.
        AssocRspFields out;
        ASSERT_TRUE(PeerAssocRspSanity(pAd, f.Data(), f.Size(), &out));
        EXPECT_EQ(c.expected, out.PeerVendorCapability) << int(c.value) << "/" << int(c.length);
    }

    // Client extensions: the address (149) and name (133) elements and the keep-channel rule.
    const Bytes ccxOui = {CCX_OUI[0], CCX_OUI[1], CCX_OUI[2]};
    Bytes name(28, 0);
    name[8] = 0x18;                                   // CKIP flags
    // The name occupies bytes 10 to 25 of the body as 'A' to 'P', the same sequence that
    // Filled(16, 'A') produces for the comparison.
    for (int i = 0; i < 16; ++i) name[10 + i] = static_cast<UCHAR>('A' + i);
    // Ten bytes: OUI, one zero, the address at offsets 4 to 7 and two more zeros. The wrong-length
    // row appends an eleventh.
    const Bytes address = Cat({ccxOui, {0x00, 192, 168, 1, 1, 0x00, 0x00}});
    // The body is the OUI, type 3 and the version number. With the extensions off neither version
    // may set the keep-channel flag.
    const Bytes version2 = Cat({ccxOui, {3, 2}});
    const Bytes version1 = Cat({ccxOui, {3, 1}});
    struct Case {
        const char* name;
        bool ccxOn;
        Bytes elements;
        bool keepChannel;
        Bytes apAddress;
        Bytes apName;
        UCHAR ckip;
    };
    const Bytes zero4(4, 0), zero16(16, 0);
    // The two elements act together. In name_only the CKIP flags survive in the output record
    // although the adapter's name is wiped. A wrong-length address counts as missing and wipes the
    // record too. A 27-byte name is ignored, but the valid address prevents the wipe, so the name
    // keeps its 0x55 fill.
    const Case cases[] = {
        {"both_elements", false, Cat({Elem(133, name), Elem(149, address)}), false, {192, 168, 1, 1},
         Filled(16, 'A'), 0x18},
        // Without the address element the whole record is cleared again, the name too.
        {"name_only", false, Elem(133, name), false, zero4, zero16, 0x18},
        {"address_wrong_length", false, Elem(149, Cat({address, {0}})), false, zero4, zero16, 0},
        {"name_27_bytes", false, Cat({Elem(133, Truncated(name, 27)), Elem(149, address)}), false, {192, 168, 1, 1},
         Bytes(16, 0x55), 0},
        // With the extensions on, every accepted response keeps the channel.
        {"ccx_on_keeps_channel", true, {}, true, zero4, zero16, 0},
        {"version_2_ccx_off", false, Vendor(version2), false, zero4, zero16, 0},
        {"version_1_ccx_off", false, Vendor(version1), false, zero4, zero16, 0},
    };
    for (const Case& c : cases) {
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccxOn ? CCX_CONTROL_ENABLE : 0);
        // Cleared for each row, so that a 1 found afterwards was set by this response and not by
        // an earlier one.
        pAd->Sta.Scan.JoinKeepChannel = 0;
        // 0x55 separates three outcomes: still 0x55 means untouched, zero means cleared by the
        // check, anything else was copied from the frame.
        std::memset(&pAd->Ext.CcxApInfo, 0x55, sizeof(pAd->Ext.CcxApInfo));
        const Exact f(AssocRsp(0, 1, Cat({Rates(), c.elements})));
        AssocRspFields out;
        ASSERT_TRUE(PeerAssocRspSanity(pAd, f.Data(), f.Size(), &out)) << c.name;
        EXPECT_EQ(c.keepChannel ? 1 : 0, pAd->Sta.Scan.JoinKeepChannel) << c.name;
        EXPECT_EQ(c.apAddress, Bytes(pAd->Ext.CcxApInfo.Address, pAd->Ext.CcxApInfo.Address + 4)) << c.name;
        EXPECT_EQ(c.apName, Bytes(pAd->Ext.CcxApInfo.Name, pAd->Ext.CcxApInfo.Name + 16)) << c.name;
        EXPECT_EQ(c.ckip, out.CkipFlag) << c.name;
    }

    // The vendor VHT element on the E1F6 class: 191/12 then 192/5 inside; any mismatch stops.
    // The pre-standard OUI is this driver's own choice.
    const Bytes preN(PRE_STANDARD_HT_OUI, PRE_STANDARD_HT_OUI + 3);
    const Bytes vhtCap = Filled(12, 0x90);
    // Five bytes, the size the inner 192 element must have.
    const Bytes vhtOp = {1, 155, 0, 0xFC, 0xFF};
    // The capability copy is expected separately from the final flag, since parsing can stop
    // between the two inner elements.
    struct VhtCase {
        const char* name;
        Bytes body;
        UCHAR present;
        bool capCopied;
    };
    // A whole body is 3 + 2 + 14 + 7 = 26 bytes, so 25 is too short to be looked into.
    // operation_wrong_length adds a spare byte to reach 26 again: it passes the size test, has its
    // capability copied and then fails at the 192 element's length. A wrong first id stops the
    // parse before anything is copied.
    const VhtCase vhtCases[] = {
        {"whole", Cat({preN, {4, 8}, Elem(191, vhtCap), Elem(192, vhtOp)}), 1, true},
        {"operation_wrong_length", Cat({preN, {4, 8}, Elem(191, vhtCap), Elem(192, Filled(4, 1)), {0}}), 0, true},
        {"capability_wrong_id", Cat({preN, {4, 8}, Elem(190, vhtCap), Elem(192, vhtOp)}), 0, false},
        {"wrong_type", Cat({preN, {4, 9}, Elem(191, vhtCap), Elem(192, vhtOp)}), 0, false},
        {"too_short", Truncated(Cat({preN, {4, 8}, Elem(191, vhtCap), Elem(192, vhtOp)}), 25), 0, false},
    };
    for (const VhtCase& c : vhtCases) {
        // These results live in the adapter and outlast a call. Without clearing, the flag and
        // capability from the first row could satisfy or spoil the later ones.
        std::memset(&pAd->Sta.PeerVendor, 0, sizeof(pAd->Sta.PeerVendor));
        const Exact f(AssocRsp(0, 1, Cat({Rates(), Vendor(c.body)})));
        AssocRspFields out;
        ASSERT_TRUE(PeerAssocRspSanity(pAd, f.Data(), f.Size(), &out)) << c.name;
        EXPECT_EQ(c.present, pAd->Sta.PeerVendor.VendorVhtPresent) << c.name;
        const UCHAR* cap = pAd->Sta.PeerVendor.VendorVhtCapability;
        EXPECT_EQ(c.capCopied ? vhtCap : Bytes(12, 0), Bytes(cap, cap + 12)) << c.name;
        // The operation bytes have a defined expectation only when both inner elements were valid.
        if (c.present) {
            const UCHAR* op = pAd->Sta.PeerVendor.VendorVhtOperation;
            EXPECT_EQ(vhtOp, Bytes(op, op + 5)) << c.name;
        }
    }
}

TEST(MlmeSanity, VendorVhtOnlyOnE1F6Class) {
    // Not a SanityRig, because that one is fixed to the E1F6 adapter.
    adapter_rig::AdapterRig rig("C8F1", adapter_rig::Stage::RESOURCES_CREATED);
    // The same 26-byte layout that is accepted as "whole" on E1F6, so the adapter class and not
    // the format decides the result.
    const Bytes body = Cat({{PRE_STANDARD_HT_OUI[0], PRE_STANDARD_HT_OUI[1], PRE_STANDARD_HT_OUI[2], 4, 8}, Elem(191, Filled(12, 1)), Elem(192, Filled(5, 1))});
    const Exact f(AssocRsp(0, 1, Cat({Rates(), Vendor(body)})));
    AssocRspFields out;
    // The vendor element is ignored here, but that does not refuse the response.
    ASSERT_TRUE(PeerAssocRspSanity(rig.Ad(), f.Data(), f.Size(), &out));
    EXPECT_EQ(0, rig.Ad()->Sta.PeerVendor.VendorVhtPresent);
}

// Every prefix of a well-formed frame goes through its check without a read past its end
// (AddressSanitizer watches the exact-size copies): the whole frame is accepted, and a prefix
// only from the length on where what the check needs is complete.
TEST(MlmeSanity, EveryTruncationStaysInTheFrame) {
    SanityRig r;
    QXMPAdapter* pAd = r.pAd();
    // Turns the client extensions on so that their handling also runs over the cut frames.
    pAd->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE);
    // The four lambdas reduce the checks to one signature so that a frame of any kind can be given
    // to any of them. The outputs are discarded; what counts is the verdict and the bytes that
    // were read.
    const auto assoc = [&](const Exact& f) {
        AssocRspFields out;
        return PeerAssocRspSanity(pAd, f.Data(), f.Size(), &out) != 0;
    };
    const auto auth = [&](const Exact& f) {
        UCHAR addr[6], challenge[CHALLENGE_TEXT_LEN];
        USHORT alg, seq, status;
        return PeerAuthSanity(pAd, f.Data(), f.Size(), addr, &alg, &seq, &status, challenge) != 0;
    };
    const auto probe = [&](const Exact& f) {
        UCHAR addr[6], ssid[32], ssidLen;
        return PeerProbeReqSanity(pAd, f.Data(), f.Size(), addr, ssid, &ssidLen) != 0;
    };
    const auto deauth = [&](const Exact& f) {
        UCHAR addr[6];
        USHORT reason;
        return PeerDisassocDeauthSanity(pAd, f.Data(), f.Size(), addr, &reason) != 0;
    };
    // Couples a valid frame with the check meant for it and the length at which acceptance must
    // begin.
    struct Case {
        const char* name;
        Bytes frame;
        std::function<bool(const Exact&)> check;
        size_t firstAccepted;   // shortest prefix the check accepts
    };
    // The thresholds follow from the layouts. Shared key needs the complete challenge, 160 bytes.
    // The probe request needs 24 + 4 + 4 = 32, header, two-letter SSID and two rates. The
    // deauthentication needs header and reason, 26.
    const Case cases[] = {
        // Accepted once the supported rates are whole (30 + 2 + 8); later elements are optional.
        {"assoc_rsp",
         AssocRsp(0, 0xC001, Cat({Rates(), Elem(EID_HT_CAPABILITIES, Filled(26, 1)), Elem(133, Bytes(28, 0)),
                                  Vendor(Cat({{PRE_STANDARD_HT_OUI[0], PRE_STANDARD_HT_OUI[1], PRE_STANDARD_HT_OUI[2], 4, 8}, Elem(191, Filled(12, 1)), Elem(192, Filled(5, 1))})),
                                  Vendor(Cat({{CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 3, 2}}))})),
         assoc, 40},
        {"auth_shared_2", AuthFrame(1, 2, 0, Elem(EID_CHALLENGE_TEXT, Filled(128, 0))), auth, 30 + 2 + 128},
        {"probe_req", ProbeReq(Cat({Elem(EID_SSID, {'a', 'b'}), Elem(EID_SUPPORTED_RATES, {2, 4})})), probe, 32},
        {"deauth", Cat({Header(SUBTYPE_DEAUTH), Le16(3)}), deauth, 26},
    };
    for (const Case& c : cases) {
        // Runs from the empty frame up to and including the full length, so the uncut frame is
        // covered by the same expectation.
        for (size_t n = 0; n <= c.frame.size(); ++n) {
            const Exact f(Truncated(c.frame, n));
            // Acceptance must switch exactly once. A response cut at 39 bytes is refused, and from
            // 40 on it is accepted even where the cut falls in the middle of an optional element.
            EXPECT_EQ(n >= c.firstAccepted, c.check(f)) << c.name << " cut to " << n;
            // The other checks read the same bytes as whatever frame they take them for.
            for (const Case& other : cases) other.check(f);
        }
    }
}

}  // namespace
