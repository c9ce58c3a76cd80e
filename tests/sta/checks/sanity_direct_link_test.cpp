// The checks of received DLS and TDLS frames, the internal direct-link request and the WMM and
// SA Query action frames. Frames are sized exactly, so a read past their end is an address
// sanitizer fault.
#include "driver/sta/checks/action_sanity.h"
#include "driver/sta/checks/direct_link_sanity.h"
#include "driver/sta/checks/tdls_sanity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

using Bytes = std::vector<UCHAR>;

// The addresses all differ, so a field read from the wrong offset or swapped with another shows up
// in a comparison. SanityAdapter takes kOwn and kBssid as its own identity; kStranger stands where
// a check must find no match.
const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kBssid = {0x00, 0x0C, 0x43, 0x00, 0x00, 0x01};
const Bytes kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
const Bytes kStranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// The left operand is taken by value and extended, so a chain of + lays a frame out from left to
// right and leaves the named constants unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Low byte first, as 802.11 sends its fields: 0x0431 becomes 31 04.
Bytes Le16(USHORT v) { return {UCHAR(v), UCHAR(v >> 8)}; }
// The length counts the body only, so the result is two bytes longer: Element(EID_RSN, 20) gives
// 22 bytes.
Bytes Element(UCHAR id, UCHAR length, UCHAR fill = 0x5A) {
    Bytes e(2 + length, fill);
    e[0] = id;
    e[1] = length;
    return e;
}
// Drops the tail but leaves the length bytes as they were, so a cut element still claims its full
// body. Cut(HtCap(26), 20) claims 26 body bytes and holds 18.
Bytes Cut(Bytes b, size_t length) {
    b.resize(length);
    return b;
}

// Plays this station, kOwn, joined to kBssid. Tables that build a new one for each case keep state
// from passing between rows.
struct SanityAdapter {
    std::unique_ptr<QXMPAdapter> ad = std::make_unique<QXMPAdapter>();
    SanityAdapter() {
        std::memcpy(ad->Chip.Cfg.CurrentAddress, kOwn.data(), 6);
        ad->Sta.Bssid.CopyFrom(kBssid.data());
        // This is the boundary value: the TDLS setup request check keeps an HT capability element
        // in this mode and drops it one value lower.
        ad->Sta.Cfg.PhyMode = PHYMODE_HT_FIRST;
    }
    QXMPAdapter* get() { return ad.get(); }
    QXMPAdapter* operator->() { return ad.get(); }
};

// ---- DLS ----

// 24-byte management header, category DLS, action.
Bytes DlsHeader(UCHAR action) {
    // 0xD0 is the frame control byte of an action frame. The third address, at byte 16, is the
    // only one filled in; the first two stay zero. With category and action the result is 26
    // bytes.
    Bytes h(24, 0);
    h[0] = 0xD0;
    std::memcpy(&h[16], kBssid.data(), 6);
    return h + Bytes{CATEGORY_DLS, action};
}
// The destination is the peer and the source is this station. The tests ask only that each comes
// back from its own offset.
const Bytes kDa = kPeer;
const Bytes kSa = kOwn;
// Destination at byte 26, source at 32, capability at 38, timeout at 40. The fixed part ends at
// 42, where the elements begin.
Bytes DlsRequest(const Bytes& elements) {
    return DlsHeader(0) + kDa + kSa + Le16(0x0431) + Le16(300) + elements;
}
// The status comes first, at byte 26, which moves the addresses to 28 and 34 and the capability to
// 40. There is no timeout, so the elements again begin at 42.
Bytes DlsResponse(const Bytes& elements) {
    return DlsHeader(1) + Le16(37) + kDa + kSa + Le16(0x0421) + elements;
}
// The body counts up from 0x80, so the first copied byte tells where the copy began: 0x80 means
// the body, not the id or length byte.
Bytes HtCap(UCHAR length) {
    Bytes e = Element(EID_HT_CAPABILITIES, length);
    for (UCHAR i = 0; i < length; ++i) e[2 + i] = UCHAR(0x80 + i);
    return e;
}

// These frames pass whatever follows their fixed fields; only the reported HT length changes. HT
// is found by position: first, after the rates, or after both rate elements, but not behind
// another element such as RSN.
TEST(SanityDirectLink, DlsRequestAndResponseHtAfterTheRates) {
    const Bytes rates = Element(EID_SUPPORTED_RATES, 8);
    const Bytes ext = Element(EID_EXT_SUPPORTED_RATES, 4);
    struct Case {
        const char* name;
        Bytes elements;
        bool whole;        // frame passes
        ULONG htLen;
    };
    // A body of 26 bytes is taken and one of 27 is ignored, while a shorter one is copied at its
    // own length. In the row that leaves 2 bytes, the HT id and length are present but none of the
    // 26 bytes they claim. The long rates element claims 200 bytes and has 28, so no element can
    // be found after it.
    const Case cases[] = {
        {"rates, extended rates, HT", rates + ext + HtCap(26), true, 26},
        {"HT straight after the rates", rates + HtCap(26), true, 26},
        {"HT alone", HtCap(26), true, 26},
        {"a short HT element is taken", rates + HtCap(20), true, 20},
        {"HT of 27 bytes ignored", rates + ext + HtCap(27), true, 0},
        {"extended rates leave exactly 2 bytes", rates + ext + Bytes{EID_HT_CAPABILITIES, 26}, true, 0},
        {"HT cut short by the frame end", rates + ext + Cut(HtCap(26), 20), true, 0},
        {"rates running past the frame", Cut(Element(EID_SUPPORTED_RATES, 200), 30), true, 0},
        {"another element first", Element(EID_RSN, 20) + HtCap(26), true, 0},
        {"no elements", {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SanityAdapter ad;
        const Bytes req = DlsRequest(c.elements);
        DlsFrameFields out{};
        // A stale 99 would fail the comparison, so a row expecting 0 proves that the check itself
        // writes the length when it takes no HT element.
        out.HtCapabilityLen = 99;
        EXPECT_TRUE(PeerDlsReqSanity(ad.get(), req.data(), ULONG(req.size()), &out));
        EXPECT_EQ(kDa, Bytes(out.Da, out.Da + 6));
        EXPECT_EQ(kSa, Bytes(out.Sa, out.Sa + 6));
        EXPECT_EQ(0x0431, out.Capability);
        EXPECT_EQ(300, out.Timeout);
        EXPECT_EQ(c.htLen, out.HtCapabilityLen);
        // The first byte means something only when an element was copied. It is read as a raw
        // byte, so the test does not depend on the structure's field names.
        if (c.htLen != 0) EXPECT_EQ(0x80, reinterpret_cast<const UCHAR*>(&out.HtCapability)[0]);

        const Bytes rsp = DlsResponse(c.elements);
        DlsFrameFields r{};
        EXPECT_TRUE(PeerDlsRspSanity(ad.get(), rsp.data(), ULONG(rsp.size()), &r));
        EXPECT_EQ(37, r.Status);
        EXPECT_EQ(kDa, Bytes(r.Da, r.Da + 6));
        EXPECT_EQ(0x0421, r.Capability);
        EXPECT_EQ(c.htLen, r.HtCapabilityLen);
    }
}

// The lengths are one byte short of the fixed part: 42 bytes for a request or response, 40 for a
// teardown. The buffers themselves are whole, so the refusal rests on the length argument alone.
TEST(SanityDirectLink, DlsFramesShorterThanTheirFixedFieldsAreRefused) {
    SanityAdapter ad;
    DlsFrameFields out{};
    const Bytes req = DlsRequest({});
    const Bytes rsp = DlsResponse({});
    // 26 + 6 + 6 + 2 = 40 bytes, with the reason in bytes 38 and 39. A length of 39 splits the
    // reason, and 40 is the shortest that passes.
    const Bytes down = DlsHeader(2) + kDa + kSa + Le16(36);
    EXPECT_FALSE(PeerDlsReqSanity(ad.get(), req.data(), 41, &out));
    EXPECT_FALSE(PeerDlsRspSanity(ad.get(), rsp.data(), 41, &out));
    EXPECT_FALSE(PeerDlsTearDownSanity(ad.get(), down.data(), 39, &out));
    EXPECT_TRUE(PeerDlsTearDownSanity(ad.get(), down.data(), 40, &out));
    EXPECT_EQ(36, out.Reason);
    EXPECT_EQ(kSa, Bytes(out.Sa, out.Sa + 6));
}

// The request carries a pointer to a link entry, and the check must hand back that same pointer
// with the reason code.
TEST(SanityDirectLink, InternalRequestGivesTheLinkAndItsCode) {
    SanityAdapter ad;
    // An entry other than the first is used, so a result pointing at the start of the table would
    // not match.
    TdlsLinkEntry& entry = ad->Ext.TdlsLinks[2];
    MlmeDlsReq request{};
    request.Link = &entry;
    request.Reason = 25;
    PVOID link = nullptr;
    USHORT reason = 0;
    EXPECT_TRUE(DlsReqSanity(ad.get(), &request, MLME_DLS_REQ_LEN, &link, &reason));
    EXPECT_EQ(&entry, link);
    EXPECT_EQ(25, reason);
    EXPECT_FALSE(DlsReqSanity(ad.get(), &request, MLME_DLS_REQ_LEN - 1, &link, &reason));
}

// ---- TDLS ----

// Data header with Addr3 = BSSID, LLC/SNAP, payload type, category TDLS, action.
Bytes TdlsHeader(UCHAR action) {
    // 0x08 marks a data frame. The 24-byte header, 8 bytes of LLC/SNAP, payload type, category and
    // action add up to 35 bytes, so the fields of each action start at byte 35 in the builders
    // below.
    Bytes h(24, 0);
    h[0] = 0x08;
    std::memcpy(&h[16], kBssid.data(), 6);
    return h + Bytes{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 0x02, CATEGORY_TDLS, action};
}
// Twenty bytes with the element header. The argument order sets the roles: initiator first, then
// responder, whichever of them is this station.
Bytes LinkId(const Bytes& bssid, const Bytes& initiator, const Bytes& responder) {
    return Bytes{EID_LINK_IDENTIFIER, 18} + bssid + initiator + responder;
}
// Dialog token at 35, link identifier at 36 to 55, capability at 56 and 57, elements from 58. The
// cut rows follow from this: 35 bytes have no token, 55 lose the last byte of the link identifier,
// and 57 hold half a capability.
Bytes SetupRequest(const Bytes& linkId, const Bytes& elements) {
    return TdlsHeader(0) + Bytes{0x42} + linkId + Le16(0x0411) + elements;
}
// Status at 35 and 36, dialog token at 37, link identifier at 38 to 57, capability at 58 and 59,
// elements from 60.
Bytes SetupResponse(USHORT status, const Bytes& linkId, const Bytes& elements) {
    return TdlsHeader(1) + Le16(status) + Bytes{0x43} + linkId + Le16(0x0412) + elements;
}
// Starts like the response but has no capability field, so the elements begin at 58.
Bytes SetupConfirm(USHORT status, const Bytes& linkId, const Bytes& elements) {
    return TdlsHeader(2) + Le16(status) + Bytes{0x44} + linkId + elements;
}
// The reason, 26, is at 35 and 36. With no dialog token, the link identifier takes 37 to 56 and
// the elements begin at 57.
Bytes Teardown(const Bytes& linkId, const Bytes& elements) {
    return TdlsHeader(3) + Le16(26) + linkId + elements;
}

// The peer sends the request, so the link identifier must name this station as responder, and the
// peer address is the initiator field.
TEST(SanityTdls, SetupRequestTable) {
    const Bytes ours = LinkId(kBssid, kPeer, kOwn);
    const Bytes all = Element(EID_SUPPORTED_RATES, 8) + Element(EID_EXT_SUPPORTED_RATES, 4) + HtCap(26) +
                      Element(EID_QOS_CAPABILITY, 1, 0x0F) + Element(EID_RSN, 20) +
                      Element(EID_FAST_BSS_TRANSITION, 82) + Element(EID_TIMEOUT_INTERVAL, 5) +
                      Element(EID_BSS_COEXISTENCE_2040, 1) + Element(EID_EXT_CAPABILITIES, 1, 0x21);
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
        // The rate and HT lengths count the body alone, while the RSN, fast-transition and timeout
        // lengths count the whole element: bodies of 20, 82 and 5 bytes give 22, 84 and 7. extCap
        // is the first body byte, and qos tells whether a QoS capability was kept.
        UCHAR supLen, extLen, htLen, rsnLen, ftLen, tiLen, extCap, qos;
    };
    // A wrong length has a different effect for each element. Thirteen bytes of rates refuse the
    // frame, while thirteen of extended rates lose only that element. HT of 25 bytes is dropped
    // here, although the DLS checks take one of 20. An RSN body may have 61 bytes, stored as 63.
    // When the walk stops at a cut element, what was read before it stays, hence the 8 rate bytes
    // in that row.
    const Case cases[] = {
        {"every element", SetupRequest(ours, all), true, 8, 4, 26, 22, 84, 7, 0x21, 1},
        {"13-byte rates refuse the frame", SetupRequest(ours, Element(EID_SUPPORTED_RATES, 13)), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"13-byte extended rates ignored", SetupRequest(ours, Element(EID_EXT_SUPPORTED_RATES, 13)), true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"HT of 25 bytes ignored", SetupRequest(ours, HtCap(25)), true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"RSN of 62 bytes ignored", SetupRequest(ours, Element(EID_RSN, 62)), true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"RSN of 61 bytes kept", SetupRequest(ours, Element(EID_RSN, 61)), true, 0, 0, 0, 63, 0, 0, 0, 0},
        {"fast transition of 81 bytes ignored", SetupRequest(ours, Element(EID_FAST_BSS_TRANSITION, 81)), true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"QoS of 2 bytes ignored", SetupRequest(ours, Element(EID_QOS_CAPABILITY, 2)), true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"an element past the end stops the walk",
         SetupRequest(ours, Element(EID_SUPPORTED_RATES, 8) + Cut(Element(EID_RSN, 20), 10)), true, 8, 0, 0, 0, 0, 0, 0, 0},
        {"link identifier of another BSS", SetupRequest(LinkId(kStranger, kPeer, kOwn), {}), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"this station not the responder", SetupRequest(LinkId(kBssid, kPeer, kStranger), {}), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"wrong element id for the link identifier", SetupRequest(Bytes{100, 18} + Bytes(ours.begin() + 2, ours.end()), {}), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"35 bytes", Cut(SetupRequest(ours, {}), 35), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"link identifier cut", Cut(SetupRequest(ours, {}), 55), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"capability cut", Cut(SetupRequest(ours, {}), 57), false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"no elements", SetupRequest(ours, {}), true, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SanityAdapter ad;
        TdlsFrameFields out;
        // The 0xEE fill makes a field the check leaves alone visible: each zero expected from an
        // accepted frame must have been written by the check.
        std::memset(&out, 0xEE, sizeof(out));
        EXPECT_EQ(c.ok, PeerTdlsSetupReqSanity(ad.get(), c.frame.data(), ULONG(c.frame.size()), &out) == TRUE);
        if (!c.ok) continue;
        EXPECT_EQ(0x42, out.DialogToken);
        EXPECT_EQ(kBssid, Bytes(out.Addr3, out.Addr3 + 6));
        EXPECT_EQ(kPeer, Bytes(out.PeerAddr, out.PeerAddr + 6));
        EXPECT_EQ(0x0411, out.Capability);
        EXPECT_EQ(c.supLen, out.SupRateLen);
        EXPECT_EQ(c.extLen, out.ExtRateLen);
        EXPECT_EQ(c.htLen, out.HtCapabilityLen);
        EXPECT_EQ(c.rsnLen, out.RsnIeLen);
        EXPECT_EQ(c.ftLen, out.FtieLen);
        EXPECT_EQ(c.tiLen, out.TimeoutIeLen);
        EXPECT_EQ(c.extCap, out.ExtCap[0]);
        EXPECT_EQ(c.qos, out.QosCapabilityPresent);
        if (c.qos) EXPECT_EQ(0x0F, out.QosCapability);
        // The stored copy starts with the element id and length byte, so index 0 is the id here
        // and index 1 of Ftie is the body length.
        if (c.rsnLen) EXPECT_EQ(EID_RSN, out.RsnIe[0]);
        if (c.ftLen) EXPECT_EQ(82, out.Ftie[1]);
    }
}

// The element has the full 26 bytes and would be kept in the adapter's default mode. Only the mode
// drops it, and the frame still passes.
TEST(SanityTdls, HtCapabilityOnlyWithAnHtWirelessMode) {
    SanityAdapter ad;
    ad->Sta.Cfg.PhyMode = PHYMODE_HT_FIRST - 1;
    const Bytes frame = SetupRequest(LinkId(kBssid, kPeer, kOwn), HtCap(26));
    TdlsFrameFields out{};
    EXPECT_TRUE(PeerTdlsSetupReqSanity(ad.get(), frame.data(), ULONG(frame.size()), &out));
    EXPECT_EQ(0, out.HtCapabilityLen);
}

// The roles are reversed from the request: this station asked, so it must be the initiator, and
// the peer address comes from the responder field.
TEST(SanityTdls, SetupResponse) {
    const Bytes ours = LinkId(kBssid, kOwn, kPeer);
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
        USHORT status;
        bool parsed;   // link identifier, capability and elements read
    };
    // A nonzero status ends the reading after the dialog token, so the three zero bytes standing
    // where the link identifier would be do no harm to that row. With status 0 each later part is
    // required: 36 bytes split the status, 37 have no token, and 59 split the capability.
    const Case cases[] = {
        {"accepted", SetupResponse(0, ours, Element(EID_SUPPORTED_RATES, 8)), true, 0, true},
        {"refused: status and dialog only", SetupResponse(37, Bytes{0, 0, 0}, {}), true, 37, false},
        {"this station not the initiator", SetupResponse(0, LinkId(kBssid, kStranger, kPeer), {}), false, 0, false},
        {"status cut", Cut(SetupResponse(0, ours, {}), 36), false, 0, false},
        {"37 bytes", Cut(SetupResponse(0, ours, {}), 37), false, 0, false},
        {"capability cut", Cut(SetupResponse(0, ours, {}), 59), false, 0, false},
        {"13-byte rates refuse the frame", SetupResponse(0, ours, Element(EID_SUPPORTED_RATES, 13)), false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SanityAdapter ad;
        TdlsFrameFields out{};
        // A marker that the check overwrites only when it goes on past the dialog token. It must
        // still be there after a refusal status.
        out.Capability = 0xBEEF;
        EXPECT_EQ(c.ok, PeerTdlsSetupRspSanity(ad.get(), c.frame.data(), ULONG(c.frame.size()), &out) == TRUE);
        if (!c.ok) continue;
        EXPECT_EQ(c.status, out.Status);
        EXPECT_EQ(0x43, out.DialogToken);
        EXPECT_EQ(c.parsed ? 0x0412 : 0xBEEF, out.Capability);
        if (c.parsed) {
            EXPECT_EQ(kPeer, Bytes(out.PeerAddr, out.PeerAddr + 6));
            // The literal 8 fits because the one parsed row carries 8 rate bytes. A further parsed
            // row needs the same rates or a column of its own.
            EXPECT_EQ(8, out.SupRateLen);
        }
    }
}

// The peer completes the setup it began, so the link identifier has the same roles as in the
// request.
TEST(SanityTdls, SetupConfirm) {
    const Bytes ours = LinkId(kBssid, kPeer, kOwn);
    // WMM parameter element: prefix, QoS info (U-APSD, count 5), reserved, four AC records
    // given in the order VO, BE, BK, VI so each must land at the index its ACI names.
    const Bytes wmm = Bytes{EID_VENDOR_SPECIFIC, 24, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x85, 0x00} +
                      Bytes{0x72, 0x32, 0x2F, 0x00} + Bytes{0x03, 0xA4, 0x00, 0x00} +
                      Bytes{0x27, 0xA4, 0x00, 0x00} + Bytes{0x42, 0x43, 0x5E, 0x00};
    SanityAdapter ad;
    {
        // The HT operation element has no expected result of its own. It lies ahead of the WMM and
        // timeout elements, so the walk must step over it to reach them.
        const Bytes frame = SetupConfirm(0, ours, Element(EID_RSN, 20) + Element(EID_HT_OPERATION, 22) + wmm +
                                                      Element(EID_TIMEOUT_INTERVAL, 5));
        TdlsFrameFields out{};
        ASSERT_TRUE(PeerTdlsSetupConfSanity(ad.get(), frame.data(), ULONG(frame.size()), &out));
        EXPECT_EQ(0, out.Status);
        EXPECT_EQ(0x44, out.DialogToken);
        EXPECT_EQ(kPeer, Bytes(out.PeerAddr, out.PeerAddr + 6));
        EXPECT_EQ(22, out.RsnIeLen);
        EXPECT_EQ(7, out.TimeoutIeLen);
        const EdcaParm& e = out.Edca;
        EXPECT_EQ(1, e.Valid);
        // Both values come from the QoS info byte 0x85: bit 7 is the U-APSD flag and the low four
        // bits are the count, 5.
        EXPECT_EQ(1, e.UapsdFlag);
        EXPECT_EQ(5, e.ParameterSetCount);
        // ACI 0 (BE): AIFSN 3, CWmin 4, CWmax 10, TXOP 0; ACI 3 (VO): ACM, AIFSN 2, 2/3, 47.
        EXPECT_EQ(3, e.Aifsn[0]);
        // The second byte of a record holds both window exponents, CWmin in the low half and CWmax
        // in the high half: 0xA4 gives 4 and 10.
        EXPECT_EQ(4, e.Cwmin[0]);
        EXPECT_EQ(10, e.Cwmax[0]);
        EXPECT_EQ(0, e.Acm[0]);
        // The first byte of a record holds AIFSN in bits 0 to 3, ACM in bit 4 and ACI in bits 5
        // and 6. 0x27 is therefore ACI 1 with AIFSN 7, and 0x72 is ACI 3 with ACM set and AIFSN 2.
        EXPECT_EQ(7, e.Aifsn[1]);
        EXPECT_EQ(2, e.Aifsn[2]);
        EXPECT_EQ(94, e.Txop[2]);
        EXPECT_EQ(2, e.Aifsn[3]);
        EXPECT_EQ(1, e.Acm[3]);
        EXPECT_EQ(2, e.Cwmin[3]);
        EXPECT_EQ(3, e.Cwmax[3]);
        EXPECT_EQ(47, e.Txop[3]);
    }
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
        USHORT status;
    };
    // The status is compared on refused frames too. Up to 36 bytes it cannot be read whole, and
    // the check reports 37; at 37 bytes the real 0 has been read before the missing token refuses
    // the frame. The refusal row passes with status 38, but its WMM element is not taken.
    const Case cases[] = {
        {"36 bytes leave the status at 37", Cut(SetupConfirm(0, ours, {}), 36), false, 37},
        {"34 bytes", Cut(SetupConfirm(0, ours, {}), 34), false, 37},
        {"37 bytes: status read, no dialog", Cut(SetupConfirm(0, ours, {}), 37), false, 0},
        {"refusal", SetupConfirm(38, ours, wmm), true, 38},
        {"this station not the responder", SetupConfirm(0, LinkId(kBssid, kOwn, kPeer), {}), false, 0},
        {"WMM element of another length ignored", SetupConfirm(0, ours, Element(EID_VENDOR_SPECIFIC, 23)), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdlsFrameFields out{};
        // Neither 0 nor 37, so the status seen afterwards was written by the check.
        out.Status = 0xFFFF;
        EXPECT_EQ(c.ok, PeerTdlsSetupConfSanity(ad.get(), c.frame.data(), ULONG(c.frame.size()), &out) == TRUE);
        EXPECT_EQ(c.status, out.Status);
        EXPECT_EQ(0, out.Edca.Valid);
    }
}

// Either end may tear the link down, so this station may hold either role. The check reports which
// one it holds and gives the other end as the peer.
TEST(SanityTdls, Teardown) {
    const Bytes ft = Element(EID_FAST_BSS_TRANSITION, 82);
    struct Case {
        const char* name;
        ULONG authMode;
        Bytes frame;
        bool ok;
        UCHAR initiator;
        Bytes peer;
        UCHAR ftLen;
    };
    // In the two WPA2 modes a whole fast-transition element must follow the link identifier; the
    // open and WPA-PSK rows pass without one. Its id and its fit in the frame decide acceptance,
    // while its size decides only the copy: a 10-byte body passes with length 0 and an 82-byte
    // body is stored as 84. Cut to 40 bytes, it claims 82 and holds 38.
    const Case cases[] = {
        {"this station initiated", AUTH_MODE_OPEN, Teardown(LinkId(kBssid, kOwn, kPeer), {}), true, 1, kPeer, 0},
        {"this station responded", AUTH_MODE_WPA_PSK, Teardown(LinkId(kBssid, kPeer, kOwn), {}), true, 0, kPeer, 0},
        {"neither end", AUTH_MODE_OPEN, Teardown(LinkId(kBssid, kPeer, kStranger), {}), false, 0, {}, 0},
        {"another BSS", AUTH_MODE_OPEN, Teardown(LinkId(kStranger, kOwn, kPeer), {}), false, 0, {}, 0},
        {"wpa2 with the fast-transition element", AUTH_MODE_WPA2_PSK, Teardown(LinkId(kBssid, kOwn, kPeer), ft), true, 1, kPeer, 84},
        {"wpa2 without it", AUTH_MODE_WPA2, Teardown(LinkId(kBssid, kOwn, kPeer), {}), false, 0, {}, 0},
        {"wpa2 with it cut", AUTH_MODE_WPA2, Teardown(LinkId(kBssid, kOwn, kPeer), Cut(ft, 40)), false, 0, {}, 0},
        {"wpa2 with another element there", AUTH_MODE_WPA2, Teardown(LinkId(kBssid, kOwn, kPeer), Element(EID_RSN, 82)), false, 0, {}, 0},
        {"wpa2 with a short one: not copied", AUTH_MODE_WPA2, Teardown(LinkId(kBssid, kOwn, kPeer), Element(EID_FAST_BSS_TRANSITION, 10)), true, 1, kPeer, 0},
        {"reason cut", AUTH_MODE_OPEN, Cut(Teardown(LinkId(kBssid, kOwn, kPeer), {}), 36), false, 0, {}, 0},
        {"link identifier cut", AUTH_MODE_OPEN, Cut(Teardown(LinkId(kBssid, kOwn, kPeer), {}), 56), false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SanityAdapter ad;
        ad->Security.Cfg.AuthMode = c.authMode;
        TdlsFrameFields out{};
        // Neither 0 nor 1, so both possible answers must be written by the check.
        out.IAmInitiator = 7;
        EXPECT_EQ(c.ok, PeerTdlsTearDownSanity(ad.get(), c.frame.data(), ULONG(c.frame.size()), &out) == TRUE);
        if (!c.ok) continue;
        EXPECT_EQ(26, out.Reason);
        EXPECT_EQ(c.initiator, out.IAmInitiator);
        EXPECT_EQ(c.peer, Bytes(out.PeerAddr, out.PeerAddr + 6));
        EXPECT_EQ(c.ftLen, out.FtieLen);
    }
}

// ---- WMM and SA Query action frames ----

TEST(SanityAction, CategoryLengthAndWcid) {
    struct Case {
        const char* name;
        bool saQuery;
        size_t length;
        UCHAR category;
        UCHAR wcid;
        bool ok;
    };
    // The rows sit on both sides of each limit: 27 and 28 bytes for SA Query, 90 and 91 for WMM,
    // and WCID 31 and 32. Each check also refuses the other's category in a frame that is long
    // enough.
    const Case cases[] = {
        {"SA Query of 27 bytes", true, 27, CATEGORY_SA_QUERY, 1, false},
        {"SA Query of 28 bytes (header, category, action, transaction id)", true, 28, CATEGORY_SA_QUERY, 1, true},
        {"SA Query, WCID 31", true, 40, CATEGORY_SA_QUERY, 31, true},
        {"SA Query, WCID 32", true, 40, CATEGORY_SA_QUERY, 32, false},
        {"SA Query, other category", true, 32, CATEGORY_WMM, 1, false},
        {"WMM of 90 bytes", false, 90, CATEGORY_WMM, 1, false},
        {"WMM of 91 bytes", false, 91, CATEGORY_WMM, 1, true},
        {"WMM, WCID 32", false, 91, CATEGORY_WMM, 32, false},
        {"WMM, other category", false, 91, CATEGORY_SA_QUERY, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SanityAdapter ad;
        Bytes frame(c.length, 0);
        // The category is the first byte after the 24-byte header. A new row needs a length of at
        // least 25 for this write to stay inside the frame.
        frame[24] = c.category;
        const BOOLEAN got = c.saQuery ? PeerSaQuerySanity(ad.get(), c.wcid, frame.data(), ULONG(frame.size()))
                                      : PeerWmmActionSanity(ad.get(), c.wcid, frame.data(), ULONG(frame.size()));
        EXPECT_EQ(c.ok, got == TRUE);
    }
}

}  // namespace
