// The saved profile across halt and the next initialise, and the event log with its status
// indications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/event_log.h"
#include "driver/include/adapter.h"
#include "driver/lifecycle/profile_file.h"
#include "platform/kernel/thread.h"
#include "tests/support/lifecycle_support.h"

using lifecycle_test::Rig;
using lifecycle_test::RunFor;
using lifecycle_test::Sandbox;
using qx::platform::ndis::IndicationKind;

namespace {

// Name of the saved profile inside the sandbox folder. The tests read, plant and remove it under
// this name between starts.
constexpr char PROFILE_FILE[] = "QX_CONFIG.INI";
constexpr char WITH_PROFILE[] = "FeatureSetting = 1\n";

// Builds a profile file byte by byte: the SSID length in 4 little-endian bytes, the SSID from
// offset 4, the BSS type in 2 little-endian bytes at offset 36, zeros elsewhere. The length is
// separate from the SSID so that a case can make them disagree; 40, for example, is stored as 28
// 00 00 00 whatever the SSID holds.
std::vector<uint8_t> ProfileBytes(ULONG length, const std::string& ssid, std::optional<uint16_t> bssType,
                                  size_t fileSize = PROFILE_FILE_SIZE) {
    std::vector<uint8_t> bytes(PROFILE_FILE_SIZE, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    std::memcpy(bytes.data() + 4, ssid.data(), std::min<size_t>(ssid.size(), PROFILE_SSID_MAX));
    if (bssType) {
        bytes[36] = static_cast<uint8_t>(*bssType);
        bytes[37] = static_cast<uint8_t>(*bssType >> 8);
    }
    // Cutting comes last, so a small size truncates a complete record: 36 ends just before the BSS
    // type, and 20 leaves the length and 16 SSID bytes.
    bytes.resize(fileSize);
    return bytes;
}

// Takes the length explicitly because a 32-byte SSID fills its field and a terminator cannot be
// relied on.
std::string Ssid(const UCHAR* bytes, UCHAR length) { return std::string(reinterpret_cast<const char*>(bytes), length); }

}  // namespace

// Halt writes the requested SSID and the BSS type; the next start reads them back as the
// configured SSID, the requested SSID and the BSS type.
TEST(LifecycleProfile, WrittenAtHaltReadBackByTheNextStart) {
    // One sandbox serves both starts of a case, so the file the first halt writes is there for the
    // second start.
    Sandbox sandbox;
    struct Case {
        std::string ssid;
        UCHAR infrastructure;
    };
    // The second name is exactly 32 bytes and fills offsets 4 to 35, right up to the BSS type; the
    // empty one must survive as length 0.
    const Case cases[] = {{"homenet", 0}, {"a-rather-long-network-name-32-by", 1}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssid);
        {
            Rig rig("E1B3", WITH_PROFILE);
            ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
            QXMPAdapter* pAd = rig.Ad();
            // Set straight in the requested SSID, with no join, because that is the field halt
            // saves; the configured SSID is left alone.
            std::memcpy(pAd->Sta.MlmeAux.Ssid, c.ssid.data(), c.ssid.size());
            pAd->Sta.MlmeAux.SsidLen = static_cast<UCHAR>(c.ssid.size());
            pAd->Sta.Cfg.InfrastructureMode = c.infrastructure;
            rig.Halt();
        }
        // The whole file is compared, padding included: "homenet" gives 7, 0, 0, 0, the 7
        // characters, 25 zeros and then the type.
        EXPECT_EQ(ProfileBytes(static_cast<ULONG>(c.ssid.size()), c.ssid, c.infrastructure), sandbox.Read(PROFILE_FILE));
        Rig rig("E1B3", WITH_PROFILE);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        EXPECT_EQ(c.ssid, Ssid(pAd->Sta.Cfg.Ssid, pAd->Sta.Cfg.SsidLen));
        EXPECT_EQ(c.ssid, Ssid(pAd->Sta.MlmeAux.Ssid, pAd->Sta.MlmeAux.SsidLen));
        EXPECT_EQ(c.infrastructure, pAd->Sta.Cfg.InfrastructureMode);
        rig.Halt();
        // Removed after the second halt, which runs with the profile setting too, so the next case
        // starts without a file.
        sandbox.Remove(PROFILE_FILE);
    }
}

// Without the profile-file byte nothing is written; with an SSID in the registry the file is
// not read.
TEST(LifecycleProfile, OnlyWithTheProfileByteAndWithoutARegistrySsid) {
    Sandbox sandbox;
    {
        Rig rig("C3D1");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        // A non-empty requested SSID gives halt something to save, so a missing file can only come
        // from the missing setting.
        rig.Ad()->Sta.MlmeAux.SsidLen = 3;
        rig.Halt();
        EXPECT_FALSE(sandbox.Exists(PROFILE_FILE));
    }
    // Both planted values differ from the expected ones ("other" against "office", type 0 against
    // 1), so reading the file would show in the checks below.
    sandbox.Write(PROFILE_FILE, ProfileBytes(5, "other", 0));
    Rig rig("C3D1", std::string(WITH_PROFILE) + "SSID = \"office\"\n");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    EXPECT_EQ("office", Ssid(pAd->Sta.Cfg.Ssid, pAd->Sta.Cfg.SsidLen));
    EXPECT_EQ(0, pAd->Sta.MlmeAux.SsidLen);
    EXPECT_EQ(1, pAd->Sta.Cfg.InfrastructureMode);
    rig.Halt();
}

// What a damaged file does: an SSID length above 32 is clamped, a file shorter than the SSID
// record is ignored, an unknown BSS type is ignored, a missing BSS type keeps the configured one.
TEST(LifecycleProfile, DamagedFilesNeverOverrunTheSsidFields) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string ssid;
        UCHAR infrastructure;
    };
    const std::string full(32, 'x');
    // Expected type 1 is the configured value wherever the file's type is unusable. The 20-byte
    // file is ignored although "abcd" lies wholly inside it, because the full record needs 4 + 32
    // = 36 bytes; the 36-byte file just meets that and loses only its type.
    const Case cases[] = {
        {"length 40", ProfileBytes(40, full, 0), full, 0},
        {"length 0xFFFFFFFF", ProfileBytes(0xFFFFFFFF, full, 1), full, 1},
        {"short file", ProfileBytes(4, "abcd", 0, 20), "", 1},
        {"type 7", ProfileBytes(4, "abcd", 7), "abcd", 1},
        {"no type", ProfileBytes(4, "abcd", std::nullopt, 36), "abcd", 1},
        {"empty file", {}, "", 1},
    };
    Sandbox sandbox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.Write(PROFILE_FILE, c.file);
        Rig rig("C3D1", WITH_PROFILE);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        EXPECT_EQ(c.ssid, Ssid(pAd->Sta.Cfg.Ssid, pAd->Sta.Cfg.SsidLen));
        EXPECT_EQ(c.ssid, Ssid(pAd->Sta.MlmeAux.Ssid, pAd->Sta.MlmeAux.SsidLen));
        EXPECT_EQ(c.infrastructure, pAd->Sta.Cfg.InfrastructureMode);
        // The file must be closed on every path through the reader, including the early exits for
        // short and empty files.
        EXPECT_EQ(0, qx::platform::OpenFileHandleCount());
        pAd->Lifecycle.Cfg.ProfileFileEnable = 0;  // keep the test's file as it is
        rig.Halt();
    }
}

namespace {

// A started adapter with an empty indication list. The destructor halts it before the members go,
// and the rig is destroyed before the sandbox it was declared after.
struct EventLogRig {
    Sandbox sandbox;
    Rig rig{"C3D1"};
    QXMPAdapter* pAd = nullptr;
    EventLogRig() {
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        pAd = rig.Ad();
        RunFor(200);  // past the initial media indication
        rig.Ndis().ClearIndications();
    }
    ~EventLogRig() { rig.Halt(); }
    EventRecordLog& Log() { return pAd->Lifecycle.State.EventLog; }
    // The log begins with a 4-byte total that counts itself, so one 6-byte record reads as 10.
    ULONG Total() {
        ULONG total = 0;
        std::memcpy(&total, Log().Buffer, 4);
        return total;
    }
    std::vector<qx::platform::ndis::Indication> Statuses() { return rig.Ndis().Indications(IndicationKind::Status); }
};

}  // namespace

TEST(LifecycleEventLog, RecordsAreAppendedAndIndicated) {
    EventLogRig r;
    const UCHAR peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    QXMPAddEventRecord(r.pAd, EVENT_CODE_MIC_FAILURE, 0x40, 0x8E, 0x000E, peer);
    EXPECT_EQ(0u, r.Log().Used) << "disabled: nothing recorded";
    EXPECT_TRUE(r.Statuses().empty());

    r.Log().Enable.Write(1);
    QXMPAddEventRecord(r.pAd, EVENT_CODE_CCX_DIAGNOSTICS, 0x96, 0x9F, 0x0013, nullptr);
    EXPECT_EQ(10u, r.Total());
    // Record length 6 in two bytes, the two byte arguments, then 0x0013 low byte first. The event
    // code is not stored here; it travels only in the indication.
    const UCHAR first[6] = {6, 0, 0x96, 0x9F, 0x13, 0x00};
    EXPECT_EQ(0, std::memcmp(first, r.Log().Buffer + 4, sizeof(first)));
    QXMPAddEventRecord(r.pAd, EVENT_CODE_MIC_FAILURE, 0x40, 0x8E, 0x000E, peer);
    EXPECT_EQ(22u, r.Total());
    EXPECT_EQ(22u, r.Log().Used);
    // The second record starts at 10 and is 6 + 6 bytes long with its address, which therefore
    // sits at 16 and brings the total to 22.
    EXPECT_EQ(0, std::memcmp(peer, r.Log().Buffer + 16, sizeof(peer)));

    auto statuses = r.Statuses();
    ASSERT_EQ(2u, statuses.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(NDIS_STATUS_QX_PRIVATE_EVENT, statuses[i].status);
        ASSERT_EQ(PRIVATE_EVENT_RECORD_SIZE, statuses[i].data.size());
        EXPECT_EQ(i == 0 ? EVENT_CODE_CCX_DIAGNOSTICS : EVENT_CODE_MIC_FAILURE, statuses[i].data[0]);
        for (size_t b = 1; b < PRIVATE_EVENT_RECORD_SIZE; ++b) EXPECT_EQ(0, statuses[i].data[b]);
    }
    EXPECT_EQ(0u, r.rig.Ndis().IndicationCount(IndicationKind::StatusComplete));

    // A reader takes the log; the next record starts a fresh one.
    std::vector<UCHAR> copy(64);
    ULONG written = 0, needed = 0;
    // A read into too small a buffer reports the size needed and keeps the log, so the retry still
    // gets all 22 bytes.
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, QXMPReadEventLog(r.pAd, copy.data(), 10, &written, &needed));
    EXPECT_EQ(22u, needed);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPReadEventLog(r.pAd, copy.data(), 64, &written, &needed));
    EXPECT_EQ(22u, written);
    QXMPAddEventRecord(r.pAd, EVENT_CODE_MIC_FAILURE, 0x40, 0x8E, 0x000E, peer);
    // 4 for the total plus one 12-byte record: nothing of the old 22 bytes remains.
    EXPECT_EQ(16u, r.Total());
}

// A record that would end within the last 4 bytes is refused; a message of 1020 bytes is
// stored, 1021 refused.
TEST(LifecycleEventLog, LimitsOfTheBuffer) {
    EventLogRig r;
    r.Log().Enable.Write(1);
    ULONG records = 0;
    // The same bound the log applies: 6 bytes for the next record and 4 that must stay free behind
    // it.
    while (r.Log().Used + 6 + 4 <= EVENT_LOG_SIZE) {
        QXMPAddEventRecord(r.pAd, 5, 1, 2, 3, nullptr);
        ++records;
    }
    const ULONG used = r.Log().Used;
    EXPECT_EQ(4u + 6u * records, used);
    r.rig.Ndis().ClearIndications();
    QXMPAddEventRecord(r.pAd, 5, 1, 2, 3, nullptr);
    EXPECT_EQ(used, r.Log().Used);
    EXPECT_TRUE(r.Statuses().empty()) << "a dropped record is not indicated";

    std::vector<UCHAR> message(1021, 0x5A);
    // A private event replaces the log instead of being appended, and has no total in front: Used
    // becomes the bare message length and the last byte lands at 1019.
    QXMPIndicatePrivateEvent(r.pAd, message.data(), 1020);
    EXPECT_EQ(1020u, r.Log().Used);
    EXPECT_EQ(0x5A, r.Log().Buffer[1019]);
    QXMPIndicatePrivateEvent(r.pAd, message.data(), 1021);
    EXPECT_EQ(1020u, r.Log().Used);
    // An empty message clears the log; the first byte was 0x5A until now.
    QXMPIndicatePrivateEvent(r.pAd, nullptr, 0);
    EXPECT_EQ(0u, r.Log().Used);
    EXPECT_EQ(0, r.Log().Buffer[0]);
}

namespace {

// Lives on the test's stack while the thread uses it, so the test has to see `done` before it
// returns.
struct WriterArgs {
    QXMPAdapter* pAd;
    HANDLE handle;
    UCHAR value;
    KIRQL irql;
    int records;
    std::atomic<bool> done{false};
};

void EventWriter(PVOID context) {
    auto* args = static_cast<WriterArgs*>(context);
    for (int i = 0; i < args->records; ++i) {
        KIRQL old = PASSIVE_LEVEL;
        if (args->irql != PASSIVE_LEVEL) KeRaiseIrql(args->irql, &old);
        // The writer's value and the running number land in bytes 2 and 3 of the record, where the
        // test looks for them; the number fits a byte as long as `records` is at most 256.
        QXMPAddEventRecord(args->pAd, 5, args->value, static_cast<UCHAR>(i), static_cast<USHORT>(i), nullptr);
        if (args->irql != PASSIVE_LEVEL) KeLowerIrql(old);
    }
    // Set before the terminate call, which does not return, and after the last use of the
    // arguments.
    args->done = true;
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

// The receive path (dispatch level) and the MLME thread write at the same time: every record
// lands whole and the total matches.
TEST(LifecycleEventLog, ConcurrentWritersKeepTheLogConsistent) {
    EventLogRig r;
    r.Log().Enable.Write(1);
    WriterArgs a{r.pAd, nullptr, 0xA1, DISPATCH_LEVEL, 80};
    WriterArgs b{r.pAd, nullptr, 0xB2, PASSIVE_LEVEL, 80};
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&a.handle, 0, nullptr, nullptr, nullptr, EventWriter, &a));
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&b.handle, 0, nullptr, nullptr, nullptr, EventWriter, &b));
    // A bounded wait, so a writer that hangs fails the test instead of blocking it.
    for (int i = 0; i < 1000 && !(a.done && b.done); ++i) RunFor(1);
    ASSERT_TRUE(a.done && b.done);
    ZwClose(a.handle);
    ZwClose(b.handle);

    // 4 + 160 * 6 = 964; a lost or dropped record would make the total smaller.
    EXPECT_EQ(4u + 160u * 6u, r.Total());
    int next[2] = {0, 0};
    // The fixed step of 6 works because neither writer passes an address. A torn record would show
    // as a wrong length or an unknown writer value; the two writers may interleave freely, but
    // each one's numbers must rise by one.
    for (ULONG at = 4; at < r.Total(); at += 6) {
        const UCHAR* record = r.Log().Buffer + at;
        ASSERT_EQ(6, record[0]);
        const int writer = record[2] == 0xA1 ? 0 : 1;
        ASSERT_TRUE(record[2] == 0xA1 || record[2] == 0xB2);
        EXPECT_EQ(next[writer], record[3]) << "each writer's records in order";
        ++next[writer];
    }
    EXPECT_EQ(80, next[0]);
    EXPECT_EQ(80, next[1]);
    EXPECT_EQ(160u, r.Statuses().size());
}
