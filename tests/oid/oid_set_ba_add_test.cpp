// The block-ack add set: the window the new originator session takes (the one asked for, or
// the peer's limit), the A-MSDU peer's limit and mark, the refusals, and the 12-byte ADDBA
// request posted to the action machine; and the TIDs the deletion takes. Expected windows and
// message bytes are written out from the request contract.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/oid_front.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/irql.h"
#include "tests/support/ba_table_support.h"
#include "tests/support/queued_messages.h"

namespace {

constexpr UCHAR PEER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UCHAR LIMIT = 32;   // the peer's window limit before the set
constexpr UCHAR NONE = 0;     // no session inserted

std::vector<UCHAR> Request(UCHAR kind, const UCHAR* address, UCHAR tid, UCHAR window) {
    // kind, address, TID, window, ignored, session parameter 0x1234 (LE), all-TIDs, ignored
    return {kind, address[0], address[1], address[2], address[3], address[4], address[5],
            tid,  window,     0xEE,       0x34,       0x12,       0,          0xEE};
}

struct AddCase {
    const char* name;
    UCHAR linkUpFlag;
    UCHAR peerType;
    UCHAR kind;
    UCHAR tid;
    UCHAR window;
    bool known;               // the address is in the MAC table
    USHORT bulkPacket;
    NDIS_STATUS status;
    UCHAR inserted;           // window of the originator session inserted, NONE for none
    UCHAR posted;             // window in the ADDBA request, NONE for no request
    UCHAR limitAfter;
    bool amsduMark;
};

const AddCase ADD_CASES[] = {
    {"window asked", 0, 0, 0, 3, 20, true, 512, NDIS_STATUS_SUCCESS, 20, 20, LIMIT, false},
    {"window 64 asked", 0, 0, 0, 3, 64, true, 512, NDIS_STATUS_SUCCESS, 64, 64, LIMIT, false},
    {"window 65 takes the limit", 0, 0, 0, 3, 65, true, 512, NDIS_STATUS_SUCCESS, LIMIT, LIMIT, LIMIT, false},
    {"window equal to the limit", 0, 0, 0, 3, LIMIT, true, 512, NDIS_STATUS_SUCCESS, LIMIT, LIMIT, LIMIT, false},
    {"A-MSDU peer limit 16", 0, 1, 0, 3, 65, true, 512, NDIS_STATUS_SUCCESS, 16, 16, 16, false},
    {"A-MSDU peer asks 20", 0, 1, 0, 3, 20, true, 512, NDIS_STATUS_SUCCESS, 20, 20, 16, false},
    {"link-up flag takes 65 as asked", 1, 0, 0, 3, 65, true, 512, NDIS_STATUS_SUCCESS, 65, 65, LIMIT, false},
    {"link-up flag, A-MSDU peer", 1, 1, 0, 3, 20, true, 512, NDIS_STATUS_SUCCESS, NONE, NONE, 16, true},
    {"recipient request", 0, 0, 1, 3, 20, true, 512, NDIS_STATUS_SUCCESS, NONE, NONE, LIMIT, false},
    // Block ack has TIDs 0-7 (the user priorities): 8 and above are refused, nothing is posted.
    {"TID 7", 0, 0, 0, 7, 20, true, 512, NDIS_STATUS_SUCCESS, 20, 20, LIMIT, false},
    {"TID 8", 0, 0, 0, 8, 20, true, 512, NDIS_STATUS_INVALID_DATA, NONE, NONE, LIMIT, false},
    {"TID 15", 0, 0, 0, 15, 20, true, 512, NDIS_STATUS_INVALID_DATA, NONE, NONE, LIMIT, false},
    {"TID 16", 0, 0, 0, 16, 20, true, 512, NDIS_STATUS_INVALID_DATA, NONE, NONE, LIMIT, false},
    {"unknown peer", 0, 0, 0, 3, 20, false, 512, NDIS_STATUS_SUCCESS, NONE, NONE, LIMIT, false},
    {"full speed reported, still set up", 0, 0, 0, 3, 20, true, 64, NDIS_STATUS_INVALID_LENGTH, 20, 20, LIMIT,
     false},
};

class BaAddRig : public ba_test::BaRig {
public:
    BaAddRig() {
        pAd()->Usb.Device.BulkOutMaxPacketSize = 512;
        entry_ = MacTableInsertEntry(pAd(), PEER, TRUE);
        EXPECT_NE(nullptr, entry_);
        Commands();
    }
    ~BaAddRig() { queued_messages::Take(pAd()); }
    MacTableEntry* Entry() { return entry_; }

    NDIS_STATUS Set(NDIS_OID oid, std::vector<UCHAR> request, ULONG* read) {
        ULONG needed = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status =
            QXMPSetInformation(pAd(), oid, request.data(), static_cast<ULONG>(request.size()), read, &needed);
        KeLowerIrql(old);
        return status;
    }

private:
    MacTableEntry* entry_ = nullptr;
};

TEST(OidSetAddBaSession, WindowRequestAndRefusals) {
    for (const AddCase& c : ADD_CASES) {
        SCOPED_TRACE(c.name);
        BaAddRig rig;
        QXMPAdapter* pAd = rig.pAd();
        MacTableEntry* e = rig.Entry();
        ASSERT_NE(nullptr, e);
        e->BaWinSize = LIMIT;
        e->PeerTypeFlag = c.peerType;
        pAd->Sta.Link.LinkUpBaFlag.Write(c.linkUpFlag);
        pAd->Usb.Device.BulkOutMaxPacketSize = c.bulkPacket;
        const UCHAR other[6] = {0x02, 0, 0, 0, 0, 0x99};

        ULONG read = 0xA5A5;
        const NDIS_STATUS status = rig.Set(OID_QX_ADD_BA_SESSION_SET, Request(c.kind, c.known ? PEER : other, c.tid, c.window), &read);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.status == NDIS_STATUS_SUCCESS ? 14u : 0u, read);
        EXPECT_EQ(c.limitAfter, e->BaWinSize);
        EXPECT_EQ(c.amsduMark, (e->ClientFlags.Read() & CLIENT_FLAG_AMSDU) != 0);

        const UCHAR index = c.tid < NUM_BA_TIDS ? e->BaOriIndex[c.tid] : 0;
        if (c.inserted == NONE) {
            EXPECT_EQ(0, index);
        } else {
            ASSERT_NE(0, index);
            EXPECT_EQ(ORI_BA_PENDING, rig.Table().OriEntry[index].OriBaStatus.Read());
            EXPECT_EQ(c.inserted, rig.Table().OriEntry[index].BaWinSize);
            EXPECT_EQ(e->Aid, rig.Table().OriEntry[index].Wcid);
        }

        const std::vector<queued_messages::Posted> posted = queued_messages::Take(pAd);
        if (c.posted == NONE) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(10u, posted[0].machine);
        EXPECT_EQ(8u, posted[0].msg);
        // association id, address, window, session parameter (LE), TID, 1
        const std::vector<UCHAR> expected = {static_cast<UCHAR>(e->Aid), 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
                                             c.posted, 0x34, 0x12, c.tid, 1};
        EXPECT_EQ(expected, posted[0].body);
    }
}

TEST(OidSetAddBaSession, CompatibleFormIsTheSameSetAndAFullQueueReportsResources) {
    BaAddRig rig;
    QXMPAdapter* pAd = rig.pAd();
    rig.Entry()->BaWinSize = LIMIT;
    ULONG read = 0;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QXC_ADD_BA_SESSION_SET, Request(0, PEER, 6, 8), &read));
    EXPECT_EQ(8, rig.Table().OriEntry[rig.Entry()->BaOriIndex[6]].BaWinSize);
    ASSERT_EQ(1u, queued_messages::Take(pAd).size());

    // Fill the MLME queue: the request cannot be posted.
    const UCHAR filler = 0;
    while (MlmeEnqueue(pAd, MACHINE_ACTION, ACTION_MSG_MLME_ADDBA_REQ, sizeof filler, &filler)) {
    }
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.Set(OID_QX_ADD_BA_SESSION_SET, Request(0, PEER, 5, 8), &read));
    EXPECT_EQ(0u, read);
}

// The deletion takes the TIDs the add takes: 0-7. A higher TID without the all-TIDs flag is
// refused as the add refuses it, and the peer's sessions stay.
TEST(OidSetDeleteBaSession, TidsAboveSevenAreRefusedAsTheAddRefusesThem) {
    struct Case {
        UCHAR tid;
        UCHAR allTids;
        NDIS_STATUS status;
        bool tid7Left;          // the TID-7 originator session is still there afterwards
    };
    const Case cases[] = {
        {7, 0, NDIS_STATUS_SUCCESS, false},
        {8, 0, NDIS_STATUS_INVALID_DATA, true},
        {15, 0, NDIS_STATUS_INVALID_DATA, true},
        {16, 0, NDIS_STATUS_INVALID_DATA, true},
        {8, 1, NDIS_STATUS_SUCCESS, false},   // every TID: the named one does not matter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TID " << int(c.tid) << " all " << int(c.allTids));
        BaAddRig rig;
        rig.SetAutoBa(false);   // a torn-down session is not re-armed
        MacTableEntry* e = rig.Entry();
        ASSERT_NE(nullptr, e);
        BATableInsertEntry(rig.pAd(), e->Aid, 0, 0, 7, 20, ORI_BA_PENDING, 0);
        ASSERT_NE(0, e->BaOriIndex[7]);
        std::vector<UCHAR> request = Request(0, PEER, c.tid, 0);
        request[12] = c.allTids;
        ULONG read = 0;
        EXPECT_EQ(c.status, rig.Set(OID_QX_DELETE_BA_SESSION, request, &read));
        EXPECT_EQ(c.tid7Left, e->BaOriIndex[7] != 0);
        queued_messages::Take(rig.pAd());
    }
}

}  // namespace
