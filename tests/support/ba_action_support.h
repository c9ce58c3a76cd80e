// The block-ack negotiation under test: the session-table rig with an MLME buffer pool, the
// frames handed to the management entry captured, received block-ack action frames built
// byte by byte from the 802.11 layouts, and readers of the requests the actions posted.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/data/action_frame.h"
#include "driver/data/ba/ba_action.h"
#include "tests/support/ba_table_support.h"
#include "tests/support/mgmt_capture.h"

namespace ba_action_test {

using Bytes = std::vector<UCHAR>;

inline const Bytes kOwnAddr = {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
inline const Bytes kBssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

inline void Le16(Bytes* b, USHORT v) {
    b->push_back(static_cast<UCHAR>(v & 0xFF));
    b->push_back(static_cast<UCHAR>(v >> 8));
}
inline void Append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

// The 24-byte header of an action frame from `from` to `to` in the BSS.
inline Bytes ActionHeader(const Bytes& to, const Bytes& from, const Bytes& bssid) {
    Bytes h = {0xD0, 0x00, 0x00, 0x00};
    Append(&h, to);
    Append(&h, from);
    Append(&h, bssid);
    h.push_back(0);
    h.push_back(0);
    return h;
}

// Block Ack Parameter Set: A-MSDU bit 0, immediate policy bit 1, TID bits 2-5, buffer bits 6-15.
inline USHORT ParamSet(bool immediate, UCHAR tid, USHORT bufSize) {
    return static_cast<USHORT>((immediate ? 0x2 : 0) | (tid & 0xF) << 2 | bufSize << 6);
}

inline Bytes AddbaRequestFrame(const Bytes& from, UCHAR token, UCHAR tid, USHORT bufSize, USHORT timeout,
                               USHORT startSeq, bool immediate = true) {
    Bytes f = ActionHeader(kOwnAddr, from, kBssid);
    f.push_back(3);
    f.push_back(0);
    f.push_back(token);
    Le16(&f, ParamSet(immediate, tid, bufSize));
    Le16(&f, timeout);
    Le16(&f, static_cast<USHORT>(startSeq << 4));
    return f;
}

inline Bytes AddbaResponseFrame(const Bytes& from, UCHAR token, USHORT status, UCHAR tid, USHORT bufSize,
                                USHORT timeout, bool immediate = true) {
    Bytes f = ActionHeader(kOwnAddr, from, kBssid);
    f.push_back(3);
    f.push_back(1);
    f.push_back(token);
    Le16(&f, status);
    Le16(&f, ParamSet(immediate, tid, bufSize));
    Le16(&f, timeout);
    return f;
}

inline Bytes DelbaFrame(const Bytes& from, bool initiator, UCHAR tid, USHORT reason = 1) {
    Bytes f = ActionHeader(kOwnAddr, from, kBssid);
    f.push_back(3);
    f.push_back(2);
    Le16(&f, static_cast<USHORT>((initiator ? 0x0800 : 0) | tid << 12));
    Le16(&f, reason);
    return f;
}

// A 20-byte BAR as a peer receives it: BlockAckReq, duration of a 20-byte frame at 1 Mb/s
// (192 us preamble + 160 us) plus 16 us, compressed bitmap, the TID and the sequence.
inline Bytes BarFrame(const Bytes& to, UCHAR tid, bool noAck, USHORT startSeq) {
    Bytes f = {0x84, 0x00, 0x70, 0x01};
    Append(&f, to);
    Append(&f, kOwnAddr);
    Le16(&f, static_cast<USHORT>((noAck ? 0x1 : 0) | 0x4 | tid << 12));
    Le16(&f, static_cast<USHORT>(startSeq << 4));
    return f;
}

// A message read off the MLME queue.
struct Posted {
    ULONG Machine;
    ULONG MsgType;
    Bytes Msg;
};

class ActionRig : public ba_test::BaRig {
public:
    ActionRig() : capture_(pAd()) {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), MLME_POOL_MAX_BUFFERS, MLME_BUFFER_SIZE));
        std::memcpy(pAd()->Chip.Cfg.CurrentAddress, kOwnAddr.data(), 6);
        pAd()->Sta.Bssid.CopyFrom(kBssid.data());
        // The access point in entry 1, another peer in entry 5.
        for (ULONG w : {1u, 5u}) {
            Peer(w).ValidAsClient = 1;
            Peer(w).Aid = static_cast<USHORT>(w);
        }
        pAd()->Ap.MacTab.Size.Write(2);
    }
    ~ActionRig() {
        Messages();
        MlmeFreeMemoryPool(pAd());
    }

    Bytes Addr(ULONG wcid) { return Bytes(Peer(wcid).Addr, Peer(wcid).Addr + 6); }

    // Delivers a received frame from `wcid` to the block-ack category.
    void Receive(UCHAR wcid, const Bytes& frame) {
        MlmeQueueElem& e = elem_;
        std::memset(&e, 0, sizeof(e));
        e.Machine = MACHINE_ACTION;
        e.MsgType = ACTION_MSG_BLOCK_ACK;
        e.Wcid = wcid;
        e.MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(e.Msg, frame.data(), frame.size());
        PeerBAAction(pAd(), &e);
    }
    // Runs a request action with a 12-byte request.
    template <typename Record>
    void Request(void (*action)(QXMPAdapter*, MlmeQueueElem*), ULONG msgType, const Record& r, ULONG length = 12) {
        MlmeQueueElem& e = elem_;
        std::memset(&e, 0, sizeof(e));
        e.Machine = MACHINE_ACTION;
        e.MsgType = msgType;
        e.MsgLen = length;
        std::memcpy(e.Msg, &r, sizeof(r));
        action(pAd(), &e);
    }

    std::vector<mgmt_capture::Bytes> Sent() { return capture_.Take(); }
    ULONG BuffersInUse() { return pAd()->Mlme.Core.Pool.InUseCount; }

    // Every message queued to the MLME so far, oldest first.
    std::vector<Posted> Messages() {
        std::vector<Posted> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&pAd()->Mlme.Queue, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, Bytes(elem->Msg, elem->Msg + elem->MsgLen)});
            MlmeQueueRelease(&pAd()->Mlme.Queue, elem);
        }
        return out;
    }

private:
    mgmt_capture::MgmtCapture capture_;
    MlmeQueueElem elem_{};
};

}  // namespace ba_action_test
