// Trace control, message formatting and the text sink.
#include "platform/trace/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"

namespace qx::trace {

// Zero-initialised, so TraceEnabled rejects every message until SetTraceControl stores a mask and
// a level.
TraceControlBlock g_TraceControl;

namespace {

enum class SinkKind { None, Stderr, File, Capture };

// The mutex guards all the other fields. The file is non-null exactly while the kind is File,
// because each SetTraceSink function changes both under one hold of the mutex.
struct SinkState {
    qx::platform::Mutex mutex;
    SinkKind kind = SinkKind::Stderr;
    FILE* file = nullptr;
    std::vector<std::string> captured;
    uint64_t messages = 0;
    std::map<PDRIVER_OBJECT, TraceProviderCalls> providerCalls;
    // Presence of the key is what counts; the stored value is not read. Unlike providerCalls, an
    // entry goes away at clean-up.
    std::map<PDRIVER_OBJECT, bool> registered;
};

// Allocated on first use and never deleted, so code that traces during static construction or
// destruction still finds a live mutex.
SinkState& Sink() {
    static SinkState* state = new SinkState;
    return *state;
}

// The caller holds the sink mutex. Clearing the pointer makes a second call harmless.
void CloseFileLocked() {
    if (Sink().file) std::fclose(Sink().file);
    Sink().file = nullptr;
}

// TRACE_LEVEL_FATAL has the same value as CRITICAL, so it prints "C" and cannot have a case of its
// own.
const char* LevelLetter(uint32_t level) {
    switch (level) {
        case TRACE_LEVEL_CRITICAL: return "C";
        case TRACE_LEVEL_ERROR: return "E";
        case TRACE_LEVEL_WARNING: return "W";
        case TRACE_LEVEL_INFORMATION: return "I";
        case TRACE_LEVEL_VERBOSE: return "V";
        default: return "?";
    }
}

// "platform/usb/urb.h" gives "urb.h"; a path without a slash comes back whole. The result points
// into the argument.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

void SetTraceControl(uint32_t flags, uint32_t level) {
    // The level is widened before the shift, which would otherwise overflow 32 bits. Level 4 with
    // flags 0x3 gives 0x0000000400000003. One store means that no reader sees new flags with an
    // old level.
    g_TraceControl.word.store(static_cast<uint64_t>(level) << 32 | flags, std::memory_order_relaxed);
}

uint32_t TraceFlags() { return static_cast<uint32_t>(g_TraceControl.word.load(std::memory_order_relaxed)); }

uint32_t TraceLevel() { return static_cast<uint32_t>(g_TraceControl.word.load(std::memory_order_relaxed) >> 32); }

void TraceMessage(const char* sourceFile, const char* function, uint32_t level, uint32_t flags,
                  const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    const platform::Ticks now = platform::ClockNow();
    char line[1280];
    std::snprintf(line, sizeof line, "[%lld.%06lld] %s %08x %s %s: %s",
                  static_cast<long long>(now / platform::kTicksPerSecond),
                  static_cast<long long>((now % platform::kTicksPerSecond) / platform::kTicksPerUs),
                  LevelLetter(level), flags, BaseName(sourceFile), function, text);

    SinkState& s = Sink();
    // Formatting is finished by now, so the lock covers only the counter and the write. Lines of
    // two threads can therefore appear in another order than their times.
    qx::platform::MutexLock guard(s.mutex);
    ++s.messages;
    switch (s.kind) {
        case SinkKind::None: break;
        case SinkKind::Stderr: std::fprintf(stderr, "%s\n", line); break;
        case SinkKind::File:
            std::fprintf(s.file, "%s\n", line);
            // Flushed per line, so that lines already written are not lost in the stdio buffer if
            // the process aborts.
            std::fflush(s.file);
            break;
        case SinkKind::Capture: s.captured.emplace_back(line); break;
    }
}

void SetTraceSinkStderr() {
    qx::platform::MutexLock guard(Sink().mutex);
    CloseFileLocked();
    Sink().kind = SinkKind::Stderr;
}

bool SetTraceSinkFile(const std::string& path) {
    // Opened before the old sink is touched, so a failure leaves that sink working.
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return false;
    qx::platform::MutexLock guard(Sink().mutex);
    CloseFileLocked();
    Sink().file = f;
    Sink().kind = SinkKind::File;
    return true;
}

// Lines from an earlier capture stay; only ClearCapturedTrace empties them.
void SetTraceSinkCapture() {
    qx::platform::MutexLock guard(Sink().mutex);
    CloseFileLocked();
    Sink().kind = SinkKind::Capture;
}

void SetTraceSinkNone() {
    qx::platform::MutexLock guard(Sink().mutex);
    CloseFileLocked();
    Sink().kind = SinkKind::None;
}

std::vector<std::string> CapturedTraceLines() {
    qx::platform::MutexLock guard(Sink().mutex);
    return Sink().captured;
}

void ClearCapturedTrace() {
    qx::platform::MutexLock guard(Sink().mutex);
    Sink().captured.clear();
}

uint64_t TraceMessageCount() {
    qx::platform::MutexLock guard(Sink().mutex);
    return Sink().messages;
}

void TraceInit(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
    qx::platform::MutexLock guard(Sink().mutex);
    // The first use of a driver object creates its entry with zero counts. The registry path is
    // not used.
    ++Sink().providerCalls[driverObject].inits;
    Sink().registered[driverObject] = true;
}

void TraceCleanup(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(Sink().mutex);
    ++Sink().providerCalls[driverObject].cleanups;
    Sink().registered.erase(driverObject);
}

bool TraceRegistered(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(Sink().mutex);
    return Sink().registered.count(driverObject) != 0;
}

TraceProviderCalls TraceProviderCallCounts(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(Sink().mutex);
    // Uses find rather than operator[], so that a query adds no entry for an unknown driver
    // object.
    auto it = Sink().providerCalls.find(driverObject);
    return it == Sink().providerCalls.end() ? TraceProviderCalls{} : it->second;
}

void ForgetTraceProvider(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(Sink().mutex);
    Sink().providerCalls.erase(driverObject);
    Sink().registered.erase(driverObject);
}

}  // namespace qx::trace
