// The deferred chain-1 RSSI query of an older two-path chip against NDIS resets: it completes
// exactly once when the command thread answers it, when a reset drains it before the thread
// takes it, and when a reset hits while its baseband read is stuck in a stalled USB transfer.
// The requester frees the buffer inside the completion call, so a driver write after the
// completion is a use after free.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/usb/register_access.h"
#include "platform/kernel/irql.h"
#include "sim/device/usb_fault.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/schedule_scope.h"

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;

namespace {

constexpr UCHAR BBP_RX_PATHS = 3;         // bits 3-4: receive chains minus one
constexpr UCHAR BBP_TWO_PATHS = 1 << 3;
constexpr CHAR CHAIN_1_RSSI = -57;
constexpr UCHAR UNTOUCHED = 0xEE;
constexpr UCHAR VENDOR_READ_MAC = 0x07;

struct Completion {
    NDIS_STATUS status;
    std::vector<UCHAR> buffer;  // the buffer's bytes at the completion
};

// One deferred by-reference query as NDIS's requester holds it: its buffer is freed inside
// the completion call.
class PendedQuery {
public:
    explicit PendedQuery(adapter_rig::AdapterRig& rig) : rig_(rig), buffer_(new UCHAR[sizeof(LONG)]) {
        std::memset(buffer_, UNTOUCHED, sizeof(LONG));
        rig_.Ndis().SetIndicationCallback(IndicationKind::QueryComplete, [this](const Indication& i) {
            std::lock_guard<std::mutex> guard(mutex_);
            completions_.push_back({i.status, buffer_ ? std::vector<UCHAR>(buffer_, buffer_ + sizeof(LONG))
                                                      : std::vector<UCHAR>{}});
            delete[] buffer_;
            buffer_ = nullptr;
        });
    }
    ~PendedQuery() {
        rig_.Ndis().SetIndicationCallback(IndicationKind::QueryComplete, {});
        delete[] buffer_;
    }

    // Defers the query at dispatch level, as the query handler does.
    NDIS_STATUS Post(InternalCmdCode code) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(rig_.Ad(), code, 0, buffer_, sizeof(LONG));
        KeLowerIrql(old);
        return status;
    }
    std::vector<Completion> Completions() {
        std::lock_guard<std::mutex> guard(mutex_);
        return completions_;
    }

private:
    adapter_rig::AdapterRig& rig_;
    std::mutex mutex_;
    UCHAR* buffer_;
    std::vector<Completion> completions_;
};

std::vector<UCHAR> Le32(LONG v) {
    std::vector<UCHAR> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// An older chip with two receive paths and a known chain-1 signal.
void TwoPaths(QXMPAdapter* pAd) {
    ASSERT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(pAd, BBP_RX_PATHS, BBP_TWO_PATHS));
    pAd->Chip.EepromSettings.LnaGain[0] = 0xFF;  // no band offset
    pAd->Data.RxSignal.LastRssi1.Write(CHAIN_1_RSSI);
    pAd->Data.RxSignal.AvgRssi1.Write(CHAIN_1_RSSI);
}

bool Queued(QXMPAdapter* pAd, InternalCmdCode code) {
    bool found = false;
    NdisAcquireSpinLock(&pAd->Locks.InternalCmdQueueLock);
    for (InternalCmdElem* e = pAd->Cmd.CmdQueue.Head; e != nullptr; e = e->Next) found = found || e->Command == code;
    NdisReleaseSpinLock(&pAd->Locks.InternalCmdQueueLock);
    return found;
}

void RunFor(ULONG ms) { NdisMSleep(ms * 1000); }

}  // namespace

TEST(DeferredQueryReset, ChainRssiCompletesOnce) {
    ScopedSchedule canonical(qx::platform::ScheduleMode::Token, 0);
    enum class Road { THREAD_ANSWERS, RESET_DRAINS, RESET_DURING_STALL };
    struct Case {
        const char* name;
        Road road;
        NDIS_STATUS status;
        std::vector<UCHAR> buffer;  // at the completion
    };
    const Case cases[] = {
        {"the command thread answers", Road::THREAD_ANSWERS, NDIS_STATUS_SUCCESS, Le32(CHAIN_1_RSSI)},
        {"a reset drains it first", Road::RESET_DRAINS, NDIS_STATUS_SUCCESS, Le32(CHAIN_1_RSSI)},
        {"a reset while its read is stalled", Road::RESET_DURING_STALL, CMD_STALE_STATUS,
         std::vector<UCHAR>(sizeof(LONG), UNTOUCHED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adapter_rig::AdapterRig rig("C3D1", adapter_rig::Stage::FULLY_INITIALISED);
        ASSERT_TRUE(rig.Initialized());
        QXMPAdapter* pAd = rig.Ad();
        TwoPaths(pAd);
        if (c.road == Road::RESET_DURING_STALL)
            rig.Device().InjectFault(
                qx::sim::UsbFault::ControlRequest(VENDOR_READ_MAC).WithIndex(MAC_REG_BBP_CONTROL).Stall().Once());
        const size_t heldBefore = rig.Device().HeldRequestCount();  // bulk-in transfers waiting for data
        {
            PendedQuery query(rig);
            ASSERT_EQ(NDIS_STATUS_PENDING, query.Post(OID_QX_RSSI_1));
            BOOLEAN addressingReset = FALSE;
            switch (c.road) {
            case Road::THREAD_ANSWERS:
                break;
            case Road::RESET_DRAINS:
                ASSERT_TRUE(Queued(pAd, OID_QX_RSSI_1)) << "the thread has not taken it yet";
                EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Ndis().Reset(&addressingReset));
                EXPECT_EQ(1u, query.Completions().size()) << "the reset completed it";
                break;
            case Road::RESET_DURING_STALL:
                for (int ms = 0; ms < 500 && rig.Device().HeldRequestCount() == heldBefore; ++ms) RunFor(1);
                ASSERT_EQ(heldBefore + 1, rig.Device().HeldRequestCount()) << "the baseband read is stalled";
                ASSERT_FALSE(Queued(pAd, OID_QX_RSSI_1)) << "the thread holds the query";
                EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Ndis().Reset(&addressingReset));
                EXPECT_TRUE(query.Completions().empty()) << "the reset never saw it";
                break;
            }
            RunFor(3000);  // past the stalled transfer's time-out and any later tick
            std::vector<Completion> done = query.Completions();
            ASSERT_EQ(1u, done.size());
            EXPECT_EQ(c.status, done[0].status);
            EXPECT_EQ(c.buffer, done[0].buffer);
        }
        rig.Halt();
    }
}
