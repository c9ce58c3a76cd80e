// The natural fault of each initialise stage (1-14): what the host does differently before
// it plugs the device in, how the fault is armed on the plugged adapter and disarmed after
// initialise, or why the stage cannot fail. qxsim bringup --fail-stage and the tests use it.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/pool.h"
#include "platform/ndis/ndis.h"
#include "sim/device/chip_models.h"
#include "sim/host/machine.h"

namespace qx::sim {

constexpr ULONG FIRST_FAULT_STAGE = 1;
constexpr ULONG LAST_FAULT_STAGE = 14;

// The pool tags of the driver's allocations that the host fails, as the pool sees them.
constexpr ULONG QX_TAG_ADAPTER = QX_TAG("C3Ek");       // the adapter context
constexpr ULONG QX_TAG_BSS_IE_STORE = QX_TAG("C3Em");  // the BSS element store
constexpr ULONG QX_TAG_MLME_BUFFER = QX_TAG("C3Ee");   // the MLME buffers

// What the host changes before the adapter is plugged in and initialised.
struct StageFaultSetup {
    std::string registry;  // appended to the adapter's registry key
    bool attachLowerDevice = true;
    std::vector<NDIS_MEDIUM> media{NdisMedium802_3};  // what NDIS offers initialise
};

struct StageFault {
    ULONG stage;
    const char* fault;  // the fault, in words
    StageFaultSetup setup;
    // Why the stage cannot fail on this chip, or nullptr when it can.
    const char* (*notApplicable)(const ChipModel& model);
    // Arms the fault on the plugged adapter; `firmwareFolder` holds the firmware files the
    // driver reads. Null when the set-up alone makes the stage fail.
    void (*arm)(HostAdapter& adapter, const std::string& firmwareFolder);
};

// The row of `stage`, or nullptr outside 1-14.
const StageFault* FindStageFault(ULONG stage);

// Why `stage` cannot fail on `model`, or nullptr.
const char* StageFaultNotApplicable(const StageFault& fault, const ChipModel& model);

void ArmStageFault(const StageFault& fault, HostAdapter& adapter, const std::string& firmwareFolder);

// Undoes what any row arms outside the adapter's own device: the allocator and thread-creation
// faults, and the firmware folder (when given) gets the standard set back. Faults armed on the device go
// with it.
void DisarmStageFaults(const std::string& firmwareFolder);

}  // namespace qx::sim
