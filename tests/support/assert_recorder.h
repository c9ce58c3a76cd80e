// Records the messages of platform assertions instead of aborting, while it lives.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/irql.h"

// Messages go to one static list shared by all instances, because the handler is a static function
// without an object. Constructing a recorder clears the list; destroying it leaves the messages
// readable.
class AssertRecorder {
public:
    AssertRecorder() {
        Messages().clear();
        previous_ = qx::platform::SetAssertHandler(&Record);
    }
    // Putting back the saved handler lets nested recorders unwind in reverse order.
    ~AssertRecorder() { qx::platform::SetAssertHandler(previous_); }
    AssertRecorder(const AssertRecorder&) = delete;
    AssertRecorder& operator=(const AssertRecorder&) = delete;

    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }
    bool Saw(const std::string& part) const {
        for (const std::string& m : Messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static void Record(const char* message, const char*, int) { Messages().emplace_back(message); }
    qx::platform::AssertHandler previous_;
};
