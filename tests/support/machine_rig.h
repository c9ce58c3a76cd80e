// What the tests of one MLME machine stand on: a station adapter on a simulated chip, the MLME
// queue, a pool of MLME buffers, a capture of the management frames sent and the station's own
// address. Messages are handed to a machine directly; Drain() gives the machines named in the
// template their own queued messages (time-outs) back and keeps the confirms to connect
// control. A rig for one machine derives from this and sets the machine up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/state_machine.h"
#include "driver/include/adapter.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/mlme_station_support.h"

namespace machine_rig {

using Bytes = std::vector<UCHAR>;
// A confirm to connect control: message id and status (0xFFFF when it carried none).
using Confirm = std::pair<ULONG, USHORT>;

inline const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};

constexpr ULONG POOL_BUFFERS = 8;

// A timer is armed while its kernel timer is queued.
inline bool Armed(const QXMPTimer& t) { return t.Timer.Timer.Inserted != 0; }

template <ULONG... DrainedMachines>
class MachineRig {
public:
    explicit MachineRig(const char* chip, ULONG poolBuffers = POOL_BUFFERS) : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, poolBuffers, MLME_BUFFER_SIZE));
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kOwn.data(), kOwn.size());
    }
    // The derived rig cancels its machine's timers first.
    ~MachineRig() {
        qx::platform::FlushDpcs();
        capture_.reset();
        MlmeFreeMemoryPool(Ad());
    }
    MachineRig(const MachineRig&) = delete;
    MachineRig& operator=(const MachineRig&) = delete;

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    mlme_station::StationRig& Station() { return rig_; }
    StateMachine& Record(ULONG machine) { return Ad()->Mlme.Machines.Record[machine]; }

    // Hands one message to `machine` as the MLME handler would.
    void GiveTo(ULONG machine, ULONG msg, const void* data, ULONG length, UCHAR wcid = 255) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = machine;
        elem->MsgType = msg;
        elem->MsgLen = length;
        elem->Wcid = wcid;
        if (length) std::memcpy(elem->Msg, data, length);
        StateMachinePerformAction(Ad(), &Record(machine), elem.get());
    }

    // Runs the queue: the drained machines' messages go to them, confirms to connect control
    // are kept. Returns the confirms seen so far.
    std::vector<Confirm> Drain() {
        MlmeQueue& q = Ad()->Mlme.Queue;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&q, &elem)) {
            if (((elem->Machine == DrainedMachines) || ...)) {
                StateMachinePerformAction(Ad(), &Record(elem->Machine), elem);
            } else if (elem->Machine == MACHINE_CNTL) {
                USHORT status = 0xFFFF;
                if (elem->MsgLen == sizeof(status)) std::memcpy(&status, elem->Msg, sizeof(status));
                confirms_.emplace_back(elem->MsgType, status);
            }
            MlmeQueueRelease(&q, elem);
        }
        return confirms_;
    }
    // Lets `ms` of virtual time pass (timers fire), then drains.
    std::vector<Confirm> Wait(ULONG ms) {
        NdisMSleep(ms * 1000);
        qx::platform::FlushDpcs();
        return Drain();
    }
    // Runs in 1 ms steps until a confirm arrives or `limitMs` passed; the virtual ms it took.
    ULONG RunUntilConfirm(ULONG limitMs) {
        const auto start = qx::platform::ClockNow();
        const size_t before = Drain().size();
        for (ULONG i = 0; i < limitMs && Drain().size() == before; ++i) Wait(1);
        return ULONG((qx::platform::ClockNow() - start) / qx::platform::kTicksPerMs);
    }

    std::vector<Bytes> Frames() { return capture_->Take(); }
    ULONG BuffersInUse() { return Ad()->Mlme.Core.Pool.InUseCount; }

private:
    mlme_station::StationRig rig_;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
    std::vector<Confirm> confirms_;
};

}  // namespace machine_rig
