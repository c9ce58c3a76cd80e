/*
 * Negotiates block-ack sessions in both directions: it answers peers' ADDBA requests, evaluates
 * their answers to the driver's own, handles DELBA, and builds the outgoing ADDBA, DELBA and BAR
 * frames. Received frames enter at PeerBAAction, which picks a handler by action code, while the
 * driver's own requests arrive as queued messages at MlmeADDBAAction and MlmeDELBAAction. Session
 * state lives in the adapter's BA table and in per-peer indices and bitmaps read under
 * BaTableLock; BaReorderLock is taken outside that lock when a recipient session is freed. Frames
 * are sent and retries queued after the locks are released.
 */
#include "driver/data/ba/ba_action.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/action_frame.h"
#include "driver/data/ba/ba_sanity.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr USHORT ZERO_BUFFER_PEER_TIMEOUT = 5000;   // with buffer size 0: a peer needing special care
constexpr UCHAR RX_WIN_DEFAULT = 64;                // granted when the peer offers fewer than 2
constexpr UCHAR ADDBA_RSP_RETRY_LIMIT = 20;         // failed answers before the session is given up
// A failed answer cuts the offered window to seven eighths while it is above this floor: 64
// becomes 56, then 49, then 42. A window of 4 becomes 3 and stays there.
constexpr UCHAR ORI_WIN_SHRINK_FLOOR = 3;

ULONG BaPolicyOf(const QXMPAdapter* pAd) {
    return (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT;
}
bool AutoBaOn(const QXMPAdapter* pAd) { return (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_AUTO_BA) != 0; }
UCHAR RxBaWinLimit(const QXMPAdapter* pAd) {
    return static_cast<UCHAR>(pAd->Mlme.Cfg.HtBaConfig & BA_CAP_RX_WIN_MASK);
}
// TID 5 gives 0x0020. Callers check the TID against NUM_BA_TIDS first, since a bit above 15 would
// be lost in the cast.
USHORT TidBit(ULONG tid) { return static_cast<USHORT>(1u << tid); }
// Does not check the index: the caller must have bounded wcid before, directly or through its
// sanity check.
MacTableEntry& PeerOf(QXMPAdapter* pAd, ULONG wcid) { return pAd->Ap.MacTab.Content[wcid]; }
bool OpStatus(const QXMPAdapter* pAd, ULONG bit) { return (pAd->Mlme.OpStatusFlags.Read() & bit) != 0; }

// Body bytes of a received frame; a field the frame is too short to hold reads as 0.
UCHAR BodyU8(const MlmeQueueElem* elem, ULONG offset) {
    const ULONG at = HDR_LEN_3ADDR + offset;
    return at < elem->MsgLen ? elem->Msg[at] : 0;
}
// The low byte comes first: bytes 0x02, 0x10 read as 0x1002. If the frame ends between them, the
// high byte counts as 0 and the result is 0x0002.
USHORT BodyU16(const MlmeQueueElem* elem, ULONG offset) {
    return static_cast<USHORT>(BodyU8(elem, offset) | BodyU8(elem, offset + 1) << 8);
}

// Builds the parameter field shared by ADDBA requests and responses. The immediate policy bit is
// set in both, and the TID is masked so that it cannot spill into the buffer size above it.
USHORT BaParamSet(UCHAR tid, USHORT bufSize) {
    return static_cast<USHORT>(BA_PARAM_IMMEDIATE | ((tid << BA_PARAM_TID_SHIFT) & BA_PARAM_TID_MASK) |
                               bufSize << BA_PARAM_BUF_SIZE_SHIFT);
}

// Sends one frame of `length` bytes built by `build` in an MLME buffer.
template <typename Build>
void SendBuilt(QXMPAdapter* pAd, PUCHAR buffer, Build build) {
    // The builder must return the number of bytes it wrote, because that value alone sets the
    // length sent. Callers neither touch nor free the buffer after this call.
    const ULONG length = build(buffer);
    MiniportMMRequest(pAd, buffer, length);
}

// Takes two MLME buffers, or none: the first goes back when the second cannot be had.
bool AllocatePair(QXMPAdapter* pAd, PUCHAR* first, PUCHAR* second) {
    // After a false return neither pointer may be used: the first can still hold the address of
    // the buffer given back.
    if (MlmeAllocateMemory(pAd, first) != NDIS_STATUS_SUCCESS) return false;
    if (MlmeAllocateMemory(pAd, second) != NDIS_STATUS_SUCCESS) {
        MlmeFreeMemory(pAd, *first);
        return false;
    }
    return true;
}

// The DELBA goes to the address of the request's MAC entry. A peer's delete posts its DELBAs
// and then clears the entry, so the address is copied under the table lock; an entry cleared
// meanwhile leaves the peer address the request was posted with.
void DelbaDestination(QXMPAdapter* pAd, const BaDelbaRequest& r, PUCHAR destination) {
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    NdisMoveMemory(destination, PeerOf(pAd, r.Wcid).Addr, MAC_ADDR_LEN);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    // The test looks at the local copy, so it needs no lock and cannot see the entry change
    // halfway.
    if (MacAddressIsZero(destination)) NdisMoveMemory(destination, r.Addr, MAC_ADDR_LEN);
}

void PostAddba(QXMPAdapter* pAd, const BaAddbaRequest& request) {
    // The message is queued before the event is set, so that the MLME thread finds it when it
    // wakes.
    MlmeEnqueue(pAd, MACHINE_ACTION, ACTION_MSG_MLME_ADDBA_REQ, sizeof(request), &request);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

// The traffic monitor has switched receive block ack off for now.
bool TrafficMonitorRefusesBa(const QXMPAdapter* pAd) {
    constexpr ULONG bits = TRAFFIC_MONITOR_CFG_ENABLE | TRAFFIC_MONITOR_CFG_RX_BA_OFF;
    // Both configuration bits must be set, not just one of them, and the monitor must currently be
    // asking for the refusal.
    return pAd->Chip.Asic.TrafficMonitorEnabled == 1 && (pAd->Radio.Cfg.TrafficMonitorConfig & bits) == bits &&
           pAd->Radio.Traffic.TrafficNoRxBa.Read() == 1;
}

// A repeated request from a direct-link or ad hoc peer restarts its agreements.
bool ResetsPeer(QXMPAdapter* pAd, UCHAR wcid) {
    // The receive descriptor's unknown-WCID values lie above the table and were refused already.
    return (OpStatus(pAd, OP_STATUS_ADHOC_ON) && pAd->Sta.Cfg.AdhocNMode != 0) ||
           (OpStatus(pAd, OP_STATUS_INFRA_ON) && wcid > STATION_AP_WCID);
}

void ResetPeerSessions(QXMPAdapter* pAd, UCHAR wcid) {
    MacTableEntry& peer = PeerOf(pAd, wcid);
    BATableTearORIEntry(pAd, 0, static_cast<UCHAR>(peer.Aid), FALSE, TRUE);
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    for (UCHAR tid = 0; tid < NUM_BA_TIDS; ++tid) {
        // BaReorderLock keeps every other free out, so the entry read stays this session.
        NdisAcquireSpinLock(&pAd->Locks.BaReorderLock);
        // BaTableLock nests inside BaReorderLock; code taking them in the opposite order could
        // deadlock against this. It is released before BATableFreeRecEntry, which is called with
        // BaReorderLock still held.
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        const ULONG index = peer.BaRecIndex[tid];
        // Index 0 means that the peer has no session for this TID. The Tid comparison keeps a
        // stale index from freeing an entry that now serves another TID.
        const bool owned = index != 0 && t.RecEntry[index].Tid == tid;
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
        if (owned) BATableFreeRecEntry(pAd, &t.RecEntry[index]);
        NdisReleaseSpinLock(&pAd->Locks.BaReorderLock);
    }
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&peer.RetryTimer, &cancelled);
}

// The window of the peer's established recipient session of `tid`, 0 when it has none.
UCHAR RecipientWindow(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid) {
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    // With index 0 this merely binds a reference to entry 0; the test below rejects the index
    // before a field of that entry is read.
    const BaRecEntry& e = pAd->Mlme.Cfg.BaTab.RecEntry[PeerOf(pAd, wcid).BaRecIndex[tid]];
    const bool owned = PeerOf(pAd, wcid).BaRecIndex[tid] != 0 && e.RecBaStatus == REC_BA_DONE && e.Wcid == wcid &&
                       e.Tid == tid;
    const UCHAR window = owned ? e.BaWinSize : 0;
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
    return window;
}

// Looks at the peer's bitmap alone. RecipientWindow checks the table entry as well, so a set bit
// does not by itself prove an established session.
bool HasRecipientBit(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid) {
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    const bool set = (PeerOf(pAd, wcid).RxBaBitmap.Read() & TidBit(tid)) != 0;
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
    return set;
}

// What the ADDBA response reports. Window is 0 in every answer that does not accept the request.
struct AddbaAnswer {
    USHORT Status;
    UCHAR Window;
};

// Steps of an accepted-looking request: reset, session, window. A request the table cannot
// serve (no free entry or reorder store, a TID above 7) is declined rather than answered
// with a window no session stands behind.
AddbaAnswer AcceptRequest(QXMPAdapter* pAd, UCHAR wcid, UCHAR tid, USHORT bufSize, USHORT timeOut, USHORT startSeq,
                          bool immediate) {
    MacTableEntry& peer = PeerOf(pAd, wcid);
    // The TID test comes first because the bitmap helper needs a TID below NUM_BA_TIDS.
    if (tid < NUM_BA_TIDS && ResetsPeer(pAd, wcid) && HasRecipientBit(pAd, wcid, tid) && peer.ValidAsClient)
        ResetPeerSessions(pAd, wcid);
    // The bit is read again because the reset above may have ended the session. A peer that was
    // not reset keeps its session and is told the existing window, whatever size it offers now; a
    // bit without an established entry behind it is declined.
    if (tid < NUM_BA_TIDS && HasRecipientBit(pAd, wcid, tid)) {
        const UCHAR window = RecipientWindow(pAd, wcid, tid);
        return window != 0 ? AddbaAnswer{STATUS_CODE_SUCCESS, window} : AddbaAnswer{STATUS_CODE_REQUEST_DECLINED, 0};
    }
    // With a limit of 32, an offer of 64 becomes 32 and an offer of 16 stays 16. An offer of 0 or
    // 1 passes through here and is replaced by the default of 64 below.
    USHORT window = bufSize < RxBaWinLimit(pAd) ? bufSize : RxBaWinLimit(pAd);
    // Has to run before the default replaces the window, which would hide the zero. While the
    // peer's flag is set, PeerAddBAReqAction answers it with timeout 0 instead of echoing the
    // requested value.
    if (window == 0 && timeOut == ZERO_BUFFER_PEER_TIMEOUT && immediate) {
        peer.BaZeroBufferPeer = 1;
        pAd->Mlme.BaSpecialPeerSeen = 1;
    }
    if (window < 2) window = RX_WIN_DEFAULT;
    // The session is given the number just before the peer's first frame: start 100 gives 99, and
    // start 0 wraps to MAX_SEQUENCE_NUMBER - 1. Adding the modulus first keeps the sum from going
    // below zero.
    const USHORT before = static_cast<USHORT>((startSeq + MAX_SEQUENCE_NUMBER - 1) % MAX_SEQUENCE_NUMBER);
    BATableInsertEntry(pAd, wcid, timeOut, before, tid, static_cast<UCHAR>(window), 0, 1);
    // Success is judged by looking the session up again. The TID is tested first because
    // RecipientWindow uses it as an array index.
    if (tid >= NUM_BA_TIDS || RecipientWindow(pAd, wcid, tid) == 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "ADDBA request of WCID %u TID %u: no session, declined", wcid, tid);
        return {STATUS_CODE_REQUEST_DECLINED, 0};
    }
    return {STATUS_CODE_SUCCESS, static_cast<UCHAR>(window)};
}

}  // namespace

void BaBuildBar(QXMPAdapter* pAd, PUCHAR frame, const UCHAR* receiver, UCHAR tid, BOOLEAN noAck, USHORT startSeq) {
    // Must come first, since it clears the frame. The control field is then read back and
    // extended, which keeps the compressed-bitmap bit already in it.
    BarHeaderInit(pAd, frame, receiver);
    USHORT control = static_cast<USHORT>(GetLe16(frame + BAR_CONTROL) | (tid & QOS_TID_MASK) << BAR_CONTROL_TID_SHIFT);
    if (noAck) control |= BAR_CONTROL_NO_ACK;
    PutLe16(frame + BAR_CONTROL, control);
    PutLe16(frame + BAR_START_SEQ, SequenceControlOf(startSeq % MAX_SEQUENCE_NUMBER, 0));
}

void PeerBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    // Guarantees just that the action code can be read. Each handler still has to deal with a body
    // too short for its own fields.
    if (elem->MsgLen <= HDR_LEN_3ADDR + BODY_ACTION_CODE) return;
    switch (elem->Msg[HDR_LEN_3ADDR + BODY_ACTION_CODE]) {
    case BA_ACTION_ADDBA_REQ: PeerAddBAReqAction(pAd, elem); break;
    case BA_ACTION_ADDBA_RSP: PeerAddBARspAction(pAd, elem); break;
    case BA_ACTION_DELBA: PeerDelBAAction(pAd, elem); break;
    default: break;
    }
}

// Refusals are answered too: configuration or the traffic monitor gives a decline, a failed sanity
// check gives an unspecified failure, and otherwise AcceptRequest decides. Without a free buffer
// no answer goes out.
void PeerAddBAReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const UCHAR wcid = elem->Wcid;
    // Without a whole header there is no one to answer.
    if (wcid >= MAX_MAC_TABLE_ENTRIES || elem->MsgLen < HDR_LEN_3ADDR) return;
    const UCHAR* requester = elem->Msg + HDR_ADDR2;
    // The fields are decoded before the sanity check because a refusal also echoes the token, TID
    // and timeout. Those missing from a short frame are echoed as 0.
    const UCHAR token = BodyU8(elem, ADDBA_REQ_TOKEN);
    const USHORT param = BodyU16(elem, ADDBA_REQ_PARAM);
    const USHORT timeOut = BodyU16(elem, ADDBA_REQ_TIMEOUT);
    const USHORT startSeq = static_cast<USHORT>(BodyU16(elem, ADDBA_REQ_START_SEQ) >> SEQ_NUMBER_SHIFT);
    const UCHAR tid = static_cast<UCHAR>((param & BA_PARAM_TID_MASK) >> BA_PARAM_TID_SHIFT);
    const USHORT bufSize = static_cast<USHORT>(param >> BA_PARAM_BUF_SIZE_SHIFT);

    // This preset answer stands when the sanity check fails, as neither branch below then replaces
    // it.
    AddbaAnswer answer{STATUS_CODE_UNSPECIFIED_FAILURE, 0};
    UCHAR transmitter[MAC_ADDR_LEN];
    if (TrafficMonitorRefusesBa(pAd) || BaPolicyOf(pAd) == BA_POLICY_REFUSE || pAd->Mlme.BaDeclineAll == 1)
        answer.Status = STATUS_CODE_REQUEST_DECLINED;
    else if (PeerAddBAReqActionSanity(pAd, elem->Msg, elem->MsgLen, transmitter))
        answer = AcceptRequest(pAd, wcid, tid, bufSize, timeOut, startSeq, (param & BA_PARAM_IMMEDIATE) != 0);

    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return;
    MacTableEntry& peer = PeerOf(pAd, wcid);
    SendBuilt(pAd, buffer, [&](PUCHAR out) {
        UCHAR header[HDR_LEN_3ADDR];
        // ActHeaderInit copies the address at once, so the pointer into the snapshot is not kept
        // beyond this statement.
        ActHeaderInit(pAd, header, requester, pAd->Sta.Bssid.Snapshot().data());
        const UCHAR category = CATEGORY_BLOCK_ACK;
        const UCHAR action = BA_ACTION_ADDBA_RSP;
        UCHAR status[2], params[2], timeout[2];
        PutLe16(status, answer.Status);
        PutLe16(params, BaParamSet(tid, answer.Window));
        PutLe16(timeout, peer.BaZeroBufferPeer ? 0 : timeOut);
        ULONG length = 0;
        // The list order is the order of the fields in the frame. The two-byte values were stored
        // low byte first above, so they can be copied as they are.
        return MakeOutgoingFrame(out, &length,
                                 {{HDR_LEN_3ADDR, header}, {1, &category}, {1, &action}, {1, &token}, {2, status},
                                  {2, params}, {2, timeout}});
    });

    // Runs after refusals as well, because it concerns the opposite direction: if no TID of this
    // peer is waiting for automatic set-up, an idle originator entry is inserted for TID 0. The
    // lock is dropped before BATableInsertEntry is called.
    if (AutoBaOn(pAd)) {
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        const bool noneWaiting = peer.TxAutoBaBitmap == 0;
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
        if (noneWaiting) BATableInsertEntry(pAd, peer.Aid, 0, 1, 0, peer.BaBufSize, ORI_BA_AUTO_IDLE, 0);
    }
}

void PeerAddBARspAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const UCHAR wcid = elem->Wcid;
    if (wcid >= MAX_MAC_TABLE_ENTRIES || !PeerAddBARspActionSanity(pAd, elem->Msg, elem->MsgLen)) return;
    const USHORT status = BodyU16(elem, ADDBA_RSP_STATUS);
    const USHORT param = BodyU16(elem, ADDBA_RSP_PARAM);
    const USHORT timeOut = BodyU16(elem, ADDBA_RSP_TIMEOUT);
    const UCHAR tid = static_cast<UCHAR>((param & BA_PARAM_TID_MASK) >> BA_PARAM_TID_SHIFT);
    const USHORT bufSize = static_cast<USHORT>(param >> BA_PARAM_BUF_SIZE_SHIFT);
    if (tid >= NUM_BA_TIDS) return;   // no session can exist for it

    MacTableEntry& peer = PeerOf(pAd, wcid);
    BaTable& t = pAd->Mlme.Cfg.BaTab;
    // Carries the decision out of the locked section, so that sending, queueing and tearing down
    // happen without BaTableLock held.
    enum class Outcome { NONE, ESTABLISHED, DECLINED, GIVE_UP, RETRY } outcome = Outcome::NONE;
    BaAddbaRequest retry{};
    NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
    const ULONG index = peer.BaOriIndex[tid];
    BaOriEntry& e = t.OriEntry[index];
    // Only an answer to a request of ours counts: the peer's pending session of that TID.
    if (index != 0 && e.Tid == tid && e.Wcid == wcid && e.OriBaStatus.Read() == ORI_BA_PENDING) {
        if (status == STATUS_CODE_SUCCESS) {
            const UCHAR window = static_cast<UCHAR>(bufSize & 0xFF);
            // An answer with window 0 is stored as 1, so an established session has room for at
            // least one frame.
            e.BaWinSize = window == 0 ? 1 : window;
            // Leaving the pending state makes a duplicate answer fail the test above, so the
            // session is not counted twice.
            e.OriBaStatus.Write(ORI_BA_DONE);
            ++t.NumDoneOriginator;
            e.TimeOutValue = timeOut;
            peer.TxBaBitmap |= TidBit(tid);
            peer.TxAutoBaBitmap &= static_cast<USHORT>(~TidBit(tid));
            outcome = Outcome::ESTABLISHED;
        } else if (status == STATUS_CODE_REQUEST_DECLINED) {
            outcome = Outcome::DECLINED;
        } else if (++e.Token > ADDBA_RSP_RETRY_LIMIT) {
            outcome = Outcome::GIVE_UP;
        } else {
            // The reduced size is stored in the entry, so repeated failures keep shrinking the
            // offer.
            if (e.BaWinSize > ORI_WIN_SHRINK_FLOOR) e.BaWinSize = static_cast<UCHAR>(e.BaWinSize * 7 / 8);
            retry.Wcid = wcid;
            // The address is copied while the lock is held, because the request is posted after
            // the release, when the entry may have changed.
            NdisMoveMemory(retry.Addr, peer.Addr, MAC_ADDR_LEN);
            retry.BaBufSize = e.BaWinSize;
            retry.TimeOutValue = e.TimeOutValue;
            retry.Tid = tid;
            retry.Token = e.Token;
            outcome = Outcome::RETRY;
        }
    }
    // One reading serves both BARs, so the two copies carry the same starting sequence.
    const USHORT startSeq = peer.TxSeq[tid].Read();
    NdisReleaseSpinLock(&pAd->Locks.BaTableLock);

    switch (outcome) {
    case Outcome::ESTABLISHED: {
        PUCHAR first = nullptr;
        PUCHAR second = nullptr;
        // Without two buffers no BAR is sent, but the session stays established.
        if (!AllocatePair(pAd, &first, &second)) break;
        for (PUCHAR buffer : {first, second})
            SendBuilt(pAd, buffer, [&](PUCHAR out) {
                BaBuildBar(pAd, out, peer.Addr, tid, FALSE, startSeq);
                return BAR_FRAME_BYTES;
            });
        break;
    }
    case Outcome::DECLINED: BATableTearORIEntry(pAd, tid, wcid, TRUE, FALSE); break;
    case Outcome::GIVE_UP: BATableTearORIEntry(pAd, tid, wcid, FALSE, FALSE); break;
    // The retry returns through the action machine's queue to MlmeADDBAAction rather than being
    // sent from here.
    case Outcome::RETRY: PostAddba(pAd, retry); break;
    case Outcome::NONE: break;
    }
}

void PeerDelBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const UCHAR wcid = elem->Wcid;
    if (!PeerDelBAActionSanity(pAd, wcid, elem->Msg, elem->MsgLen)) return;
    const USHORT param = BodyU16(elem, DELBA_PARAM);
    // The TID occupies the topmost bits of the field, so the shift alone isolates it and no mask
    // is needed.
    const UCHAR tid = static_cast<UCHAR>(param >> DELBA_PARAM_TID_SHIFT);
    if (tid >= NUM_BA_TIDS) return;   // no session can exist for it
    MacTableEntry& peer = PeerOf(pAd, wcid);

    // The bit tells which role the peer had. Set, the peer was the originator and the driver's
    // recipient session ends; clear, the peer was the recipient and the driver's originator
    // session ends.
    if ((param & DELBA_PARAM_INITIATOR) != 0) {
        BaTable& t = pAd->Mlme.Cfg.BaTab;
        // Held from the lookup to the free, so that the entry cannot be released and reused for
        // another session in between.
        NdisAcquireSpinLock(&pAd->Locks.BaReorderLock);
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        const ULONG index = peer.BaRecIndex[tid];
        const bool owned = index != 0 && t.RecEntry[index].Tid == tid && t.RecEntry[index].Wcid == wcid;
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
        if (owned) BATableFreeRecEntry(pAd, &t.RecEntry[index]);
        NdisReleaseSpinLock(&pAd->Locks.BaReorderLock);
        return;
    }

    BATableFreeOriSession(pAd, wcid, tid);
    if (!AutoBaOn(pAd)) return;
    // A new automatic set-up is armed just where there is still a link for it: an infrastructure
    // connection with StaHtLink set, or a peer in the associated state.
    if ((OpStatus(pAd, OP_STATUS_INFRA_ON) && pAd->Sta.StaHtLink != 0) || peer.Sst == SST_ASSOC)
        BATableArmAutoOriEntry(pAd, wcid, tid);
}

void MlmeADDBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!MlmeAddBAReqSanity(pAd, elem->Msg, elem->MsgLen)) return;
    BaAddbaRequest r;
    // Copying into a local gives the builder below a request that no longer depends on the queue
    // element.
    NdisMoveMemory(&r, elem->Msg, sizeof(r));
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return;
    const UCHAR tid = static_cast<UCHAR>(r.Tid & QOS_TID_MASK);
    // The TID's transmit counter is announced as the starting sequence, reduced below to the valid
    // range.
    const USHORT nextSeq = PeerOf(pAd, r.Wcid).TxSeq[tid].Read();
    SendBuilt(pAd, buffer, [&](PUCHAR out) {
        UCHAR header[HDR_LEN_3ADDR];
        ActHeaderInit(pAd, header, r.Addr, pAd->Sta.Bssid.Snapshot().data());
        const UCHAR category = CATEGORY_BLOCK_ACK;
        const UCHAR action = BA_ACTION_ADDBA_REQ;
        UCHAR params[2], timeout[2], ssc[2];
        PutLe16(params, BaParamSet(tid, r.BaBufSize));
        PutLe16(timeout, r.TimeOutValue);
        PutLe16(ssc, SequenceControlOf(nextSeq % MAX_SEQUENCE_NUMBER, 0));
        ULONG length = 0;
        // The token comes from the request. PeerAddBARspAction raises it before each retry, so a
        // repeated ADDBA differs from the one before.
        return MakeOutgoingFrame(out, &length,
                                 {{HDR_LEN_3ADDR, header}, {1, &category}, {1, &action}, {1, &r.Token}, {2, params},
                                  {2, timeout}, {2, ssc}});
    });
}

// Sends one BAR with the no-ack policy and then the same DELBA twice. The BAR goes to the address
// in the request, the DELBAs to the one DelbaDestination finds.
void MlmeDELBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!MlmeDelBAReqSanity(pAd, elem->Msg, elem->MsgLen)) return;
    BaDelbaRequest r;
    NdisMoveMemory(&r, elem->Msg, sizeof(r));
    if (MacAddressIsZero(r.Addr)) return;

    PUCHAR bar = nullptr;
    if (MlmeAllocateMemory(pAd, &bar) != NDIS_STATUS_SUCCESS) return;
    SendBuilt(pAd, bar, [&](PUCHAR out) {
        BaBuildBar(pAd, out, r.Addr, r.Tid, TRUE, static_cast<USHORT>(r.StartSeq & (MAX_SEQUENCE_NUMBER - 1)));
        return BAR_FRAME_BYTES;
    });

    PUCHAR first = nullptr;
    PUCHAR second = nullptr;
    // At this point the BAR has already been handed over; without two more buffers it goes out
    // alone.
    if (!AllocatePair(pAd, &first, &second)) return;
    UCHAR destination[MAC_ADDR_LEN];
    // Resolved once before the loop, so both copies go to the same address even if the MAC entry
    // is cleared between them.
    DelbaDestination(pAd, r, destination);
    for (PUCHAR buffer : {first, second})
        SendBuilt(pAd, buffer, [&](PUCHAR out) {
            UCHAR header[HDR_LEN_3ADDR];
            ActHeaderInit(pAd, header, destination, pAd->Sta.Bssid.Snapshot().data());
            const UCHAR category = CATEGORY_BLOCK_ACK;
            const UCHAR action = BA_ACTION_DELBA;
            UCHAR params[2], reason[2];
            // Only the lowest bit of Initiator counts. It tells the peer which of its two sessions
            // for the TID to end, as PeerDelBAAction does on the receiving side.
            PutLe16(params, static_cast<USHORT>((r.Initiator & 0x01) ? DELBA_PARAM_INITIATOR : 0) |
                                static_cast<USHORT>(r.Tid << DELBA_PARAM_TID_SHIFT));
            PutLe16(reason, 0);
            ULONG length = 0;
            return MakeOutgoingFrame(out, &length,
                                     {{HDR_LEN_3ADDR, header}, {1, &category}, {1, &action}, {2, params}, {2, reason}});
        });
}

// Has the signature of a table action, so a state can accept a message without effect.
void MlmeNoAction(QXMPAdapter*, MlmeQueueElem*) {}
