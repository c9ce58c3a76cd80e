// Captures the driver's trace lines while it lives, then restores the previous flags and level
// and sends the trace back to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/trace/trace.h"

namespace trace_test {

class TraceCapture {
public:
    TraceCapture(uint32_t flags, uint32_t level) : flags_(qx::trace::TraceFlags()), level_(qx::trace::TraceLevel()) {
        qx::trace::SetTraceSinkCapture();
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceControl(flags, level);
    }
    ~TraceCapture() {
        qx::trace::SetTraceControl(flags_, level_);
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceSinkStderr();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const { return qx::trace::CapturedTraceLines(); }
    // How many captured lines come from `function` and contain `text`.
    int Count(const std::string& function, const std::string& text = "") const {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(" " + function + ":") != std::string::npos && line.find(text) != std::string::npos) ++n;
        return n;
    }
    // How many captured lines contain `text` anywhere.
    int CountContaining(const std::string& text) const {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    bool Any(const std::string& text) const { return CountContaining(text) > 0; }
    void Clear() { qx::trace::ClearCapturedTrace(); }

private:
    uint32_t flags_;
    uint32_t level_;
};

}  // namespace trace_test
