/*
 * Walks the originator block-ack entries and moves each one a step further, according to its
 * state. The step is decided in Visit under BaTableLock and recorded in a local UpkeepWork;
 * posting to the MLME queue and queuing the BAR wait until the lock is released. A triggered entry
 * becomes pending, is freed or stays as it is; a pending one is asked for again until its Token
 * runs out; an established one gets a BAR only on request. A separate entry point arms or drops
 * sessions when the automatic switch changes.
 */
#include "driver/data/ba/ba_ori_upkeep.h"

#include "driver/core/mlme_queue.h"
#include "driver/data/action_frame.h"
#include "driver/data/ba/ba_action.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/tx_classify.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr ULONG UPKEEP_VISITS_PER_PEER = 8;
constexpr UCHAR ADDBA_TRY_LIMIT = 25;      // Token value at which a pending request is given up
constexpr ULONG BAR_HOLD_PASSES = 4;       // aggregation towards the peer pauses after a BAR

ULONG BaPolicyOf(const QXMPAdapter* pAd) {
    return (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT;
}
bool AutoBaOn(const QXMPAdapter* pAd) { return (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_AUTO_BA) != 0; }
// The TID must be below 16 to fit the result; TID 3 gives 0x0008.
USHORT TidBit(ULONG tid) { return static_cast<USHORT>(1u << tid); }

// Ciphers under which a triggered session asks for block ack at once.
bool CipherAllowsBa(const QXMPAdapter* pAd) {
    const ULONG status = pAd->Security.Cfg.EncryptionStatus.Read();
    return status == ENCRYPTION_DISABLED || status == ENCRYPTION_AES_ENABLED ||
           ((pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) != 0 && status == ENCRYPTION_SMS4_ENABLED);
}

// What one visited entry asks for once BaTableLock is released.
struct UpkeepWork {
    bool PostAddba = false;
    BaAddbaRequest Request{};
    bool SendBar = false;
    UCHAR Wcid = 0;
    UCHAR Tid = 0;
    UCHAR Bar[BAR_FRAME_BYTES] = {};
};

void FillRequest(UpkeepWork* w, const BaOriEntry& e, const MacTableEntry& m, UCHAR token) {
    w->PostAddba = true;
    w->Request.Wcid = static_cast<UCHAR>(m.Aid);
    NdisMoveMemory(w->Request.Addr, m.Addr, MAC_ADDR_LEN);
    w->Request.BaBufSize = m.BaBufSize;
    w->Request.TimeOutValue = 0;
    w->Request.Tid = e.Tid;
    w->Request.Token = token;
}

// An entry matching none of the branches, such as WEP with neither peer condition met, stays
// triggered and is looked at again next pass.
void Triggered(QXMPAdapter* pAd, BaOriEntry& e, MacTableEntry& m, UpkeepWork* w) {
    const ULONG status = pAd->Security.Cfg.EncryptionStatus.Read();
    if (CipherAllowsBa(pAd)) {
        // Written while the lock is still held, so the next pass takes the re-post path instead of
        // triggering a second time.
        e.OriBaStatus.Write(ORI_BA_PENDING);
        FillRequest(w, e, m, 1);
    } else if ((m.ClientFlags.Read() & CLIENT_FLAG_SAME_VENDOR) != 0) {
        e.OriBaStatus.Write(ORI_BA_PENDING);
        FillRequest(w, e, m, ++e.Token);
    } else if (status == ENCRYPTION_WEP_ENABLED && (m.PeerTypeFlag == 1 || m.RxBaBitmap.Read() != 0)) {
        // A-MSDU aggregation towards this peer instead of block ack.
        m.ClientFlags.Or(CLIENT_FLAG_AMSDU);
        e.OriBaStatus.Write(ORI_BA_NONE);
    } else if (status == ENCRYPTION_TKIP_ENABLED) {
        e.OriBaStatus.Write(ORI_BA_NONE);
    }
}

// Runs per session, but BarHoldCount belongs to the peer, so several established TIDs of one peer
// count it down together within a pass.
void Established(QXMPAdapter* pAd, const BaOriEntry& e, MacTableEntry& m, bool barRequested, UpkeepWork* w) {
    if (!barRequested) {
        m.BarHoldCount.Write(0);
        return;
    }
    const UCHAR mode = pAd->Ap.OpMode.Read();
    const bool plainPeer = (m.ClientFlags.Read() & CLIENT_FLAG_SAME_VENDOR) == 0 && m.PeerTypeFlag != 1;
    // A station sends to any peer, a soft AP only to plain ones. In other cases the hold count is
    // left untouched too.
    const bool send = mode == OP_MODE_STA || (mode == OP_MODE_SOFT_AP && plainPeer);
    if (!send) return;
    const USHORT next = m.TxSeq[e.Tid].Read() % MAX_SEQUENCE_NUMBER;
    // Starts at the number before the next one to send, modulo 4096. Adding 4095 instead of
    // subtracting 1 keeps the value from going negative: next 0 gives 4095, next 10 gives 9.
    BaBuildBar(pAd, w->Bar, m.Addr, e.Tid, FALSE,
               static_cast<USHORT>((next + MAX_SEQUENCE_NUMBER - 1) % MAX_SEQUENCE_NUMBER));
    w->SendBar = true;
    w->Wcid = e.Wcid;
    w->Tid = e.Tid;
    const ULONG hold = m.BarHoldCount.Read();
    // Successive BARs take the count through 4, 3, 2, 1, 0 and then back to 4.
    m.BarHoldCount.Write(hold == 0 ? BAR_HOLD_PASSES : hold - 1);
}

// Decides for one entry under BaTableLock.
void Visit(QXMPAdapter* pAd, BaOriEntry& e, bool barRequested, UpkeepWork* w) {
    QX_ASSERT_HELD(&pAd->Locks.BaTableLock);
    // Both values index arrays of the peer, so they are checked before any use.
    if (e.Wcid >= MAX_MAC_TABLE_ENTRIES || e.Tid >= NUM_BA_TIDS) return;
    MacTableEntry& m = pAd->Ap.MacTab.Content[e.Wcid];
    switch (e.OriBaStatus.Read()) {
    case ORI_BA_PENDING: {
        const bool triesLeft = e.Token < ADDBA_TRY_LIMIT;
        // Token rises by two per re-post: starting from 1, the requests carry 3, 5 and so on up to
        // 25, and the visit after that gives up.
        ++e.Token;
        if (triesLeft) {
            FillRequest(w, e, m, ++e.Token);
        } else {
            // Given up: dormant again when automatic, else free. The index byte keeps naming it.
            if (AutoBaOn(pAd)) {
                e.OriBaStatus.Write(ORI_BA_AUTO_IDLE);
                m.TxAutoBaBitmap |= TidBit(e.Tid);
            } else {
                e.OriBaStatus.Write(ORI_BA_NONE);
            }
            // A later attempt starts with the full number of tries.
            e.Token = 1;
        }
        break;
    }
    case ORI_BA_TRIGGERED: Triggered(pAd, e, m, w); break;
    case ORI_BA_DONE: Established(pAd, e, m, barRequested, w); break;
    default: break;
    }
}

}  // namespace

void BAOriSessionSetupMaintain(QXMPAdapter* pAd) {
    // Returning here leaves a pending BAR request set.
    if (BaPolicyOf(pAd) == BA_POLICY_REFUSE) return;
    // Read once, so all entries of the pass and the reset at its end act on the same answer.
    const bool barRequested = pAd->Mlme.BaSendBarRequest.Read() == 1;
    // Counts entries looked at, whether in use or not: two peers allow 16 visits, no peers none.
    ULONG budget = UPKEEP_VISITS_PER_PEER * pAd->Ap.MacTab.Size.Read();
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    for (ULONG i = 1; i < MAX_BA_ORI_ENTRIES && budget != 0; ++i, --budget) {
        // Fresh for each entry, so work recorded for the previous one is not repeated.
        UpkeepWork w;
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        Visit(pAd, t.OriEntry[i], barRequested, &w);
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);

        if (w.PostAddba) {
            MlmeEnqueue(pAd, MACHINE_ACTION, ACTION_MSG_MLME_ADDBA_REQ, sizeof(w.Request), &w.Request);
            KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
        }
        if (w.SendBar)
            QXMPSendTxWaitQueue(pAd, w.Tid, UpToAcTable[w.Tid], PKT_SRC_BAR, BAR_FRAME_BYTES, w.Bar, 1, &w.Wcid);
    }
    // A request made during the pass was served by it.
    if (barRequested) pAd->Mlme.BaSendBarRequest.CompareExchange(static_cast<UCHAR>(1), static_cast<UCHAR>(0));
}

void ApSetBaSessionByOid(QXMPAdapter* pAd) {
    if (pAd->Ap.MacTab.Size.Read() == 0) return;
    if (AutoBaOn(pAd)) {
        for (ULONG w = 1; w < MAX_MAC_TABLE_ENTRIES; ++w) {
            MacTableEntry& m = pAd->Ap.MacTab.Content[w];
            if (m.ValidAsClient == 0) continue;
            for (UCHAR tid = 0; tid < NUM_BA_TIDS; ++tid) BATableArmAutoOriEntry(pAd, static_cast<UCHAR>(m.Aid), tid);
        }
        return;
    }
    // No peer keeps an index byte or a waiting bit naming an entry that is gone.
    BATableDropUnestablishedOri(pAd);
}
