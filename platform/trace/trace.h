// Trace messages. Every site tests the trace-control block (enabled flag bits and level)
// first; only an enabled message is formatted and written to the text sink, with the
// virtual time, its level, the source unit and the function name.
//
//   QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "stage %u failed 0x%08x", stage, status);
//
// The flag bits are the driver's own (it defines names such as FLAG_INIT); this layer only
// tests them against the enabled mask.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/io.h"

// Levels, most severe first; a message is written when its level is at most the enabled level.
constexpr uint32_t TRACE_LEVEL_NONE = 0;
constexpr uint32_t TRACE_LEVEL_CRITICAL = 1;
constexpr uint32_t TRACE_LEVEL_FATAL = 1;
constexpr uint32_t TRACE_LEVEL_ERROR = 2;
constexpr uint32_t TRACE_LEVEL_WARNING = 3;
constexpr uint32_t TRACE_LEVEL_INFORMATION = 4;
constexpr uint32_t TRACE_LEVEL_VERBOSE = 5;

namespace qx::trace {

constexpr uint32_t ALL_FLAGS = 0xFFFFFFFF;

// The control block: enabled flag bits in the low 32 bits, the level in the high 32 bits,
// one word so that a site's test is a single load.
struct TraceControlBlock {
    std::atomic<uint64_t> word{0};
};
extern TraceControlBlock g_TraceControl;

inline bool TraceEnabled(uint32_t level, uint32_t flags) {
    const uint64_t w = g_TraceControl.word.load(std::memory_order_relaxed);
    return (static_cast<uint32_t>(w) & flags) != 0 && level <= static_cast<uint32_t>(w >> 32) &&
           level != TRACE_LEVEL_NONE;
}

// Sets the enabled flag bits and level (flags 0 or level TRACE_LEVEL_NONE: all off).
void SetTraceControl(uint32_t flags, uint32_t level);
uint32_t TraceFlags();
uint32_t TraceLevel();

// Formats and writes one message (called by QX_TRACE once the test passed).
void TraceMessage(const char* sourceFile, const char* function, uint32_t level, uint32_t flags,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));

// ---- The text sink (standard error by default) ----
void SetTraceSinkStderr();
// Appends to the file; false (sink unchanged) when it cannot be opened.
bool SetTraceSinkFile(const std::string& path);
// Keeps the lines in memory for tests.
void SetTraceSinkCapture();
void SetTraceSinkNone();
// The captured lines (without line ends), and clearing them.
std::vector<std::string> CapturedTraceLines();
void ClearCapturedTrace();
// Messages formatted since start (all sinks).
uint64_t TraceMessageCount();

// The driver's provider set-up and clean-up (DriverEntry; failure path and halt). A
// clean-up of a driver object that is not registered does nothing (it is counted).
void TraceInit(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
void TraceCleanup(PDRIVER_OBJECT driverObject);
bool TraceRegistered(PDRIVER_OBJECT driverObject);
struct TraceProviderCalls {
    int inits = 0;
    int cleanups = 0;
};
TraceProviderCalls TraceProviderCallCounts(PDRIVER_OBJECT driverObject);
// The driver object goes away: its registration and call counts are dropped, so an object
// later made at the same address starts afresh.
void ForgetTraceProvider(PDRIVER_OBJECT driverObject);

}  // namespace qx::trace

#define QX_TRACE(level, flags, ...)                                                          \
    do {                                                                                     \
        if (::qx::trace::TraceEnabled((level), (flags)))                                     \
            ::qx::trace::TraceMessage(__FILE__, __func__, (level), (flags), __VA_ARGS__);    \
    } while (0)
