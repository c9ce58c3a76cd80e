// The scenario of `qxsim oid`: one adapter brought up on the air among scripted access points,
// then the script's requests made one at a time through the host's OID client (the handlers
// called as NDIS calls them; a pended request awaited on the virtual clock), each result
// handed to the caller as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ndis/ndis.h"
#include "sim/device/chip_models.h"
#include "sim/device/register_access_log.h"
#include "sim/host/oid_client.h"
#include "sim/peers/scripted_ap.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/led_log.h"
#include "tools/qxsim/oid_script.h"

namespace qxsim {

struct OidStepResult {
    const OidStep* step = nullptr;
    qx::sim::OidResult request;          // Query, Set; Reset: status and times
    uint32_t length = 0;                 // the buffer given (a query regrown once: the second)
    uint64_t unexpected = 0;             // completions with no request open, during the step
    double requestMs = 0;                // virtual ms since the script started
    double completionMs = 0;
    int64_t systemTime = 0;              // the system time (100 ns units) when the step ended
    std::vector<qx::sim::RegisterAccess> accesses;  // the device's register accesses during the step
};

struct OidRunReport {
    std::string chip;
    bool initialized = false;
    bool scriptFailed = false;           // a request could not be made or never completed
    std::string problem;
    size_t unexpectedCompletions = 0;    // over the whole script
    int64_t leakedBytes = 0;
    int threadsLeft = 0;
    std::vector<LedCommandReport> leds;  // every LED command of the run, in time order
};

using OidResultSink = std::function<void(const OidStepResult&)>;

// A query without LEN starts with this buffer (grown once to the bytes needed).
constexpr uint32_t OID_DEFAULT_QUERY_LENGTH = 4096;

// Runs the steps for one chip; `firmwareFolder` holds the standard firmware files.
// `registryText` is the adapter's registry key (ndis_host.h's text form).
OidRunReport RunOidScript(const qx::sim::ChipModel& model, const std::vector<qx::sim::ScriptedApConfig>& aps,
                          const std::string& registryText, const std::vector<OidStep>& steps,
                          const std::string& firmwareFolder, AirSession& air, const OidResultSink& sink);

}  // namespace qxsim
