// The test runner's main thread is known to the clock from the start, so virtual time never
// moves while a test body runs.
#include "platform/kernel/clock.h"

namespace {
const bool gMainThreadKnown = (qx::platform::RegisterCurrentThread(), true);
}
