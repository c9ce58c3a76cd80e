// The WDS learned-address tables tested directly: 32 addresses per link, chains per bucket
// (addresses whose bytes XOR alike share one), delete from any place of a chain, lookups that
// reset the age, and learning that moves an address from link to link.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/ap/ap_wds.h"
#include "driver/include/adapter.h"

namespace {

using Addr = std::vector<UCHAR>;

// Address i of bucket b: bytes 4 and 5 change together, so the XOR stays b.
Addr InBucket(UCHAR bucket, UCHAR i) { return {0x02, 0x00, 0x00, 0x00, i, static_cast<UCHAR>(0x02 ^ i ^ bucket)}; }

class Wds : public testing::Test {
protected:
    Wds() : ad_(new QXMPAdapter{}) { NdisAllocateSpinLock(&pAd()->Locks.WdsLock); }
    ~Wds() override { NdisFreeSpinLock(&pAd()->Locks.WdsLock); }
    QXMPAdapter* pAd() { return ad_.get(); }
    WdsLinkTable& Link(ULONG i) { return pAd()->Ap.Wds.Links[i]; }
    // The addresses of a bucket's chain, head first.
    std::vector<Addr> Chain(ULONG link, UCHAR bucket) {
        std::vector<Addr> out;
        for (WdsEntry* e = Link(link).Hash[bucket]; e != nullptr; e = e->Next) out.emplace_back(e->Addr, e->Addr + 6);
        return out;
    }

private:
    std::unique_ptr<QXMPAdapter> ad_;
};

TEST_F(Wds, ALinkHolds32AddressesAndRefusesThe33rd) {
    for (UCHAR i = 0; i < 32; ++i) EXPECT_NE(nullptr, WdsEntryTableInsert(pAd(), InBucket(i, 1).data(), 0)) << int(i);
    EXPECT_EQ(32, Link(0).LearnedCount);
    EXPECT_EQ(nullptr, WdsEntryTableInsert(pAd(), InBucket(40, 1).data(), 0));
    EXPECT_EQ(nullptr, WdsEntryTableLookup(pAd(), InBucket(40, 1).data(), 0));
    // A freed entry takes the next address.
    WdsEntryTableDelete(pAd(), InBucket(7, 1).data(), 0);
    EXPECT_NE(nullptr, WdsEntryTableInsert(pAd(), InBucket(40, 1).data(), 0));
    // Out-of-range links hold nothing.
    EXPECT_EQ(nullptr, WdsEntryTableInsert(pAd(), InBucket(1, 1).data(), WDS_MAX_LINKS));
    EXPECT_EQ(nullptr, WdsEntryTableLookup(pAd(), InBucket(1, 1).data(), WDS_MAX_LINKS));
}

TEST_F(Wds, AddressesOfOneBucketChainAndLeaveFromAnyPlace) {
    const Addr first = InBucket(0x33, 1), middle = InBucket(0x33, 2), last = InBucket(0x33, 3);
    for (const Addr& a : {first, middle, last}) WdsEntryTableInsert(pAd(), a.data(), 2);
    EXPECT_EQ((std::vector<Addr>{first, middle, last}), Chain(2, 0x33));
    struct Case {
        Addr gone;
        std::vector<Addr> left;
    };
    const Case cases[] = {{middle, {first, last}}, {first, {last}}, {InBucket(0x33, 9), {last}}, {last, {}}};
    for (const Case& c : cases) {
        EXPECT_TRUE(WdsEntryTableDelete(pAd(), c.gone.data(), 2));
        EXPECT_EQ(c.left, Chain(2, 0x33));
        EXPECT_EQ(c.left.size(), Link(2).LearnedCount);
        EXPECT_EQ(nullptr, WdsEntryTableLookup(pAd(), c.gone.data(), 2));
    }
}

TEST_F(Wds, ALookupResetsTheAgeOfWhatItFinds) {
    const Addr a = InBucket(5, 1);
    WdsEntry* e = WdsEntryTableInsert(pAd(), a.data(), 1);
    ASSERT_NE(nullptr, e);
    e->AgeCount = 9;
    EXPECT_EQ(e, WdsEntryTableLookup(pAd(), a.data(), 1));
    EXPECT_EQ(0u, e->AgeCount);
    EXPECT_EQ(nullptr, WdsEntryTableLookup(pAd(), a.data(), 0));
}

TEST_F(Wds, LearningMovesAnAddressToTheLinkItWasLastSeenBehind) {
    const Addr a = InBucket(8, 4);
    ApWdsLearn(pAd(), a.data(), 0);
    ApWdsLearn(pAd(), a.data(), 0);   // already known: nothing added
    EXPECT_EQ(1, Link(0).LearnedCount);
    ApWdsLearn(pAd(), a.data(), 1);
    EXPECT_EQ(0, Link(0).LearnedCount);
    EXPECT_EQ(1, Link(1).LearnedCount);
    EXPECT_EQ(nullptr, WdsEntryTableLookup(pAd(), a.data(), 0));
    EXPECT_NE(nullptr, WdsEntryTableLookup(pAd(), a.data(), 1));
}

TEST_F(Wds, LinksAreFoundByTheirPeerUpToTheLinkCount) {
    ApWdsBlock& wds = pAd()->Ap.Wds;
    const Addr peer = {0x02, 0x99, 0, 0, 0, 1};
    std::memcpy(wds.Links[1].PeerAddr, peer.data(), 6);
    EXPECT_EQ(-1, ApWdsLinkOf(pAd(), peer.data()));   // no link configured
    wds.WdsLinkCount = 2;
    EXPECT_EQ(1, ApWdsLinkOf(pAd(), peer.data()));
    wds.WdsLinkCount = 200;   // never read past the table
    EXPECT_EQ(1, ApWdsLinkOf(pAd(), peer.data()));
}

}  // namespace
