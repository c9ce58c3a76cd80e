// STAPeerAgingCheck on a simulated chip, its management frames captured: the silence
// thresholds (a probe after more than 6 s, deletion after more than 10 s), deletion of a named
// peer at once, and the walk ending when the table empties.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "driver/sta/upkeep/peer_aging.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/mgmt_capture.h"

namespace {

// The first frame-control byte holds the version in bits 0-1, the type in bits 2-3 and the subtype
// in bits 4-7. A probe request is management type 0, subtype 4, so the byte is 4 << 4 = 0x40.
constexpr uint8_t FC_PROBE_REQ = 0x40;
const UCHAR PEER_A[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0A};
const UCHAR PEER_B[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0B};

// Probe requests captured to `peer`.
int ProbesTo(const std::vector<mgmt_capture::Bytes>& frames, const UCHAR* peer) {
    int n = 0;
    // A management header is 24 bytes long and the receiver address starts at byte 4. The length
    // is tested first because a shorter frame would be read past its end.
    for (const auto& f : frames)
        if (f.size() >= 24 && f[0] == FC_PROBE_REQ && std::equal(peer, peer + 6, f.begin() + 4)) ++n;
    return n;
}

constexpr ULONG POOL_BUFFERS = 8;

struct AgingRig {
    adapter_rig::AdapterRig rig{"E1F6", adapter_rig::Stage::RESOURCES_CREATED};
    QXMPAdapter* pAd = rig.Ad();
    std::unique_ptr<mgmt_capture::MgmtCapture> capture;
    ULONG now = 0;

    AgingRig() {
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, POOL_BUFFERS, MLME_BUFFER_SIZE));
        capture = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
        pAd->Sta.Cfg.Channel.Write(6);
        // Twenty seconds up, sampled as the 100 ms tick does.
        NdisMSleep(20000000);
        // At least 20000 ms have passed, so the longest silence given to Peer, 15000 ms, can be
        // subtracted from now without wrapping.
        NdisGetSystemUpTime(&now);
        pAd->Mlme.Tick.MlmeUpTime.Write(now);
    }
    ~AgingRig() {
        capture.reset();
        MlmeFreeMemoryPool(pAd);
    }
    // Adds a client and dates its last beacon back by silentMs. The time is stored under the
    // entry's Aid. Null comes back when the insert fails, so callers assert on the result.
    MacTableEntry* Peer(const UCHAR* address, ULONG silentMs) {
        MacTableEntry* entry = MacTableInsertEntry(pAd, address, TRUE);
        if (entry != nullptr) pAd->Sta.ConnectedBeacon.PeerTimes[entry->Aid].LastBeaconRxTime = now - silentMs;
        return entry;
    }
    std::vector<mgmt_capture::Bytes> Sent() {
        return capture->Take();
    }
};

TEST(PeerAging, SilenceThresholds) {
    struct Case {
        const char* name;
        ULONG silentMs;
        int probes;
        bool deleted;
    };
    // Both limits are strict, so each is tried at its value and 1 ms above. At 10001 ms the probe
    // count falls back to 0: the peer is deleted instead of probed.
    const Case cases[] = {
        {"heard just now", 0, 0, false},
        {"6000 ms is not yet", 6000, 0, false},
        {"6001 ms", 6001, 1, false},
        {"7 s", 7000, 1, false},
        {"10000 ms is not yet", 10000, 1, false},
        {"10001 ms", 10001, 0, true},
        {"15 s", 15000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgingRig r;
        MacTableEntry* entry = r.Peer(PEER_A, c.silentMs);
        ASSERT_NE(nullptr, entry);
        // The index is saved before the check, since a deletion may clear the entry.
        const USHORT wcid = entry->Aid;
        r.Sent();

        STAPeerAgingCheck(r.pAd, nullptr);

        EXPECT_EQ(c.probes, ProbesTo(r.Sent(), PEER_A));
        EXPECT_EQ(c.deleted, MacTableLookup(r.pAd, PEER_A) == nullptr);
        EXPECT_EQ(c.deleted ? 0 : 1, r.pAd->Ap.MacTab.Content[wcid].ValidAsClient);
        EXPECT_EQ(c.deleted ? 0u : 1u, r.pAd->Ap.MacTab.Size.Read());
    }
}

TEST(PeerAging, NamedPeerIsDeletedAtOnceWithoutAProbe) {
    AgingRig r;
    // At 7000 ms both peers are due a probe but not deletion, so only the name given to the check
    // can remove PEER_A.
    ASSERT_NE(nullptr, r.Peer(PEER_A, 7000));
    ASSERT_NE(nullptr, r.Peer(PEER_B, 7000));
    r.Sent();

    STAPeerAgingCheck(r.pAd, PEER_A);

    const std::vector<mgmt_capture::Bytes> sent = r.Sent();
    EXPECT_EQ(0, ProbesTo(sent, PEER_A));
    EXPECT_EQ(1, ProbesTo(sent, PEER_B)) << "the other silent peer is still probed";
    EXPECT_EQ(nullptr, MacTableLookup(r.pAd, PEER_A));
    EXPECT_NE(nullptr, MacTableLookup(r.pAd, PEER_B));
    EXPECT_EQ(1u, r.pAd->Ap.MacTab.Size.Read());
}

TEST(PeerAging, WalkEndsWhenTheTableEmpties) {
    AgingRig r;
    MacTableEntry* first = r.Peer(PEER_A, 10001);
    MacTableEntry* second = r.Peer(PEER_B, 7000);
    ASSERT_TRUE(first && second);
    // The peer due for deletion must be in the lower slot, so that the walk meets it first.
    // PEER_B, 7000 ms silent, would get a probe if the walk went on.
    ASSERT_LT(first->Aid, second->Aid);
    // The count says one: once the first is deleted, nothing is left to walk.
    r.pAd->Ap.MacTab.Size.Write(1);
    r.Sent();

    STAPeerAgingCheck(r.pAd, nullptr);

    EXPECT_EQ(0, ProbesTo(r.Sent(), PEER_B));
    EXPECT_EQ(nullptr, MacTableLookup(r.pAd, PEER_A));
    EXPECT_EQ(1, second->ValidAsClient);
}

// The millisecond up-time wraps after 49.7 days; silence is counted across the wrap, and a
// peer heard after the tick sampled its time is not silent.
TEST(PeerAging, SilenceCountsAcrossTheUpTimeWrap) {
    struct Case {
        const char* name;
        ULONG now;
        ULONG lastSeen;
        int probes;
        bool deleted;
    };
    // Subtraction is modulo 2^32: 3000 - 15000 is stored as 4294955296, and now minus that gives
    // 15000 again. In the fourth row 0x22 - 0xFFFFFFF0 is 50, so the peer was heard after now; a
    // plain unsigned silence would be 4294967246 ms and would delete it.
    const Case cases[] = {
        {"15 s, the wrap between", 3000, 3000u - 15000u, 0, true},
        {"7 s, the wrap between", 2000, 2000u - 7000u, 1, false},
        {"4 s, the wrap between", 1000, 1000u - 4000u, 0, false},
        {"heard 50 ms after the tick", 0xFFFFFFF0u, 0x00000022u, 0, false},
        {"heard 50 ms after the tick, far from the wrap", 20000, 20050, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgingRig r;
        MacTableEntry* entry = r.Peer(PEER_A, 0);
        ASSERT_NE(nullptr, entry);
        r.pAd->Mlme.Tick.MlmeUpTime.Write(c.now);
        r.pAd->Sta.ConnectedBeacon.PeerTimes[entry->Aid].LastBeaconRxTime = c.lastSeen;
        r.Sent();

        STAPeerAgingCheck(r.pAd, nullptr);

        EXPECT_EQ(c.probes, ProbesTo(r.Sent(), PEER_A));
        EXPECT_EQ(c.deleted, MacTableLookup(r.pAd, PEER_A) == nullptr);
    }
}

}  // namespace
