// A station adapter on a simulated chip with the association machine as MlmeInit leaves it (its
// table and its three timers), the MLME queue, a pool of MLME buffers and a capture of the
// management frames sent. Messages are given to the machine directly, inside what counts as
// the MLME drain (a nested MlmeHandler returns at once); Drain() hands the machine's own
// messages back to it and keeps the confirms to connect control.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/mlme/mlme_messages.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/mlme/state_machine.h"
#include "driver/sta/assoc_machine.h"
#include "driver/sta/assoc_state.h"
#include "driver/sta/cntl_state.h"
#include "driver/sta/mlme_aux_timers.h"
#include "driver/sta/mlme_requests.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/mlme_station_support.h"

namespace assoc_test {

using Bytes = std::vector<UCHAR>;
using Confirm = std::pair<ULONG, USHORT>;

inline const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
inline const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kOtherAp = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};

constexpr ULONG POOL_BUFFERS = 8;
constexpr ULONG REQUEST_TIMEOUT_MS = 500;   // what connect control puts in every request

// A timer is armed while its kernel timer is queued.
inline bool Armed(const QXMPTimer& t) { return t.Timer.Timer.Inserted != 0; }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Le16(USHORT v) { return {UCHAR(v & 0xFF), UCHAR(v >> 8)}; }
inline Bytes Le32(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
inline Bytes Elem(UCHAR id, const Bytes& body) { return Cat({{id, UCHAR(body.size())}, body}); }
// A management header from `from` to this station.
inline Bytes Header(UCHAR subtype, const Bytes& from = kAp) {
    return Cat({{UCHAR(subtype << 4), 0x00, 0x00, 0x00}, kOwn, from, from, {0x00, 0x00}});
}
inline const Bytes kRates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
inline Bytes Rates() { return Elem(EID_SUPPORTED_RATES, kRates); }
// Timeout Interval element (802.11 element 56): interval type, then the u32 interval.
inline Bytes TimeoutInterval(UCHAR type, ULONG interval) {
    return Elem(56, Cat({{type}, Le32(interval)}));
}
// A (re)association response: capability, status, AID (bits 14-15 set as on the air), elements.
inline Bytes Response(USHORT status, const Bytes& elements = Rates(), UCHAR subtype = SUBTYPE_ASSOC_RESP,
                      const Bytes& from = kAp, USHORT capability = 0x0431, USHORT aid = 0xC005) {
    return Cat({Header(subtype, from), Le16(capability), Le16(status), Le16(aid), elements});
}
inline Bytes Disassociation(const Bytes& from, USHORT reason) {
    return Cat({Header(SUBTYPE_DISASSOC, from), Le16(reason)});
}

inline UCHAR SubtypeOf(const Bytes& f) { return UCHAR(f[0] >> 4); }
inline Bytes Addr(const Bytes& f, ULONG n) { return Bytes(f.begin() + 4 + 6 * n, f.begin() + 10 + 6 * n); }
inline USHORT ReasonOf(const Bytes& f) { return USHORT(f[24] | f[25] << 8); }

class AssocRig {
public:
    explicit AssocRig(const char* chip = "D4BC") : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, POOL_BUFFERS, MLME_BUFFER_SIZE));
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kOwn.data(), kOwn.size());
        AssocStateMachineInit(pAd, &Machine(), pAd->Mlme.Machines.AssocAction);
        pAd->Mlme.HandlerRunning = 1;   // the actions run inside the MLME drain
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        pAd->Sta.Cfg.Channel = 6;
        MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
        aux.Channel = 6;
        SetSsid("lab");
        rig_.Asic().Ndis().ClearIndications();
    }
    ~AssocRig() {
        MlmeAuxCancelLinkTimers(Ad());
        qx::platform::FlushDpcs();
        capture_.reset();
        Ad()->Mlme.HandlerRunning = 0;
        MlmeFreeMemoryPool(Ad());
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    mlme_station::StationRig& Station() { return rig_; }
    StateMachine& Machine() { return Ad()->Mlme.Machines.Record[MACHINE_ASSOC]; }
    ULONG State() { return Machine().CurrState; }
    void SetSsid(const std::string& ssid) {
        MlmeAuxRecord& aux = Ad()->Sta.MlmeAux;
        aux.SsidLen = UCHAR(ssid.size());
        std::memcpy(aux.Ssid, ssid.data(), ssid.size());
    }

    // Hands one message to the machine as the MLME handler would.
    void Give(ULONG msg, const void* data = nullptr, ULONG length = 0, UCHAR wcid = 255) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_ASSOC;
        elem->MsgType = msg;
        elem->MsgLen = length;
        elem->Wcid = wcid;
        if (length) std::memcpy(elem->Msg, data, length);
        StateMachinePerformAction(Ad(), &Machine(), elem.get());
    }
    void Give(ULONG msg, const Bytes& frame, UCHAR wcid = 255) { Give(msg, frame.data(), ULONG(frame.size()), wcid); }
    // A request as connect control fills it.
    void Request(ULONG msg, const Bytes& ap = kAp, USHORT capability = 0x0431) {
        MlmeAssocReq req{};
        AssocParmFill(Ad(), &req, ap.data(), capability, REQUEST_TIMEOUT_MS, 5);
        Give(msg, &req, MLME_ASSOC_REQ_LEN);
    }
    void DisassocRequest(const Bytes& peer, USHORT reason) {
        MlmeDisassocReq req{};
        DisassocParmFill(Ad(), &req, peer.data(), reason);
        Give(ASSOC_MSG_MLME_DISASSOC_REQ, &req, MLME_DISASSOC_REQ_LEN);
    }

    // Runs the queue: the machine's messages go to it, confirms to connect control are kept.
    // Returns the confirms seen so far.
    std::vector<Confirm> Drain() {
        MlmeQueue& q = Ad()->Mlme.Queue;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&q, &elem)) {
            if (elem->Machine == MACHINE_ASSOC) {
                StateMachinePerformAction(Ad(), &Machine(), elem);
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
    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : rig_.Asic().Ndis().Indications(qx::platform::ndis::IndicationKind::Status))
            out.push_back(i.status);
        return out;
    }

private:
    mlme_station::StationRig rig_;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
    std::vector<Confirm> confirms_;
};

}  // namespace assoc_test
