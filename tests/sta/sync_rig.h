// A station adapter on a simulated chip with the sync machine as MlmeInit leaves it (its
// table, BeaconTimer and ScanTimer), the MLME queue, a pool of MLME buffers and a capture of
// the management frames sent. Messages are given to the machine directly; what the machine
// queues (its time-outs, confirms to connect control) is drained by Drain(), which hands the
// sync machine's own messages back to it and keeps the confirms.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/mlme/mlme_messages.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/mlme/state_machine.h"
#include "driver/sta/cntl_state.h"
#include "driver/sta/mlme_requests.h"
#include "driver/sta/sync_machine.h"
#include "driver/sta/sync_state.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/mlme_station_support.h"

namespace sync_test {

// A timer is armed while its kernel timer is queued.
inline bool Armed(const QXMPTimer& t) { return t.Timer.Timer.Inserted != 0; }

using Bytes = std::vector<UCHAR>;
using Confirm = std::pair<ULONG, USHORT>;

inline const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};

constexpr ULONG POOL_BUFFERS = 8;

class SyncRig {
public:
    explicit SyncRig(const char* chip = "D4BC") : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, POOL_BUFFERS, MLME_BUFFER_SIZE));
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kOwn.data(), kOwn.size());
        SyncStateMachineInit(pAd, &Sync(), pAd->Mlme.Machines.SyncAction);
        pAd->Sta.Cfg.Channel = 11;
        pAd->Sta.Cfg.CentralChannel = 11;
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
        pAd->Security.Cfg.EncryptionStatus = ENCRYPTION_DISABLED;
    }
    ~SyncRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.ScanTimer, &cancelled);
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.BeaconTimer, &cancelled);
        qx::platform::FlushDpcs();
        capture_.reset();
        MlmeFreeMemoryPool(Ad());
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    mlme_station::StationRig& Station() { return rig_; }
    StateMachine& Sync() { return Ad()->Mlme.Machines.Record[MACHINE_SYNC]; }
    ULONG State() { return Sync().CurrState; }
    void SetState(ULONG state) { Sync().CurrState = state; }
    UCHAR Tuned() { return Ad()->Radio.TunedChannel; }

    // Hands one message to the sync machine as the MLME handler would.
    void Give(ULONG msg, const void* data = nullptr, ULONG length = 0) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_SYNC;
        elem->MsgType = msg;
        elem->MsgLen = length;
        if (length) std::memcpy(elem->Msg, data, length);
        StateMachinePerformAction(Ad(), &Sync(), elem.get());
    }
    void Scan(UCHAR scanType, UCHAR bssType = BSS_TYPE_ANY, const Bytes& ssid = {}) {
        MlmeScanReq req = {};
        req.BssType = bssType;
        req.ScanType = scanType;
        req.SsidLen = UCHAR(ssid.size());
        std::copy(ssid.begin(), ssid.end(), req.Ssid);
        Give(SYNC_MSG_MLME_SCAN_REQ, &req, MLME_SCAN_REQ_LEN);
    }

    // Runs the queue: the sync machine's messages go to it, confirms to connect control are
    // kept. Returns the confirms seen so far.
    std::vector<Confirm> Drain() {
        MlmeQueue& q = Ad()->Mlme.Queue;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&q, &elem)) {
            if (elem->Machine == MACHINE_SYNC) {
                StateMachinePerformAction(Ad(), &Sync(), elem);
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
    // Runs the machine in 1 ms steps until a confirm arrives or `limitMs` passed; returns the
    // virtual milliseconds that took.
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

inline void SetList(QXMPAdapter* pAd, const std::vector<UCHAR>& channels) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list = ScanChannelList{};
    for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
}

// An entry of the scan table.
inline BssEntry& AddBss(QXMPAdapter* pAd, const Bytes& bssid, UCHAR channel, const Bytes& ssid, bool hidden = false) {
    BssTable& tab = pAd->Mlme.ScanTab;
    BssEntry& e = tab.Entry[tab.BssNr++];
    e = BssEntry{};
    std::memcpy(e.Bssid, bssid.data(), 6);
    e.Channel = channel;
    e.CentralChannel = channel;
    e.BssType = BSS_TYPE_INFRA;
    e.SsidLen = UCHAR(ssid.size());
    std::copy(ssid.begin(), ssid.end(), e.Ssid);
    e.HiddenInBeacon = hidden ? 1 : 0;
    e.AuthMode = pAd->Security.Cfg.AuthMode;
    e.WepStatus = pAd->Security.Cfg.EncryptionStatus;
    return e;
}

// The subtype and element ids of a management frame, and the body of one element.
inline UCHAR SubtypeOf(const Bytes& f) { return UCHAR(f[0] >> 4); }
inline Bytes Addr(const Bytes& f, ULONG n) { return Bytes(f.begin() + 4 + 6 * n, f.begin() + 10 + 6 * n); }
inline bool FindElement(const Bytes& f, ULONG bodyStart, UCHAR id, Bytes* body) {
    for (ULONG at = bodyStart; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        if (f[at] == id) {
            if (body) body->assign(f.begin() + at + 2, f.begin() + at + 2 + f[at + 1]);
            return true;
        }
    return false;
}
inline std::vector<UCHAR> ElementIds(const Bytes& f, ULONG bodyStart) {
    std::vector<UCHAR> ids;
    for (ULONG at = bodyStart; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        ids.push_back(f[at]);
    return ids;
}

}  // namespace sync_test
