// A station adapter on a simulated chip with both authentication machines as MlmeInit leaves
// them (tables, AuthTimer), the MLME queue, a pool of MLME buffers and a capture of the
// management frames sent. Messages are handed to a machine directly; Drain() gives the
// authentication machine its own queued messages (time-outs) back and keeps the confirms to
// connect control. Frames the access point "sends" are built here from 802.11, not by driver
// code.
#pragma once

#include <gtest/gtest.h>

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
#include "driver/sta/auth_machine.h"
#include "driver/sta/fail_list.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/mlme_station_support.h"

namespace auth_test {

using Bytes = std::vector<UCHAR>;
// A confirm to connect control: message id and status.
struct Confirm {
    ULONG Msg;
    USHORT Status;
    bool operator==(const Confirm&) const = default;
};

inline const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
inline const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
inline const Bytes kOther = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};

// 802.11 values the tests write themselves.
constexpr ULONG kConfAuth = 35;       // CNTL_MSG_AUTH_CONF
constexpr ULONG kConfDeauth = 36;     // CNTL_MSG_DEAUTH_CONF
constexpr UCHAR kSubtypeAuth = 11;
constexpr UCHAR kSubtypeDeauth = 12;

inline bool Armed(const QXMPTimer& t) { return t.Timer.Timer.Inserted != 0; }

class AuthRig {
public:
    explicit AuthRig(const char* chip = "D4BC", ULONG poolBuffers = 8) : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, poolBuffers, MLME_BUFFER_SIZE));
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kOwn.data(), kOwn.size());
        AuthStateMachineInit(pAd, &Auth(), pAd->Mlme.Machines.AuthAction);
        AuthRspStateMachineInit(pAd, &AuthRsp(), pAd->Mlme.Machines.AuthRspAction);
        FailListClear(&pAd->Sta.Cfg.FailList);
    }
    ~AuthRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.AuthTimer, &cancelled);
        qx::platform::FlushDpcs();
        capture_.reset();
        MlmeFreeMemoryPool(Ad());
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    mlme_station::StationRig& Station() { return rig_; }
    StateMachine& Auth() { return Ad()->Mlme.Machines.Record[MACHINE_AUTH]; }
    StateMachine& AuthRsp() { return Ad()->Mlme.Machines.Record[MACHINE_AUTH_RSP]; }
    ULONG State() { return Auth().CurrState; }
    bool TimerArmed() { return Armed(Ad()->Sta.MlmeAux.AuthTimer); }

    void Give(StateMachine& machine, ULONG machineId, ULONG msg, const Bytes& data, UCHAR wcid = 255) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = machineId;
        elem->MsgType = msg;
        elem->MsgLen = ULONG(data.size());
        elem->Wcid = wcid;
        std::memcpy(elem->Msg, data.data(), data.size());
        StateMachinePerformAction(Ad(), &machine, elem.get());
    }
    // An authentication request record: address, algorithm, time-out (ms).
    void Request(const Bytes& addr, USHORT alg, ULONG timeoutMs = 500) {
        Bytes r(12, 0);
        std::copy(addr.begin(), addr.end(), r.begin());
        r[6] = UCHAR(alg);
        r[7] = UCHAR(alg >> 8);
        for (int i = 0; i < 4; ++i) r[8 + i] = UCHAR(timeoutMs >> (8 * i));
        Give(Auth(), MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, r);
    }
    void PeerEven(const Bytes& frame) { Give(Auth(), MACHINE_AUTH, AUTH_MSG_PEER_AUTH_EVEN, frame); }
    void PeerDeauth(const Bytes& frame, UCHAR wcid = 255) {
        Give(AuthRsp(), MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_DEAUTH, frame, wcid);
    }

    // Runs the queue: the authentication machine's own messages go back to it, confirms to
    // connect control are kept. Returns the confirms seen so far.
    std::vector<Confirm> Drain() {
        MlmeQueue& q = Ad()->Mlme.Queue;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&q, &elem)) {
            if (elem->Machine == MACHINE_AUTH) {
                StateMachinePerformAction(Ad(), &Auth(), elem);
            } else if (elem->Machine == MACHINE_CNTL) {
                USHORT status = 0xFFFF;
                if (elem->MsgLen == sizeof(status)) std::memcpy(&status, elem->Msg, sizeof(status));
                confirms_.push_back({elem->MsgType, status});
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
    // Virtual ms until the next confirm (1 ms steps, at most limitMs).
    ULONG MsUntilConfirm(ULONG limitMs) {
        const size_t before = Drain().size();
        ULONG ms = 0;
        while (ms < limitMs && Drain().size() == before) {
            Wait(1);
            ++ms;
        }
        return ms;
    }
    std::vector<Bytes> Frames() { return capture_->Take(); }
    ULONG BuffersInUse() { return Ad()->Mlme.Core.Pool.InUseCount; }

private:
    mlme_station::StationRig rig_;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
    std::vector<Confirm> confirms_;
};

// ---- Frames as an access point sends them (802.11 layouts) ----
inline Bytes MgmtHeader(UCHAR subtype, const Bytes& addr1, const Bytes& addr2, const Bytes& addr3) {
    Bytes f(24, 0);
    f[0] = UCHAR(subtype << 4);
    std::copy(addr1.begin(), addr1.end(), f.begin() + 4);
    std::copy(addr2.begin(), addr2.end(), f.begin() + 10);
    std::copy(addr3.begin(), addr3.end(), f.begin() + 16);
    return f;
}
inline void PutLe(Bytes& f, USHORT v) {
    f.push_back(UCHAR(v));
    f.push_back(UCHAR(v >> 8));
}
// An authentication frame from `from` to this station; with a challenge, its element follows.
inline Bytes AuthFrame(const Bytes& from, USHORT alg, USHORT seq, USHORT status, const Bytes& challenge = {}) {
    Bytes f = MgmtHeader(kSubtypeAuth, kOwn, from, from);
    PutLe(f, alg);
    PutLe(f, seq);
    PutLe(f, status);
    if (!challenge.empty()) {
        f.push_back(16);
        f.push_back(UCHAR(challenge.size()));
        f.insert(f.end(), challenge.begin(), challenge.end());
    }
    return f;
}
inline Bytes DeauthFrame(const Bytes& from, USHORT reason, const Bytes& to = kOwn) {
    Bytes f = MgmtHeader(kSubtypeDeauth, to, from, from);
    PutLe(f, reason);
    return f;
}
inline Bytes Challenge(UCHAR seed) {
    Bytes c(128);
    for (size_t i = 0; i < c.size(); ++i) c[i] = UCHAR(seed + i * 7);
    return c;
}

// Fields of a frame the station sent.
inline UCHAR SubtypeOf(const Bytes& f) { return UCHAR(f[0] >> 4); }
inline USHORT Le(const Bytes& f, size_t at) { return USHORT(f[at] | f[at + 1] << 8); }
inline Bytes Addr(const Bytes& f, int n) { return Bytes(f.begin() + 4 + 6 * n, f.begin() + 10 + 6 * n); }

}  // namespace auth_test
