// Rig of the access point's own tests: an adapter on a simulated chip in soft-access-point
// operation with its resources and a pool of MLME buffers; the command thread does not run,
// so posted commands stay queued for the test to read. Management frames stop at the
// management hard transmit, where the rig keeps each frame and whether the MAC table's lock
// was held when it left.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/ba/bar_send.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "platform/ndis/ndis.h"
#include "tests/support/adapter_rig.h"

namespace ap_rig {

using Bytes = std::vector<UCHAR>;

struct SentFrame {
    Bytes bytes;
    bool underTableLock;
};

struct Posted {
    ULONG code;
    Bytes arg;
};

// NDIS status values as NDIS defines them (not taken from the platform header).
namespace status {
constexpr NDIS_STATUS SUCCESS = 0x00000000;
constexpr NDIS_STATUS PENDING = 0x00000103;
constexpr NDIS_STATUS NOT_SUPPORTED = 0xC00000BB;
constexpr NDIS_STATUS INVALID_LENGTH = 0xC0010014;
constexpr NDIS_STATUS INVALID_DATA = 0xC0010015;
constexpr NDIS_STATUS BUFFER_TOO_SHORT = 0xC0010016;
}  // namespace status

inline std::array<UCHAR, 6> StationAddr(ULONG n) { return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<UCHAR>(n)}; }

class ApAdapter {
public:
    explicit ApAdapter(const char* chip = "E1B3", ULONG mlmeBuffers = 20)
        : rig_(chip, adapter_rig::Stage::USB_CONFIGURED) {
        pAd()->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), mlmeBuffers, MLME_BUFFER_SIZE));
        std::lock_guard<std::mutex> hold(Registry().lock);
        Registry().byAdapter[pAd()] = this;
        pAd()->Data.Senders = &SENDERS;
    }
    ~ApAdapter() {
        MacTableReset(pAd());
        QXUSBCleanUpMgmtRing(pAd());
        Commands();
        MlmeFreeMemoryPool(pAd());
        pAd()->Data.Senders = nullptr;
        std::lock_guard<std::mutex> hold(Registry().lock);
        Registry().byAdapter.erase(pAd());
    }
    ApAdapter(const ApAdapter&) = delete;
    ApAdapter& operator=(const ApAdapter&) = delete;

    QXMPAdapter* pAd() { return rig_.Ad(); }
    adapter_rig::AdapterRig& rig() { return rig_; }

    // A station in the table, associated or only authenticated.
    MacTableEntry* Station(ULONG n, bool associated = true) {
        MacTableEntry* e = MacTableInsertEntry(pAd(), StationAddr(n).data(), TRUE);
        EXPECT_NE(nullptr, e);
        if (e != nullptr) e->Sst = associated ? SST_ASSOC : SST_AUTH;
        return e;
    }
    bool InTable(ULONG n) { return MacTableLookup(pAd(), StationAddr(n).data()) != nullptr; }

    // Takes every MLME buffer, so that no frame can be built.
    void EmptyMlmePool() {
        PUCHAR b = nullptr;
        while (MlmeAllocateMemory(pAd(), &b) == NDIS_STATUS_SUCCESS) held_.push_back(b);
    }
    void RefillMlmePool() {
        for (PUCHAR b : held_) MlmeFreeMemory(pAd(), b);
        held_.clear();
    }

    std::vector<SentFrame> Sent() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<SentFrame> out;
        out.swap(sent_);
        return out;
    }
    std::vector<Posted> Commands() {
        std::vector<Posted> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(pAd())) {
            const auto* p = static_cast<const UCHAR*>(e->Buffer);
            out.push_back({e->Command, p == nullptr ? Bytes{} : Bytes(p, p + e->BufferLength)});
            QXUSBFreeCmdElem(pAd(), e);
        }
        return out;
    }
    std::vector<ULONG> CommandCodes() {
        std::vector<ULONG> codes;
        for (const Posted& p : Commands()) codes.push_back(p.code);
        return codes;
    }

private:
    struct Map {
        std::mutex lock;
        std::map<const QXMPAdapter*, ApAdapter*> byAdapter;
    };
    static Map& Registry() {
        static Map map;
        return map;
    }
    static NDIS_STATUS Capture(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
        if (slot->Frame == nullptr) return NDIS_STATUS_FAILURE;
        const bool locked = qx::platform::SpinLockHeldByCurrentThread(&pAd->Locks.MacTableLock);
        std::lock_guard<std::mutex> hold(Registry().lock);
        auto it = Registry().byAdapter.find(pAd);
        if (it == Registry().byAdapter.end()) return NDIS_STATUS_FAILURE;
        const auto* bytes = static_cast<const UCHAR*>(slot->Frame);
        std::lock_guard<std::mutex> frames(it->second->lock_);
        it->second->sent_.push_back({Bytes(bytes, bytes + slot->Length), locked});
        return NDIS_STATUS_SUCCESS;
    }
    static constexpr TxSenders SENDERS = {QXUSBHardTransmit, QXUSBCheckFreeTxResource, QXMPSendBAR, Capture};

    adapter_rig::AdapterRig rig_;
    std::mutex lock_;
    std::vector<SentFrame> sent_;
    std::vector<PUCHAR> held_;
};

}  // namespace ap_rig
