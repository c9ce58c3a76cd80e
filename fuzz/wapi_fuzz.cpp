// libFuzzer target: arbitrary bytes as a WAI frame for the WAPI authenticator's or supplicant's
// machine, a start message of the authenticator, or a protected data frame for the WPI receive
// check, with the peer's entry at a chosen point of the exchanges (tests/support/wapi_input.h
// says how the input is read). AddressSanitizer stops a read or write outside the frame.
// Built with -DQX_FUZZ=ON and clang; `make fuzz` builds and runs it on fuzz/corpus/wapi.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "tests/support/wapi_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static wapi_input::WapiInputAdapter adapter;
    const wapi_input::Outcome r = adapter.Run(data, size);
    // A WPI frame is accepted only with its header and MIC taken off a length that held them.
    if (r.WpiAccepted && r.WpiLength > 0xFFFF) std::abort();
    return 0;
}
