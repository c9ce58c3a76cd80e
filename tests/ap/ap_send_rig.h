// The soft access point's send side under test: the transmit adapter of the station tests in
// soft-access-point operation, ready to carry data, with stations entered in the MAC table and
// the internal commands posted taken off the queue. A scan flag holds every frame in its queue
// (no dequeue starts), so the queues show where the classification put each frame.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "driver/ap/ap_block.h"
#include "driver/ap/ap_send.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "tests/support/tx_send_support.h"

namespace ap_send_test {

using tx_send_test::Bytes;

inline Bytes StationAddr(UCHAR n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }

class ApSendRig {
public:
    ApSendRig() {
        QXMPAdapter* pAd = tx_.pAd();
        pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        pAd->Ap.Thread.ApRunning.Write(1);
        tx_.SetOpStatus(OP_STATUS_MEDIA_CONNECTED);
        QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        pAd->Ap.MacTab.Content[0].CurrTxRate = GROUP_RATE;
    }
    ~ApSendRig() {
        QXMPClearFlag(pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        Posted();
    }
    ApSendRig(const ApSendRig&) = delete;
    ApSendRig& operator=(const ApSendRig&) = delete;

    static constexpr UCHAR GROUP_RATE = 3;
    static constexpr UCHAR STATION_RATE = 11;

    QXMPAdapter* pAd() { return tx_.pAd(); }
    tx_send_test::TxAdapter& tx() { return tx_; }

    // A station of address n in the table, with its state and power-save mode.
    MacTableEntry* Station(UCHAR n, ULONG sst = SST_ASSOC, UCHAR psMode = PWR_ACTIVE) {
        MacTableEntry* e = MacTableInsertEntry(pAd(), StationAddr(n).data(), TRUE);
        EXPECT_NE(nullptr, e);
        if (e == nullptr) return nullptr;
        e->Sst = sst;
        e->PsMode.Write(psMode);
        e->CurrTxRate = STATION_RATE;
        Posted();
        return e;
    }

    // A protocol packet to `destination` carrying an IPv4 header with type of service `tos`.
    PNDIS_PACKET Ipv4To(const Bytes& destination, UCHAR tos, size_t payload = 8) {
        return tx_.Packet(tx_send_test::EthFrame(destination, 0x0800, tx_send_test::Ipv4(tos, 17, Bytes(payload, 0))));
    }

    void Send(std::vector<PNDIS_PACKET> packets) {
        APSendPackets(pAd(), packets.data(), static_cast<UINT>(packets.size()));
    }

    // The internal commands posted since the last call, oldest first.
    std::vector<InternalCmdCode> Posted() {
        std::vector<InternalCmdCode> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(pAd())) {
            out.push_back(e->Command);
            QXUSBFreeCmdElem(pAd(), e);
        }
        return out;
    }

    std::vector<PNDIS_PACKET> Held(const PacketQueue& q) {
        std::vector<PNDIS_PACKET> out;
        for (QueueEntry* e = q.Head; e != nullptr; e = e->Next) out.push_back(PacketOfQueueEntry(e));
        return out;
    }

    // The send completions NDIS recorded for the packet.
    std::vector<NDIS_STATUS> CompletionsOf(PNDIS_PACKET p) {
        const auto all = tx_.Completions();
        const auto it = all.find(p);
        return it == all.end() ? std::vector<NDIS_STATUS>{} : it->second;
    }

    ULONG Tim(int word) { return pAd()->Ap.Cfg.TimBitmap[word].Read(); }

private:
    tx_send_test::TxAdapter tx_;
};

}  // namespace ap_send_test
