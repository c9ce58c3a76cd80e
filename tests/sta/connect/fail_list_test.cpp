// The connection-failure list and the two failure reports: list operations against the
// list's design (9-byte entries, 128 at most, insertion order), report bytes against the IAPP
// layouts (big-endian fields, element ids 155 and 156), and when each report goes out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/include/encap_headers.h"
#include "driver/sta/connect/fail_list.h"
#include "tests/sta/auth/auth_rig.h"

using namespace auth_test;

namespace {

// Addresses differ only in the last byte, so n picks one of 256: Bssid(200) ends in 00:C8. The
// fifth byte is 0 for each of them, because n is a single byte.
Bytes Bssid(UCHAR n) { return {0x02, 0x5A, 0x00, 0x00, UCHAR(n >> 8), n}; }

// Reads the raw slot without looking at Count, which lets a test inspect slots the list no longer
// counts as entries.
Bytes EntryOf(const FailList& list, ULONG i) { return Bytes(list.Entry[i], list.Entry[i] + FAIL_LIST_ENTRY_SIZE); }

// The 9 bytes of an entry: address, 0, reason, and an unwritten last byte.
Bytes Entry(const Bytes& addr, UCHAR reason, UCHAR last = 0) {
    Bytes e = addr;
    e.push_back(0);
    e.push_back(reason);
    // The default 0 matches only a slot whose last byte was already 0, as in the list of a new
    // rig. Adding an entry leaves that byte alone.
    e.push_back(last);
    return e;
}

}  // namespace

TEST(FailList, AddFindAndRemoveKeepInsertionOrder) {
    AuthRig rig;
    FailList& list = rig->Sta.Cfg.FailList;
    QXMPAdapter* pAd = rig.Ad();
    // The return value is the slot index, so the first three distinct addresses give 0, 1 and 2. A
    // repeated address gives its existing index and does not raise Count.
    EXPECT_EQ(0, FailListAdd(pAd, &list, Bssid(1).data(), FAIL_REASON_REFUSED));
    EXPECT_EQ(1, FailListAdd(pAd, &list, Bssid(2).data(), FAIL_REASON_DROPPED));
    EXPECT_EQ(2, FailListAdd(pAd, &list, Bssid(3).data(), 7));
    EXPECT_EQ(1, FailListAdd(pAd, &list, Bssid(2).data(), FAIL_REASON_REFUSED)) << "same BSSID: its entry";
    ASSERT_EQ(3, list.Count);
    EXPECT_EQ(Entry(Bssid(1), 1), EntryOf(list, 0));
    EXPECT_EQ(Entry(Bssid(2), 1), EntryOf(list, 1)) << "the second reason is kept";
    EXPECT_EQ(Entry(Bssid(3), 7), EntryOf(list, 2));
    EXPECT_EQ(0, FailListFind(&list, Bssid(1).data()));
    EXPECT_EQ(2, FailListFind(&list, Bssid(3).data()));
    EXPECT_EQ(-1, FailListFind(&list, Bssid(4).data()));

    FailListRemove(&list, Bssid(4).data());   // absent: nothing changes
    ASSERT_EQ(3, list.Count);
    FailListRemove(&list, Bssid(1).data());
    ASSERT_EQ(2, list.Count);
    EXPECT_EQ(Entry(Bssid(2), 1), EntryOf(list, 0)) << "later entries move down";
    EXPECT_EQ(Entry(Bssid(3), 7), EntryOf(list, 1));
    // Removing slot 0 of three copies slots 1 and 2 down by one and lowers Count to 2. Slot 2 is
    // not wiped, so Bssid(3) now stands in both slots 1 and 2, and only Count tells which one is
    // live.
    EXPECT_EQ(Entry(Bssid(3), 7), EntryOf(list, 2)) << "the freed last slot keeps its old bytes";
    EXPECT_EQ(1, FailListFind(&list, Bssid(3).data()));
    FailListRemove(&list, Bssid(2).data());
    FailListRemove(&list, Bssid(3).data());
    EXPECT_EQ(0, list.Count);
    EXPECT_EQ(-1, FailListFind(&list, Bssid(3).data())) << "stale bytes past Count are not entries";
}

TEST(FailList, A129thAddressIsRefusedAndClearEmptiesEverything) {
    AuthRig rig;
    FailList& list = rig->Sta.Cfg.FailList;
    for (UCHAR n = 0; n < 128; ++n) ASSERT_EQ(n, FailListAdd(rig.Ad(), &list, Bssid(n).data(), 1));
    // A full copy of the list, taken before the refused add, so that a write to any slot would
    // show in the comparison.
    FailList before = list;
    // 200 lies outside the 0 to 127 already stored. The address is therefore new, and the refusal
    // comes from the full list.
    EXPECT_EQ(-1, FailListAdd(rig.Ad(), &list, Bssid(200).data(), 1));
    EXPECT_EQ(128, list.Count);
    EXPECT_EQ(0, std::memcmp(before.Entry, list.Entry, sizeof(list.Entry))) << "a full list stays as it was";
    // The search for a known address has to come before the check for a full list, otherwise this
    // update would return -1 too.
    EXPECT_EQ(127, FailListAdd(rig.Ad(), &list, Bssid(127).data(), 2)) << "a known address still takes its reason";
    // Byte 7 is the reason: six address bytes (0 to 5), a zero at 6, the reason at 7 and the
    // unwritten byte at 8.
    EXPECT_EQ(2, list.Entry[127][7]);

    // The reset works on the adapter's own list. Unlike a removal it also zeroes the slots, so no
    // stale bytes remain.
    FailListReset(rig.Ad());
    EXPECT_EQ(0, list.Count);
    for (const auto& e : list.Entry)
        for (UCHAR b : e) ASSERT_EQ(0, b);
}

namespace {

// 22 is the 14-byte Ethernet header plus 8 bytes of SNAP. The body of 25 is length (2), the two
// bytes after it, two addresses (12) and the reason element (9).
constexpr ULONG kShortFrame = 22 + 25;
// The body of 77 is the same 16 leading bytes, the 52-byte element about the lost access point (4
// + 48) and the 9-byte reason element.
constexpr ULONG kFullFrame = 22 + 77;
const std::string kSsid = "corridor";

Bytes IappPrefix(const Bytes& bssid, USHORT bodyLength) {
    Bytes f = bssid;
    f.insert(f.end(), kOwn.begin(), kOwn.end());
    f.push_back(UCHAR(CCX_IAPP_ETH_FIELD_PLACEHOLDER >> 8));
    f.push_back(UCHAR(CCX_IAPP_ETH_FIELD_PLACEHOLDER));
    f.insert(f.end(), CcxIappSnapHeader, CcxIappSnapHeader + 8);
    // The body length counts its own two bytes, so it equals the frame length less 22.
    f.push_back(UCHAR(bodyLength >> 8));
    f.push_back(UCHAR(bodyLength));
    f.push_back(0x30);
    f.push_back(0x00);
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), kOwn.begin(), kOwn.end());
    return f;
}

void ReasonElement(Bytes& f, UCHAR reason) {
    // Id and length are two bytes each, high byte first. The length 5 covers what follows them:
    // three OUI bytes, a zero and the reason.
    f.insert(f.end(), {0x00, 156, 0x00, 5});
    f.insert(f.end(), CCX_IAPP_OUI_PLACEHOLDER, CCX_IAPP_OUI_PLACEHOLDER + 3);
    f.push_back(0);
    f.push_back(reason);
}

// The station is linked to `bssid` in `ssid`; the link lost before went to `lostBssid` on
// channel 6 in `lostSsid`.
void Scene(AuthRig& rig, const Bytes& bssid, const std::string& ssid, const Bytes& lostBssid,
           const std::string& lostSsid) {
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Bssid.CopyFrom(bssid.data());
    pAd->Sta.CurrentSsidLen = UCHAR(ssid.size());
    std::memcpy(pAd->Sta.CurrentSsid, ssid.data(), ssid.size());
    LostLinkRecord& lost = pAd->Sta.FailReport.ApHistoryRecord;
    std::memcpy(lost.Bssid, lostBssid.data(), 6);
    lost.SsidLen = UCHAR(lostSsid.size());
    std::memcpy(lost.Ssid, lostSsid.data(), lostSsid.size());
    lost.Channel = 6;
    // Open authentication without encryption is the setting in which both reports may go out.
    // Tests that need another one overwrite it after this call.
    pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
}

}  // namespace

TEST(FailReport, ShortReportBytes) {
    AuthRig rig;
    Scene(rig, kAp, kSsid, kOther, kSsid);
    for (UCHAR held : {UCHAR(0), UCHAR(5), UCHAR(9)}) {
        Bytes expected = IappPrefix(kAp, 25);
        // A held reason of 0 means none was recorded, and the report then carries 5. Other values
        // go out unchanged.
        ReasonElement(expected, held == 0 ? 5 : held);
        // The 0xEE fill exposes a byte the builder counts in its length but never writes, most of
        // all one that should be 0.
        Bytes frame(64, 0xEE);
        const ULONG length = BuildFailureReasonReport(rig.Ad(), frame.data(), held);
        ASSERT_EQ(kShortFrame, length);
        frame.resize(length);
        EXPECT_EQ(expected, frame) << int(held);
    }
}

TEST(FailReport, FullReportBytesCountSecondsSinceTheLoss) {
    AuthRig rig;
    Scene(rig, kAp, kSsid, kOther, kSsid);
    const ULONG now = 500000;
    struct Case {
        ULONG agoMs;
        USHORT seconds;
        UCHAR reason;
    };
    // Seconds are whole and cut down, so 70999 ms gives 70. They go out in 16 bits: 65536000 ms is
    // 65536 s, which wraps to 0.
    for (const Case c : {Case{70000, 70, 9}, Case{70999, 70, 1}, Case{0, 0, 0}, Case{65536000, 0, 3}}) {
        // For the 65536000 ms case this subtraction wraps below zero. The elapsed time still comes
        // out right, provided the builder also takes now minus the stored time in unsigned
        // arithmetic.
        rig->Sta.FailReport.FailReportTime.Write(now - c.agoMs);
        Bytes expected = IappPrefix(kAp, 77);
        // Length 48 is OUI (3), a zero, the lost BSSID (6), channel (2), SSID length (2), the SSID
        // field (32) and the seconds (2).
        expected.insert(expected.end(), {0x00, 155, 0x00, 48});
        expected.insert(expected.end(), CCX_IAPP_OUI_PLACEHOLDER, CCX_IAPP_OUI_PLACEHOLDER + 3);
        expected.push_back(0);
        expected.insert(expected.end(), kOther.begin(), kOther.end());
        expected.insert(expected.end(), {0x00, 6, 0x00, UCHAR(kSsid.size())});
        // The SSID field is always 32 bytes: the 8 characters of the name are followed by 24
        // zeros, and the length before it says 8.
        Bytes ssid(32, 0);
        std::memcpy(ssid.data(), kSsid.data(), kSsid.size());
        expected.insert(expected.end(), ssid.begin(), ssid.end());
        expected.push_back(UCHAR(c.seconds >> 8));
        expected.push_back(UCHAR(c.seconds));
        ReasonElement(expected, c.reason == 0 ? 5 : c.reason);

        Bytes frame(128, 0xEE);
        const ULONG length = BuildFailureReport(rig.Ad(), frame.data(), c.reason, now);
        ASSERT_EQ(kFullFrame, length);
        frame.resize(length);
        EXPECT_EQ(expected, frame) << c.agoMs;
    }
}

// Which reports SendFailureReport hands to the IAPP sender, seen by their lengths.
TEST(FailReport, WhenTheReportsGoOut) {
    struct Case {
        const char* name;
        ULONG authMode;
        ULONG encryption;
        ULONG wscState;
        UCHAR portSecured;
        ULONG ccxWord;
        UCHAR reason;
        UCHAR pending;
        Bytes current;
        std::string lostSsid;
        bool lostListed;
        int shortReports;
        int fullReports;
    };
    // Most rows change one thing from the first. A held reason other than 0 or 5 drops the short
    // report, while the full one still goes out. The WPA-PSK, open-port WPS and unencrypted
    // fast-roaming rows stop both.
    const Case cases[] = {
        {"open, lost another AP of the network", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 0, 1, kAp, kSsid, false, 1, 1},
        {"reason held: no short report", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 9, 1, kAp, kSsid, false, 0, 1},
        {"reason 5 held", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 5, 1, kAp, kSsid, false, 1, 1},
        {"back on the lost AP", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 0, 1, kOther, kSsid, false, 1, 0},
        {"lost AP in the failure list", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 0, 1, kAp, kSsid, true, 1, 0},
        {"another network", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 0, 1, kAp, "elsewhere", false, 1, 0},
        {"nothing owed", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 0, 0, 0, kAp, kSsid, false, 1, 0},
        {"WPA-PSK", AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED, 0, 1, 0, 0, 1, kAp, kSsid, false, 0, 0},
        {"WPS running, port open", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 3, 2, 0, 0, 1, kAp, kSsid, false, 0, 0},
        {"WPS running, port secured", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 3, 1, 0, 0, 1, kAp, kSsid, false, 1, 1},
        {"fast-roaming keys, no encryption", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, 0, 2, 0, 1, kAp, kSsid, false, 0, 0},
        {"fast-roaming keys, WEP", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, 0, 0, 2, 0, 1, kAp, kSsid, false, 1, 1},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        QXMPAdapter* pAd = rig.Ad();
        // The lost access point is kOther in every row, so a row whose current BSSID is kOther is
        // back on the one it lost.
        Scene(rig, c.current, kSsid, kOther, c.lostSsid);
        pAd->Security.Cfg.AuthMode = c.authMode;
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        pAd->Wps.Cfg.WscState = c.wscState;
        pAd->Security.Cfg.PortSecured.Write(c.portSecured);
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccxWord);
        pAd->Sta.FailReport.FailReportReason.Write(c.reason);
        pAd->Sta.FailReport.FailReportPending.Write(c.pending);
        if (c.lostListed) FailListAdd(pAd, &pAd->Sta.Cfg.FailList, kOther.data(), 1);
        // The trace starts after the setup, so it counts only what SendFailureReport sends.
        mlme_station::CallTrace calls;
        SendFailureReport(pAd);
        // The two reports are told apart by length alone: 47 bytes for the short one, 99 for the
        // full one.
        const std::string shortText = "of " + std::to_string(kShortFrame) + " bytes";
        const std::string fullText = "of " + std::to_string(kFullFrame) + " bytes";
        EXPECT_EQ(c.shortReports, calls.Count("CcxSendIappFrame", shortText)) << c.name;
        EXPECT_EQ(c.fullReports, calls.Count("CcxSendIappFrame", fullText)) << c.name;
        // Only a full report that went out settles the debt. In the other rows the pending flag
        // must keep its value, even when the lost access point is listed or is the current one.
        if (c.fullReports == 1) {
            EXPECT_EQ(0, pAd->Sta.FailReport.FailReportPending.Read()) << c.name;
            EXPECT_EQ(0, pAd->Sta.FailReport.FailReportReason.Read()) << c.name;
        } else {
            EXPECT_EQ(c.pending, pAd->Sta.FailReport.FailReportPending.Read()) << c.name;
        }
        EXPECT_EQ(0u, rig.BuffersInUse()) << c.name;
    }
}

TEST(FailReport, WithoutBufferTheFullReportWaitsWithReason5) {
    // The rig gets a single management buffer, which the test takes below so that the sender finds
    // none.
    AuthRig rig("D4BC", 1);
    QXMPAdapter* pAd = rig.Ad();
    Scene(rig, kAp, kSsid, kOther, kSsid);
    // With reason 9 held the short report is not due, so the first call attempts only the full
    // one.
    pAd->Sta.FailReport.FailReportReason.Write(9);
    pAd->Sta.FailReport.FailReportPending.Write(1);
    PUCHAR held = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &held));
    mlme_station::CallTrace calls;
    SendFailureReport(pAd);
    EXPECT_EQ(0, calls.Count("CcxSendIappFrame"));
    EXPECT_EQ(1, pAd->Sta.FailReport.FailReportPending.Read()) << "still owed";
    EXPECT_EQ(0, pAd->Sta.FailReport.FailReportReason.Read()) << "its reason already taken";
    MlmeFreeMemory(pAd, held);

    // The reason was used up by the first call, so it now reads 0: the short report becomes due as
    // well, and the full one falls back to reason 5. With one buffer in the pool, the first frame
    // must give it back before the second is built.
    SendFailureReport(pAd);
    EXPECT_EQ(1, calls.Count("CcxSendIappFrame", "of " + std::to_string(kShortFrame) + " bytes"));
    EXPECT_EQ(1, calls.Count("CcxSendIappFrame", "of " + std::to_string(kFullFrame) + " bytes"));
    EXPECT_EQ(0, pAd->Sta.FailReport.FailReportPending.Read());
}

TEST(FailReport, LinkLossKeepsAReasonAlreadyHeld) {
    AuthRig rig;
    QXMPAdapter* pAd = rig.Ad();
    // Moves the uptime on before the first loss, so that the time check cannot pass on a field
    // nobody wrote.
    rig.Wait(3000);
    FailReportLinkLost(pAd, 9);
    EXPECT_EQ(1, pAd->Sta.FailReport.FailReportPending.Read());
    EXPECT_EQ(9, pAd->Sta.FailReport.FailReportReason.Read());
    EXPECT_EQ(rig.Station().UpTime(), pAd->Sta.FailReport.FailReportTime.Read());
    rig.Wait(1000);
    // The second loss brings another reason, 1, at a later time: the held 9 wins, but the time is
    // overwritten, so the seconds in the full report count from the latest loss.
    FailReportLinkLost(pAd, 1);
    EXPECT_EQ(9, pAd->Sta.FailReport.FailReportReason.Read()) << "the first loss's reason stays";
    EXPECT_EQ(rig.Station().UpTime(), pAd->Sta.FailReport.FailReportTime.Read()) << "the time is the latest loss";
}
