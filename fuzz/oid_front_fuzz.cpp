// libFuzzer target: arbitrary (OID, buffer) pairs through both request handlers of an
// associated station (tests/support/oid_front_input.h says how the input is read). A pended
// request that never completes, or a completion with no request open, stops the run;
// AddressSanitizer stops it at a read or write outside a request's buffer (the host frees
// each buffer when its request completes).
// Built with -DQX_FUZZ=ON and clang; `make fuzz` builds and runs it on fuzz/corpus/oid_front.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "tests/support/oid_front_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const oid_front::OidFrontResult r = oid_front::RunOidFrontInput(data, size);
    if (!r.AllCompleted || r.UnexpectedCompletions != 0) std::abort();
    return 0;
}
