// Shared helpers of the driver tests: an assertion recorder, zeroed adapter contexts on
// the heap, and a lower device object for the transfer resources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "platform/kernel/wdm.h"
#include "tests/support/assert_recorder.h"

namespace driver_test {

using ::AssertRecorder;

// A zero-filled adapter context on the heap, as a fresh allocation would be.
inline std::unique_ptr<QXMPAdapter> ZeroAdapter() { return std::unique_ptr<QXMPAdapter>(new QXMPAdapter{}); }

// A lower device object whose IRPs need two stack locations.
inline DEVICE_OBJECT MakeLowerDevice() {
    DEVICE_OBJECT device{};
    device.StackSize = 2;
    return device;
}

}  // namespace driver_test
