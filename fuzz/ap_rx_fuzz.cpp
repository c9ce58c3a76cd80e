// libFuzzer target: arbitrary bytes as a bulk-in transfer of a running soft access point,
// through its receive handler and data branch (tests/ap/ap_rx_data_input.h says how the input
// is read). A transfer the handler does not release, or an indication that is not a 14-byte
// header with the whole packet as lookahead, stops the run; AddressSanitizer stops it at a
// read past the transfer's data.
// Built with -DQX_FUZZ=ON and clang; `make fuzz` builds and runs it on fuzz/corpus/ap_rx.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "tests/ap/ap_rx_data_input.h"

namespace {
ap_rx_input::ApRxInput* gInput = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    gInput = new ap_rx_input::ApRxInput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ap_rx_input::Result r = gInput->Run(data, size);
    if (size > 0 && !r.Delivered) {
        std::fprintf(stderr, "ap_rx: the transfer was not released\n");
        std::abort();
    }
    if (!r.IndicationsSound) {
        std::fprintf(stderr, "ap_rx: an indication without a 14-byte header or whole lookahead\n");
        std::abort();
    }
    return 0;
}
