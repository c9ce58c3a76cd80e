// Connect control's direct-link requests: which DLS entry a request sets up, renews or tears
// down (entry 0 is the station's own request, the last entry is examined first), and the
// TDLS set-up and tear-down by the peer's link entry. Reason codes are 802.11's.
#include "tests/sta/connect/cntl_rig.h"

using namespace cntl_test;

namespace {

// 802.11's "unspecified reason", expected on set-up requests that follow no tear-down. A request
// sent right after a tear-down is expected to carry the tear-down's reason instead.
constexpr USHORT REASON_SETUP = 1;
constexpr USHORT REASON_DLS_TEARDOWN = 37;    // 802.11: the peer does not want the mechanism
constexpr USHORT REASON_TDLS_TEARDOWN = 26;   // 802.11: TDLS teardown, unspecified reason

const UCHAR PEER_1[6] = {0x02, 0x01, 0x01, 0x01, 0x01, 0x01};
const UCHAR PEER_2[6] = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02};

// Zeroes the record first, so Status and CountDownTimer stay 0 unless a case sets them. The tests
// compare whole records with memcmp, so a stray value in either would fail a case.
DlsLinkRequest Request(const UCHAR* peer, UCHAR valid, USHORT timeOut) {
    DlsLinkRequest r{};
    r.TimeOut = timeOut;
    std::memcpy(r.MacAddr, peer, 6);
    r.Valid = valid;
    return r;
}

// An entry already in use. In the cases below, status 2 is an established DLS link and 3 an
// established TDLS link; 0 is a link not yet established.
DlsLinkRequest Link(const UCHAR* peer, UCHAR status, USHORT timeOut) {
    DlsLinkRequest r = Request(peer, 1, timeOut);
    r.Status = status;
    return r;
}

// What an MlmeDlsReq carries: the link entry it points at and the reason.
struct DlsSent {
    ULONG MsgType;
    // Compared as an address, to tell which table entry the message refers to; the tests don't
    // dereference it.
    const void* Entry;
    USHORT Reason;
    size_t Length;
};

// Empties the rig's queue and decodes each body: the entry pointer comes first, and the
// little-endian reason follows at offset sizeof(void*), 8 with 64-bit pointers. A body must
// therefore hold at least the pointer and two more bytes. Queue order is kept, because a tear-down
// has to precede the set-up that replaces the link.
std::vector<DlsSent> Sent(CntlRig& rig, ULONG machine) {
    std::vector<DlsSent> out;
    for (const Queued& q : rig.Drain()) {
        EXPECT_EQ(machine, q.Machine);
        const void* entry = nullptr;
        std::memcpy(&entry, q.Msg.data(), sizeof(entry));
        out.push_back({q.MsgType, entry, GetLe16(&q.Msg[sizeof(entry)]), q.Msg.size()});
    }
    return out;
}

// Meets the conditions for a direct-link request, an infrastructure link and DirectLinkEnable. The
// mode then decides whether the messages go to the DLS or the TDLS machine.
void DirectLinks(CntlRig& rig, ULONG mode) {
    rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    rig->Ext.DirectLinkEnable = 1;
    rig->Ext.DirectLinkMode = mode;
}

}  // namespace

TEST(CntlDls, EachRequestMeetsTheFirstEntryRuleThatApplies) {
    struct Case {
        const char* name;
        ULONG index;                   // the entry prepared
        DlsLinkRequest entry;
        DlsLinkRequest request;
        std::vector<std::pair<ULONG, USHORT>> sent;   // message and reason, all for that entry
        DlsLinkRequest after;
    };
    // A request that stores a new time-out also loads CountDownTimer: 30 gives 30, and a change
    // from 30 to 90 gives 90. Replacing another peer's link differs: the entry ends as a plain
    // copy of the request with the countdown at 0. A tear-down clears Valid and Status but leaves
    // the address and time-out. Asking again for a link not yet established leaves the entry as it
    // was.
    const Case cases[] = {
        {"new request into the own empty entry", 0, {}, Request(PEER_1, 1, 30),
         {{DLS_MSG_MLME_REQ, REASON_SETUP}}, [] { DlsLinkRequest r = Request(PEER_1, 1, 30); r.CountDownTimer = 30; return r; }()},
        {"established, same peer and time-out: nothing", 1, Link(PEER_1, 2, 30), Request(PEER_1, 1, 30), {},
         Link(PEER_1, 2, 30)},
        {"tear-down of a peer's established link", 2, Link(PEER_1, 2, 30), Request(PEER_1, 0, 30),
         {{DLS_MSG_MLME_TEARDOWN, REASON_DLS_TEARDOWN}}, [] { DlsLinkRequest r = Link(PEER_1, 0, 30); r.Valid = 0; return r; }()},
        {"own link to another peer: torn down and replaced", 0, Link(PEER_2, 2, 30), Request(PEER_1, 1, 60),
         {{DLS_MSG_MLME_TEARDOWN, REASON_DLS_TEARDOWN}, {DLS_MSG_MLME_REQ, REASON_DLS_TEARDOWN}}, Request(PEER_1, 1, 60)},
        {"same peer, new time-out", 3, Link(PEER_1, 2, 30), Request(PEER_1, 1, 90),
         {{DLS_MSG_MLME_REQ, REASON_SETUP}}, [] { DlsLinkRequest r = Link(PEER_1, 2, 90); r.CountDownTimer = 90; return r; }()},
        {"same peer, not yet established: asked again", 0, Link(PEER_1, 0, 30), Request(PEER_1, 1, 30),
         {{DLS_MSG_MLME_REQ, REASON_SETUP}}, Link(PEER_1, 0, 30)},
        {"a peer's entry with another peer: nothing", 2, Link(PEER_2, 0, 30), Request(PEER_1, 0, 30), {},
         Link(PEER_2, 0, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        DirectLinks(rig, DIRECT_LINK_MODE_DLS);
        DlsEntry& entry = rig->Ext.DlsEntries[c.index];
        entry.Link = c.entry;
        rig.Send(CNTL_MSG_DLS_REQ, &c.request, sizeof(c.request));
        const auto sent = Sent(rig, MACHINE_DLS);
        // The sizes must agree before the loop indexes c.sent. A failed ASSERT leaves the test
        // body, so the cases after it don't run.
        ASSERT_EQ(c.sent.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(c.sent[i].first, sent[i].MsgType) << i;
            EXPECT_EQ(c.sent[i].second, sent[i].Reason) << i;
            EXPECT_EQ(&entry, sent[i].Entry) << i;
            EXPECT_EQ(MLME_DLS_REQ_LEN, sent[i].Length);
        }
        EXPECT_EQ(0, std::memcmp(&c.after, &entry.Link, sizeof(DlsLinkRequest)));
        EXPECT_EQ(CNTL_IDLE, rig.State());
    }
}

TEST(CntlDls, NothingWithoutAnInfrastructureLink) {
    CntlRig rig;
    DirectLinks(rig, DIRECT_LINK_MODE_DLS);
    // Must follow DirectLinks, which switches the link flags on.
    rig.SetOp(0);
    const DlsLinkRequest request = Request(PEER_1, 1, 30);
    rig.Send(CNTL_MSG_DLS_REQ, &request, sizeof(request));
    EXPECT_TRUE(rig.Drain().empty());
    // Entry 0 is where a new request is stored in the first case above, so Valid still at 0 shows
    // that this one was not.
    EXPECT_EQ(0, rig->Ext.DlsEntries[0].Link.Valid);
}

TEST(CntlTdls, SetUpAndTearDownFollowThePeersLinkEntry) {
    struct Case {
        const char* name;
        std::vector<DlsLinkRequest> links;   // entries 0.. as prepared
        DlsLinkRequest request;
        std::vector<std::pair<ULONG, USHORT>> sent;
        // Has no effect in the cases that expect no message; 0 is a filler there.
        ULONG entryIndex;                    // the entry the messages point at
    };
    // With entry 0 held by PEER_2, a new peer lands in entry 1. Setting up an established link
    // again tears it down first, and both messages carry 26. A known peer that isn't established
    // gets no message, where DLS would ask again.
    const Case cases[] = {
        {"unknown peer: the first free entry", {Link(PEER_2, 3, 0)}, Request(PEER_1, 1, 0),
         {{TDLS_MSG_MLME_SETUP_REQ, REASON_SETUP}}, 1},
        {"tear-down of an unknown peer: nothing", {}, Request(PEER_1, 0, 0), {}, 0},
        {"all four in use: nothing",
         {Link(PEER_2, 3, 0), Link(PEER_2, 3, 1), Link(PEER_2, 3, 2), Link(PEER_2, 3, 3)}, Request(PEER_1, 1, 0), {}, 0},
        {"established, tear-down", {Link(PEER_2, 0, 0), Link(PEER_1, 3, 0)}, Request(PEER_1, 0, 0),
         {{TDLS_MSG_MLME_TEARDOWN_REQ, REASON_TDLS_TEARDOWN}}, 1},
        {"established, set up again", {Link(PEER_1, 3, 0)}, Request(PEER_1, 1, 0),
         {{TDLS_MSG_MLME_TEARDOWN_REQ, REASON_TDLS_TEARDOWN}, {TDLS_MSG_MLME_SETUP_REQ, REASON_TDLS_TEARDOWN}}, 0},
        {"known, not established: nothing", {Link(PEER_1, 0, 0)}, Request(PEER_1, 1, 0), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CntlRig rig;
        DirectLinks(rig, DIRECT_LINK_MODE_TDLS);
        for (size_t i = 0; i < c.links.size(); ++i) rig->Ext.TdlsLinks[i].Link = c.links[i];
        rig.Send(CNTL_MSG_DLS_REQ, &c.request, sizeof(c.request));
        const auto sent = Sent(rig, MACHINE_TDLS);
        ASSERT_EQ(c.sent.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(c.sent[i].first, sent[i].MsgType) << i;
            EXPECT_EQ(c.sent[i].second, sent[i].Reason) << i;
            EXPECT_EQ(&rig->Ext.TdlsLinks[c.entryIndex], sent[i].Entry) << i;
            EXPECT_EQ(MLME_TDLS_REQ_LEN, sent[i].Length);
        }
        // The last message decides how the entry ends: after a set-up it equals the request, after
        // a tear-down Valid and Status are both 0. The emptiness test comes first because back()
        // on an empty vector is undefined.
        if (!sent.empty() && c.sent.back().first == TDLS_MSG_MLME_SETUP_REQ)
            EXPECT_EQ(0, std::memcmp(&c.request, &rig->Ext.TdlsLinks[c.entryIndex].Link, sizeof(DlsLinkRequest)));
        if (!sent.empty() && c.sent.back().first == TDLS_MSG_MLME_TEARDOWN_REQ)
            EXPECT_EQ(0, rig->Ext.TdlsLinks[c.entryIndex].Link.Valid + rig->Ext.TdlsLinks[c.entryIndex].Link.Status);
    }
}
