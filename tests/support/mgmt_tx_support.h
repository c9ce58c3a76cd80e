// The management transmit under test: a transmit adapter (E1B3, 20-byte TxWI) with a pool of
// MLME buffers, 802.11 frames built from their fields, pooled copies of them, and views of
// the management bulk-out contexts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/noa_drain.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/usb/bulk_out.h"
#include "tests/support/tx_send_support.h"

namespace mgmt_tx_test {

using Bytes = std::vector<UCHAR>;

inline const Bytes kAp = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
inline const Bytes kOther = {0x00, 0x21, 0x22, 0x23, 0x24, 0x25};
inline const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// A frame of `length` bytes (at least the 24-byte header): frame control of the type and
// subtype with `flags`, duration 0x1234, the three addresses, sequence control 0x0003
// (fragment 3), body bytes 0x40, 0x41 ...
inline Bytes Frame(UCHAR type, UCHAR subtype, const Bytes& addr1, ULONG length, USHORT flags = 0) {
    Bytes f(length, 0);
    PutLe16(f.data(), static_cast<USHORT>(FrameControlOf(type, subtype) | flags));
    if (length >= 4) PutLe16(f.data() + HDR_DURATION, 0x1234);
    if (length >= 10) std::memcpy(f.data() + HDR_ADDR1, addr1.data(), 6);
    if (length >= 16) std::memcpy(f.data() + HDR_ADDR2, kOwn.data(), 6);
    if (length >= 22) std::memcpy(f.data() + HDR_ADDR3, kAp.data(), 6);
    if (length >= 24) PutLe16(f.data() + HDR_SEQ_CTRL, 0x0003);
    for (ULONG i = HDR_LEN_3ADDR; i < length; ++i) f[i] = static_cast<UCHAR>(0x40 + i - HDR_LEN_3ADDR);
    return f;
}

class MgmtRig {
public:
    static constexpr ULONG POOL = MLME_POOL_MAX_BUFFERS;

    MgmtRig() {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), POOL, MLME_BUFFER_SIZE));
        pAd()->Sta.Bssid.CopyFrom(kAp.data());
        pAd()->Radio.TunedChannel.Write(6);
        pAd()->Chip.TxWISize = 20;   // what initialise sets on an E1xx chip
        // A bulk-out recovery is pending: the scheduler submits nothing, the contexts stay as
        // the hard transmit left them.
        QXMPSetFlag(pAd(), ADAPTER_FLAG_BULKOUT_RESET);
    }
    ~MgmtRig() {
        QXMPClearFlag(pAd(), ADAPTER_FLAG_BULKOUT_RESET);
        QXUSBCleanUpMgmtRing(pAd());
        NdisAcquireSpinLock(&pAd()->Locks.MgmtHoldQueueLock);
        QXMPFreeNoaHeldFrames(pAd());
        NdisReleaseSpinLock(&pAd()->Locks.MgmtHoldQueueLock);
        MlmeFreeMemoryPool(pAd());
    }
    QXMPAdapter* pAd() { return a.pAd(); }

    // A pool buffer holding the frame; the rest of the buffer is filled with 0xAA.
    PUCHAR Pooled(const Bytes& frame) {
        PUCHAR buffer = nullptr;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd(), &buffer));
        if (buffer == nullptr) return nullptr;
        std::memset(buffer, 0xAA, MLME_BUFFER_SIZE);
        std::memcpy(buffer, frame.data(), frame.size());
        return buffer;
    }
    ULONG BuffersInUse() { return pAd()->Mlme.Core.Pool.InUseCount; }
    ULONG BuffersFree() { return pAd()->Mlme.Core.Pool.FreeCount; }

    TxContext& Ctx(ULONG i) { return pAd()->Usb.MgmtTx[i]; }
    PUCHAR TxInfo(ULONG i) { return Ctx(i).TransferBuffer + SINGLE_FRAME_OFFSET; }
    PUCHAR TxWI(ULONG i) { return TxInfo(i) + TXINFO_SIZE; }
    PUCHAR Sent(ULONG i) { return TxWI(i) + pAd()->Chip.TxWISize; }
    ULONG WI(ULONG i, TxDescField TxWILayout::*field) {
        return TxDescGet(TxWI(i), TxWIFields(TxWILayoutOf(pAd())).*field);
    }
    ULONG InfoLength(ULONG i) { return TxDescGet(TxInfo(i), TxInfoFields(TxInfoLayoutOf(pAd())).Length); }

    // Frees every management context as if its transfer had completed.
    void CompleteAll() {
        for (TxContext& c : pAd()->Usb.MgmtTx) {
            c.InUse.Write(0);
            c.Ready.Write(0);
        }
        pAd()->Usb.MgmtPendingCount.Write(0);
    }

    std::vector<MgmtTxRingSlot*> Held() {
        std::vector<MgmtTxRingSlot*> out;
        for (MgmtTxRingSlot* s = pAd()->Data.MgmtHoldQueue.Head; s != nullptr; s = s->HeldNext) out.push_back(s);
        return out;
    }

    tx_send_test::TxAdapter a;
};

}  // namespace mgmt_tx_test
