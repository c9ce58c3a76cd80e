// A recipient block-ack session on a rig adapter, and a sender of receive records to its
// reordering: each frame carries its sequence number in the 802.11 header and at the start
// of its payload, and its 802.3 header ends with it too, so an indication tells which frame
// it was. Received BARs are built byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/data/ba/ba_reorder.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/ba_table_support.h"

namespace ba_reorder_test {

constexpr UCHAR PEER_WCID = 2;
constexpr UCHAR SESSION_TID = 5;
constexpr USHORT QOS_DATA_HEADER_BYTES = HDR_LEN_3ADDR + QOS_CONTROL_BYTES;

// One indication as the stack saw it.
struct Seen {
    USHORT Seq;          // from the payload's first two bytes
    USHORT HeaderSeq;    // from the last two bytes of the 802.3 header
    ULONG Length;
};

class ReorderRig {
public:
    // A session of PEER_WCID / SESSION_TID whose last indicated number is `lastIndSeq`.
    ReorderRig(USHORT lastIndSeq, UCHAR window, UCHAR macGen = 2, USHORT rxWiSize = 28) {
        pAd()->Chip.HwVersion.MacGen = macGen;
        pAd()->Chip.RxWISize = rxWiSize;
        BATableInsertEntry(pAd(), PEER_WCID, 0, lastIndSeq, SESSION_TID, window, 0, 1);
        ba.Commands();
    }

    QXMPAdapter* pAd() { return ba.pAd(); }
    BaRecEntry& Session() { return ba.Table().RecEntry[ba.Peer(PEER_WCID).BaRecIndex[SESSION_TID]]; }
    BaReorderStore& Store() { return pAd()->Mlme.BaReorder[Session().ReorderBufIndex]; }
    // Where the 802.11 header starts in a record: after the length prefix, the receive status
    // word (generation 2 only) and the RxWI.
    ULONG HeaderOffset() { return (pAd()->Chip.HwVersion.MacGen == 2 ? 8u : 4u) + pAd()->Chip.RxWISize; }

    // Hands a frame to the reordering the way the receive path does (BaReorderLock held).
    UCHAR Deliver(USHORT seq, USHORT payloadLen = 64, UCHAR amsdu = 0, UCHAR wcid = PEER_WCID,
                  UCHAR tid = SESSION_TID, USHORT descriptorSeq = 0xABC) {
        const UCHAR payloadOffset = static_cast<UCHAR>(HeaderOffset() + QOS_DATA_HEADER_BYTES);
        std::vector<UCHAR> record(payloadOffset + payloadLen + 4, 0xEE);
        UCHAR* header = record.data() + HeaderOffset();
        PutLe16(header + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_DATA, SUBTYPE_QOS_DATA));
        PutLe16(header + HDR_SEQ_CTRL, SequenceControlOf(seq, 0));
        UCHAR* payload = record.data() + payloadOffset;
        if (payloadLen >= 2) PutLe16(payload, seq);
        UCHAR eth[ETH_HEADER_BYTES] = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
        PutLe16(eth + ETH_TYPE_OFFSET, seq);
        NdisAcquireSpinLock(&pAd()->Locks.BaReorderLock);
        const UCHAR taken = IndicateAmpduPacket(pAd(), amsdu, 0, eth, wcid, tid, descriptorSeq, payloadOffset,
                                                record.data(), payloadLen);
        NdisReleaseSpinLock(&pAd()->Locks.BaReorderLock);
        return taken;
    }
    UCHAR DeliverRaw(UCHAR payloadOffset, USHORT payloadLen, std::vector<UCHAR>& record) {
        const UCHAR eth[ETH_HEADER_BYTES] = {};
        NdisAcquireSpinLock(&pAd()->Locks.BaReorderLock);
        const UCHAR taken = IndicateAmpduPacket(pAd(), 0, 0, eth, PEER_WCID, SESSION_TID, 0, payloadOffset,
                                                record.data(), payloadLen);
        NdisReleaseSpinLock(&pAd()->Locks.BaReorderLock);
        return taken;
    }

    // A Block Ack Request from the peer.
    static std::vector<UCHAR> Bar(USHORT ssn, UCHAR tid = SESSION_TID, USHORT controlBits = BAR_CONTROL_COMPRESSED_BITMAP) {
        std::vector<UCHAR> frame(BAR_FRAME_BYTES, 0);
        PutLe16(frame.data() + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_BLOCK_ACK_REQ));
        PutLe16(frame.data() + BAR_CONTROL, static_cast<USHORT>(controlBits | tid << BAR_CONTROL_TID_SHIFT));
        PutLe16(frame.data() + BAR_START_SEQ, SequenceControlOf(ssn, 0));
        return frame;
    }
    void ReceiveBar(USHORT ssn, UCHAR tid = SESSION_TID, USHORT controlBits = BAR_CONTROL_COMPRESSED_BITMAP,
                    ULONG length = BAR_FRAME_BYTES, ULONG wcid = PEER_WCID) {
        std::vector<UCHAR> frame = Bar(ssn, tid, controlBits);
        frame.resize(std::max<ULONG>(length, BAR_FRAME_BYTES));
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        CntlEnqueueForRecv(pAd(), wcid, length, frame.data());
        KeLowerIrql(old);
    }
    void TimeoutCheck() {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        BARecReorderTimeoutCheck(nullptr, pAd(), nullptr, nullptr);
        KeLowerIrql(old);
    }

    // The receive indications so far, in order (each must be followed by its completion).
    std::vector<Seen> Indications() {
        std::vector<Seen> out;
        const auto all = ba.Rig().Ndis().Indications();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind != qx::platform::ndis::IndicationKind::EthReceive) continue;
            const auto& ind = all[i];
            EXPECT_EQ(ind.header.size(), ETH_HEADER_BYTES);
            EXPECT_EQ(ind.packetSize, ind.data.size());
            EXPECT_TRUE(i + 1 < all.size() && all[i + 1].kind == qx::platform::ndis::IndicationKind::EthReceiveComplete);
            Seen s{};
            if (ind.data.size() >= 2) s.Seq = GetLe16(ind.data.data());
            if (ind.header.size() == ETH_HEADER_BYTES) s.HeaderSeq = GetLe16(ind.header.data() + ETH_TYPE_OFFSET);
            s.Length = static_cast<ULONG>(ind.data.size());
            out.push_back(s);
        }
        return out;
    }
    std::vector<USHORT> IndicatedSeqs() {
        std::vector<USHORT> out;
        for (const Seen& s : Indications()) {
            EXPECT_EQ(s.Seq, s.HeaderSeq) << "payload and 802.3 header of different frames";
            out.push_back(s.Seq);
        }
        return out;
    }
    void ClearIndications() { ba.Rig().Ndis().ClearIndications(); }

    // Held slots of the session's store.
    ULONG SlotsInUse() {
        ULONG n = 0;
        for (const BaReorderSlot& slot : Store().Slot) n += slot.InUse;
        return n;
    }

    ba_test::BaRig ba;
};

}  // namespace ba_reorder_test
