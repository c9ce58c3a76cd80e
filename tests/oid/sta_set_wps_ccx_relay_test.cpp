// The registrar relay of enrollee messages: the message type that drives the soft-AP
// registrar and the PBC session recorded for a push-button enrollee. The 1040-byte record is
// passed as exactly 1040 bytes, so AddressSanitizer reports any read past it; attribute
// lengths running past the data, data lengths above 1025 and zero lengths must be walked
// safely. Attribute values are those of the WPS standard.
#include <array>

#include "tests/oid/sta_set_wps_ccx_rig.h"

using namespace wps_ccx_test;

namespace {

// Builds 1040-byte relay records by hand, sends them through the station set handler and reads the
// outcome from the counters and last-call values in Wps.Pending. Small helpers assemble
// attributes, each a big-endian type and length followed by the value, and Relay wraps them into a
// record whose stated data length may differ from the data really present. Records of kind 1 are
// checked for the push-button session they leave behind. Records of kind 0 are checked for the
// call to the soft-AP registrar, which also depends on the role and the session state. The tests
// set RegistrarActive first, since the relay does nothing without it.
const Bytes ENROLLEE = {0x02, 0xE0, 0x00, 0x00, 0x00, 0x01};
// Fills the second address field of every record, and also serves as the address of a different
// enrollee in the restart test.
const Bytes SECOND = {0x02, 0xE0, 0x00, 0x00, 0x00, 0x02};
const Bytes UUID = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
// The OUI 00:50:F2 and type 4 that open a WPS information element. The relay must cope with data
// that starts with it and with data that starts directly with an attribute.
const Bytes WPS_HEADER = {0x00, 0x50, 0xF2, 0x04};
// Device Password ID (0x1012), length 2, value 4, which means push button.
const Bytes PASSWORD_PBC = {0x10, 0x12, 0x00, 0x02, 0x00, 0x04};
// The same attribute with value 0, the default PIN, so it must not open a push-button session.
const Bytes PASSWORD_PIN = {0x10, 0x12, 0x00, 0x02, 0x00, 0x00};
// Vendor Extension of the Wi-Fi Alliance: version-2 subelement 0x20.
const Bytes VERSION2 = {0x10, 0x49, 0x00, 0x06, 0x00, 0x37, 0x2A, 0x00, 0x01, 0x20};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// UUID-E (0x1047) with length 0x0010: 4 header bytes and 16 value bytes, 20 in all.
Bytes UuidAttr() { return Cat({{0x10, 0x47, 0x00, 0x10}, UUID}); }
// Message Type (0x1022) with a one-byte value, 5 bytes in all; 0x04 is M1 and 0x07 is M3.
Bytes MsgType(UCHAR type) { return {0x10, 0x22, 0x00, 0x01, type}; }

// The relay record: kind, enrollee, second address, the data at 13, its u16 length at 1038.
Bytes Relay(UCHAR kind, const Bytes& data, USHORT total, const Bytes& enrollee = ENROLLEE) {
    Bytes r(WSC_RELAY_RECORD_LEN, 0);
    r[0] = kind;
    std::copy(enrollee.begin(), enrollee.end(), r.begin() + 1);
    std::copy(SECOND.begin(), SECOND.end(), r.begin() + 7);
    // Copies at most 1025 bytes, since the data field ends at 13 + 1025 = 1038, where the length
    // field begins.
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), 1025), r.begin() + 13);
    // The length is stored low byte first, unlike the big-endian attribute lengths. It comes from
    // the caller and not from the data, so a case can state less or more than it supplies.
    r[1038] = UCHAR(total);
    r[1039] = UCHAR(total >> 8);
    return r;
}
// For well-formed records, where the stated length is the real one.
Bytes Relay(UCHAR kind, const Bytes& data) { return Relay(kind, data, USHORT(data.size())); }

// Data of 1025 bytes: `head` at the start, `tail` ending at the last byte, zero between.
Bytes Spread(const Bytes& head, const Bytes& tail) {
    Bytes d(1025, 0);
    std::copy(head.begin(), head.end(), d.begin());
    // The tail ends exactly on byte 1024, so an attribute placed there shows whether the walk
    // stops one byte too early or too late.
    std::copy(tail.begin(), tail.end(), d.end() - long(tail.size()));
    return d;
}

struct PbcCase {
    const char* name;
    Bytes record;
    // False means that the request still succeeds but no session is recorded.
    bool recorded;
    // 0x10 when no usable version-2 subelement is found, else the value of that subelement.
    UCHAR version;       // when recorded
    bool uuid;           // UUID-E taken (else 16 zero bytes)
};

}  // namespace

TEST(StaSetWpsRelay, ProbeElementsOfPushButtonEnrolleesAreRecordedAsPbcSessions) {
    // Two cases depend on exact sums. The password attribute (6) and UUID-E (20) make 26 bytes, so
    // a stated length of 6 + 4 + 15 = 25 cuts off the last UUID byte and the UUID is dropped. In
    // the 1025-byte case a filler attribute of 0x03E3 = 995 bytes follows the password: 6 + 4 +
    // 995 = 1005, and the 20 bytes of UUID-E then end at 1025.
    const PbcCase cases[] = {
        {"element header, all three attributes", Relay(1, Cat({WPS_HEADER, PASSWORD_PBC, UuidAttr(), VERSION2})), true, 0x20, true},
        {"no element header", Relay(1, Cat({PASSWORD_PBC, UuidAttr(), VERSION2})), true, 0x20, true},
        {"no vendor extension: version 1.0", Relay(1, Cat({PASSWORD_PBC, UuidAttr()})), true, 0x10, true},
        {"PIN password id", Relay(1, Cat({PASSWORD_PIN, UuidAttr()})), false, 0, false},
        {"no password id", Relay(1, UuidAttr()), false, 0, false},
        {"own address", Relay(1, PASSWORD_PBC, 6, Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}), false, 0, false},
        {"UUID-E length past the data", Relay(1, Cat({PASSWORD_PBC, {0x10, 0x47, 0x04, 0x00}, UUID})), true, 0x10, false},
        {"UUID-E cut by the data length", Relay(1, Cat({PASSWORD_PBC, UuidAttr()}), 6 + 4 + 15), true, 0x10, false},
        {"zero-length password id, then the real one",
         Relay(1, Cat({{0x10, 0x12, 0x00, 0x00}, PASSWORD_PBC})), true, 0x10, false},
        {"zero-length UUID-E", Relay(1, Cat({{0x10, 0x47, 0x00, 0x00}, PASSWORD_PBC})), true, 0x10, false},
        {"data length 0", Relay(1, PASSWORD_PBC, 0), false, 0, false},
        {"data length 4: a header, no attribute", Relay(1, PASSWORD_PBC, 4), false, 0, false},
        {"data length 0xFFFF walks only 1025 bytes",
         Relay(1, Spread(PASSWORD_PBC, {0x10, 0x47, 0x00, 0x10, 0xAA}), 0xFFFF), true, 0x10, false},
        {"data length 1025 with an attribute ending on the last byte",
         Relay(1, Spread(Cat({PASSWORD_PBC, {0x00, 0x00, 0x03, 0xE3}}), UuidAttr()), 1025), true, 0x10, true},
        {"vendor subelement longer than the extension",
         Relay(1, Cat({PASSWORD_PBC, {0x10, 0x49, 0x00, 0x05, 0x00, 0x37, 0x2A, 0x00, 0x09}})), true, 0x10, false},
        {"another vendor's extension", Relay(1, Cat({PASSWORD_PBC, {0x10, 0x49, 0x00, 0x06, 0x00, 0x11, 0x22, 0x00, 0x01, 0x20}})),
         true, 0x10, false},
        {"registration message M1 for an enrollee",
         Relay(1, Cat({MsgType(0x04), PASSWORD_PBC, UuidAttr()})), true, 0x10, true},
    };
    for (const PbcCase& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Wps.Session.RegistrarActive = 1;
        // The adapter's own address, equal to the enrollee of the "own address" case; a record
        // naming the adapter itself opens no session.
        std::memcpy(rig->Chip.Cfg.CurrentAddress, "\x02\x00\x00\x00\x00\x00", 6);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_ENROLLEE_MESSAGE, c.record));
        // The whole record is consumed, also in the cases that record nothing.
        EXPECT_EQ(WSC_RELAY_RECORD_LEN, rig.bytesRead);
        const WscPendingCalls& calls = rig->Wps.Pending;
        EXPECT_EQ(0u, calls.RegistrarActions);   // not the soft-AP registrar
        // Ends the test on a wrong count, because the values compared below mean nothing unless a
        // session was recorded.
        ASSERT_EQ(c.recorded ? 1u : 0u, calls.PbcRecords);
        if (!c.recorded) continue;
        EXPECT_EQ(ENROLLEE, Bytes(calls.LastPbcAddress, calls.LastPbcAddress + 6));
        EXPECT_EQ(4, calls.LastPbcPasswordId);
        EXPECT_EQ(c.version, calls.LastPbcVersion);
        // A UUID that is absent, empty or cut short is stored as 16 zero bytes, never in part.
        EXPECT_EQ(c.uuid ? UUID : Bytes(16, 0), Bytes(calls.LastPbcUuid, calls.LastPbcUuid + 16));
        EXPECT_EQ(1u, rig->Wps.Session.PbcSessionCount);
    }
}

// A full table is no error for the caller: the request succeeds and the enrollee is left out.
TEST(StaSetWpsRelay, AFullPbcSessionTableTakesNoMore) {
    WpsCcxRig rig;
    rig->Wps.Session.RegistrarActive = 1;
    // Only the count is set, which is enough for the table to be taken as full at 8.
    rig->Wps.Session.PbcSessionCount = 8;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_ENROLLEE_MESSAGE, Relay(1, PASSWORD_PBC)));
    EXPECT_EQ(0u, rig->Wps.Pending.PbcRecords);
}

TEST(StaSetWpsRelay, RegistrationMessagesDriveTheSoftApRegistrar) {
    struct Case {
        const char* name;
        Bytes data;
        // The stated data length, apart from the data. With 4, the 5-byte type attribute loses its
        // value byte and no type is found.
        USHORT total;
        // 0 when the walk finds no usable type. The walk passes over a type with value 0 or length
        // 0 and takes the next one, but an attribute that runs past the end stops it.
        ULONG msgType;        // passed to the registrar engine
        // Only M1 opens a session: the M3 case carries the same push-button password and records
        // none.
        bool pbcRecorded;
    };
    const Case cases[] = {
        {"M1 of a push-button enrollee", Cat({MsgType(0x04), PASSWORD_PBC}), 11, 0x04, true},
        {"M3", Cat({MsgType(0x07), PASSWORD_PBC}), 11, 0x07, false},
        {"a zero type is passed over", Cat({MsgType(0x00), MsgType(0x05)}), 10, 0x05, false},
        {"a zero-length type is passed over", Cat({{0x10, 0x22, 0x00, 0x00}, MsgType(0x09)}), 9, 0x09, false},
        {"no message type", PASSWORD_PBC, 6, 0, false},
        {"type attribute past the data length", MsgType(0x04), 4, 0, false},
        {"type after an attribute running past the end", Cat({{0x10, 0x12, 0xFF, 0xFF}, MsgType(0x04)}), 9, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Wps.Session.RegistrarActive = 1;
        // The registrar is reached only with this role and a nonzero WscState, so both are set
        // before the request.
        rig->Wps.Ctl.RoleWord = WSC_ROLE_AP_REGISTRAR;
        rig->Wps.Cfg.WscState = 7;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_ENROLLEE_MESSAGE, Relay(0, c.data, c.total)));
        const WscPendingCalls& calls = rig->Wps.Pending;
        // The registrar is called once even when no message type was found; it then gets type 0.
        EXPECT_EQ(1u, calls.RegistrarActions);
        EXPECT_EQ(c.msgType, calls.LastRegistrarMsgType);
        // The peer passed on is the address at offset 7 of the record, not the enrollee at offset
        // 1.
        EXPECT_EQ(SECOND, Bytes(calls.LastRegistrarPeer, calls.LastRegistrarPeer + 6));
        EXPECT_EQ(c.pbcRecorded ? 1u : 0u, calls.PbcRecords);
        EXPECT_EQ(7u, rig->Wps.Cfg.WscState);
    }
}

// Going back to state 7 takes three things at once: an M1, the enrollee already in progress, and a
// state such as 12 or 14. The other cases each break one of them, and the state must then stay as
// it was.
TEST(StaSetWpsRelay, ANewM1OfTheEnrolleeInProgressRestartsTheRegistration) {
    struct Case {
        const char* name;
        ULONG state;
        Bytes peer;
        UCHAR type;
        ULONG stateAfter;
    };
    const Case cases[] = {
        {"same enrollee, state 12", 12, ENROLLEE, 0x04, 7},
        {"same enrollee, state 14", 14, ENROLLEE, 0x04, 7},
        {"same enrollee, state 11", 11, ENROLLEE, 0x04, 11},
        {"another enrollee", 12, SECOND, 0x04, 12},
        {"M3 of the same enrollee", 12, ENROLLEE, 0x07, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Wps.Session.RegistrarActive = 1;
        rig->Wps.Ctl.RoleWord = WSC_ROLE_AP_REGISTRAR;
        rig->Wps.Cfg.WscState = c.state;
        // Compared with the enrollee at offset 1 of the record. The "another enrollee" case stores
        // SECOND, which the record also carries at offset 7, and still no restart follows.
        std::copy(c.peer.begin(), c.peer.end(), rig->Wps.Cfg.WscPeerAddress);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_ENROLLEE_MESSAGE, Relay(0, MsgType(c.type))));
        EXPECT_EQ(c.stateAfter, rig->Wps.Cfg.WscState);
        // The message reaches the registrar whether or not the registration was restarted.
        EXPECT_EQ(1u, rig->Wps.Pending.RegistrarActions);
    }
}

TEST(StaSetWpsRelay, RegistrationMessagesOutsideASoftApRegistrarRunAreNotRelayed) {
    struct Case {
        const char* name;
        ULONG role;
        ULONG state;
    };
    // Each case breaks one condition and keeps the other: a wrong role with a live state, then the
    // right role with state 0.
    const Case cases[] = {{"enrollee role", WSC_ROLE_ENROLLEE, 7}, {"no session", WSC_ROLE_AP_REGISTRAR, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpsCcxRig rig;
        rig->Wps.Session.RegistrarActive = 1;
        rig->Wps.Ctl.RoleWord = c.role;
        rig->Wps.Cfg.WscState = c.state;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_ENROLLEE_MESSAGE, Relay(0, Cat({MsgType(0x04), PASSWORD_PBC}))));
        EXPECT_EQ(0u, rig->Wps.Pending.RegistrarActions);
        // The data is an M1 with the push-button password, which does record a session in a
        // running soft-AP registrar, so a 0 here comes from the role or the state.
        EXPECT_EQ(0u, rig->Wps.Pending.PbcRecords);
    }
}
