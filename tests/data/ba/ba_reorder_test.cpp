// Block-ack reordering of recipient sessions: sequences of arrivals against the indication
// order the window must produce, received Block Ack Requests, the 100 ms time-out flush on the
// virtual clock, slot limits, and receive racing the time-out check.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/mlme/mlme_tick.h"
#include "driver/mlme/mlme_timers.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/ba_reorder_support.h"
#include "tests/support/schedule_scope.h"

using ba_reorder_test::PEER_WCID;
using ba_reorder_test::ReorderRig;
using ba_reorder_test::SESSION_TID;

namespace {

using Seqs = std::vector<USHORT>;

// ---- Arrivals ----

struct ArrivalCase {
    const char* Name;
    USHORT LastIndSeq;     // of the session before the first arrival
    UCHAR Window;
    Seqs Arrivals;
    Seqs Indicated;        // by the reordering, in this order
    USHORT FinalLastInd;
    UCHAR FinalHead;       // HeadSlot starts at 0
    UCHAR Held;
    ULONGLONG Duplicates;
};

const ArrivalCase kArrivals[] = {
    // Starting sequence 100: 100 at once, 102 held until 101 comes.
    {"HoleFilledLater", 99, 64, {100, 102, 101}, {100, 101, 102}, 102, 3, 0, 0},
    {"ZeroFollows4095", 4095, 16, {0, 1}, {0, 1}, 1, 2, 0, 0},
    {"RetransmissionOfLastIndicated", 99, 64, {100, 100}, {100}, 100, 1, 0, 1},
    // 2048 behind, one behind and the last indicated itself are all late.
    {"LateFrames", 3000, 64, {952, 2999, 3000}, {}, 3000, 0, 0, 3},
    // W 64, last 10: 80 moves the window by 5 and is held 64 positions from the head.
    {"LaterFrameMovesWindow", 10, 64, {80}, {}, 15, 5, 1, 0},
    {"WindowMoveReleasesWhatItPasses", 10, 64, {12, 14, 80}, {12, 14}, 15, 5, 1, 0},
    // Two windows ahead: everything held goes out, the frame itself is the caller's.
    {"JumpFlushesHeldFrames", 10, 64, {12, 20, 300}, {12, 20}, 300, 64, 0, 0},
    {"OutOfOrderAcrossTheWrap", 4090, 16, {4093, 1, 4091, 4092, 4094, 4095, 0}, {4091, 4092, 4093, 4094, 4095, 0, 1},
     1, 7, 0, 0},
    // A window move across the wrap behaves as the same move without it.
    {"WindowMoveAcrossTheWrap", 4090, 8, {4, 4092, 4093, 4094, 4095, 0, 1, 2, 3},
     {4092, 4093, 4094, 4095, 0, 1, 2, 3, 4}, 4, 10, 0, 0},
    {"WindowMoveWithoutWrap", 90, 8, {100, 92, 93, 94, 95, 96, 97, 98, 99}, {92, 93, 94, 95, 96, 97, 98, 99, 100},
     100, 10, 0, 0},
    // A second copy of a held frame finds its slot taken and is dropped without a count.
    {"SecondCopyOfHeldFrame", 10, 8, {12, 12, 11}, {11, 12}, 12, 2, 0, 0},
    // 24 is held one position past the window; the jump to 100 releases it too, so nothing
    // stale stays in the ring for 101 and 102.
    {"JumpReleasesFrameHeldPastTheWindow", 10, 8, {24, 100, 102, 101}, {24, 101, 102}, 102, 16, 0, 0},
    // A window of 1 holds one frame, one position ahead, and an in-order frame releases
    // nothing behind it (at most window - 1 frames): the time-out check does.
    {"WindowOfOne", 10, 1, {12, 11}, {11}, 11, 1, 1, 0},
};

class BaReorderArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(BaReorderArrivals, IndicateInSequenceOrder) {
    const ArrivalCase& c = GetParam();
    ReorderRig r(c.LastIndSeq, c.Window);
    for (USHORT seq : c.Arrivals) r.Deliver(seq);
    EXPECT_EQ(r.IndicatedSeqs(), c.Indicated);
    const BaRecEntry& e = r.Session();
    EXPECT_EQ(e.LastIndSeq, c.FinalLastInd);
    EXPECT_EQ(e.HeadSlot, c.FinalHead);
    EXPECT_EQ(e.HeldCount, c.Held);
    EXPECT_EQ(r.SlotsInUse(), c.Held);
    EXPECT_EQ(r.pAd()->Data.Counters.FrameDuplicateCount.Read(), c.Duplicates);
    EXPECT_EQ(e.LastRxSeq, c.Arrivals.back());
}

INSTANTIATE_TEST_SUITE_P(Cases, BaReorderArrivals, ::testing::ValuesIn(kArrivals),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// The receive record layout of each generation and RxWI size puts the 802.11 header elsewhere.
struct LayoutCase {
    UCHAR MacGen;
    USHORT RxWiSize;
};
class BaReorderLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BaReorderLayouts, SequenceComesFromTheHeaderInsideTheRecord) {
    ReorderRig r(99, 64, GetParam().MacGen, GetParam().RxWiSize);
    // The descriptor's number (0xABC from the rig) is never the one used.
    for (USHORT seq : {100, 102, 101}) EXPECT_EQ(r.Deliver(seq), 1);
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 101, 102}));
}

INSTANTIATE_TEST_SUITE_P(Generations, BaReorderLayouts,
                         ::testing::Values(LayoutCase{2, 28}, LayoutCase{2, 24}, LayoutCase{1, 16}, LayoutCase{1, 20},
                                           LayoutCase{1, 24}));

TEST(BaReorder, ReturnsZeroWhenTheCallerMustIndicate) {
    ReorderRig r(10, 64);
    EXPECT_EQ(r.Deliver(11, 64, 0, 32), 0);                       // WCID out of the table
    EXPECT_EQ(r.Deliver(11, 64, 0, PEER_WCID, SESSION_TID + 1), 0);  // no session for the TID
    EXPECT_EQ(r.Deliver(11, 64, 0, PEER_WCID, 8), 0);
    EXPECT_EQ(r.Session().LastIndSeq, 10);
    EXPECT_EQ(r.Deliver(12), 1);                                    // held
    EXPECT_EQ(r.Deliver(300), 0);                                   // two windows ahead: the caller's
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{12}));

    // A freed session reorders nothing.
    NdisAcquireSpinLock(&r.pAd()->Locks.BaReorderLock);
    BATableFreeRecEntry(r.pAd(), &r.Session());
    NdisReleaseSpinLock(&r.pAd()->Locks.BaReorderLock);
    EXPECT_EQ(r.Deliver(301), 0);
}

TEST(BaReorder, SingleFrameOver1500BytesIsConsumedWithoutIndication) {
    ReorderRig r(10, 8);
    EXPECT_EQ(r.Deliver(11, 1501), 1);
    EXPECT_EQ(r.Deliver(13, 1501), 1);   // held, then dropped when released
    EXPECT_EQ(r.Deliver(12, 1500), 1);
    const std::vector<ba_reorder_test::Seen> seen = r.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Seq, 12);
    EXPECT_EQ(seen[0].Length, 1500u);
    EXPECT_EQ(r.Session().LastIndSeq, 13);
    EXPECT_EQ(r.Session().HeldCount, 0);
}

// An A-MSDU keeps its place in the window but is never indicated as one packet.
TEST(BaReorder, HeldAmsduIsNotIndicatedAsOnePacket) {
    ReorderRig r(10, 8);
    EXPECT_EQ(r.Deliver(12, 200, 1), 1);
    EXPECT_EQ(r.Deliver(13), 1);
    EXPECT_EQ(r.SlotsInUse(), 2u);
    EXPECT_EQ(r.Deliver(11), 1);
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{11, 13}));
    EXPECT_EQ(r.Session().LastIndSeq, 13);
    EXPECT_EQ(r.SlotsInUse(), 0u);
}

// A slot holds 4096 bytes: the record copied runs from its start to the end of the payload.
struct SlotFitCase {
    const char* Name;
    ULONG CopyLength;      // payload offset + payload length
    bool Held;
};
class BaReorderSlotFit : public ::testing::TestWithParam<SlotFitCase> {};

TEST_P(BaReorderSlotFit, LongerThanTheSlotIsDroppedAndCounted) {
    ReorderRig r(10, 8);
    const ULONG offset = r.HeaderOffset() + ba_reorder_test::QOS_DATA_HEADER_BYTES;
    const USHORT payloadLen = static_cast<USHORT>(GetParam().CopyLength - offset);
    EXPECT_EQ(r.Deliver(12, payloadLen, 1), 1);
    EXPECT_EQ(r.Session().HeldCount, GetParam().Held ? 1 : 0);
    EXPECT_EQ(r.SlotsInUse(), GetParam().Held ? 1u : 0u);
    EXPECT_EQ(r.pAd()->Data.RxReorderDropCount, GetParam().Held ? 0u : 1u);
    // The window goes on either way.
    EXPECT_EQ(r.Deliver(11), 1);
    EXPECT_EQ(r.Deliver(13), 1);
    EXPECT_EQ(r.Session().LastIndSeq, GetParam().Held ? 13 : 11);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BaReorderSlotFit,
                         ::testing::Values(SlotFitCase{"Fits", 4096, true}, SlotFitCase{"OneOver", 4097, false},
                                           SlotFitCase{"LargeAmsdu", 7935, false}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(BaReorder, InOrderFrameOfAnySizeIsNotCopied) {
    ReorderRig r(10, 8);
    EXPECT_EQ(r.Deliver(11, 7900, 1), 1);
    EXPECT_EQ(r.Session().LastIndSeq, 11);
    EXPECT_EQ(r.pAd()->Data.RxReorderDropCount, 0u);
}

TEST(BaReorder, PayloadInsideTheHeaderIsDroppedAndCounted) {
    ReorderRig r(10, 8);
    std::vector<UCHAR> record(256, 0);
    const UCHAR offset = static_cast<UCHAR>(r.HeaderOffset() + HDR_LEN_3ADDR - 1);
    PutLe16(record.data() + r.HeaderOffset() + HDR_SEQ_CTRL, SequenceControlOf(11, 0));
    EXPECT_EQ(r.DeliverRaw(offset, 32, record), 1);
    EXPECT_EQ(r.pAd()->Data.RxReorderDropCount, 1u);
    EXPECT_EQ(r.Session().LastIndSeq, 10);
    EXPECT_TRUE(r.IndicatedSeqs().empty());
}

// A store taken by a new session starts empty, whatever an earlier owner left beyond its window.
TEST(BaReorder, NewSessionStartsWithAnEmptyRing) {
    ReorderRig r(10, 8);
    r.Store().Slot[50].InUse = 1;   // beyond the 8-slot window: the free leaves it
    NdisAcquireSpinLock(&r.pAd()->Locks.BaReorderLock);
    BATableFreeRecEntry(r.pAd(), &r.Session());
    NdisReleaseSpinLock(&r.pAd()->Locks.BaReorderLock);
    BATableInsertEntry(r.pAd(), PEER_WCID, 0, 10, SESSION_TID, 64, 0, 1);
    EXPECT_EQ(r.SlotsInUse(), 0u);
    EXPECT_EQ(r.Deliver(61), 1);    // ring position 50
    EXPECT_EQ(r.Session().HeldCount, 1);
    r.ReceiveBar(62);
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{61}));
}

// ---- Block Ack Requests ----

struct BarCase {
    const char* Name;
    USHORT LastIndSeq;
    UCHAR Window;
    Seqs Held;             // delivered first, all inside the window
    USHORT Ssn;
    Seqs Indicated;
    USHORT FinalLastInd;
    UCHAR FinalHeld;
};

const BarCase kBars[] = {
    // The next expected number: nothing is skipped and the hole stays.
    {"NextExpectedSkipsNothing", 10, 16, {12, 13}, 11, {}, 10, 2},
    // Four positions skipped, releasing what is held there; then the run from the new head.
    {"SkipsToStartingSequence", 10, 16, {12, 14, 15, 16}, 15, {12, 14, 15, 16}, 16, 0},
    {"StopsAtTheNextHole", 10, 16, {12, 14, 16}, 15, {12, 14}, 14, 1},
    // More than a window ahead: the window moves by one window only.
    {"FarAheadMovesOneWindow", 10, 4, {12, 13}, 100, {12, 13}, 14, 0},
    {"OldStartingSequence", 10, 16, {12}, 10, {}, 10, 1},
    {"FarBehind", 10, 16, {12}, 4000, {}, 10, 1},
    {"AcrossTheWrap", 4094, 16, {0, 2}, 2, {0, 2}, 2, 0},
};

class BaReorderBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(BaReorderBar, MovesTheWindowToTheStartingSequence) {
    const BarCase& c = GetParam();
    ReorderRig r(c.LastIndSeq, c.Window);
    for (USHORT seq : c.Held) r.Deliver(seq);
    ASSERT_EQ(r.Session().HeldCount, c.Held.size());
    r.ReceiveBar(c.Ssn);
    EXPECT_EQ(r.IndicatedSeqs(), c.Indicated);
    EXPECT_EQ(r.Session().LastIndSeq, c.FinalLastInd);
    EXPECT_EQ(r.Session().HeldCount, c.FinalHeld);
    EXPECT_EQ(r.SlotsInUse(), c.FinalHeld);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaReorderBar, ::testing::ValuesIn(kBars),
                         [](const auto& tp) { return std::string(tp.param.Name); });

struct IgnoredBarCase {
    const char* Name;
    bool Halting;
    ULONG Length;
    ULONG Wcid;
    UCHAR Tid;
};

class BaReorderIgnoredBar : public ::testing::TestWithParam<IgnoredBarCase> {};

TEST_P(BaReorderIgnoredBar, ChangesNothing) {
    const IgnoredBarCase& c = GetParam();
    ReorderRig r(10, 16);
    r.Deliver(12);
    r.ba.Peer(PEER_WCID).LastBarSsn.Write(0x777);
    if (c.Halting) QXMPSetFlag(r.pAd(), ADAPTER_FLAG_HALT_IN_PROGRESS);
    r.ReceiveBar(13, c.Tid, BAR_CONTROL_COMPRESSED_BITMAP, c.Length, c.Wcid);
    EXPECT_EQ(r.Session().LastIndSeq, 10);
    EXPECT_EQ(r.Session().HeldCount, 1);
    EXPECT_TRUE(r.IndicatedSeqs().empty());
    EXPECT_EQ(r.ba.Peer(PEER_WCID).LastBarSsn.Read(), 0x777);
    QXMPClearFlag(r.pAd(), ADAPTER_FLAG_HALT_IN_PROGRESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaReorderIgnoredBar,
                         ::testing::Values(IgnoredBarCase{"Halting", true, 20, PEER_WCID, SESSION_TID},
                                           IgnoredBarCase{"Short", false, 19, PEER_WCID, SESSION_TID},
                                           IgnoredBarCase{"Long", false, 21, PEER_WCID, SESSION_TID},
                                           IgnoredBarCase{"Over2048", false, 2049, PEER_WCID, SESSION_TID},
                                           IgnoredBarCase{"WcidOutOfTable", false, 20, 32, SESSION_TID},
                                           IgnoredBarCase{"Tid8", false, 20, PEER_WCID, 8},
                                           IgnoredBarCase{"Tid15", false, 20, PEER_WCID, 15}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// Repeats of one request with an uncompressed bitmap and reserved control bits are counted.
struct RepeatCase {
    const char* Name;
    USHORT StoredSsn;
    USHORT ControlBits;
    USHORT Ssn;
    USHORT FinalStoredSsn;
    ULONG FinalCount;
};

class BaReorderBarRepeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(BaReorderBarRepeats, CountedInThePeersEntry) {
    const RepeatCase& c = GetParam();
    ReorderRig r(10, 16);
    MacTableEntry& peer = r.ba.Peer(PEER_WCID);
    peer.LastBarSsn.Write(c.StoredSsn);
    peer.BarRepeatCount.Write(1);
    r.ReceiveBar(c.Ssn, SESSION_TID, c.ControlBits);
    EXPECT_EQ(peer.LastBarSsn.Read(), c.FinalStoredSsn);
    EXPECT_EQ(peer.BarRepeatCount.Read(), c.FinalCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaReorderBarRepeats,
                         ::testing::Values(RepeatCase{"SameWithBit3", 11, 0x0008, 11, 11, 2},
                                           RepeatCase{"SameWithBit11", 11, 0x0800, 11, 11, 2},
                                           RepeatCase{"SameCompressed", 11, 0x0008 | 0x0004, 11, 11, 1},
                                           RepeatCase{"SameWithoutReservedBits", 11, 0x0003, 11, 11, 1},
                                           RepeatCase{"Different", 11, 0x0008, 12, 12, 1}),
                         [](const auto& tp) { return std::string(tp.param.Name); });

// ---- Time-out flush on the virtual clock ----

void SleepMs(ULONG ms) {
    NdisMSleep(ms * 1000);
    qx::platform::FlushDpcs();
}

// The check armed as the 100 ms tick arms its timer.
class TickTimer {
public:
    explicit TickTimer(QXMPAdapter* pAd) {
        QXMPInitTimer(pAd, &timer_, BARecReorderTimeoutCheck, 1, pAd);
        QXMPSetTimer(pAd, &timer_, MLME_PERIODIC_TICK_MS);
    }
    ~TickTimer() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&timer_, &cancelled);
        qx::platform::FlushDpcs();
    }

private:
    QXMPTimer timer_{};
};

TEST(BaReorderTimeout, OneMissingFrameIsSkippedAtTheSecondCheck) {
    ReorderRig r(99, 64);
    TickTimer tick(r.pAd());
    for (USHORT seq : {100, 102, 103}) r.Deliver(seq);
    SleepMs(150);   // the first check saw new traffic
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100}));
    SleepMs(100);   // the second found the session stalled
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 102, 103}));
    EXPECT_EQ(r.Session().LastIndSeq, 103);
    EXPECT_EQ(r.Session().HeldCount, 0);
    EXPECT_EQ(r.SlotsInUse(), 0u);
}

TEST(BaReorderTimeout, TwoMissingFramesCostTwoChecks) {
    ReorderRig r(99, 64);
    TickTimer tick(r.pAd());
    for (USHORT seq : {100, 103, 104}) r.Deliver(seq);
    SleepMs(250);
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100}));
    EXPECT_EQ(r.Session().LastIndSeq, 101);
    SleepMs(100);
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 103, 104}));
    EXPECT_EQ(r.Session().LastIndSeq, 104);
}

TEST(BaReorderTimeout, TrafficPostponesTheSkip) {
    ReorderRig r(99, 64);
    TickTimer tick(r.pAd());
    r.Deliver(100);
    r.Deliver(102);
    SleepMs(150);
    r.Deliver(105);             // reaches the reordering between the checks at 100 and 200 ms
    SleepMs(100);               // 250 ms: not stalled at 200 ms
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100}));
    SleepMs(100);               // 350 ms: 101 skipped, 102 released, 103 missing
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 102}));
    SleepMs(200);               // 550 ms: 103 and 104 skipped one check apart
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 102, 105}));
}

TEST(BaReorderTimeout, NothingWhileTheLinkIsUpAndTheChipDozes) {
    ReorderRig r(99, 64);
    r.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_DOZE);
    for (USHORT seq : {100, 102}) r.Deliver(seq);
    for (int i = 0; i < 5; ++i) r.TimeoutCheck();
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100}));
    r.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_DOZE);   // dozing without an infrastructure link
    r.TimeoutCheck();
    r.TimeoutCheck();
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 102}));
}

TEST(BaReorderTimeout, WindowOfOneReleasesOneFramePerCheck) {
    ReorderRig r(10, 1);
    r.Deliver(12);
    r.TimeoutCheck();
    r.TimeoutCheck();
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{12}));
    EXPECT_EQ(r.Session().LastIndSeq, 12);
}

TEST(BaReorderTimeout, RunByThePeriodicTick) {
    ReorderRig r(99, 64);
    for (USHORT seq : {100, 102}) r.Deliver(seq);
    for (int i = 0; i < 2; ++i) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        MlmePeriodicExecTimer(nullptr, r.pAd(), nullptr, nullptr);
        KeLowerIrql(old);
    }
    EXPECT_EQ(r.IndicatedSeqs(), (Seqs{100, 102}));
    r.ba.Commands();
}

// ---- Receive racing the time-out check ----

// Frames arrive in pairs swapped, some lost, some repeated, while another context runs the
// time-out check without pause. Whatever either releases, a session indicates in sequence
// order, each frame once, and its held count matches its ring.
TEST(BaReorderConcurrency, ReceiveAndTimeoutFlushKeepSequenceOrder) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    ReorderRig r(0, 32);
    std::atomic<bool> done{false};
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            for (USHORT base = 1; base < 1600; base += 8) {
                for (USHORT k : {1, 0, 3, 2, 5, 4, 7, 6}) {
                    const USHORT seq = static_cast<USHORT>(base + k);
                    if ((base / 8) % 3 == 0 && k == 2) continue;   // lost
                    r.Deliver(seq);
                    if (k == 5) r.Deliver(seq);                   // repeated
                }
            }
            done = true;
        }));
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            while (!done) r.TimeoutCheck();
        }));
    }
    // Whatever is still held leaves with the following checks.
    for (int i = 0; i < 40; ++i) r.TimeoutCheck();

    const Seqs seen = r.IndicatedSeqs();
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "indication " << i;
    EXPECT_EQ(r.Session().HeldCount, 0);
    EXPECT_EQ(r.SlotsInUse(), 0u);
    EXPECT_EQ(seen.back(), 1600);
}

}  // namespace
