// Rig of the station upkeep tests: an adapter with its resources and an MLME queue, whose
// requests to connect control the test reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/sta/cntl_state.h"
#include "tests/support/adapter_rig.h"

namespace upkeep_test {

using Bytes = std::vector<UCHAR>;

struct Posted {
    ULONG machine;
    ULONG msg;
    Bytes body;
};

class UpkeepRig {
public:
    UpkeepRig() : rig_("E1F6", adapter_rig::Stage::RESOURCES_CREATED) { MlmeQueueInit(&Ad()->Mlme.Queue); }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    // The messages queued since the last call.
    std::vector<Posted> Take() {
        std::vector<Posted> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&Ad()->Mlme.Queue, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, Bytes(elem->Msg, elem->Msg + elem->MsgLen)});
            MlmeQueueRelease(&Ad()->Mlme.Queue, elem);
        }
        return out;
    }

private:
    adapter_rig::AdapterRig rig_;
};

}  // namespace upkeep_test
