// The access-control list: the verdict per policy, the update that removes every station a
// new list refuses (an associated one told so with reason 2, outside the MAC table's lock),
// also with the MLME pool empty, and the set request that stores the list and leaves the
// removal to the command thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/ap/ap_access_list.h"
#include "driver/core/cmd_codes.h"
#include "driver/include/byte_order.h"
#include "driver/oid/ap_oid.h"
#include "platform/kernel/irql.h"
#include "tests/ap/ap_startup_rig.h"

namespace {

using ap_rig::ApAdapter;
using ap_rig::StationAddr;
namespace status = ap_rig::status;

constexpr std::array<UCHAR, 6> BSSID = {0x02, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};

// Writes the list straight into the adapter, bypassing the set request and its limit on the count,
// so a caller must not list more stations than Entry holds. Clearing the record first keeps
// entries of an earlier list from surviving behind a shorter one.
void Store(QXMPAdapter* pAd, ULONG policy, std::vector<ULONG> listed) {
    ApAclRecord& acl = pAd->Ap.Acl;
    NdisZeroMemory(&acl, sizeof(acl));
    acl.Policy = policy;
    acl.Count = ULONG(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) std::memcpy(acl.Entry[i].Addr, StationAddr(listed[i]).data(), 6);
}

TEST(ApAccessList, VerdictPerPolicy) {
    struct Case {
        const char* name;
        ULONG policy;
        std::vector<ULONG> listed;
        ULONG station;
        bool admitted;
    };
    // Station 1 is the one judged in each row. The last two rows pin down that policy 3 behaves
    // like 2: a listed station is refused, an unlisted one admitted.
    const Case cases[] = {
        {"off", 0, {1}, 1, true},
        {"accept list, empty", 1, {}, 1, false},
        {"accept list, listed", 1, {4, 1}, 1, true},
        {"accept list, not listed", 1, {4}, 1, false},
        {"refuse list, empty", 2, {}, 1, true},
        {"refuse list, listed", 2, {3, 1}, 1, false},
        {"refuse list, not listed", 2, {3}, 1, true},
        {"unknown policy as refuse, listed", 3, {1}, 1, false},
        {"unknown policy as refuse, not listed", 3, {2}, 1, true},
    };
    ApAdapter a;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(a.pAd(), c.policy, c.listed);
        EXPECT_EQ(c.admitted, ApCheckAccessControlList(a.pAd(), StationAddr(c.station).data()) != FALSE);
    }
}

TEST(ApAccessList, UpdateRemovesRefusedStationsAndTellsTheAssociatedOnes) {
    ApAdapter a;
    // Set to a known value because the disassociation frame is checked for it in its third
    // address.
    a.pAd()->Sta.Bssid.CopyFrom(BSSID.data());
    a.Station(1);          // associated, refused
    a.Station(2, false);   // authenticated, refused
    a.Station(3);          // associated, admitted
    a.Commands();
    Store(a.pAd(), 2, {1, 2});

    ApUpdateAccessControlList(a.pAd());

    EXPECT_FALSE(a.InTable(1));
    EXPECT_FALSE(a.InTable(2));
    EXPECT_TRUE(a.InTable(3));
    const auto sent = a.Sent();
    ASSERT_EQ(1u, sent.size()) << "only the associated station is told";
    const auto& f = sent[0].bytes;
    // 24 header bytes and the 2-byte reason code. This must be an ASSERT, as the checks below read
    // up to byte 25.
    ASSERT_GE(f.size(), 26u);
    // Management type 0 with subtype 10 in bits 4-7: 10 << 4 = 0xA0.
    EXPECT_EQ(0xA0, f[0]) << "disassociation";
    EXPECT_EQ(0, std::memcmp(&f[4], StationAddr(1).data(), 6));
    EXPECT_EQ(0, std::memcmp(&f[16], BSSID.data(), 6));
    EXPECT_EQ(2, GetLe16(&f[24])) << "reason: refused by the access list";
    EXPECT_FALSE(sent[0].underTableLock);
}

TEST(ApAccessList, EveryRefusedStationGoesEvenWithoutMlmeBuffers) {
    ApAdapter a;
    for (ULONG n = 1; n <= 4; ++n) a.Station(n);
    // Under the accept policy only station 3 stays. Station 4 shows that the walk goes on past
    // both a failed frame and an admitted station.
    Store(a.pAd(), 1, {3});
    a.EmptyMlmePool();

    ApUpdateAccessControlList(a.pAd());

    EXPECT_FALSE(a.InTable(1));
    EXPECT_FALSE(a.InTable(2));
    EXPECT_TRUE(a.InTable(3));
    EXPECT_FALSE(a.InTable(4)) << "stations after the first without a frame are removed too";
    EXPECT_TRUE(a.Sent().empty());
    a.RefillMlmePool();
}

TEST(ApAccessList, SetStoresTheListAndLeavesTheRemovalToTheCommandThread) {
    ApAdapter a;
    a.Station(1);
    a.Commands();
    // Policy (4), count (4) and 32 entries of 8 bytes make 264. The 4 bytes beyond that show that
    // a longer buffer is accepted and reported as read in full, 268.
    std::vector<UCHAR> record(264 + 4, 0);
    PutLe32(record.data(), 2);
    PutLe32(record.data() + 4, 40);   // more than 32: stored as 32
    for (ULONG i = 0; i < 32; ++i) std::memcpy(&record[8 + 8 * i], StationAddr(100 + i).data(), 6);
    // Replaces station 100 in entry 0, so the refuse list names a station that is in the table.
    std::memcpy(&record[8], StationAddr(1).data(), 6);

    ULONG read = 0, needed = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS s = APSetInformation(a.pAd(), 0x0DF10110, record.data(), ULONG(record.size()), &read, &needed);
    // Lowered before the first ASSERT, which would otherwise leave the test with the IRQL still
    // raised.
    KeLowerIrql(old);
    ASSERT_EQ(status::SUCCESS, s);
    EXPECT_EQ(268u, read);
    EXPECT_EQ(32u, ULONG(a.pAd()->Ap.Acl.Count));
    EXPECT_TRUE(a.InTable(1)) << "nothing removed in the request's context";
    EXPECT_EQ(std::vector<ULONG>{INTCMD_AP_ACL_UPDATE}, a.CommandCodes());

    // One byte less than the 264-byte record.
    std::vector<UCHAR> shortRecord(263, 0);
    EXPECT_EQ(status::INVALID_LENGTH,
              APSetInformation(a.pAd(), 0xFF8C0046, shortRecord.data(), ULONG(shortRecord.size()), &read, &needed));
    // The variable still held 268 from the first request, so the failing one must have reset it.
    EXPECT_EQ(0u, read);
    EXPECT_EQ(32u, ULONG(a.pAd()->Ap.Acl.Count)) << "a short list changes nothing";
    // Holds only because the earlier CommandCodes call already took out the first request's
    // command.
    EXPECT_TRUE(a.CommandCodes().empty());
}

}  // namespace
