// A station adapter for the data-frame steps of the receive path, and received data frames
// written byte by byte as they stand in a bulk-in record (receive descriptors, 802.11 frame,
// the two pad bytes the hardware inserts after the header). Indications are read back from
// the NDIS stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/rx_data.h"
#include "driver/data/rx_frame.h"
#include "driver/data/rx_parse.h"
#include "driver/data/rx_process.h"
#include "driver/include/adapter.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/ba_table_support.h"

namespace rx_data_test {

using Bytes = std::vector<UCHAR>;

// Addresses of the scene: the access point, the station, a host behind the access point and
// a stranger on the air.
const Bytes kBssid = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kOwn = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
const Bytes kHost = {0x02, 0x40, 0x00, 0x00, 0x00, 0x03};
const Bytes kStranger = {0x02, 0x66, 0x00, 0x00, 0x00, 0x04};
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Frame control, byte 0: type and subtype; byte 1: flags.
constexpr UCHAR FC0_DATA = 0x08;
constexpr UCHAR FC0_NULL = 0x48;
constexpr UCHAR FC0_QOS_DATA = 0x88;
constexpr UCHAR FC1_FROM_DS = 0x02;
constexpr UCHAR FC1_MORE_FRAG = 0x04;
constexpr UCHAR FC1_RETRY = 0x08;
constexpr UCHAR FC1_PROTECTED = 0x40;
constexpr UCHAR FC1_ORDER = 0x80;

// RxInfo bits as the hardware reports them.
constexpr ULONG RI_BA = 1u << 0;
constexpr ULONG RI_U2M = 1u << 4;
constexpr ULONG RI_MCAST = 1u << 5;
constexpr ULONG RI_BCAST = 1u << 6;
constexpr ULONG RI_MY_BSS = 1u << 7;
constexpr ULONG RI_L2PAD = 1u << 14;
constexpr ULONG RI_DECRYPTED = 1u << 16;

// LLC/SNAP headers (RFC 1042 and 802.1H bridge tunnel) with an EtherType.
inline Bytes Rfc1042(UCHAR t0, UCHAR t1) { return {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, t0, t1}; }
inline Bytes Tunnel(UCHAR t0, UCHAR t1) { return {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, t0, t1}; }
inline Bytes Pattern(ULONG n, UCHAR seed) {
    Bytes b(n);
    for (ULONG i = 0; i < n; ++i) b[i] = static_cast<UCHAR>(seed + i * 7);
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// An EAPOL-Key frame body (version 2, type 3) behind its LLC/SNAP header.
inline Bytes EapolKeyBody(UCHAR marker) {
    return Cat({Rfc1042(0x88, 0x8E), {0x02, 0x03, 0x00, 0x5F}, Pattern(95, marker)});
}
// An ARP request body.
inline Bytes ArpBody() { return Cat({Rfc1042(0x08, 0x06), Pattern(28, 0x30)}); }

// One received data frame.
struct RxData {
    UCHAR Fc0 = FC0_DATA;
    UCHAR Fc1 = FC1_FROM_DS;
    Bytes A1 = kOwn, A2 = kBssid, A3 = kHost;
    USHORT Seq = 100;
    UCHAR Frag = 0;
    Bytes Qos;            // 2 bytes for QoS subtypes
    Bytes HtControl;      // 4 bytes with the Order bit on an HT link
    Bytes Body;
    ULONG RxInfo = RI_U2M | RI_MY_BSS;
    UCHAR Wcid = 1;
    UCHAR KeyIdx = 0;
    UCHAR PhyMode = 2;    // HT mixed
};

// The 802.11 header (without HT Control) that a record writes for `d`: what a sender's MIC and
// nonce cover.
inline Bytes HeaderOf(const RxData& d) {
    Bytes h = {d.Fc0, d.Fc1, 0x00, 0x00};
    for (const Bytes* a : {&d.A1, &d.A2, &d.A3}) h.insert(h.end(), a->begin(), a->end());
    const USHORT sc = static_cast<USHORT>(d.Seq << 4 | d.Frag);
    h.push_back(static_cast<UCHAR>(sc));
    h.push_back(static_cast<UCHAR>(sc >> 8));
    h.insert(h.end(), d.Qos.begin(), d.Qos.end());
    return h;
}

// The record: 8 bytes of length prefix and RxInfo, a 28-byte RxWI, the frame (pad bytes 0xEE
// after the header with RI_L2PAD), and some slack as a transfer buffer has.
class Record {
public:
    explicit Record(const RxData& d) {
        Bytes frame = {d.Fc0, d.Fc1, 0x00, 0x00};
        frame.insert(frame.end(), d.A1.begin(), d.A1.end());
        frame.insert(frame.end(), d.A2.begin(), d.A2.end());
        frame.insert(frame.end(), d.A3.begin(), d.A3.end());
        const USHORT sc = static_cast<USHORT>(d.Seq << 4 | d.Frag);
        frame.push_back(static_cast<UCHAR>(sc));
        frame.push_back(static_cast<UCHAR>(sc >> 8));
        frame.insert(frame.end(), d.Qos.begin(), d.Qos.end());
        frame.insert(frame.end(), d.HtControl.begin(), d.HtControl.end());
        const ULONG headerBytes = static_cast<ULONG>(frame.size());
        const ULONG mpdu = headerBytes + static_cast<ULONG>(d.Body.size());
        buf_.assign(kPrefix + mpdu + 2 + 64, 0xCC);
        std::memcpy(buf_.data() + kPrefix, frame.data(), headerBytes);
        ULONG at = kPrefix + headerBytes;
        if (d.RxInfo & RI_L2PAD) {
            buf_[at] = buf_[at + 1] = 0xEE;
            at += 2;
        }
        if (!d.Body.empty()) std::memcpy(buf_.data() + at, d.Body.data(), d.Body.size());
        rec_.Start = buf_.data();
        rec_.DmaLength = 0;
        rec_.RxInfo = d.RxInfo;
        rec_.RxWiBytes = buf_.data() + 8;
        rec_.RxWi.Wcid = d.Wcid;
        rec_.RxWi.KeyIdx = d.KeyIdx;
        rec_.RxWi.PhyMode = d.PhyMode;
        rec_.RxWi.Sn = d.Seq;
        rec_.RxWi.MpduLength = static_cast<USHORT>(mpdu);
        rec_.RxWi.Tid = d.Qos.empty() ? 0 : static_cast<UCHAR>(d.Qos[0] & 0x0F);
        rec_.Header = buf_.data() + kPrefix;
        rec_.MpduLength = mpdu;
        frame_.Record = &rec_;
        frame_.Header = rec_.Header;
        frame_.MpduLength = mpdu;
        frame_.Payload = rec_.Header + 24;
        frame_.PayloadLength = mpdu - 24;
        frame_.HeaderLength = 24;
        frame_.BytesRemaining = &remaining_;
    }
    RxFrame* Frame() { return &frame_; }
    RxRecord* Rec() { return &rec_; }

private:
    static constexpr ULONG kPrefix = 8 + 28;
    Bytes buf_;
    RxRecord rec_{};
    RxFrame frame_{};
    ULONG remaining_ = 0;
};

// One indication as the stack saw it.
struct Seen {
    Bytes Header;
    Bytes Data;
};

class RxDataRig {
public:
    RxDataRig() {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), 8, MLME_BUFFER_SIZE));
        QXMPAdapter* a = pAd();
        a->Chip.HwVersion.MacGen = MAC_GEN_NEW;   // records as Record writes them
        a->Chip.RxWISize = 28;
        a->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        a->Sta.Bssid.CopyFrom(kBssid.data());
        std::memcpy(a->Chip.Cfg.CurrentAddress, kOwn.data(), 6);
        a->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
        a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);   // an open link: no 802.1X port to secure
    }
    ~RxDataRig() {
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&pAd()->Mlme.Queue, &elem)) MlmeQueueRelease(&pAd()->Mlme.Queue, elem);
        MlmeFreeMemoryPool(pAd());
    }
    QXMPAdapter* pAd() { return ba.pAd(); }

    // Runs the data-frame steps on the frame at dispatch level, as the bulk-in completion does.
    void Receive(const RxData& d) {
        Record r(d);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        QXMPRxDataFrame(pAd(), r.Frame());
        KeLowerIrql(old);
    }

    // Runs the whole per-frame path on the record (error check, address filter, dispatch),
    // as the bulk-in parser hands each record on.
    void ReceiveRecord(const RxData& d) {
        Record r(d);
        ULONG remaining = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        QXMPRxProcessFrame(pAd(), r.Rec(), &remaining);
        KeLowerIrql(old);
    }

    // The status indications so far (MIC failure reports among them).
    size_t StatusIndications() {
        size_t n = 0;
        for (const auto& i : ba.Rig().Ndis().Indications())
            if (i.kind == qx::platform::ndis::IndicationKind::Status) ++n;
        return n;
    }

    // The indications so far; each must be followed by its receive-complete.
    std::vector<Seen> Indications() {
        std::vector<Seen> out;
        const auto all = ba.Rig().Ndis().Indications();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind != qx::platform::ndis::IndicationKind::EthReceive) continue;
            EXPECT_EQ(all[i].packetSize, all[i].data.size());
            EXPECT_TRUE(i + 1 < all.size() &&
                        all[i + 1].kind == qx::platform::ndis::IndicationKind::EthReceiveComplete);
            out.push_back({all[i].header, all[i].data});
        }
        return out;
    }

    // Frames queued to the MLME, as copied (the queue element's message).
    std::vector<Bytes> MlmeFrames() {
        std::vector<Bytes> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&pAd()->Mlme.Queue, &elem)) {
            out.emplace_back(elem->Msg, elem->Msg + elem->MsgLen);
            MlmeQueueRelease(&pAd()->Mlme.Queue, elem);
        }
        return out;
    }

    ba_test::BaRig ba;
};

// The 802.3 header expected for an indication.
inline Bytes Eth(const Bytes& da, const Bytes& sa, UCHAR t0, UCHAR t1) { return Cat({da, sa, {t0, t1}}); }
inline Bytes EthLen(const Bytes& da, const Bytes& sa, ULONG length) {
    return Cat({da, sa, {static_cast<UCHAR>(length >> 8), static_cast<UCHAR>(length)}});
}

}  // namespace rx_data_test
