/*
 * Maps each initialise stage to a way of making it fail, and switches that fault on and off. A row
 * of STAGE_FAULTS combines set-up values applied before the device is plugged in, a check that
 * rules out chips the fault does not suit, and a step that arms it on the plugged adapter. A
 * caller finds the row, asks whether it applies, uses its set-up, arms it, initialises the adapter
 * and then disarms. Disarming matters because some faults live in the platform or the firmware
 * folder and would outlast the adapter.
 */
#include "sim/host/stage_faults.h"

#include <memory>

#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "sim/device/config_read_departure.h"
#include "sim/device/firmware_images.h"
#include "sim/device/usb_fault.h"
#include "sim/device/vorn_fw_loader.h"
#include "sim/wire/mac_registers.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {
namespace {

constexpr ULONG PACKET_POOL_TAG = QX_TAG("NDpp");  // NDIS's packet pools
constexpr const char* USB20_CHECK_ON = "USB20_SWPatch = 1\n";

const char* OnlyOnE1a4(const ChipModel& model) {
    return model.group == ChipGroup::E1A4 ? nullptr : "the USB 2.0 check runs on E1A4 only";
}

const char* Never(const ChipModel&) { return "the MAC bring-up cannot fail (its waits end silently)"; }

void FailControlRequest(HostAdapter& adapter, uint8_t request, uint16_t index) {
    // The fault is tied to one index of the request and stays in force, so a retry of the same
    // access fails too.
    adapter.device->InjectFault(UsbFault::ControlRequest(request).WithIndex(index).Fail(STATUS_UNSUCCESSFUL).Always());
}

// Only the E1F6 class has no built-in image to fall back to without its files (ROM patch and
// firmware); the older chips fail their program write, the others' MCU never takes a chunk.
void FailFirmware(HostAdapter& adapter, const std::string& firmwareFolder) {
    switch (adapter.device->Model().group) {
        case ChipGroup::E1F6:
            // Removes files from the folder itself; DisarmStageFaults restores them only when it
            // is given that folder.
            fw::RemoveFirmwareFile(firmwareFolder, fw::ROM_PATCH_FILE);
            fw::RemoveFirmwareFile(firmwareFolder, fw::VornFileNameFor(ChipGroup::E1F6));
            break;
        case ChipGroup::LEGACY: FailControlRequest(adapter, VENDOR_REQUEST_MAC_WRITE16, MAC_REG_MCU_PROGRAM_BASE); break;
        default:
            if (auto* loader = adapter.device->FindBehaviour<SimVornFwLoader>()) loader->WithholdChunkDone(-1);
            break;
    }
}

// Rows must stay in stage order, as FindStageFault indexes by stage number. An empty set-up keeps
// the defaults: lower device attached, 802.3 offered, no extra registry text.
const StageFault STAGE_FAULTS[] = {
    {1, "NDIS offers no 802.3 medium", {"", true, {NdisMediumWan, NdisMedium802_5}}, nullptr, nullptr},
    {2, "the context allocation fails", {}, nullptr,
     [](HostAdapter&, const std::string&) { platform::FailPoolAllocationsWithTag(QX_TAG_ADAPTER); }},
    {3, "NDIS reports no lower device object", {"", false}, nullptr, nullptr},
    {4, "the packet pool cannot be allocated", {}, nullptr,
     [](HostAdapter&, const std::string&) { platform::FailPoolAllocationsWithTag(PACKET_POOL_TAG); }},
    {5, "every descriptor read fails", {}, nullptr,
     [](HostAdapter& adapter, const std::string&) {
         adapter.device->InjectFault(
             UsbFault::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE).Fail(STATUS_UNSUCCESSFUL).Always());
     }},
    {6, "the BSS element store cannot be allocated", {}, nullptr,
     [](HostAdapter&, const std::string&) { platform::FailPoolAllocationsWithTag(QX_TAG_BSS_IE_STORE); }},
    {7, "the registry key cannot be opened", {}, nullptr,
     [](HostAdapter& adapter, const std::string&) { adapter.ndis->FailOpenConfiguration(NDIS_STATUS_RESOURCES); }},
    {8, "the USB 2.0 check cannot write its mode control", {USB20_CHECK_ON}, OnlyOnE1a4,
     [](HostAdapter& adapter, const std::string&) {
         FailControlRequest(adapter, VENDOR_REQUEST_EXT1_WRITE32, EXT1_REG_USB_MODE_CONTROL);
     }},
    {9, "the USB speed mode bit contradicts the enumerated packet size", {USB20_CHECK_ON}, OnlyOnE1a4,
     [](HostAdapter& adapter, const std::string&) {
         // The mode bit goes with full speed, so a full speed device gets 0 and any other gets the
         // bit, the opposite of how it enumerated.
         const bool full = adapter.device->Speed() == UsbSpeed::FULL;
         adapter.device->WriteExt1_32(EXT1_REG_USB_SPEED_MODE, full ? 0 : USB_SPEED_MODE_BIT);
     }},
    {10, "the firmware cannot be loaded", {}, nullptr, FailFirmware},
    {11, "no fault: the MAC bring-up always succeeds", {}, Never, nullptr},
    {12, "the device leaves the bus while its configuration memory is read", {}, nullptr,
     [](HostAdapter& adapter, const std::string&) {
         adapter.device->AddBehaviour(std::make_unique<ConfigReadDeparture>(adapter.device->Model()));
     }},
    {13, "the MLME buffer pool cannot be allocated", {}, nullptr,
     [](HostAdapter&, const std::string&) { platform::FailPoolAllocationsWithTag(QX_TAG_MLME_BUFFER); }},
    {14, "the second system thread cannot be created", {}, nullptr,
     [](HostAdapter&, const std::string&) { platform::FailSystemThreadCreationAfter(1); }},
};

// Catches a missing or extra row (14 - 1 + 1 = 14), but not two rows swapped.
static_assert(std::size(STAGE_FAULTS) == LAST_FAULT_STAGE - FIRST_FAULT_STAGE + 1);

}  // namespace

const StageFault* FindStageFault(ULONG stage) {
    // Stage 0 must be turned away before the subtraction, which would wrap in an unsigned ULONG;
    // stage 14 yields index 13.
    if (stage < FIRST_FAULT_STAGE || stage > LAST_FAULT_STAGE) return nullptr;
    return &STAGE_FAULTS[stage - FIRST_FAULT_STAGE];
}

const char* StageFaultNotApplicable(const StageFault& fault, const ChipModel& model) {
    return fault.notApplicable != nullptr ? fault.notApplicable(model) : nullptr;
}

void ArmStageFault(const StageFault& fault, HostAdapter& adapter, const std::string& firmwareFolder) {
    // Null for stages 1 and 3, where the set-up does the work, and for stage 11, which has no
    // fault.
    if (fault.arm != nullptr) fault.arm(adapter, firmwareFolder);
}

void DisarmStageFaults(const std::string& firmwareFolder) {
    // Tag 0 and count -1 clear the platform faults, whichever row set them; stage 14 uses a count
    // of 1 to let the first thread through.
    platform::FailPoolAllocationsWithTag(0);
    platform::FailSystemThreadCreationAfter(-1);
    if (!firmwareFolder.empty()) fw::WriteStandardFirmwareSet(firmwareFolder);
}

}  // namespace qx::sim
