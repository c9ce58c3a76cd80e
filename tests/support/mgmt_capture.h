// Frames the driver hands to the management entry (MiniportMMRequest), captured where the
// management-ring drain calls the management hard transmit: a test stands in for that sender
// on one adapter and gets each frame's bytes (with any tail room the entry added) instead of
// a bulk-out transfer. The other senders stay the real ones.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "driver/data/ba/bar_send.h"
#include "driver/data/data_block.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/tx_ring.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"

namespace mgmt_capture {

using Bytes = std::vector<uint8_t>;

// What the ring slot carried beside the frame: the sounding request and the word it names.
struct SlotFacts {
    UCHAR ndpAnnounce;
    const PhyCfg* soundingPhyCfg;
};

class MgmtCapture {
public:
    explicit MgmtCapture(QXMPAdapter* pAd) : pAd_(pAd) {
        std::lock_guard<std::mutex> hold(Registry().lock);
        Registry().byAdapter[pAd] = this;
        pAd->Data.Senders = &SENDERS;
    }
    ~MgmtCapture() {
        pAd_->Data.Senders = nullptr;
        std::lock_guard<std::mutex> hold(Registry().lock);
        Registry().byAdapter.erase(pAd_);
    }
    MgmtCapture(const MgmtCapture&) = delete;
    MgmtCapture& operator=(const MgmtCapture&) = delete;

    // The frames captured so far, oldest first; Take() also forgets them.
    std::vector<Bytes> Frames() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_;
    }
    // The slot facts of the captured frames, in the same order.
    std::vector<SlotFacts> Slots() {
        std::lock_guard<std::mutex> hold(lock_);
        return slots_;
    }
    std::vector<Bytes> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Bytes> out;
        out.swap(frames_);
        slots_.clear();
        return out;
    }

private:
    struct Map {
        std::mutex lock;
        std::map<const QXMPAdapter*, MgmtCapture*> byAdapter;
    };
    static Map& Registry() {
        static Map map;
        return map;
    }
    static NDIS_STATUS Capture(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
        if (slot->Frame == nullptr) return NDIS_STATUS_FAILURE;
        std::lock_guard<std::mutex> hold(Registry().lock);
        auto it = Registry().byAdapter.find(pAd);
        if (it == Registry().byAdapter.end()) return NDIS_STATUS_FAILURE;
        const auto* bytes = static_cast<const uint8_t*>(slot->Frame);
        std::lock_guard<std::mutex> frames(it->second->lock_);
        it->second->frames_.emplace_back(bytes, bytes + slot->Length);
        it->second->slots_.push_back({slot->NdpAnnounce, slot->SoundingPhyCfg});
        return NDIS_STATUS_SUCCESS;
    }
    static constexpr TxSenders SENDERS = {QXUSBHardTransmit, QXUSBCheckFreeTxResource, QXMPSendBAR, Capture};

    QXMPAdapter* pAd_;
    std::mutex lock_;
    std::vector<Bytes> frames_;
    std::vector<SlotFacts> slots_;
};

}  // namespace mgmt_capture
