// Rig of the station upkeep tests: an adapter with its resources and an MLME queue, whose
// requests to connect control the test reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/sta/connect/cntl_state.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/queued_messages.h"

namespace upkeep_test {

using Bytes = std::vector<UCHAR>;

using queued_messages::Posted;

class UpkeepRig {
public:
    UpkeepRig() : rig_("E1F6", adapter_rig::Stage::RESOURCES_CREATED) {
        MlmeQueueInit(&Ad()->Mlme.Queue);
        Ad()->Chip.EepromSettings.AntennaWord |= 2;   // a two-path board, as the EEPROM read leaves it
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    // The messages queued since the last call.
    std::vector<Posted> Take() { return queued_messages::Take(Ad()); }

private:
    adapter_rig::AdapterRig rig_;
};

}  // namespace upkeep_test
