// Shared pieces of the periodic-work, deferred-request and LED tests: an adapter on a simulated
// device with configured pipes (threads optional), a way to run one command as the command
// thread does, and views of the device's control log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "driver/cmd/cmd_handlers.h"
#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/mlme/mlme_tick.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_config.h"
#include "tests/support/usb_cmdq_support.h"

namespace periodic_test {

// An adapter whose pipes are configured; with threads the command thread runs what is posted.
class Rig : public cmdq::CmdqAdapter {
public:
    explicit Rig(const char* model, bool threads = false) : CmdqAdapter(model, false) {
        EXPECT_TRUE(QXUSB_InitDevice(pAd()));
        device().ClearControlLog();
        if (threads) Start();
    }
    ~Rig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd()->Mlme.Core.PeriodicTimer, &cancelled);
        Stop();
        QXUSBCancelPendingBulkInIRP(pAd());
        cmdq::WaitFor([&] { return QXUSBPendingBulkIns(pAd()) == 0; });
    }

    // Runs one command in the calling thread, as the command thread runs it.
    void Run(InternalCmdCode code, const std::vector<UCHAR>& argument = {}) {
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Post(code, argument));
        InternalCmdElem* elem = QXUSBTakeCmd(pAd());
        ASSERT_NE(nullptr, elem);
        QXUSBProcessCmd(pAd(), elem);
    }
    // Runs a command's handler directly, without queuing it (the queue is left alone).
    void Exec(InternalCmdCode code, std::vector<UCHAR> argument = {}) {
        InternalCmdElem elem{};
        elem.Command = code;
        elem.Buffer = argument.empty() ? nullptr : argument.data();
        elem.BufferLength = static_cast<ULONG>(argument.size());
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(pAd(), &work);
    }
    // Runs every queued command in the calling thread; returns the codes run.
    std::vector<InternalCmdCode> RunQueued() {
        std::vector<InternalCmdCode> codes;
        for (InternalCmdElem* e = QXUSBTakeCmd(pAd()); e != nullptr; e = QXUSBTakeCmd(pAd())) {
            codes.push_back(e->Command);
            QXUSBProcessCmd(pAd(), e);
        }
        return codes;
    }
    // The codes waiting in the queue, oldest first.
    std::vector<InternalCmdCode> Queued() {
        std::vector<InternalCmdCode> codes;
        NdisAcquireSpinLock(&pAd()->Locks.InternalCmdQueueLock);
        for (InternalCmdElem* e = pAd()->Cmd.CmdQueue.Head; e != nullptr; e = e->Next) codes.push_back(e->Command);
        NdisReleaseSpinLock(&pAd()->Locks.InternalCmdQueueLock);
        return codes;
    }

    // Arms the 100 ms tick as initialise does.
    void StartTick() {
        QXMPTimer* timer = &pAd()->Mlme.Core.PeriodicTimer;
        QXMPInitTimer(pAd(), timer, MlmePeriodicExecTimer, 1, pAd());
        QXMPSetTimer(pAd(), timer, MLME_PERIODIC_TICK_MS);
    }

    // Host reads of a MAC register (request 0x07 at that offset).
    size_t MacReads(USHORT offset) {
        size_t n = 0;
        for (const usbdev::Request& r : usbdev::Requests(device()))
            if (r.type == 0xC0 && r.request == 0x07 && r.index == offset) ++n;
        return n;
    }
    // The values of the 16-bit writes (request 0x02) at an offset, in order.
    std::vector<USHORT> Writes16(USHORT offset) {
        std::vector<USHORT> values;
        for (const usbdev::Request& r : usbdev::Requests(device()))
            if (r.type == 0x40 && r.request == 0x02 && r.index == offset) values.push_back(r.value);
        return values;
    }
    // Any write (16-bit or block) that touched the register.
    bool Wrote(USHORT offset) {
        for (const usbdev::Request& r : usbdev::Requests(device())) {
            if (r.type != 0x40) continue;
            if (r.request == 0x02 && (r.index == offset || r.index == offset + 2)) return true;
            if (r.request == 0x06 && r.index <= offset && offset < r.index + r.length) return true;
        }
        return false;
    }
};

template <typename T>
T Load(T& field) {
    return std::atomic_ref<T>(field).load();
}

}  // namespace periodic_test
