// The soft access point's receive data path under test: a receive adapter in soft-access-point
// operation with stations entered in its MAC table, a capture of the management frames it
// answers with, and the packets it relays read back from the send queues (a scan flag keeps
// every relayed packet in its queue). Frames are written byte by byte from 802.11.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/ap/ap_block.h"
#include "driver/ap/ap_rx_data.h"
#include "driver/data/rx_drop.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/peer/mac_table.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/rx_data_support.h"

namespace ap_rx_data_test {

using rx_data_test::Bytes;
using rx_data_test::Cat;
using rx_data_test::Pattern;
using rx_data_test::Rfc1042;
using rx_data_test::RxData;

const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
inline Bytes Sta(UCHAR n) { return {0x02, 0x5A, 0x00, 0x00, 0x00, n}; }
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr UCHAR FC1_TO_DS = 0x01;
constexpr UCHAR FC1_FROM_DS = 0x02;

// A frame one station sends to the access point: To-DS, Address 1 the access point, Address
// 3 the final destination.
inline RxData FromStation(const Bytes& sta, const Bytes& destination, const Bytes& body, UCHAR wcid) {
    RxData d;
    d.Fc1 = FC1_TO_DS;
    d.A1 = kAp;
    d.A2 = sta;
    d.A3 = destination;
    d.Body = body;
    d.Wcid = wcid;
    d.PhyMode = 1;   // OFDM
    d.RxInfo = rx_data_test::RI_U2M;
    return d;
}

// A relayed packet as the send path holds it.
struct Relayed {
    UCHAR Wcid;
    Bytes Frame;   // 802.3 header and payload
};

class ApRxDataRig : public rx_data_test::RxDataRig {
public:
    ApRxDataRig() {
        QXMPAdapter* a = pAd();
        a->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        a->Ap.Thread.ApRunning.Write(1);
        a->Sta.Bssid.CopyFrom(kAp.data());
        std::memcpy(a->Chip.Cfg.CurrentAddress, kAp.data(), 6);
        KeInitializeEvent(&a->Ap.EntryWorkLock, SynchronizationEvent, TRUE);
        MacTableInitialize(a);
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(a);
        QXMPSetFlag(a, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    }
    ~ApRxDataRig() {
        Relays();
        QXMPClearFlag(pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        capture_.reset();
        MacTableReset(pAd());
    }

    // Station n in the table with its state.
    MacTableEntry* Join(UCHAR n, ULONG sst = SST_ASSOC) {
        MacTableEntry* e = MacTableInsertEntry(pAd(), Sta(n).data(), TRUE);
        EXPECT_NE(nullptr, e);
        if (e == nullptr) return nullptr;
        e->Sst = sst;
        e->PsMode.Write(PWR_ACTIVE);
        return e;
    }
    static UCHAR Wcid(const MacTableEntry* e) { return e == nullptr ? 255 : static_cast<UCHAR>(e->Aid); }

    // The data branch on one frame at dispatch level, as the receive handler hands it on.
    void Receive(const RxData& d) {
        rx_data_test::Record r(d);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ApRxDataFrame(pAd(), r.Rec(), PWR_ACTIVE, d.PhyMode >= 2 ? TRUE : FALSE);
        KeLowerIrql(old);
    }

    // The relayed packets since the last call, taken out of the send queues and freed.
    std::vector<Relayed> Relays() {
        std::vector<Relayed> out;
        auto take = [&](PacketQueue& q) {
            while (PNDIS_PACKET p = PacketQueueRemoveHead(&q)) {
                PNDIS_BUFFER b = nullptr;
                UINT total = 0;
                NdisQueryPacket(p, nullptr, nullptr, &b, &total);
                PVOID va = nullptr;
                UINT length = 0;
                NdisQueryBufferSafe(b, &va, &length, NormalPagePriority);
                const UCHAR* bytes = static_cast<const UCHAR*>(va);
                out.push_back({static_cast<UCHAR>(TxReserved(p)->WcidAcByte & 0x1F), Bytes(bytes, bytes + length)});
                QXMPFreeNdisPacket(pAd(), p);
            }
        };
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) take(pAd()->Data.AcQueue[ac].Queue);
        take(pAd()->Ap.MacTab.McastPsQueue);
        for (MacTableEntry& e : pAd()->Ap.MacTab.Content) take(e.PsQueue);
        return out;
    }

    std::vector<Bytes> Answers() { return capture_->Take(); }
    ApRxDataCounters& Counters() { return pAd()->Ap.Rx.Data; }
    ULONG Drops(RxDropCause cause) { return RxDropCount(pAd(), cause); }

private:
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
};

}  // namespace ap_rx_data_test
