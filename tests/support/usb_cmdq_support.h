// A driver adapter bound to a simulated device (usb_device_adapter.h), whose NDIS record
// takes the command thread's completions, with the system threads started or not. Waits run
// on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/system_threads.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/usb_device_adapter.h"

namespace cmdq {

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;
using qx::platform::ndis::MiniportAdapter;

// Sleeps on the virtual clock: returns once every other thread of the platform waits.
inline void SleepMs(ULONG ms) { NdisMSleep(ms * 1000); }

// Polls the condition once per virtual millisecond.
template <typename Pred>
bool WaitFor(Pred pred, ULONG maxMs = 5000) {
    for (ULONG ms = 0; ms < maxMs; ++ms) {
        if (pred()) return true;
        SleepMs(1);
    }
    return pred();
}

class CmdqAdapter {
public:
    explicit CmdqAdapter(const char* model = "E1F6", bool startThreads = true) : dev_(model) {
        if (startThreads) Start();
    }
    ~CmdqAdapter() { Stop(); }
    CmdqAdapter(const CmdqAdapter&) = delete;
    CmdqAdapter& operator=(const CmdqAdapter&) = delete;

    void Start() {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPCreateSystemThreads(pAd()));
        started_ = true;
    }
    void Stop() {
        if (!started_) return;
        EXPECT_TRUE(QXMPStopSystemThreads(pAd()));
        started_ = false;
    }
    // Lets the threads run their work until they wait again.
    void Settle() { SleepMs(100); }

    QXMPAdapter* pAd() { return dev_.get(); }
    qx::sim::SimUsbDevice& device() { return dev_.device(); }
    MiniportAdapter& ndis() { return dev_.rig().Ndis(); }

    std::vector<Indication> Completions(IndicationKind kind) { return ndis().Indications(kind); }

    NDIS_STATUS Post(InternalCmdCode code, std::vector<UCHAR> argument = {}) {
        return QXUSBEnqueueInternalCmd(pAd(), code, argument.empty() ? nullptr : argument.data(),
                                       static_cast<ULONG>(argument.size()));
    }

private:
    usbdev::DeviceAdapter dev_;
    bool started_ = false;
};

inline std::vector<UCHAR> U16(USHORT v) { return {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8)}; }
inline std::vector<UCHAR> U32(ULONG v) {
    return {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v >> 16), static_cast<UCHAR>(v >> 24)};
}

}  // namespace cmdq
