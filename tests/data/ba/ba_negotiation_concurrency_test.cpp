// Originator upkeep, the action machine's block-ack actions and tear-downs hammering the
// same peers from separate threads: afterwards every (peer, TID) has at most one session,
// the peers' index bytes and bitmaps name their own sessions and the counters match.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_machines.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/mlme/action_machine.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "tests/support/ba_action_support.h"
#include "tests/support/schedule_scope.h"

using namespace ba_action_test;

namespace {

// Three host threads change one adapter's block-ack table at the same time, and the main thread
// checks the result once they are gone. Peers refer to entries in OriEntry and RecEntry by index,
// with 0 meaning no session, and bitmaps and counters repeat the same state. Work posted to the
// MLME queue is carried out by the first thread, while deferred recipient frees pass through the
// command queue to RunCommands. CheckTable takes no lock, so it must run after the threads have
// ended and the remaining commands are drained.
constexpr UCHAR FIRST_PEER = 1;
constexpr UCHAR PEERS = 4;   // WCIDs 1 to 4
constexpr int ROUNDS = 1500;

// Recounts the sessions from the entries themselves, then compares the counters, index bytes and
// bitmaps with that count. It reads everything unlocked, so nothing else may be changing the
// table.
void CheckTable(ActionRig& r) {
    BaTable& t = r.Table();
    ULONG done = 0, rec = 0;
    for (const BaOriEntry& e : t.OriEntry) done += e.OriBaStatus.Read() == ORI_BA_DONE;
    for (const BaRecEntry& e : t.RecEntry) rec += e.RecBaStatus == REC_BA_DONE;
    EXPECT_EQ(t.NumDoneOriginator, done);
    EXPECT_EQ(t.NumAsRecipient, rec);
    for (UCHAR w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w) {
        const MacTableEntry& m = r.Peer(w);
        for (UCHAR tid = 0; tid < NUM_BA_TIDS; ++tid) {
            int liveOri = 0, liveRec = 0;
            // Starts at 1 because index 0 stands for "no session" in the peers' index bytes.
            for (ULONG i = 1; i < MAX_BA_ORI_ENTRIES; ++i) {
                const BaOriEntry& e = t.OriEntry[i];
                // An originator entry counts as live in any state but ORI_BA_NONE, so a pending
                // and an established session for one TID would make 2 and fail. Recipient entries
                // below count only when done.
                liveOri += e.OriBaStatus.Read() != ORI_BA_NONE && e.Wcid == w && e.Tid == tid;
            }
            for (ULONG i = 1; i < MAX_BA_REC_ENTRIES; ++i) {
                const BaRecEntry& e = t.RecEntry[i];
                liveRec += e.RecBaStatus == REC_BA_DONE && e.Wcid == w && e.Tid == tid;
            }
            EXPECT_LE(liveOri, 1) << int(w) << "/" << int(tid);
            EXPECT_LE(liveRec, 1) << int(w) << "/" << int(tid);
            const USHORT bit = static_cast<USHORT>(1 << tid);
            const UCHAR oi = m.BaOriIndex[tid];
            // A nonzero index may name a session still being negotiated, so only its owner is
            // checked here; the bitmap check below deals with the state.
            if (oi != 0) {
                EXPECT_EQ(t.OriEntry[oi].Wcid, w);
                EXPECT_EQ(t.OriEntry[oi].Tid, tid);
            }
            // Established in the bitmap exactly when the named session is established.
            const bool oriDone = oi != 0 && t.OriEntry[oi].OriBaStatus.Read() == ORI_BA_DONE;
            EXPECT_EQ((m.TxBaBitmap & bit) != 0, oriDone) << int(w) << "/" << int(tid);
            // Covers the opposite direction: the checks above start from the index and would miss
            // a live entry whose peer holds index 0.
            if (liveOri == 1) EXPECT_NE(oi, 0) << "a live session nobody names: " << int(w) << "/" << int(tid);
            const UCHAR ri = m.BaRecIndex[tid];
            // Stricter than the originator side: a nonzero recipient index must name a done entry
            // of this very peer and TID, as there is no accepted in-between state.
            const bool recDone = ri != 0 && t.RecEntry[ri].RecBaStatus == REC_BA_DONE && t.RecEntry[ri].Wcid == w &&
                                 t.RecEntry[ri].Tid == tid;
            EXPECT_EQ(ri != 0, recDone) << int(w) << "/" << int(tid);
            EXPECT_EQ((m.RxBaBitmap.Read() & bit) != 0, recDone) << int(w) << "/" << int(tid);
            EXPECT_EQ(liveRec == 1, recDone) << int(w) << "/" << int(tid);
        }
    }
}

// Frees the recipient sessions the tear-downs deferred, as the command thread does.
void RunCommands(ActionRig& r) {
    // Drains the queue until no element is left. Elements of other kinds are taken and freed too,
    // without being acted on.
    while (InternalCmdElem* elem = QXUSBTakeCmd(r.pAd())) {
        // The length is checked before the copy, so exactly one ULONG is read from the buffer.
        if (elem->Command == INTCMD_BA_REC_FREE && elem->BufferLength == sizeof(ULONG)) {
            ULONG index = 0;
            std::memcpy(&index, elem->Buffer, sizeof(index));
            NdisAcquireSpinLock(&r.pAd()->Locks.BaReorderLock);
            if (index < MAX_BA_REC_ENTRIES) BATableFreeRecEntry(r.pAd(), &r.Table().RecEntry[index]);
            NdisReleaseSpinLock(&r.pAd()->Locks.BaReorderLock);
        }
        QXUSBFreeCmdElem(r.pAd(), elem);
    }
}

TEST(BaNegotiationConcurrency, UpkeepActionsAndTearDownsKeepOneSessionPerTid) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    ActionRig r;
    r.SetAutoBa(true);
    QXMPSetFlag(r.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);   // BARs wait in their queues
    r.pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    r.pAd()->Ap.MacTab.Size.Write(PEERS);
    for (UCHAR w = FIRST_PEER; w < FIRST_PEER + PEERS; ++w) {
        r.Peer(w).ValidAsClient = 1;
        r.Peer(w).Aid = w;
        r.Peer(w).Sst = SST_ASSOC;
    }
    StateMachine sm{};
    // Declared with the machine outside the thread block, so both outlive the thread that uses
    // them.
    StateMachineFunc table[ActionCount(ACTION_DIMS)] = {};
    ActionStateMachineInit(r.pAd(), &sm, table);
    // Each thread subtracts one as it ends, so a value above 1 tells the MLME thread that another
    // is still working.
    std::atomic<int> running{3};
    // Needs no atomic: inside the block only the MLME thread adds to it, and the main thread
    // touches it after the block ends.
    size_t framesSent = 0;   // by the MLME thread's actions
    {
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        // The MLME thread: the peers' ADDBA requests, answers and DELBAs, and the requests
        // the others posted, through the action machine.
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            MlmeQueueElem elem{};
            // Wraps a frame in the one reused element, cleared first so that no bytes of a longer
            // earlier frame remain. The frame must fit in Msg, as the size is not checked here.
            auto deliver = [&](UCHAR wcid, const Bytes& f) {
                std::memset(&elem, 0, sizeof(elem));
                elem.Machine = MACHINE_ACTION;
                elem.MsgType = ACTION_MSG_BLOCK_ACK;
                elem.Wcid = wcid;
                elem.MsgLen = static_cast<ULONG>(f.size());
                std::memcpy(elem.Msg, f.data(), f.size());
                StateMachinePerformAction(r.pAd(), &sm, &elem);
            };
            // Runs at least ROUNDS times, then keeps serving the queue while another thread may
            // still post to it.
            for (int i = 0; i < ROUNDS || running.load() > 1; ++i) {
                const UCHAR w = static_cast<UCHAR>(FIRST_PEER + i % PEERS);
                // The TID advances once all peers have had a turn: i = 13 gives peer 2 and TID 3.
                const UCHAR tid = static_cast<UCHAR>((i / PEERS) % NUM_BA_TIDS);
                const Bytes from = r.Addr(w);
                switch (i % 8) {
                case 0: deliver(w, AddbaRequestFrame(from, 1, tid, 32, 0, 10)); break;
                case 1:
                case 4:
                case 6: deliver(w, AddbaResponseFrame(from, 1, 0, tid, 32, 0)); break;
                case 2:
                // The third argument changes with bit 3 of i: 1 at i = 2 and 5, 37 at i = 10 and
                // 13.
                case 5: deliver(w, AddbaResponseFrame(from, 1, (i & 8) ? 37 : 1, tid, 0, 0)); break;
                case 3: deliver(w, DelbaFrame(from, (i & 4) != 0, tid)); break;
                default: break;
                }
                MlmeQueueElem* queued = nullptr;
                // Posted requests run on this thread as well, so the state machine is never
                // entered by two threads. Each element is released only after its action has
                // finished with it.
                while (MlmeDequeue(&r.pAd()->Mlme.Queue, &queued)) {
                    StateMachinePerformAction(r.pAd(), &sm, queued);
                    MlmeQueueRelease(&r.pAd()->Mlme.Queue, queued);
                }
                if (i % 50 == 0) framesSent += r.Sent().size();
                // Upper bound of 6000 rounds, so the loop ends even if the other threads are slow.
                if (i >= 4 * ROUNDS) break;
            }
            --running;
        }));
        // Originator upkeep: the tick's pass at dispatch level, sometimes after a rate change.
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                if (i % 100 == 0) r.pAd()->Mlme.BaSendBarRequest.Write(static_cast<UCHAR>(1));
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                BAOriSessionSetupMaintain(r.pAd());
                KeLowerIrql(old);
            }
            --running;
        }));
        // Tear-downs, traffic triggering automatic sessions, and the command thread's frees.
        threads.push_back(std::make_unique<qx::platform::HostThread>([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Rounds 0, 1, 2, 3 visit peers 1, 4, 3, 2, the reverse direction to the MLME
                // thread.
                const UCHAR w = static_cast<UCHAR>(FIRST_PEER + (i * 3) % PEERS);
                const UCHAR tid = static_cast<UCHAR>(i % NUM_BA_TIDS);
                KIRQL old;
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                switch (i % 4) {
                case 0: BATableTearORIEntry(r.pAd(), tid, w, (i & 8) != 0, (i & 16) != 0); break;
                case 1: BATableTearRECEntry(r.pAd(), tid, w, (i & 16) != 0); break;
                case 2: BATableInsertEntry(r.pAd(), w, 0, 0, tid, 32, ORI_BA_PENDING, 0); break;
                default: {
                    // Traffic on an automatic session.
                    NdisAcquireSpinLock(&r.pAd()->Locks.BaTableLock);
                    const UCHAR index = r.Peer(w).BaOriIndex[tid];
                    BaOriEntry& e = r.Table().OriEntry[index];
                    // Testing the index first matters: with index 0 the reference above points at
                    // entry 0, which belongs to no session.
                    if (index != 0 && e.OriBaStatus.Read() == ORI_BA_AUTO_IDLE) {
                        r.Peer(w).TxAutoBaBitmap &= static_cast<USHORT>(~(1 << tid));
                        e.OriBaStatus.Write(ORI_BA_TRIGGERED);
                    }
                    NdisReleaseSpinLock(&r.pAd()->Locks.BaTableLock);
                    break;
                }
                }
                KeLowerIrql(old);
                // Runs in every round once the IRQL is lowered, so deferred frees also race with
                // the other two threads.
                RunCommands(r);
            }
            --running;
        }));
    }
    // The MLME thread can outlast the tear-down thread and its last drain, so commands may still
    // be waiting here.
    RunCommands(r);
    CheckTable(r);
    framesSent += r.Sent().size();
    EXPECT_GT(framesSent, 0u);   // the actions ran and answered
    QXMPCleanUpTxQueues(r.pAd());
}

}  // namespace
