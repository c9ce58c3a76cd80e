// A station adapter for scan-engine tests: a simulated chip (registers, channel switching),
// the MLME queue, a pool of MLME buffers, the sync machine's two timers, the management
// frames the engine sends captured at the management hard transmit, and the internal
// commands it posts left queued. A scan is driven the way the sync machine's time-outs
// drive it: ScanNextChannel on MlmeAux.Channel, then NextChannel.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_machine.h"
#include "driver/sta/scan/sync_state.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/mlme_station_support.h"

namespace scan_test {

using Confirm = std::pair<ULONG, USHORT>;   // (message id, status)
using Bytes = std::vector<uint8_t>;

class ScanRig {
public:
    static constexpr UCHAR OPERATING_CHANNEL = 11;

    explicit ScanRig(const char* chip = "D4BC") : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, 20, MLME_BUFFER_SIZE));
        QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.ScanTimer, ScanTimeout, FALSE, pAd);
        QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.BeaconTimer, BeaconTimeout, FALSE, pAd);
        pAd->Sta.Cfg.Channel.Write(OPERATING_CHANNEL);
        pAd->Sta.Cfg.CentralChannel = OPERATING_CHANNEL;
        pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N;
        pAd->Sta.MlmeAux.ScanType = SCAN_ACTIVE;
        pAd->Sta.MlmeAux.BssType = BSS_TYPE_ANY;
    }
    ~ScanRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.ScanTimer, &cancelled);
        QXMPCancelTimer(&Ad()->Sta.MlmeAux.BeaconTimer, &cancelled);
        QXUSBCleanUpMgmtRing(Ad());
        TakePosted();
        MlmeFreeMemoryPool(Ad());
    }
    ScanRig(const ScanRig&) = delete;
    ScanRig& operator=(const ScanRig&) = delete;

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }

    ULONG SyncState() { return Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Read(); }
    void SetSyncState(ULONG state) { Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Write(state); }
    ULONG Dwell() { return Ad()->Sta.MlmeAux.ScanTimer.Period.Read(); }
    UCHAR Tuned() { return Ad()->Radio.TunedChannel.Read(); }

    void SetList(const std::vector<UCHAR>& channels) {
        ScanChannelList& list = Ad()->Sta.Cfg.ChannelList;
        list = ScanChannelList{};
        for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
    }

    // The confirms queued to connect control.
    std::vector<Confirm> Confirms() {
        std::vector<Confirm> out;
        MlmeQueue& q = Ad()->Mlme.Queue;
        for (ULONG i = 0, at = q.Head; i < q.Num; ++i, at = (at + 1) % MAX_LEN_OF_MLME_QUEUE) {
            const MlmeQueueElem& e = q.Entry[at];
            if (e.Machine != MACHINE_CNTL) continue;
            USHORT status = 0xFFFF;
            if (e.MsgLen == sizeof(status)) std::memcpy(&status, e.Msg, sizeof(status));
            out.emplace_back(e.MsgType, status);
        }
        return out;
    }

    // Management frames sent since the last call, oldest first.
    std::vector<Bytes> TakeFrames() { return capture_.Take(); }
    // Internal commands posted since the last call.
    std::vector<InternalCmdCode> TakePosted() {
        std::vector<InternalCmdCode> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(Ad())) {
            out.push_back(e->Command);
            QXUSBFreeCmdElem(Ad(), e);
        }
        return out;
    }

    // One dwell: the channel tuned, the timer armed, the probe requests sent on it.
    struct Dwelt {
        UCHAR channel;
        ULONG ms;
        size_t probes;
    };
    // Starts at MlmeAux.Channel and follows NextChannel until the engine stops dwelling (end
    // of the scan or a pause); at most `limit` channels.
    std::vector<Dwelt> Run(ULONG limit = 64) {
        std::vector<Dwelt> out;
        QXMPAdapter* pAd = Ad();
        for (ULONG i = 0; i < limit; ++i) {
            const UCHAR c = pAd->Sta.MlmeAux.Channel.Read();
            ScanNextChannel(pAd);
            const size_t probes = ProbeRequests(TakeFrames());
            if (SyncState() != SYNC_SCAN_LISTEN) break;
            out.push_back({c, Dwell(), probes});
            EXPECT_EQ(c, Tuned()) << "channel " << int(c) << " is tuned while dwelling";
            pAd->Sta.MlmeAux.Channel.Write(NextChannel(pAd, c));
        }
        return out;
    }

    static size_t ProbeRequests(const std::vector<Bytes>& frames) {
        size_t n = 0;
        for (const Bytes& f : frames)
            if (f.size() >= HDR_LEN_3ADDR && GetLe16(f.data()) == FrameControlOf(FC_TYPE_MGMT, SUBTYPE_PROBE_REQ)) ++n;
        return n;
    }

private:
    mlme_station::StationRig rig_;
    mgmt_capture::MgmtCapture capture_{rig_.Ad()};
};

inline std::vector<UCHAR> ChannelsOf(const std::vector<ScanRig::Dwelt>& dwells) {
    std::vector<UCHAR> out;
    for (const auto& d : dwells) out.push_back(d.channel);
    return out;
}

inline ULONG TotalMs(const std::vector<ScanRig::Dwelt>& dwells) {
    ULONG sum = 0;
    for (const auto& d : dwells) sum += d.ms;
    return sum;
}

inline void AddBss(BssTable& tab, const UCHAR* bssid, UCHAR channel, bool hidden) {
    BssEntry& e = tab.Entry[tab.BssNr.Add(1)];
    std::memcpy(e.Bssid, bssid, 6);
    e.Channel = channel;
    e.HiddenInBeacon = hidden ? 1 : 0;
}

inline void AddBss(QXMPAdapter* pAd, const UCHAR* bssid, UCHAR channel, bool hidden) {
    AddBss(pAd->Mlme.ScanTab, bssid, channel, hidden);
}

}  // namespace scan_test
