// The hard transmit under test: protocol packets built from NDIS buffers, an adapter prepared
// for an infrastructure or ad hoc link, and the records the simulated device decoded from
// what the bulk-out scheduler sent. Expected bytes are written from 802.11 in the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/data/hard_transmit.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/packet_queue.h"
#include "tests/support/open_link.h"
#include "tests/support/usb_bulk_support.h"

namespace hard_tx_test {

using bulk_test::BulkRig;
using bulk_test::SimTxRecord;
using bulk_test::SimTxTransfer;
using Bytes = std::vector<uint8_t>;

inline const Bytes BSSID = {0x02, 0xB5, 0x51, 0xD0, 0x00, 0x01};
inline const Bytes OWN = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
inline const Bytes PEER = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
inline const Bytes BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Bytes RFC1042 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
inline const Bytes BRIDGE_TUNNEL = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
constexpr USHORT SIFS = 10;
// Acknowledgement rate per legacy rate index, as the rate set-up writes it for a BSS whose
// basic rates are 1, 2, 5.5, 11, 6, 12 and 24 Mb/s.
constexpr UCHAR ACK_RATES[LEGACY_RATE_COUNT] = {0, 1, 2, 3, 4, 4, 6, 6, 8, 8, 8, 8};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}
inline Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes Ethernet(const Bytes& da, uint16_t type, const Bytes& payload, const Bytes& sa = OWN) {
    return Cat({da, sa, Be16(type), payload});
}

// Owns the NDIS packets and buffers of one test.
class Packets {
public:
    Packets() {
        NDIS_STATUS status;
        NdisAllocatePacketPool(&status, &packetPool_, 16, 32);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisAllocateBufferPool(&status, &bufferPool_, 64);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    }
    ~Packets() {
        for (PNDIS_PACKET p : packets_) {
            PNDIS_BUFFER buffer = nullptr;
            do {
                NdisUnchainBufferAtBack(p, &buffer);
                if (buffer != nullptr) NdisFreeBuffer(buffer);
            } while (buffer != nullptr);
            NdisFreePacket(p);
        }
        NdisFreeBufferPool(bufferPool_);
        NdisFreePacketPool(packetPool_);
    }
    Packets(const Packets&) = delete;
    Packets& operator=(const Packets&) = delete;

    // A protocol packet whose bytes are split into buffers at the given offsets (the rest in
    // the last buffer). `unmapped`: index of a buffer that cannot be mapped, or -1.
    PNDIS_PACKET Make(const Bytes& bytes, UCHAR tid = 0, UCHAR fragments = 1, std::vector<size_t> splits = {},
                      int unmapped = -1) {
        NDIS_STATUS status;
        PNDIS_PACKET p = nullptr;
        NdisAllocatePacket(&status, &p, packetPool_);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        data_.push_back(std::make_unique<Bytes>(bytes));
        Bytes& data = *data_.back();
        size_t at = 0;
        splits.push_back(data.size());
        int index = 0;
        for (size_t s : splits) {
            const size_t end = s < data.size() ? s : data.size();
            PNDIS_BUFFER b = nullptr;
            NdisAllocateBuffer(&status, &b, bufferPool_, data.data() + at, static_cast<UINT>(end - at));
            EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
            if (index++ == unmapped) b->MapFails = 1;
            NdisChainBufferAtBack(p, b);
            at = end;
        }
        TxPacketReserved* r = TxReserved(p);
        r->PriorityFragByte = static_cast<UCHAR>(fragments << 4 | tid);
        r->SourceMark = PKT_SRC_NDIS;
        packets_.push_back(p);
        return p;
    }

private:
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    std::vector<PNDIS_PACKET> packets_;
    std::vector<std::unique_ptr<Bytes>> data_;
};

enum class Mode { INFRA, ADHOC };

inline void Prepare(QXMPAdapter* pAd, Mode mode, bool wmm = false) {
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | (mode == Mode::INFRA ? OP_STATUS_INFRA_ON : 0) |
                              (wmm ? OP_STATUS_WMM_IN_USE : 0));
    pAd->Ext.WmmCapable = wmm ? 1 : 0;
    pAd->Sta.HtOperating = wmm ? 1 : 0;
    pAd->Sta.Bssid.CopyFrom(BSSID.data());
    std::memcpy(pAd->Chip.Cfg.CurrentAddress, OWN.data(), 6);
    SetOpenSystemSecurity(pAd);
    pAd->Data.Cfg.FragThreshold = FRAG_THRESHOLD_MAX;
    pAd->Data.Cfg.Sifs = SIFS;
    pAd->Data.PendingSendCount.Write(8);
    pAd->Sta.Cfg.Channel.Write(6);
    for (ULONG i = 0; i < LEGACY_RATE_COUNT; ++i) pAd->Rate.AckRateTable[i].Write(ACK_RATES[i]);
}

// Sends what the rings hold and returns the records of the ring's pipe.
inline std::vector<SimTxRecord> Sent(BulkRig& rig, UCHAR ring) {
    QXUSBKickBulkOut(rig.Ad());
    rig.Settle();
    std::vector<SimTxRecord> records;
    for (const SimTxTransfer& t : rig.Parser().Take(rig.EndpointOfPipe(ring))) {
        EXPECT_EQ("", t.error);
        for (const SimTxRecord& r : t.records) {
            EXPECT_EQ("", r.error);
            records.push_back(r);
        }
    }
    return records;
}

inline std::vector<qx::platform::ndis::Indication> Completions(BulkRig& rig) {
    return rig.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete);
}

// The frame without its Duration and Sequence Control fields (checked apart).
inline Bytes WithoutDurationAndSequence(Bytes frame) {
    if (frame.size() >= 24) {
        frame[2] = frame[3] = 0;
        frame[22] = frame[23] = 0;
    }
    return frame;
}
inline uint16_t Duration(const Bytes& f) { return static_cast<uint16_t>(f[2] | f[3] << 8); }
inline uint16_t FrameControl(const Bytes& f) { return static_cast<uint16_t>(f[0] | f[1] << 8); }

// A TxWI field of a record, in the adapter's layout.
inline ULONG TxWIField(QXMPAdapter* pAd, const SimTxRecord& r, TxDescField TxWILayout::*field) {
    return TxDescGet(r.txwi.data(), TxWIFields(TxWILayoutOf(pAd)).*field);
}

}  // namespace hard_tx_test
