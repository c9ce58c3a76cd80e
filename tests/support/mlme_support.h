// A zeroed adapter with what the MLME queue and handler need (the queue, the handler's lock,
// the MLME event, Wi-Fi Direct defaults), test machines whose actions record what they are
// given, and builders of received frames.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/pending/p2p.h"

namespace mlme_test {

// What one action call saw.
struct Handled {
    ULONG Machine;
    ULONG MsgType;
    ULONG State;                 // the machine's CurrState when the action ran
    std::vector<UCHAR> Msg;
};

// The actions of the test machines append here. Reset by every MlmeAdapter.
struct ActionLog {
    std::mutex Lock;
    std::vector<Handled> Calls;
    void Clear() {
        std::lock_guard<std::mutex> hold(Lock);
        Calls.clear();
    }
    std::vector<Handled> Snapshot() {
        std::lock_guard<std::mutex> hold(Lock);
        return Calls;
    }
};
inline ActionLog& Log() {
    static ActionLog log;
    return log;
}

// An action that records the element and the machine's state.
inline void RecordAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const ULONG state = elem->Machine < MLME_MACHINE_RECORDS ? pAd->Mlme.Machines.Record[elem->Machine].CurrState.Read() : 0;
    std::lock_guard<std::mutex> hold(Log().Lock);
    Log().Calls.push_back({elem->Machine, elem->MsgType, state, std::vector<UCHAR>(elem->Msg, elem->Msg + elem->MsgLen)});
}

class MlmeAdapter {
public:
    MlmeAdapter() : ad_(new QXMPAdapter{}) {
        MlmeQueueInit(&ad_->Mlme.Queue);
        NdisAllocateSpinLock(&ad_->Mlme.HandlerLock);
        KeInitializeEvent(&ad_->Lifecycle.Threads.MlmeEvent, SynchronizationEvent, FALSE);
        QXMPInitP2P(ad_.get());
        Log().Clear();
    }
    QXMPAdapter* pAd() { return ad_.get(); }
    MlmeQueue& Queue() { return ad_->Mlme.Queue; }
    StateMachine& Record(ULONG id) { return ad_->Mlme.Machines.Record[id]; }

    // Gives machine `id` a table of nrState x nrMsg entries from `base`, every entry recording.
    void InstallRecorder(ULONG id, ULONG nrState, ULONG nrMsg, ULONG base = 0) {
        tables_.emplace_back(nrState * nrMsg);
        StateMachineInit(&Record(id), tables_.back().data(), nrState, nrMsg, RecordAction, 0, base);
    }
    bool MlmeEventSet() { return KeReadStateEvent(&ad_->Lifecycle.Threads.MlmeEvent) != 0; }
    ULONG Queued() {
        NdisAcquireSpinLock(&Queue().Lock);
        const ULONG num = Queue().Num;
        NdisReleaseSpinLock(&Queue().Lock);
        return num;
    }
    bool Enqueue(ULONG machine, ULONG msgType, std::vector<UCHAR> msg = {}) {
        return MlmeEnqueue(pAd(), machine, msgType, static_cast<ULONG>(msg.size()), msg.empty() ? nullptr : msg.data());
    }

private:
    std::unique_ptr<QXMPAdapter> ad_;
    std::vector<std::vector<StateMachineFunc>> tables_;
};

// ---- Received frames (three-address header, then the body) ----
using Bytes = std::vector<UCHAR>;

inline Bytes FrameOf(uint8_t type, uint8_t subtype, const Bytes& body, const UCHAR bssid[6] = nullptr) {
    Bytes frame(HDR_LEN_3ADDR, 0);
    PutLe16(frame.data() + HDR_FRAME_CONTROL, FrameControlOf(type, subtype));
    if (bssid != nullptr) std::memcpy(frame.data() + HDR_ADDR3, bssid, MAC_ADDR_LEN);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}
inline Bytes Mgmt(uint8_t subtype, const Bytes& body = {}) { return FrameOf(FC_TYPE_MGMT, subtype, body); }
inline Bytes Data(const Bytes& body) { return FrameOf(FC_TYPE_DATA, SUBTYPE_DATA, body); }

}  // namespace mlme_test
