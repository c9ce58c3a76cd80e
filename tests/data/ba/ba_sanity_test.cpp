// The checks of block-ack action frames and of the block-ack requests the MLME posts.
#include "driver/data/ba/ba_sanity.h"

#include <gtest/gtest.h>

#include "tests/support/ba_action_support.h"

using namespace ba_action_test;

namespace {

// Feeds hand-built frames and raw request buffers to the block-ack sanity functions and compares
// each verdict with a table row. Both tests work alike: one rig supplies the adapter, a loop runs
// the rows, and the row's name is printed on a mismatch. The rows sit on both sides of each limit,
// so moving a bound by one fails a named case.
const Bytes kPeer = {0x00, 0x22, 0x44, 0x66, 0x88, 0xAA};

// Also lengthens: `Trimmed(request, 40)` appends zero bytes to the 33-byte request. The frame is
// taken by value, so the shared originals stay whole for later rows.
Bytes Trimmed(Bytes f, size_t length) {
    f.resize(length, 0);
    return f;
}

TEST(BaSanity, PeerFrames) {
    ActionRig r;
    const Bytes request = AddbaRequestFrame(kPeer, 1, 0, 32, 0, 10);
    const Bytes response = AddbaResponseFrame(kPeer, 1, 0, 0, 32, 0);
    const Bytes delba = DelbaFrame(kPeer, true, 3);
    enum Kind { REQ, RSP, DEL };
    struct Case {
        const char* name;
        Kind kind;
        Bytes frame;
        UCHAR wcid;
        bool ok;
    };
    // ADDBA requests and responses need at least 33 bytes, and the 40-byte request shows that
    // trailing bytes are tolerated. DELBA must be exactly 30, so both 29 and 31 fail. TID 15
    // passes here although the session table refuses TID 8, so the range of TIDs is not this
    // check's concern.
    const Case cases[] = {
        {"request_33", REQ, request, 1, true},
        {"request_longer", REQ, Trimmed(request, 40), 1, true},
        {"request_32", REQ, Trimmed(request, 32), 1, false},
        {"request_delayed_policy", REQ, AddbaRequestFrame(kPeer, 1, 0, 32, 0, 10, false), 1, false},
        {"request_tid_15_passes", REQ, AddbaRequestFrame(kPeer, 1, 15, 32, 0, 10), 1, true},
        {"response_33", RSP, response, 1, true},
        {"response_32", RSP, Trimmed(response, 32), 1, false},
        {"response_delayed_policy", RSP, AddbaResponseFrame(kPeer, 1, 0, 0, 32, 0, false), 1, false},
        {"response_refusal_still_checked_for_policy", RSP, AddbaResponseFrame(kPeer, 1, 37, 0, 0, 0), 1, true},
        {"delba_30", DEL, delba, 1, true},
        {"delba_31", DEL, Trimmed(delba, 31), 1, false},
        {"delba_29", DEL, Trimmed(delba, 29), 1, false},
        {"delba_wcid_31", DEL, delba, 31, true},
        {"delba_wcid_32", DEL, delba, 32, false},
    };
    for (const Case& c : cases) {
        BOOLEAN got = FALSE;
        // The 0xEE fill makes an untouched output buffer recognisable after a refusal.
        Bytes out(6, 0xEE);
        const ULONG length = static_cast<ULONG>(c.frame.size());
        switch (c.kind) {
        case REQ: got = PeerAddBAReqActionSanity(r.pAd(), c.frame.data(), length, out.data()); break;
        case RSP: got = PeerAddBARspActionSanity(r.pAd(), c.frame.data(), length); break;
        // Only this check takes the row's WCID; 31 is the last one accepted.
        case DEL: got = PeerDelBAActionSanity(r.pAd(), c.wcid, c.frame.data(), length); break;
        }
        EXPECT_EQ(got != FALSE, c.ok) << c.name;
        // The transmitter address comes out only with TRUE.
        if (c.kind == REQ) EXPECT_EQ(out, c.ok ? kPeer : Bytes(6, 0xEE)) << c.name;
    }
}

TEST(BaSanity, Requests) {
    ActionRig r;
    struct Case {
        const char* name;
        bool addba;
        UCHAR wcid;
        UCHAR addr0;
        UCHAR bufOrTid;   // ADDBA: buffer size; DELBA: TID
        ULONG length;
        bool ok;
    };
    // ADDBA accepts buffer sizes 2 to 100 and DELBA accepts TIDs up to 15. An odd first address
    // byte (0x01) marks a group address and is refused, while 0x02 is accepted. The length must
    // match exactly for ADDBA: 11 and 13 both fail around 12.
    const Case cases[] = {
        {"addba_ok", true, 1, 0x00, 64, 12, true},
        {"addba_buf_2", true, 1, 0x00, 2, 12, true},
        {"addba_buf_100", true, 31, 0x02, 100, 12, true},
        {"addba_buf_1", true, 1, 0x00, 1, 12, false},
        {"addba_buf_101", true, 1, 0x00, 101, 12, false},
        {"addba_wcid_32", true, 32, 0x00, 64, 12, false},
        {"addba_group_address", true, 1, 0x01, 64, 12, false},
        {"addba_length_11", true, 1, 0x00, 64, 11, false},
        {"addba_length_13", true, 1, 0x00, 64, 13, false},
        {"delba_ok", false, 1, 0x00, 7, 12, true},
        {"delba_tid_15", false, 31, 0x00, 15, 12, true},
        {"delba_tid_16", false, 1, 0x00, 16, 12, false},
        {"delba_wcid_32", false, 32, 0x00, 0, 12, false},
        {"delba_length_10", false, 1, 0x00, 0, 10, false},
    };
    for (const Case& c : cases) {
        // Byte 0 WCID, bytes 1-6 address, byte 7 buffer size (ADDBA) or TID (DELBA).
        UCHAR raw[16] = {c.wcid, c.addr0, 0x11, 0x22, 0x33, 0x44, 0x55, c.bufOrTid};
        const BOOLEAN got =
            c.addba ? MlmeAddBAReqSanity(r.pAd(), raw, c.length) : MlmeDelBAReqSanity(r.pAd(), raw, c.length);
        EXPECT_EQ(got != FALSE, c.ok) << c.name;
    }
}

}  // namespace
