// Shared helpers of the driver tests: an assertion recorder, zeroed adapter contexts on
// the heap, and a lower device object for the transfer resources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"
#include "driver/include/adapter.h"

namespace driver_test {

// Records platform assertions instead of aborting, for the lifetime of the object.
class AssertRecorder {
public:
    AssertRecorder() {
        Messages().clear();
        previous_ = qx::platform::SetAssertHandler(&Record);
    }
    ~AssertRecorder() { qx::platform::SetAssertHandler(previous_); }
    AssertRecorder(const AssertRecorder&) = delete;
    AssertRecorder& operator=(const AssertRecorder&) = delete;

    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }
    bool Saw(const std::string& part) const {
        for (const auto& m : Messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static void Record(const char* message, const char*, int) { Messages().emplace_back(message); }
    qx::platform::AssertHandler previous_;
};

// A zero-filled adapter context on the heap, as a fresh allocation would be.
inline std::unique_ptr<QXMPAdapter> ZeroAdapter() { return std::unique_ptr<QXMPAdapter>(new QXMPAdapter{}); }

// A lower device object whose IRPs need two stack locations.
inline DEVICE_OBJECT MakeLowerDevice() {
    DEVICE_OBJECT device{};
    device.StackSize = 2;
    return device;
}

}  // namespace driver_test
