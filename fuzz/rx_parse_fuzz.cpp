// libFuzzer target: arbitrary bytes as bulk-in data of a chip chosen by the first byte,
// through the record walk and the bulk-in parser (tests/support/rx_parse_input.h says how the
// input is read). A record handed on that does not lie inside its buffer stops the run.
// Built with -DQX_FUZZ=ON and clang; `make fuzz` builds and runs it on fuzz/corpus/rx_parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "tests/support/rx_parse_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const rx_input::RxInputResult r = rx_input::RunRxInput(data, size);
    if (!r.RecordsInside) std::abort();
    return 0;
}
