// A driver adapter on a simulated device whose command thread is not started, for the sets
// the set front handles itself: calls the set handler at dispatch level (as NDIS 5.1 does)
// and lists the commands it queued.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "driver/include/adapter.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "tests/support/usb_cmdq_support.h"

namespace set_front {

constexpr ULONG FILL = 0xA5A5A5A5;   // out-values before a call, to see that they are written

struct Outcome {
    NDIS_STATUS status;
    ULONG bytesRead;
    ULONG bytesNeeded;
};

struct Queued {
    InternalCmdCode code;
    std::vector<UCHAR> argument;
    UCHAR fromNdis;
    UCHAR isSet;
};

class SetFrontRig {
public:
    explicit SetFrontRig(bool startThreads = false) : adapter_("E1F6", startThreads) {}

    QXMPAdapter* Ad() { return adapter_.pAd(); }
    cmdq::CmdqAdapter& Cmdq() { return adapter_; }

    Outcome Set(NDIS_OID oid, const std::vector<UCHAR>& argument) {
        std::vector<UCHAR> buffer = argument;
        Outcome o{0, FILL, FILL};
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        o.status = QXMPSetInformation(Ad(), oid, buffer.empty() ? nullptr : buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &o.bytesRead, &o.bytesNeeded);
        KeLowerIrql(old);
        return o;
    }
    Outcome SetU32(NDIS_OID oid, ULONG value) { return Set(oid, cmdq::U32(value)); }

    // The queued commands, oldest first.
    std::vector<Queued> Queue() {
        std::vector<Queued> out;
        NdisAcquireSpinLock(&Ad()->Locks.InternalCmdQueueLock);
        for (InternalCmdElem* e = Ad()->Cmd.CmdQueue.Head; e != nullptr; e = e->Next) {
            const auto* bytes = static_cast<const UCHAR*>(e->Buffer);
            out.push_back({e->Command, bytes ? std::vector<UCHAR>(bytes, bytes + e->BufferLength) : std::vector<UCHAR>{},
                           e->FromNdis, e->IsSet});
        }
        NdisReleaseSpinLock(&Ad()->Locks.InternalCmdQueueLock);
        return out;
    }

private:
    cmdq::CmdqAdapter adapter_;
};

}  // namespace set_front
