// Test rig of the MCU command interface: the adapter rig with transfer resources and
// configured pipes on a simulated device of a chip model, the device's Vorn MCU model, and
// an event pump that stands in for the receive parser: it keeps one bulk-in transfer posted
// and hands every MCU packet it receives to RxRspEvtHandle at dispatch level.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/usb/mcu.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/host_thread.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/usb_test_support.h"

namespace mcu_test {

using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;

// Runs fn(0) ... fn(n - 1) on n threads known to the clock; the caller waits for them in a
// platform wait, so virtual time moves while they sleep.
template <typename Fn>
void RunOnClockThreads(int n, Fn fn) {
    std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
    for (int i = 0; i < n; ++i) threads.push_back(std::make_unique<qx::platform::HostThread>([&fn, i] { fn(i); }));
    for (auto& t : threads) t->Join();
}

// A thread known to the clock from its creation.
using ClockThread = qx::platform::HostThread;

// Keeps one bulk-in transfer on the device and passes MCU packets to the driver.
class McuEventPump {
public:
    McuEventPump(QXMPAdapter* pAd, PDEVICE_OBJECT lower, USBD_PIPE_HANDLE bulkIn)
        : pAd_(pAd), lower_(lower), pipe_(bulkIn), irp_(lower->StackSize), thread_([this] { Run(); }) {}
    ~McuEventPump() { Stop(); }

    void Stop() {
        {
            qx::platform::MutexLock lock(mutex_);
            if (stop_) return;
            stop_ = true;
            if (inFlight_) IoCancelIrp(irp_.Irp());
        }
        thread_.Join();
    }
    int Delivered() const { return delivered_.load(); }

private:
    void Run() {
        std::vector<UCHAR> buffer(4096);
        for (;;) {
            URB urb{};
            {
                qx::platform::MutexLock lock(mutex_);
                if (stop_) return;
                qx::usbtest::BuildBulk(&urb, pipe_, buffer.data(), ULONG(buffer.size()),
                                       USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
                inFlight_ = true;
                irp_.SendUrb(lower_, &urb);
            }
            irp_.Wait();
            {
                qx::platform::MutexLock lock(mutex_);
                inFlight_ = false;
                if (stop_) return;
            }
            const ULONG length = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
            if (!NT_SUCCESS(irp_.Status()) || length < 4) continue;
            const ULONG first = ULONG(buffer[0]) | ULONG(buffer[1]) << 8 | ULONG(buffer[2]) << 16 |
                                ULONG(buffer[3]) << 24;
            if (!IsMcuRxEventWord(first)) continue;
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            RxRspEvtHandle(pAd_, buffer.data(), 0);
            KeLowerIrql(old);
            ++delivered_;
        }
    }

    QXMPAdapter* pAd_;
    PDEVICE_OBJECT lower_;
    USBD_PIPE_HANDLE pipe_;
    qx::usbtest::AsyncIrp irp_;
    qx::platform::Mutex mutex_;
    bool stop_ = false;
    bool inFlight_ = false;
    std::atomic<int> delivered_{0};
    qx::platform::HostThread thread_;  // last: starts once the members above exist
};

// An adapter on a simulated device of the given model, with pipes selected as initialise
// does it. With `pump`, MCU answers reach RxRspEvtHandle.
class McuRig {
public:
    explicit McuRig(const char* model, bool pump = true)
        : rig_(model, adapter_rig::Stage::USB_CONFIGURED), mcu_(*rig_.Device().FindBehaviour<qx::sim::SimVornMcu>()) {
        QXMPInitTimer(Ad(), &Ad()->Usb.Mcu.UsbSwitchTimer, CancelUSBSwitchExec, 0, Ad());
        if (pump)
            pump_ = std::make_unique<McuEventPump>(Ad(), Device().LowerDeviceObject(), Ad()->Usb.Device.BulkInPipes[0]);
    }
    ~McuRig() {
        if (pump_) pump_->Stop();
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Usb.Mcu.UsbSwitchTimer, &cancelled);
        // Let a command transfer still with the device complete before its IRP goes.
        for (int i = 0; i < 1000 && Ad()->Usb.McuCmdTx.TransferPending.Read() != 0; ++i)
            NdisMSleep(100);
    }
    McuRig(const McuRig&) = delete;
    McuRig& operator=(const McuRig&) = delete;

    QXMPAdapter* Ad() { return rig_.Ad(); }
    qx::sim::SimUsbDevice& Device() { return rig_.Device(); }
    qx::sim::SimVornMcu& Mcu() { return mcu_; }
    McuEventPump* Pump() { return pump_.get(); }

    // Blocks the command context as an unfinished packet would.
    void HoldCommandContext(UCHAR inUse) { Ad()->Usb.McuCmdTx.InUse.Write(inUse); }
    UCHAR CommandContextInUse() { return Ad()->Usb.McuCmdTx.InUse.Read(); }
    // Lets the clock run (the test thread sleeps) until nothing is left to do for `ms`.
    void Settle(ULONG ms = 1) { NdisMSleep(ms * 1000); }

private:
    adapter_rig::AdapterRig rig_;
    qx::sim::SimVornMcu& mcu_;
    std::unique_ptr<McuEventPump> pump_;
};

}  // namespace mcu_test
