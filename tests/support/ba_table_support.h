// An adapter with what the block-ack session table needs (its locks, the recipient sessions'
// locks, the MLME queue and the internal command queue), and readers of what the table
// posted: DELBA requests to the action machine and internal commands.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/ba/ba_table.h"
#include "driver/include/adapter.h"
#include "tests/support/adapter_rig.h"

namespace ba_test {

struct PostedCmd {
    InternalCmdCode Code;
    std::vector<UCHAR> Arg;
};

class BaRig {
public:
    explicit BaRig(const char* chip = "E1F6") : rig_(chip, adapter_rig::Stage::RESOURCES_CREATED) {
        MlmeQueueInit(&pAd()->Mlme.Queue);
        for (BaRecEntry& e : Table().RecEntry) NdisAllocateSpinLock(&e.SessionLock);
        BATableInit(&Table());
        pAd()->Mlme.Cfg.HtBaConfig = BA_CAPABILITY_DEFAULT;
        for (ULONG w = 0; w < MAX_MAC_TABLE_ENTRIES; ++w) {
            MacTableEntry& e = Peer(w);
            if (w != 0) e.Addr[0] = 0x02, e.Addr[5] = static_cast<UCHAR>(w);  // entry 0 keeps the zero address
            e.BaBufSize = 32;
        }
    }
    ~BaRig() {
        Commands();
        Delbas();
    }

    QXMPAdapter* pAd() { return rig_.Ad(); }
    adapter_rig::AdapterRig& Rig() { return rig_; }
    BaTable& Table() { return pAd()->Mlme.Cfg.BaTab; }
    MacTableEntry& Peer(ULONG wcid) { return pAd()->Ap.MacTab.Content[wcid]; }
    void SetAutoBa(bool on) {
        ULONG& cap = pAd()->Mlme.Cfg.HtBaConfig;
        cap = on ? (cap | BA_CAP_AUTO_BA) : (cap & ~BA_CAP_AUTO_BA);
    }
    void SetPolicy(ULONG policy) {
        ULONG& cap = pAd()->Mlme.Cfg.HtBaConfig;
        cap = (cap & ~BA_CAP_POLICY_MASK) | (policy << BA_CAP_POLICY_SHIFT);
    }

    // Takes every queued internal command off the queue.
    std::vector<PostedCmd> Commands() {
        std::vector<PostedCmd> out;
        while (InternalCmdElem* elem = QXUSBTakeCmd(pAd())) {
            const auto* p = static_cast<const UCHAR*>(elem->Buffer);
            out.push_back({elem->Command, p ? std::vector<UCHAR>(p, p + elem->BufferLength) : std::vector<UCHAR>{}});
            QXUSBFreeCmdElem(pAd(), elem);
        }
        return out;
    }
    // Takes every queued DELBA request off the MLME queue (other messages fail the test).
    std::vector<BaDelbaRequest> Delbas() {
        std::vector<BaDelbaRequest> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&pAd()->Mlme.Queue, &elem)) {
            EXPECT_EQ(elem->Machine, MACHINE_ACTION);
            EXPECT_EQ(elem->MsgType, ACTION_MSG_MLME_DELBA_REQ);
            EXPECT_EQ(elem->MsgLen, sizeof(BaDelbaRequest));
            BaDelbaRequest r{};
            std::memcpy(&r, elem->Msg, sizeof(r));
            out.push_back(r);
            MlmeQueueRelease(&pAd()->Mlme.Queue, elem);
        }
        return out;
    }

private:
    adapter_rig::AdapterRig rig_;
};

inline MacTableUpdateRecord UpdateOf(const PostedCmd& c) {
    MacTableUpdateRecord r{};
    EXPECT_EQ(c.Code, INTCMD_MAC_TABLE_UPDATE);
    EXPECT_EQ(c.Arg.size(), sizeof(r));
    if (c.Arg.size() == sizeof(r)) std::memcpy(&r, c.Arg.data(), sizeof(r));
    return r;
}

}  // namespace ba_test
