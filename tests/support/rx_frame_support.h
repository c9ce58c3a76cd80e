// A rig adapter for the per-frame receive steps: an E1F6 adapter (newer RxWI layout) with the
// MLME queue and a recipient block-ack session of ba_reorder_test::ReorderRig, set up as a station associated with
// RX_BSSID; 802.11 frames and receive records written byte by byte from the 802.11 layouts
// and the descriptor tables; and readers of what the steps produced (MLME queue elements,
// NDIS indications).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/data/rx_parse.h"
#include "driver/data/rx_process.h"
#include "driver/include/adapter.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/ba_reorder_support.h"
#include "tests/support/rx_parse_support.h"

namespace rx_frame_test {

using Bytes = std::vector<uint8_t>;
using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;

inline constexpr UCHAR RX_BSSID[6] = {0x02, 0xB5, 0x51, 0xD0, 0x00, 0x01};
inline constexpr UCHAR RX_OWN[6] = {0x02, 0x57, 0xA0, 0x00, 0x00, 0x09};
inline constexpr UCHAR RX_OTHER[6] = {0x02, 0x0E, 0x0E, 0x00, 0x00, 0x07};
inline constexpr UCHAR RX_BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr UCHAR RX_GROUP[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};

// RxInfo bits (the receive status word's table).
inline constexpr uint32_t INFO_BA = 1u << 0;
inline constexpr uint32_t INFO_U2M = 1u << 4;
inline constexpr uint32_t INFO_MCAST = 1u << 5;
inline constexpr uint32_t INFO_BCAST = 1u << 6;
inline constexpr uint32_t INFO_MY_BSS = 1u << 7;
inline constexpr uint32_t INFO_CRC = 1u << 8;
inline constexpr uint32_t INFO_ICV_ERROR = 1u << 9;
inline constexpr uint32_t INFO_MIC_ERROR = 2u << 9;
inline constexpr uint32_t INFO_DECRYPTED = 1u << 16;

// Frame control words: type in bits 2-3, subtype in bits 4-7, flags in the second byte.
inline constexpr uint16_t FC_BEACON_FRAME = 0x0080;
inline constexpr uint16_t FC_DISASSOC_FRAME = 0x00A0;
inline constexpr uint16_t FC_DEAUTH_FRAME = 0x00C0;
inline constexpr uint16_t FC_ACTION_FRAME = 0x00D0;
inline constexpr uint16_t FC_BAR_FRAME = 0x0084;
inline constexpr uint16_t FC_ACK_FRAME = 0x00D4;
inline constexpr uint16_t FC_DATA_FRAME = 0x0008;
inline constexpr uint16_t FC_QOS_DATA_FRAME = 0x0088;
inline constexpr uint16_t FC_FLAG_TO_DS = 0x0100;
inline constexpr uint16_t FC_FLAG_FROM_DS = 0x0200;
inline constexpr uint16_t FC_FLAG_MORE_FRAG = 0x0400;
inline constexpr uint16_t FC_FLAG_PROTECTED = 0x4000;

// A three-address frame: frame control, duration 0, the addresses, sequence `seq` (fragment
// `frag`), then `body`.
inline Bytes Frame80211(uint16_t fc, const UCHAR* a1, const UCHAR* a2, const UCHAR* a3, uint16_t seq, const Bytes& body,
                        uint8_t frag = 0) {
    Bytes f(24, 0);
    f[0] = static_cast<uint8_t>(fc);
    f[1] = static_cast<uint8_t>(fc >> 8);
    std::memcpy(&f[4], a1, 6);
    std::memcpy(&f[10], a2, 6);
    std::memcpy(&f[16], a3, 6);
    const uint16_t sc = static_cast<uint16_t>(seq << 4 | (frag & 0xF));
    f[22] = static_cast<uint8_t>(sc);
    f[23] = static_cast<uint8_t>(sc >> 8);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A body of n bytes counting up from `first`.
inline Bytes Body(size_t n, uint8_t first = 0x30) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// The chip the rig's records are laid out for: generation 2, 28-byte newer RxWI.
inline rx_test::RxChip NewerChip(const char* name, uint16_t id, bool e1f6Class) {
    return {name, id, id, 2, 28, rx_test::WiKind::NEWER, true, e1f6Class};
}

class FrameRig {
public:
    // The session of ba_reorder_test::PEER_WCID expects `nextSeq` next.
    explicit FrameRig(uint16_t nextSeq = 100) : reorder(static_cast<USHORT>(nextSeq - 1), 32),
                                                chip_(NewerChip("E1F6", 0xE1F6, true)) {
        QXMPAdapter* a = pAd();
        a->Chip.HwVersion.MacGen = 2;
        a->Chip.RxWISize = 28;
        a->Oid.Cfg.PacketFilter.Write(PACKET_FILTER_DIRECTED | PACKET_FILTER_MULTICAST | PACKET_FILTER_BROADCAST);
        a->Sta.Bssid.CopyFrom(RX_BSSID);
        a->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        a->Sta.Cfg.PhyMode = 9;   // a wireless mode with HT
        a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        a->Radio.TunedChannel.Write(36);
    }

    // What the test did not read of the MLME queue is dropped (the block-ack rig expects only
    // its own requests there).
    ~FrameRig() { Mlme(); }
    FrameRig(const FrameRig&) = delete;
    FrameRig& operator=(const FrameRig&) = delete;

    QXMPAdapter* pAd() { return reorder.pAd(); }
    // Makes the adapter an E1xx chip outside the E1F6 class (same layouts).
    void MakeE1B3() {
        pAd()->Chip.AsicVersionId = 0xE1B30101;
        pAd()->Usb.Device.UsbProductId = 0xE1B3;
    }

    // A record of `frame` with the RxWI fields `wi` (its sequence number taken from the frame
    // when it has one) and the RxInfo word.
    rx_test::RecordSpec Record(const Bytes& frame, uint32_t rxInfo, rx_test::WiSpec wi = {}) {
        rx_test::RecordSpec r;
        r.frame = frame;
        if (frame.size() >= 24) wi.sn = static_cast<uint16_t>((frame[22] | frame[23] << 8) >> 4);
        r.wi = wi;
        r.rxInfo = rxInfo;
        return r;
    }

    // One bulk-in buffer of the records, walked by the parser into QXMPRxProcessFrame at
    // dispatch level (as the bulk-in completion runs it).
    RxWalkResult Receive(const std::vector<rx_test::RecordSpec>& records) {
        buffer_.clear();
        for (const rx_test::RecordSpec& r : records) rx_test::Append(buffer_, rx_test::BuildRecord(chip_, r));
        buffer_.resize(buffer_.size() + 4, 0);   // what a transfer leaves behind its last record
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const RxWalkResult walk = RxWalkRecords(RxParseLayoutOf(pAd()), buffer_.data(),
                                                static_cast<ULONG>(buffer_.size()), Hand, pAd());
        KeLowerIrql(old);
        return walk;
    }
    RxWalkResult Receive(const rx_test::RecordSpec& record) { return Receive(std::vector<rx_test::RecordSpec>{record}); }

    // Every element the MLME queue holds, oldest first (the queue is emptied).
    std::vector<MlmeQueueElem> Mlme() {
        std::vector<MlmeQueueElem> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&pAd()->Mlme.Queue, &elem)) {
            out.push_back(*elem);
            MlmeQueueRelease(&pAd()->Mlme.Queue, elem);
        }
        return out;
    }
    std::vector<Indication> Indications(IndicationKind kind) { return reorder.ba.Rig().Ndis().Indications(kind); }
    void ClearIndications() { reorder.ba.Rig().Ndis().ClearIndications(); }

    ba_reorder_test::ReorderRig reorder;

private:
    static void Hand(void* context, RxRecord* record, ULONG* remaining) {
        QXMPRxProcessFrame(static_cast<QXMPAdapter*>(context), record, remaining);
    }
    rx_test::RxChip chip_;
    Bytes buffer_;
};

}  // namespace rx_frame_test
