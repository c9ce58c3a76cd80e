// The settings of the Wi-Fi Direct service: its parameter, the release of a posted event,
// the persistent table, the group passphrase (kept out of every trace line), the flag word
// and the connect-as-client request. Expected values are those of the request contract.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/include/oid_codes.h"
#include "driver/include/p2p_control.h"
#include "driver/include/trace_flags.h"
#include "tests/oid/oid_set_front_rig.h"
#include "tests/support/usb_bulk_support.h"

namespace {

using set_front::SetFrontRig;

// While the state is P2P_DISABLE, a full four-byte value still gets success, so the caller can't
// tell from the status that it was dropped; only the untouched Parameter and ParameterChanged show
// it.
TEST(OidSetP2pService, SettingIsTakenOnlyWhileWiFiDirectIsOn) {
    SetFrontRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->P2p.P2pDiscoveryState = P2P_DISABLE;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_P2P_SETTING, 0x11223344).status);
    EXPECT_EQ(0u, pAd->P2p.Service.Parameter);
    EXPECT_EQ(0, pAd->P2p.Service.ParameterChanged);
    // A short buffer is refused whether or not Wi-Fi Direct is on.
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(OID_QX_P2P_SETTING, {1, 2, 3}).status);

    pAd->P2p.P2pDiscoveryState = P2P_IDLE;
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(OID_QX_P2P_SETTING, {1, 2, 3}).status);
    EXPECT_EQ(0, pAd->P2p.Service.ParameterChanged);
    // ParameterChanged was still 0 just before this call, so the 1 read below comes from this set
    // and not from the refused three-byte one.
    const set_front::Outcome o = rig.SetU32(OID_QX_P2P_SETTING, 0x11223344);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, o.status);
    EXPECT_EQ(4u, o.bytesRead);
    EXPECT_EQ(0x11223344u, pAd->P2p.Service.Parameter);
    EXPECT_EQ(1, pAd->P2p.Service.ParameterChanged);
}

// One acknowledgement: the event posted last, the value the caller sends, and what remains of the
// record, the two timers and the pending flag.
struct AckCase {
    ULONG lastEvent;
    ULONG value;
    bool released;         // record free and event timer stopped
    UCHAR pendingAfter;    // the group's pending flag, 1 before
    ULONG secondAfter;     // the second timer word, 500 before
};

// The value a timer word holds once it is stopped. The timers start at 100 and 500, so a stopped
// one can't be mistaken for one left alone.
constexpr ULONG OFF = 0xFFFFFFFF;

// Only value 1 releases the record. What else is undone depends on the last event: 11 and 23 also
// clear the group's pending flag, 22 also stops the second timer, 5 does neither. Values 0 and 2
// succeed but leave everything as it was, even after events 22 and 11.
const AckCase ACK_CASES[] = {
    {5, 1, true, 1, 500},  {11, 1, true, 0, 500}, {23, 1, true, 0, 500},
    {22, 1, true, 1, OFF}, {11, 2, false, 1, 500}, {22, 0, false, 1, 500},
};

TEST(OidSetP2pService, EventReleaseFreesTheRecordAndStopsItsTimers) {
    for (const AckCase& c : ACK_CASES) {
        SCOPED_TRACE(testing::Message() << "last event " << c.lastEvent << " value " << c.value);
        SetFrontRig rig;
        P2pServiceState& s = rig.Ad()->P2p.Service;
        rig.Ad()->P2p.Ctl.LastPostedEvent = c.lastEvent;
        // 0 marks the record as still held by a posted event; the release turns it to 1.
        rig.Ad()->P2p.User.EventRecord.SlotState = 0;
        s.EventTimer = 100;
        s.SecondEventTimer = 500;
        s.Group.Pending = 1;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_P2P_EVENT_ACK, c.value).status);
        EXPECT_EQ(c.released ? 1 : 0, rig.Ad()->P2p.User.EventRecord.SlotState);
        EXPECT_EQ(c.released ? OFF : 100u, s.EventTimer);
        EXPECT_EQ(c.pendingAfter, s.Group.Pending);
        EXPECT_EQ(c.secondAfter, s.SecondEventTimer);
    }
}

TEST(OidSetP2pService, PersistentTableIsLoadedWhileThereIsRoom) {
    SetFrontRig rig;
    QXMPAdapter* pAd = rig.Ad();
    std::vector<UCHAR> table(1060, 0);
    table[0] = 0x42;
    // 31 is the last count that leaves room. The test sets the count by hand and watches the load
    // through the Pending counters, with 0x42 showing that the caller's bytes arrived.
    pAd->P2p.Service.PersistentCount = 31;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_P2P_PERSISTENT_TABLE, table).status);
    EXPECT_EQ(1u, pAd->P2p.Pending.PersistentTables);
    EXPECT_EQ(0x42, pAd->P2p.Pending.LastPersistentFirstByte);

    // At 32 the table is full: the set still reports success and all 1060 bytes read, but the load
    // counter stays at 1.
    pAd->P2p.Service.PersistentCount = 32;
    const set_front::Outcome o = rig.Set(OID_QX_P2P_PERSISTENT_TABLE, table);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, o.status);
    EXPECT_EQ(1060u, o.bytesRead);
    EXPECT_EQ(1u, pAd->P2p.Pending.PersistentTables);
}

// Builds the 68-byte record: text from byte 0, its length in bytes 64 and 65, low byte first, the
// rest zero. The length is passed separately so that it can disagree with the text, as in the 0
// and 65 rows. The text must not exceed 64 bytes, or it would run into the length field.
std::vector<UCHAR> PassphraseRecord(const std::string& text, ULONG length) {
    std::vector<UCHAR> record(68, 0);
    std::memcpy(record.data(), text.data(), text.size());
    record[64] = static_cast<UCHAR>(length);
    record[65] = static_cast<UCHAR>(length >> 8);
    return record;
}

struct PassphraseCase {
    const char* name;
    ULONG connectState;
    UCHAR wpsConfigState;
    USHORT configWord;
    std::string stored;       // passphrase stored before (with its length)
    std::string text;
    ULONG length;             // the record's length field
    bool taken;
    UCHAR changed;            // the group's changed flag after (0 before)
    bool credential;          // credential handed to the service with event 18
};

// The changed flag rises only in connect state 30, and only if the passphrase differs.
// "sesame-dear" has the stored length but other letters, while "sesame-doors" begins with the
// stored text, so both content and length have to be compared. The credential is handed on only
// when ConfigWord is 0xFFFF and the adapter is an owner, by state 30 or by WpsConfigState 16; the
// last row is the client that fails the second condition.
const PassphraseCase PASSPHRASE_CASES[] = {
    {"client takes it", 13, 0, 0, "", "sesame-door", 11, true, 0, false},
    {"length 0 ignored", 13, 0, 0, "", "sesame-door", 0, false, 0, false},
    {"length 65 ignored", 13, 0, 0, "", "sesame-door", 65, false, 0, false},
    {"length 64 taken", 13, 0, 0, "", std::string(64, 'k'), 64, true, 0, false},
    {"owner, same passphrase", 30, 0, 0, "sesame-door", "sesame-door", 11, true, 0, false},
    {"owner, new passphrase", 30, 0, 0, "sesame-door", "sesame-dear", 11, true, 1, false},
    {"owner, longer passphrase", 30, 0, 0, "sesame-door", "sesame-doors", 12, true, 1, false},
    {"owner admitting, not yet operating", 27, 0, 0, "sesame-door", "sesame-dear", 11, true, 0, false},
    {"owner without group configuration", 30, 0, 0xFFFF, "", "sesame-door", 11, true, 1, true},
    {"configured as owner", 13, 16, 0xFFFF, "", "sesame-door", 11, true, 0, true},
    {"client without group configuration", 13, 0, 0xFFFF, "", "sesame-door", 11, true, 0, false},
};

TEST(OidSetP2pService, PassphraseIsStoredAndHandedOnWithoutBeingTraced) {
    for (const PassphraseCase& c : PASSPHRASE_CASES) {
        SCOPED_TRACE(c.name);
        SetFrontRig rig;
        QXMPAdapter* pAd = rig.Ad();
        P2pServiceState& s = pAd->P2p.Service;
        pAd->P2p.Ctl.ConnectState = c.connectState;
        s.Group.WpsConfigState = c.wpsConfigState;
        s.Group.ConfigWord = c.configWord;
        std::memcpy(s.Group.Passphrase, c.stored.data(), c.stored.size());
        s.Group.PassphraseLen = static_cast<ULONG>(c.stored.size());
        // The source of the credential: its nine characters should turn up in the service's own
        // copy only in the rows that hand it on.
        std::memcpy(s.Group.CredentialSsid, "DIRECT-q7", 9);
        s.Group.CredentialSsidLen = 9;
        // Events are counted from here, so that only those posted by the set matter.
        const ULONG postedBefore = pAd->P2p.Ctl.PostedEventCount;

        // All flags at the verbose level, so that a passphrase printed under a rarely enabled flag
        // is caught as well.
        bulk_test::TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
        const std::vector<UCHAR> record = PassphraseRecord(c.text, c.length);
        const set_front::Outcome o = rig.Set(OID_QX_P2P_PASSPHRASE, record);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, o.status);
        EXPECT_EQ(68u, o.bytesRead);
        // Refused records are searched too, since their text also passed through the handler.
        for (const std::string& line : qx::trace::CapturedTraceLines())
            EXPECT_EQ(std::string::npos, line.find(c.text)) << line;

        const std::string expectedStored = c.taken ? c.text : c.stored;
        EXPECT_EQ(expectedStored.size(), s.Group.PassphraseLen);
        EXPECT_EQ(0, std::memcmp(s.Group.Passphrase, expectedStored.data(), expectedStored.size()));
        // The whole 64-byte field is compared, including the zeros after a short passphrase; a
        // refused record leaves it all zero.
        EXPECT_EQ(0, std::memcmp(pAd->P2p.User.KeyField, c.taken ? record.data() : std::vector<UCHAR>(64, 0).data(), 64));
        EXPECT_EQ(c.changed, s.Group.PassphraseChanged);
        EXPECT_EQ(c.credential ? 9 : 0, s.ServiceCredentialSsidLen);
        EXPECT_EQ(c.credential, std::memcmp(s.ServiceCredentialSsid, "DIRECT-q7", 9) == 0);
        EXPECT_EQ(postedBefore + (c.credential ? 1 : 0), pAd->P2p.Ctl.PostedEventCount);
        if (c.credential) EXPECT_EQ(18u, pAd->P2p.Ctl.LastPostedEvent);
    }
}

TEST(OidSetP2pService, FlagSetsBitTwoAndRestoresTheDefaults) {
    SetFrontRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->P2p.User.FlagWord = 0x11;
    // Bit 0 of the value decides bit 2 of the flag word: 0x3 turns 0x11 into 0x15, and 0x2 below
    // brings it back to 0x11. The other bits of the word stay, and the defaults are restored on
    // both calls.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_P2P_FLAG_SET, 0x3).status);
    EXPECT_EQ(0x15u, pAd->P2p.User.FlagWord);
    EXPECT_EQ(1u, pAd->P2p.Pending.DefaultConfigs);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_P2P_FLAG_SET, 0x2).status);
    EXPECT_EQ(0x11u, pAd->P2p.User.FlagWord);
    EXPECT_EQ(2u, pAd->P2p.Pending.DefaultConfigs);
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(OID_QX_P2P_FLAG_SET, {1, 0, 0}).status);
    EXPECT_EQ(2u, pAd->P2p.Pending.DefaultConfigs);
}

TEST(OidSetP2pService, ConnectAsClientHandsOnTheAddressInEitherForm) {
    SetFrontRig rig;
    QXMPAdapter* pAd = rig.Ad();
    const std::vector<UCHAR> device = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    // The compatible value is folded onto 0x0D8C004E before it is handled.
    const NDIS_OID forms[] = {OID_QXC_P2P_CONNECT_CLIENT, 0x0D8C004E};
    // Runs on across both forms because they share one rig, so each form must add exactly one
    // request.
    ULONG calls = 0;
    for (NDIS_OID oid : forms) {
        SCOPED_TRACE(oid);
        const set_front::Outcome o = rig.Set(oid, device);
        // The status is the Wi-Fi Direct code's own (not built yet: not supported).
        EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, o.status);
        EXPECT_EQ(0u, o.bytesRead);
        // The address is handed on even though the call ends in a failure status with no bytes
        // read.
        EXPECT_EQ(++calls, pAd->P2p.Pending.ConnectsAsClient);
        EXPECT_EQ(0, std::memcmp(pAd->P2p.Pending.LastConnectAddress, device.data(), 6));
    }
    // One byte more than an address is refused before anything is handed on, so the count stays at
    // 2.
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, rig.Set(OID_QXC_P2P_CONNECT_CLIENT, {1, 2, 3, 4, 5, 6, 7}).status);
    EXPECT_EQ(calls, pAd->P2p.Pending.ConnectsAsClient);
}

}  // namespace
