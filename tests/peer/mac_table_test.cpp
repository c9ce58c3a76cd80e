// The MAC table: where inserts land by operation mode, the address hash chains, delete and
// its refusals, reset (also without MLME buffers), the once-a-second upkeep (ageing,
// power-save queues, the maximum-length register) and concurrent use from several
// dispatch-level threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "driver/ap/mac_table_upkeep.h"
#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "driver/peer/mac_table_hooks.h"
#include "platform/kernel/irql.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_device_adapter.h"

namespace {

using adapter_rig::AdapterRig;
using adapter_rig::Stage;

// Runs inserts, lookups, deletes, resets and the periodic upkeep of the MAC table on a test
// adapter, and reads the results from the table itself, the hash chains, the posted commands, the
// management ring, the packet pool and the device registers. TableAdapter owns these resources and
// releases them in a fixed order. Most tests insert a station, drain the commands this posted,
// act, and then look at what the action alone produced. The last tests with threads check that a
// delete waits for work on an entry and that parallel use keeps the count and chains consistent.
struct Posted {
    InternalCmdCode code;
    // A copy of the command's buffer, because the element is freed as soon as it has been read.
    std::vector<UCHAR> data;
};

// An adapter with its resources, a device for register writes and a pool of MLME buffers; the
// command thread does not run, so posted commands stay queued for the test to read.
class TableAdapter {
public:
    // Soft-AP mode by default, so the first station lands in entry 2; the station-mode tests pass
    // OP_MODE_STA and get entry 1.
    explicit TableAdapter(const char* chip = "E1B3", UCHAR opMode = OP_MODE_SOFT_AP) : rig_(chip, Stage::USB_CONFIGURED) {
        pAd()->Ap.OpMode.Write(opMode);
        // The 20 buffers are a limit the reset test relies on: with 25 stations, five get no
        // disassociation frame.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), 20, MLME_BUFFER_SIZE));
        NdisAllocatePacketPool(&status_, &packets_, 64, PROTOCOL_RESERVED_SIZE_IN_PACKET);
    }
    // The order matters. The reset completes or frees held packets, queues frames and posts
    // commands, so it comes first. Cleaning the ring then returns the frames' buffers to the MLME
    // pool, and TakePosted frees the commands, before the MLME pool goes. The packet pool goes
    // last, once the protocol packets are back in it.
    ~TableAdapter() {
        MacTableReset(pAd());
        QXUSBCleanUpMgmtRing(pAd());
        TakePosted();
        MlmeFreeMemoryPool(pAd());
        for (PNDIS_PACKET p : protocol_) NdisFreePacket(p);  // completed back to the protocol
        NdisFreePacketPool(packets_);
    }
    QXMPAdapter* pAd() { return rig_.Ad(); }
    MacTable& table() { return pAd()->Ap.MacTab; }
    AdapterRig& rig() { return rig_; }

    // Empties the command queue and returns what was in it, in order. Tests also call it just to
    // discard the commands of their own setup.
    std::vector<Posted> TakePosted() {
        std::vector<Posted> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(pAd())) {
            auto* p = static_cast<const UCHAR*>(e->Buffer);
            // A command without data has a null buffer; the length is then taken as 0, whatever
            // BufferLength says, and the copy is empty.
            out.push_back({e->Command, std::vector<UCHAR>(p, p + (p ? e->BufferLength : 0))});
            QXUSBFreeCmdElem(pAd(), e);
        }
        return out;
    }

    // A packet marked as the protocol's (NDIS) or as driver-built.
    PNDIS_PACKET Packet(bool protocol) {
        NDIS_STATUS status;
        PNDIS_PACKET packet = nullptr;
        NdisAllocatePacket(&status, &packet, packets_);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        // The mark decides how the driver disposes of the packet: one from NDIS is completed back
        // to the protocol, another one is freed by the driver.
        TxReserved(packet)->SourceMark = protocol ? PKT_SRC_NDIS : 0x01;
        // Kept because completion only hands the packet back. The destructor frees it, and
        // DriverPacketsInUse subtracts these packets from the pool's usage.
        if (protocol) protocol_.push_back(packet);
        return packet;
    }
    // Driver-built packets the driver has not freed.
    UINT DriverPacketsInUse() { return NdisPacketPoolUsage(packets_) - static_cast<UINT>(protocol_.size()); }
    // Counts since the adapter was created, so a test with several flushes sees the number grow: 1
    // after the group queue, 2 after the station queue.
    size_t FailedCompletions() {
        size_t n = 0;
        for (const auto& i : rig_.Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete))
            if (i.status == NDIS_STATUS_FAILURE) ++n;
        return n;
    }

private:
    // Declared before capture_, which is built from this adapter; members are destroyed in reverse
    // order, so the capture ends while the adapter still exists.
    AdapterRig rig_;
    // The disassociation frames the table sends stop at the management hard transmit: nothing
    // reaches the device, whose transfers would outlive the rig.
    mgmt_capture::MgmtCapture capture_{rig_.Ad()};
    NDIS_STATUS status_ = 0;
    NDIS_HANDLE packets_ = nullptr;
    std::vector<PNDIS_PACKET> protocol_;
};

std::array<UCHAR, 6> Addr(UCHAR a, UCHAR b = 0x11, UCHAR c = 0x22, UCHAR d = 0x33, UCHAR e = 0x44, UCHAR f = 0x55) {
    return {a, b, c, d, e, f};
}

// A unicast address for station n, all in distinct hash buckets for n < 64.
std::array<UCHAR, 6> StationAddr(ULONG n) { return Addr(0x02, 0x00, 0x00, 0x00, 0x00, static_cast<UCHAR>(n)); }

// Counts requests that touch the four bytes of the register. The test only compares counts from
// before and after, so it does not matter how many requests one write takes.
size_t MaxLenWrites(TableAdapter& a) {
    return usbdev::RequestsAt(a.rig().Device(), MAC_REG_MAX_LEN_CFG, MAC_REG_MAX_LEN_CFG + 3).size();
}

// Searches every bucket by pointer instead of by address, so it also finds an entry left in a
// wrong bucket or one whose address is already zeroed.
bool Linked(MacTable& t, const MacTableEntry* entry) {
    for (MacTableEntry* h : t.Hash)
        for (MacTableEntry* e = h; e != nullptr; e = e->Next)
            if (e == entry) return true;
    return false;
}

}  // namespace

TEST(MacTable, StationModeTakesEntryOneAndFillsItFromTheConfiguration) {
    struct Case {
        const char* chip;
        ULONG authMode;
        ULONG wpaState;
        bool txChainCommand;  // only C8F1 programs the transmit-chain address
    };
    const Case cases[] = {
        {"E1B3", AUTH_MODE_OPEN, APWPA_STATE_NONE, false},
        {"E1B3", AUTH_MODE_WPA, APWPA_STATE_INIT, false},
        {"C8F1", AUTH_MODE_WPA2_PSK, APWPA_STATE_INIT, true},
        {"C8F1", AUTH_MODE_AUTO_SWITCH, APWPA_STATE_NONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " auth " + std::to_string(c.authMode));
        TableAdapter a(c.chip, OP_MODE_STA);
        // Drops whatever the setup posted, so that the counts below belong to the insert alone.
        a.TakePosted();
        a.pAd()->Security.Cfg.AuthMode = c.authMode;
        // An arbitrary value that must turn up again as the entry's WepStatus.
        a.pAd()->Security.Cfg.EncryptionStatus.Write(6);
        const auto ap = Addr(0x00, 0x0C, 0x43, 0x01, 0x02, 0x03);
        MacTableEntry* e = MacTableInsertEntry(a.pAd(), ap.data(), FALSE);
        // Station mode has one peer, its access point, and places it in entry 1; soft-AP stations
        // start at entry 2.
        ASSERT_EQ(&a.table().Content[1], e);
        EXPECT_EQ(1, e->ValidAsClient);
        EXPECT_EQ(1, e->Aid);
        EXPECT_EQ(0, std::memcmp(ap.data(), e->Addr, 6));
        EXPECT_EQ(c.authMode, e->AuthMode);
        EXPECT_EQ(6u, e->WepStatus);
        // The two WPA modes start in the INIT state, while open and auto-switch authentication
        // have no WPA state.
        EXPECT_EQ(c.wpaState, e->WpaState);
        EXPECT_EQ(WPA_802_1X_PORT_NOT_SECURED, e->PortSecured);
        EXPECT_EQ(SST_NOT_AUTH, e->Sst);
        EXPECT_EQ(3, e->MaxSupportedRate);
        EXPECT_EQ(3, e->CurrTxRate);
        EXPECT_EQ(UAPSD_NO_SLOT, e->UapsdSlot);
        EXPECT_EQ(a.pAd(), e->Adapter);
        EXPECT_EQ(1, a.table().Size.Read());
        EXPECT_EQ(e, MacTableLookup(a.pAd(), ap.data()));

        const auto posted = a.TakePosted();
        // The size is asserted first because the code below indexes the list. On C8F1 the
        // transmit-chain address comes before the attribute command.
        ASSERT_EQ(c.txChainCommand ? 2u : 1u, posted.size());
        if (c.txChainCommand) {
            EXPECT_EQ(INTCMD_TX_CHAIN_ADDRESS, posted[0].code);
            EXPECT_EQ(std::vector<UCHAR>(ap.begin(), ap.end()), posted[0].data);
        }
        const Posted& attr = posted.back();
        EXPECT_EQ(INTCMD_WCID_ATTRIBUTE, attr.code);
        // The command carries the whole entry by value, so it still describes this peer if the
        // table entry changes before the command runs.
        ASSERT_EQ(sizeof(MacTableEntry), attr.data.size());
        MacTableEntry copy;
        std::memcpy(static_cast<void*>(&copy), attr.data.data(), sizeof(copy));
        EXPECT_EQ(1, copy.Aid);
        // Shows that the entry was already filled when it was copied into the command.
        EXPECT_EQ(c.authMode, copy.AuthMode);
        EXPECT_EQ(0, std::memcmp(ap.data(), copy.Addr, 6));
    }
}

TEST(MacTable, CleanInsertZeroesWhatTheEntryHeldBefore) {
    TableAdapter a("E1B3", OP_MODE_STA);
    MacTableEntry& slot = a.table().Content[1];
    slot.ForceProtection = 1;
    slot.ClientFlags.Write(0x1234);
    MacTableInsertEntry(a.pAd(), Addr(0x02).data(), FALSE);
    EXPECT_EQ(0x1234u, slot.ClientFlags.Read()) << "without clean, other fields stay";
    // Frees entry 1 so that the next insert takes the same slot.
    MacTableDeleteEntry(a.pAd(), 1, Addr(0x02).data());
    // Set once more, because the delete has zeroed the entry and the clean insert needs something
    // to clear.
    slot.ClientFlags.Write(0x1234);
    slot.ForceProtection = 1;
    MacTableInsertEntry(a.pAd(), Addr(0x02).data(), TRUE);
    EXPECT_EQ(0u, slot.ClientFlags.Read());
    EXPECT_EQ(0, slot.ForceProtection);
}

// Soft access point and group owner alike: entries 2 to 31 only.
TEST(MacTable, AccessPointLikeOperationUsesEntriesTwoToThirtyOneOnly) {
    struct Case {
        UCHAR opMode;
        ULONG role;
    };
    // The second case stays in station mode and becomes access-point-like only through its
    // group-owner role.
    for (const Case c : {Case{OP_MODE_SOFT_AP, 0}, Case{OP_MODE_STA, P2P_ROLE_GO}}) {
        SCOPED_TRACE(int(c.opMode));
        TableAdapter a("E1B3", c.opMode);
        a.pAd()->P2p.P2pRole = c.role;
        for (ULONG n = 0; n < 30; ++n) {
            MacTableEntry* e = MacTableInsertEntry(a.pAd(), StationAddr(n).data(), TRUE);
            ASSERT_NE(nullptr, e);
            // Free entries are taken from the bottom up: station 0 gets entry 2 and station 29
            // gets entry 31, and the Aid equals the index.
            EXPECT_EQ(n + 2, static_cast<ULONG>(e - a.table().Content));
            EXPECT_EQ(n + 2, e->Aid);
        }
        EXPECT_EQ(30, a.table().Size.Read());
        EXPECT_EQ(0, a.table().Content[1].ValidAsClient);
        // A new address, so the null result means that no entry is left, even though entry 1 is
        // still free.
        EXPECT_EQ(nullptr, MacTableInsertEntry(a.pAd(), StationAddr(40).data(), TRUE)) << "entry 1 is not for stations";
        EXPECT_EQ(30, a.table().Size.Read());
    }
}

TEST(MacTable, InsertRefusesTheZeroAddressAndAFullTable) {
    TableAdapter a;
    const UCHAR zero[6] = {};
    EXPECT_EQ(nullptr, MacTableInsertEntry(a.pAd(), zero, TRUE));
    // Raises only the count. All entries are really free, so the refusal comes from the count and
    // not from a search.
    a.table().Size.Write(MAX_MAC_TABLE_ENTRIES);
    EXPECT_EQ(nullptr, MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE));
    EXPECT_EQ(0, a.table().Content[2].ValidAsClient);
    // Puts the count back to what the table really holds before the destructor resets it.
    a.table().Size.Write(0);
}

// 02:00:00:00:00:03 and 02:00:00:00:03:00 share bucket 1 (the XOR of the six bytes).
TEST(MacTable, AddressesOfOneBucketAreBothFoundAndDeletingEitherKeepsTheOther) {
    const auto first = Addr(0x02, 0x00, 0x00, 0x00, 0x00, 0x03);
    const auto second = Addr(0x02, 0x00, 0x00, 0x00, 0x03, 0x00);
    // The two positions unlink differently: removing the head must move Hash[1] on to the second
    // entry, and removing the tail must end the chain at the first.
    for (bool deleteHead : {true, false}) {
        SCOPED_TRACE(deleteHead ? "delete the chain head" : "delete the chain tail");
        TableAdapter a;
        MacTableEntry* e1 = MacTableInsertEntry(a.pAd(), first.data(), TRUE);
        MacTableEntry* e2 = MacTableInsertEntry(a.pAd(), second.data(), TRUE);
        ASSERT_NE(nullptr, e2);
        EXPECT_EQ(e1, a.table().Hash[1]);
        EXPECT_EQ(e2, e1->Next) << "appended at the tail of the chain";
        EXPECT_EQ(e1, MacTableLookup(a.pAd(), first.data()));
        EXPECT_EQ(e2, MacTableLookup(a.pAd(), second.data()));

        const auto& gone = deleteHead ? first : second;
        const auto& kept = deleteHead ? second : first;
        MacTableEntry* keptEntry = deleteHead ? e2 : e1;
        EXPECT_TRUE(MacTableDeleteEntry(a.pAd(), deleteHead ? e1->Aid : e2->Aid, gone.data()));
        EXPECT_EQ(nullptr, MacTableLookup(a.pAd(), gone.data()));
        EXPECT_EQ(keptEntry, MacTableLookup(a.pAd(), kept.data()));
        EXPECT_EQ(1, a.table().Size.Read());
    }
}

TEST(MacTable, DeleteRefusesOnlyAWcidOutsideTheTableAndTheZeroAddress) {
    TableAdapter a;
    MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE);
    a.TakePosted();
    struct Case {
        USHORT wcid;
        std::array<UCHAR, 6> address;
        BOOLEAN result;
    };
    // Station 1 sits in entry 2, yet a WCID of 32, the first one outside the table, is refused
    // even with its address. A valid WCID with an unknown address returns TRUE although nothing is
    // removed.
    const Case cases[] = {
        {32, StationAddr(1), FALSE},
        {300, StationAddr(1), FALSE},
        {2, {0, 0, 0, 0, 0, 0}, FALSE},
        {5, StationAddr(9), TRUE},  // not in the table
        {31, Addr(0x02, 0x77), TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wcid);
        EXPECT_EQ(c.result, MacTableDeleteEntry(a.pAd(), c.wcid, c.address.data()));
        // The station in entry 2 survives every case, so a WCID alone, or a refused call, deletes
        // nothing.
        EXPECT_EQ(1, a.table().Size.Read());
        EXPECT_EQ(1, a.table().Content[2].ValidAsClient);
        EXPECT_TRUE(a.TakePosted().empty()) << "no teardown, no command";
    }
}

// The hardware entry cleared is the one of the deleted peer, whatever WCID the caller gave.
TEST(MacTable, DeletePostsTheReceiveAddressRewriteOfTheEntrysOwnWcidAndZeroesIt) {
    // The station is in entry 2, so the first pass gives its true WCID and the second a wrong one;
    // the entry is found by its address.
    for (USHORT given : {USHORT{2}, USHORT{7}}) {
        SCOPED_TRACE(given);
        TableAdapter a("E1B3");
        MacTableEntry* e = MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE);
        // Values other than the cleared ones, so the checks after the delete can tell that the
        // entry was zeroed.
        e->TxBaBitmap = 0x3;
        e->RxBaBitmap.Write(0x1);
        e->Sst = SST_ASSOC;
        a.TakePosted();
        EXPECT_TRUE(MacTableDeleteEntry(a.pAd(), given, StationAddr(1).data()));
        const auto posted = a.TakePosted();
        // One command in all: the block-ack bits set above add no further command to the list.
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(INTCMD_MAC_TABLE_UPDATE, posted[0].code);
        MacTableUpdateRecord r;
        ASSERT_EQ(sizeof(r), posted[0].data.size());
        std::memcpy(&r, posted[0].data.data(), sizeof(r));
        // Entry 2 in both passes, also when the caller gave 7.
        EXPECT_EQ(2u, r.Wcid);
        EXPECT_EQ(0xFFFFFFFFu, r.SetMask);
        EXPECT_EQ(0xFFFFFFFFu, r.ClearMask);
        EXPECT_EQ(0, e->ValidAsClient);
        EXPECT_EQ(SST_NOT_AUTH, e->Sst);
        EXPECT_EQ(0, e->TxBaBitmap);
        EXPECT_EQ(0, e->Aid);
        EXPECT_EQ(VHT_OP_MODE_NONE, e->VhtOpMode[0]) << "an E1xx chip marks no operating mode";
        EXPECT_EQ(0, a.table().Size.Read());
        // Looked up by pointer, because the address is gone and a lookup could not show a zeroed
        // entry still hanging in a chain.
        EXPECT_FALSE(Linked(a.table(), e));
    }
}

TEST(MacTable, HtProtectionBitsClearOnceTheTableIsEmpty) {
    TableAdapter a;
    // Bits 0 and 1 are the protection bits; bit 2 is set as well to show that it survives: 0x0007
    // becomes 0x0004.
    a.pAd()->Ap.HtOperationInfo.Write(0x0007);
    MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE);
    MacTableInsertEntry(a.pAd(), StationAddr(2).data(), TRUE);
    MacTableDeleteEntry(a.pAd(), 2, StationAddr(1).data());
    EXPECT_EQ(0x0007, a.pAd()->Ap.HtOperationInfo.Read()) << "a station is left";
    MacTableDeleteEntry(a.pAd(), 3, StationAddr(2).data());
    EXPECT_EQ(0x0004, a.pAd()->Ap.HtOperationInfo.Read()) << "protection bits 0-1 clear, the rest stays";

    a.pAd()->Ap.HtOperationInfo.Write(0x0003);
    MacTableInsertEntry(a.pAd(), StationAddr(3).data(), TRUE);
    // Emptying the table by a reset clears the bits just as deleting the last station does: 0x0003
    // becomes 0.
    MacTableReset(a.pAd());
    EXPECT_EQ(0, a.pAd()->Ap.HtOperationInfo.Read());
}

// Reset of 25 associated stations with 20 MLME buffers: 20 disassociation frames, and the
// table empty all the same.
TEST(MacTable, ResetWithoutEnoughMlmeBuffersStillEmptiesTheTable) {
    TableAdapter a;
    const auto bssid = Addr(0x02, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB);
    a.pAd()->Sta.Bssid.CopyFrom(bssid.data());
    std::vector<MacTableEntry*> entries;
    for (ULONG n = 0; n < 25; ++n) {
        MacTableEntry* e = MacTableInsertEntry(a.pAd(), StationAddr(n).data(), TRUE);
        // An associated station is one that should be told of the stop, so all 25 ask for a frame.
        e->Sst = SST_ASSOC;
        entries.push_back(e);
    }
    // Station 24 is past the 20 that get a buffer, so its queue shows that the cleanup does not
    // depend on the frame being sent.
    PacketQueueAppend(&entries[24]->PsQueue, a.Packet(true));  // a station without a frame buffer
    PacketQueueAppend(&a.table().McastPsQueue, a.Packet(false));
    // One pending send, for the single protocol packet. The driver-built one is not counted, and
    // the reset must bring the count to exactly 0.
    a.pAd()->Data.PendingSendCount.Write(1);
    a.TakePosted();
    for (TxContext& ctx : a.pAd()->Usb.MgmtTx) ctx.InUse.Write(1);   // no free context: frames stay queued

    MacTableReset(a.pAd());

    EXPECT_EQ(0, a.table().Size.Read());
    for (MacTableEntry* h : a.table().Hash) EXPECT_EQ(nullptr, h);
    for (MacTableEntry* e : entries) {
        EXPECT_EQ(0, e->ValidAsClient);
        EXPECT_EQ(nullptr, e->PsQueue.Head);
        EXPECT_EQ(0, e->RetryTimer.Valid.Read());
    }
    EXPECT_EQ(nullptr, a.table().McastPsQueue.Head);
    EXPECT_EQ(0u, a.DriverPacketsInUse()) << "the driver-built frame was freed";
    // The station's protocol packet went back to NDIS as a failed send, where the driver-built
    // packet was simply freed.
    EXPECT_EQ(1u, a.FailedCompletions());
    EXPECT_EQ(0, a.pAd()->Data.PendingSendCount.Read());

    const MgmtTxRing& ring = a.pAd()->Data.MgmtRing;
    EXPECT_EQ(20u, ring.QueuedCount.Read()) << "one frame per buffer the pool had";
    for (ULONG i = 0; i < ring.QueuedCount.Read(); ++i) {
        SCOPED_TRACE(i);
        const auto* f = static_cast<const UCHAR*>(ring.Slot[i].Frame);
        // A 24-byte management header and the 2-byte reason code.
        ASSERT_EQ(26u, ring.Slot[i].Length);
        EXPECT_EQ(0xA0, f[0]) << "disassociation";
        // The receiver address at offset 4. Frame i belongs to station i, so the stations are
        // served in table order and the last five are those left without a frame.
        EXPECT_EQ(0, std::memcmp(StationAddr(i).data(), f + 4, 6));
        // The BSSID, the third address of the header.
        EXPECT_EQ(0, std::memcmp(bssid.data(), f + 16, 6));
        EXPECT_EQ(4, f[24]) << "reason: the access point stops";
        EXPECT_EQ(0, f[25]);
    }
    size_t updates = 0;
    for (const Posted& p : a.TakePosted()) updates += p.code == INTCMD_MAC_TABLE_UPDATE;
    // The hardware entry of every station is cleared, including the five that got no frame.
    EXPECT_EQ(25u, updates);
    QXUSBCleanUpMgmtRing(a.pAd());
    // The buffers were held by the queued frames; cleaning the ring gives all 20 back.
    EXPECT_EQ(20u, a.pAd()->Mlme.Core.Pool.FreeCount);
}

TEST(MacTable, UpkeepAgesStationsOut) {
    struct Case {
        const char* name;
        ULONG sst;
        ULONG ageOut;
        // The entry must survive this many passes and, when leavesAtNext is set, be gone after one
        // more. With an age-out of 3 it is there after 2 passes and removed by the 3rd.
        ULONG passesPresent;  // passes after which the station is still there
        bool leavesAtNext;
    };
    // The first two cases use age-out times of 300 and 0 and still leave at the 5th pass: the
    // configured time applies to associated stations only, and so does the rule that 0 switches
    // ageing off.
    const Case cases[] = {
        {"authenticated, never associated: gone at the 5th pass", SST_AUTH, 300, 4, true},
        {"not authenticated: the same", SST_NOT_AUTH, 0, 4, true},
        {"associated, age-out 3: gone at the 3rd pass", SST_ASSOC, 3, 2, true},
        {"associated, age-out 0: never aged", SST_ASSOC, 0, 400, false},
        {"associated, default age-out 300", SST_ASSOC, 300, 299, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableAdapter a;
        a.pAd()->Ap.Cfg.AgeOutTime.Write(c.ageOut);
        MacTableEntry* e = MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE);
        e->Sst = c.sst;
        for (ULONG pass = 0; pass < c.passesPresent; ++pass) MacTableMaintenance(a.pAd());
        EXPECT_EQ(e, MacTableLookup(a.pAd(), StationAddr(1).data()));
        // The one pass that decides: up to here the station must be present, and afterwards both
        // the lookup and the count must agree on the result.
        MacTableMaintenance(a.pAd());
        EXPECT_EQ(c.leavesAtNext ? nullptr : e, MacTableLookup(a.pAd(), StationAddr(1).data()));
        EXPECT_EQ(c.leavesAtNext ? 0 : 1, a.table().Size.Read());
    }
}

TEST(MacTable, UpkeepFlushesADozingStationsQueueAtTheThirdPassAndTheGroupQueueAtTheSecond) {
    TableAdapter a;
    MacTableEntry* e = MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE);
    e->Sst = SST_ASSOC;
    e->PsMode.Write(PWR_SAVE);
    // Bit 0 stands for the group queue and bit Aid for the station. With Aid 2 the map is 0x5; it
    // falls to 0x4 at the second pass and to 0 at the third.
    a.pAd()->Ap.Cfg.TimBitmap[0].Write(1u << e->Aid | 1u);
    // One packet of each source in the same queue, so a single flush has to complete the first and
    // free the second.
    PacketQueueAppend(&e->PsQueue, a.Packet(true));
    PacketQueueAppend(&e->PsQueue, a.Packet(false));
    PacketQueueAppend(&a.table().McastPsQueue, a.Packet(true));
    // Counts the two protocol packets, one in the station queue and one in the group queue, but
    // not the driver-built one.
    a.pAd()->Data.PendingSendCount.Write(2);

    MacTableMaintenance(a.pAd());
    EXPECT_EQ(2u, e->PsQueue.Number.Read());
    EXPECT_EQ(1u, a.table().McastPsQueue.Number.Read());
    EXPECT_EQ(1, a.table().AnyStationInPsm.Read());
    MacTableMaintenance(a.pAd());
    EXPECT_EQ(2u, e->PsQueue.Number.Read());
    EXPECT_EQ(0u, a.table().McastPsQueue.Number.Read()) << "group queue: 2nd pass";
    EXPECT_EQ(1u << e->Aid, a.pAd()->Ap.Cfg.TimBitmap[0].Read()) << "the group bit clears with the group queue";
    // Only the group packet has been failed so far; the station's protocol packet follows one pass
    // later.
    EXPECT_EQ(1u, a.FailedCompletions());
    MacTableMaintenance(a.pAd());
    EXPECT_EQ(0u, e->PsQueue.Number.Read()) << "station queue: 3rd pass";
    EXPECT_EQ(nullptr, e->PsQueue.Head);
    EXPECT_EQ(nullptr, e->PsQueue.Tail);
    // The idle count starts over with the flush, so frames queued later get their full waiting
    // time.
    EXPECT_EQ(0u, e->PsQIdleCount);
    EXPECT_EQ(0u, a.pAd()->Ap.Cfg.TimBitmap[0].Read()) << "the station's TIM bit clears with its queue";
    EXPECT_EQ(2u, a.FailedCompletions());
    EXPECT_EQ(0, a.pAd()->Data.PendingSendCount.Read());
    // Matches the two completions with failure; freeing the driver-built packet is not counted as
    // a failed send.
    EXPECT_EQ(2u, a.pAd()->Data.FailedSendCount.Read());
    EXPECT_EQ(0u, a.DriverPacketsInUse());
}

TEST(MacTable, MaxLengthRegisterIsWrittenOnlyWhenItsValueChanges) {
    struct Case {
        const char* chip;
        // The register without its factor, which goes in at bit 12. For E1B3, factor 3 gives
        // 0x3E3FFF and factor 1 gives 0x3E1FFF.
        ULONG base;
    };
    for (const Case c : {Case{"E1B3", 0x3E0FFF}, Case{"E1A4", 0x0E0FFF}}) {
        SCOPED_TRACE(c.chip);
        TableAdapter a(c.chip);
        a.pAd()->Mlme.Cfg.OwnHtCapability.AmpduParams = 0x1F;  // factor 3
        MacTableEntry* e = MacTableInsertEntry(a.pAd(), StationAddr(1).data(), TRUE);
        e->Sst = SST_ASSOC;
        e->MaxRAmpduFactor = 3;
        // Taken after the insert, so that only requests made by the upkeep count.
        const size_t before = MaxLenWrites(a);
        MacTableMaintenance(a.pAd());
        EXPECT_EQ(3u << 12 | c.base, a.rig().Device().ReadMac32(MAC_REG_MAX_LEN_CFG));
        const size_t once = MaxLenWrites(a);
        EXPECT_GT(once, before);
        MacTableMaintenance(a.pAd());
        EXPECT_EQ(once, MaxLenWrites(a)) << "same factor: no write";
        // The adapter's own factor stays at 3, so the change comes from the station alone and the
        // register must follow it down.
        e->MaxRAmpduFactor = 1;
        MacTableMaintenance(a.pAd());
        EXPECT_EQ(1u << 12 | c.base, a.rig().Device().ReadMac32(MAC_REG_MAX_LEN_CFG));
        EXPECT_GT(MaxLenWrites(a), once);
    }
}

// Thread context for the delete. It lives on the test's stack, so the test must wait for the
// thread to end before it returns.
struct Deleter {
    QXMPAdapter* ad;
    std::array<UCHAR, 6> peer;
    static void Run(PVOID context) {
        auto* d = static_cast<Deleter*>(context);
        // WCID 2, the first entry in soft-AP mode, where the test's only station sits.
        MacTableDeleteEntry(d->ad, 2, d->peer.data());
        PsTerminateSystemThread(STATUS_SUCCESS);
    }
};

// A rate run works on an entry between transfers without the table's spin lock: a delete from
// another thread waits until that entry's work ends, so the entry is not zeroed under it.
TEST(MacTable, DeleteWaitsForTheEntryWorkInProgress) {
    TableAdapter a;
    const auto peer = StationAddr(7);
    MacTableEntry* e = MacTableInsertEntry(a.pAd(), peer.data(), TRUE);
    ASSERT_NE(nullptr, e);
    const ULONG wcid = e->Aid;
    // A refused begin must not keep the lock, or the begin on the next line could not go ahead.
    EXPECT_FALSE(MacTableBeginEntryWork(a.pAd(), wcid + 1)) << "a free entry is not worked on";
    ASSERT_TRUE(MacTableBeginEntryWork(a.pAd(), wcid));

    Deleter deleter{a.pAd(), peer};
    HANDLE handle;
    ASSERT_EQ(STATUS_SUCCESS,
              PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, &Deleter::Run, &deleter));
    PVOID thread;
    // Turns the handle into a referenced object, which stays valid for both waits after the handle
    // is closed and is released at the end.
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
    ZwClose(handle);
    LARGE_INTEGER second;
    // A negative due time is relative and counts units of 100 ns, so 10,000,000 of them make one
    // second.
    second.QuadPart = -10'000'000;
    // The timeout is the expected result: the deleter is still blocked by the entry work this
    // thread has begun.
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &second));
    EXPECT_EQ(1, e->ValidAsClient) << "zeroed while worked on";
    // The entry is still linked as well, so the waiting delete has not begun to take it apart.
    EXPECT_EQ(e, MacTableLookup(a.pAd(), peer.data()));

    MacTableEndEntryWork(a.pAd());
    // No time limit: once the work has ended, the delete must finish by itself.
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
    ObDereferenceObject(thread);
    EXPECT_EQ(nullptr, MacTableLookup(a.pAd(), peer.data()));
    EXPECT_EQ(0, e->ValidAsClient);
    // Begin looks at the entry under the lock, finds it deleted and refuses, although the WCID was
    // valid a moment ago.
    EXPECT_FALSE(MacTableBeginEntryWork(a.pAd(), wcid)) << "deleted, and the lock free again";
}

// Several threads insert and look up peers of their own at dispatch level and delete them at
// passive level (where every delete runs) at once: every lookup finds its own live peer, the
// table's count and chains stay consistent, and a full table refuses the next peer.
TEST(MacTable, ConcurrentInsertLookupAndDeleteAtDispatchLevel) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    TableAdapter a;
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    // Threads only count their failures here, and the main thread checks the sum after joining
    // them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            for (int r = 0; r < kRounds; ++r) {
                // The second byte keeps addresses of different threads apart, while buckets are
                // shared: thread 0 with r % 5 = 1 and thread 1 with r % 5 = 0 both XOR to 2. The
                // threads therefore change the same chains.
                const auto mine = Addr(0x02, static_cast<UCHAR>(t), 0x00, 0x00, static_cast<UCHAR>(r % 5), 0x01);
                MacTableEntry* e = MacTableInsertEntry(a.pAd(), mine.data(), TRUE);
                // Each thread holds at most one entry, so no more than four of the 30 are in use
                // and a null result cannot mean a full table.
                if (e == nullptr || MacTableLookup(a.pAd(), mine.data()) != e) wrong++;
                KeLowerIrql(old);
                // The WCID is the same for all threads and often not the peer's own; the address
                // selects the entry.
                if (!MacTableDeleteEntry(a.pAd(), 2, mine.data())) wrong++;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                // Needed on top of the return value, since a delete also returns TRUE when the
                // address is not in the table.
                if (MacTableLookup(a.pAd(), mine.data()) != nullptr) wrong++;
            }
            KeLowerIrql(old);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, a.table().Size.Read());
    // With the count at 0, no bucket may still point to an entry.
    for (MacTableEntry* h : a.table().Hash) EXPECT_EQ(nullptr, h);
    a.TakePosted();

    // 40 peers race for 30 entries.
    std::atomic<int> admitted{0};
    // The joined thread objects are dropped before the vector takes the next four.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            // Numbers 0 to 39, ten for each thread without overlap, so ten inserts must be refused
            // whatever the order.
            for (int n = 0; n < 10; ++n)
                if (MacTableInsertEntry(a.pAd(), StationAddr(static_cast<ULONG>(t * 10 + n)).data(), TRUE)) admitted++;
            KeLowerIrql(old);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(30, admitted.load());
    EXPECT_EQ(30, a.table().Size.Read());
    EXPECT_EQ(nullptr, MacTableInsertEntry(a.pAd(), StationAddr(99).data(), TRUE));
    std::set<USHORT> aids;
    // Checks entries 2 to 31 one by one: each in use and on a chain, so that no insert was lost
    // although the count is right.
    for (ULONG i = 2; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        EXPECT_EQ(1, a.table().Content[i].ValidAsClient);
        EXPECT_TRUE(Linked(a.table(), &a.table().Content[i]));
        aids.insert(a.table().Content[i].Aid);
    }
    // Thirty different Aids mean that no two threads were given the same entry.
    EXPECT_EQ(30u, aids.size());
}

// The table reaches the work above it only through its hooks: every one of them is filled by
// its owner (a missing one would be called as null on the first delete or reset).
TEST(MacTable, EveryHookIsFilled) {
    // These checks do not stop at the first failure, so one run names every empty hook.
    EXPECT_NE(nullptr, MAC_TABLE_HOOKS.FreeFrames);
    EXPECT_NE(nullptr, MAC_TABLE_HOOKS.FreeHeldFrames);
    EXPECT_NE(nullptr, MAC_TABLE_HOOKS.FlushUapsd);
    EXPECT_NE(nullptr, MAC_TABLE_HOOKS.TearBlockAck);
    EXPECT_NE(nullptr, MAC_TABLE_HOOKS.SendStopDisassoc);
    EXPECT_NE(nullptr, MAC_TABLE_HOOKS.EntryRetryTimer);
}
