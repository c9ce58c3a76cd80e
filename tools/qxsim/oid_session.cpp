/*
 * Brings one simulated adapter up, plays a list of steps against it in order, and measures what
 * the run left behind. RunOidScript sets the order: counts of pool and threads, machine and radio,
 * initialise, access points, steps, halt, then the counts again. For each step a helper fills an
 * OidStepResult, RunOidScript adds the register accesses, stray completions and system time, and
 * the sink gets it before the next step starts. The steps share one client, one device and one
 * start tick.
 */
#include "tools/qxsim/oid_session.h"

#include <algorithm>
#include <memory>

#include "driver/lifecycle/adapter_report.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/led_panel.h"
#include "sim/host/machine.h"
#include "tools/qxsim/frame_exchange.h"

namespace qxsim {
namespace {

using qx::platform::Ticks;

constexpr int64_t SETTLE_MS = 200;     // after start-up, before the first request
constexpr uint8_t ATTACH_CHANNEL = 1;  // where the device's radio starts, before initialise

double MsOf(Ticks time, Ticks scriptStart) {
    return static_cast<double>(time - scriptStart) / static_cast<double>(qx::platform::kTicksPerMs);
}

// Call this once the request is final, since it reads the request's times. A request that has not
// completed gets the present time as its completion, so the step still shows how long it was
// waited for.
void Stamp(OidStepResult& result, Ticks scriptStart) {
    result.requestMs = MsOf(result.request.issueTime, scriptStart);
    result.completionMs = MsOf(result.request.completed ? result.request.completionTime : qx::platform::ClockNow(),
                               scriptStart);
}

OidStepResult RunQuery(qx::sim::OidClient& client, const OidStep& step, Ticks scriptStart) {
    OidStepResult result;
    result.step = &step;
    result.length = step.length.value_or(OID_DEFAULT_QUERY_LENGTH);
    // A query with input bytes sends them at the front of the buffer. With 4 bytes and a LEN of
    // 16, 12 zeros follow; a LEN shorter than the value cuts it. This path makes one request and
    // never grows the buffer.
    if (!step.value.empty()) {
        std::vector<uint8_t> buffer = step.value;
        buffer.resize(result.length, 0);
        result.request = client.Query(step.oid, std::move(buffer));
        Stamp(result, scriptStart);
        return result;
    }
    result.request = client.Query(step.oid, result.length);
    // As the operating system does when it gave no length: once more with the bytes needed.
    const NDIS_STATUS status = result.request.status;
    const bool tooShort = status == NDIS_STATUS_INVALID_LENGTH || status == NDIS_STATUS_BUFFER_TOO_SHORT;
    const ULONG needed = result.request.bytesNeeded;
    // A LEN in the script is kept even when too short, so that the script can test the driver's
    // refusal. Otherwise a 4096-byte query answered with 6000 bytes needed is repeated with 6000,
    // if the maximum allows. The second answer replaces the first, and so do its times.
    if (!step.length && result.request.completed && tooShort && needed > result.length &&
        needed <= OID_QUERY_MAX_LENGTH) {
        result.length = needed;
        result.request = client.Query(step.oid, result.length);
    }
    Stamp(result, scriptStart);
    return result;
}

OidStepResult RunSet(qx::sim::OidClient& client, const OidStep& step, Ticks scriptStart) {
    OidStepResult result;
    result.step = &step;
    result.length = static_cast<uint32_t>(step.value.size());
    result.request = client.Set(step.oid, step.value);
    Stamp(result, scriptStart);
    return result;
}

// The reset call returns just a status, so the times are taken around it here and the request is
// marked completed whatever that status is.
OidStepResult RunReset(qx::sim::OidClient& client, const OidStep& step, Ticks scriptStart) {
    OidStepResult result;
    result.step = &step;
    result.request.issueTime = qx::platform::ClockNow();
    result.request.status = client.Reset();
    result.request.completed = true;
    result.request.completionTime = qx::platform::ClockNow();
    Stamp(result, scriptStart);
    return result;
}

// Makes no request to the driver. It fills in a successful one so that the sink and the completion
// check can treat the step like the others; a wait of 250 ms shows as the gap between the two
// times.
OidStepResult RunLocal(const OidStep& step, Ticks scriptStart) {
    OidStepResult result;
    result.step = &step;
    result.request.status = NDIS_STATUS_SUCCESS;
    result.request.completed = true;
    result.request.issueTime = qx::platform::ClockNow();
    if (step.kind == OidStepKind::Wait) SleepMs(static_cast<int64_t>(step.waitMs));
    result.request.completionTime = qx::platform::ClockNow();
    Stamp(result, scriptStart);
    return result;
}

}  // namespace

OidRunReport RunOidScript(const qx::sim::ChipModel& model, const std::vector<qx::sim::ScriptedApConfig>& apConfigs,
                          const std::string& registryText, const std::vector<OidStep>& steps,
                          const std::string& firmwareFolder, AirSession& air, const OidResultSink& sink) {
    OidRunReport report;
    report.chip = model.name;
    // Set before the driver is loaded, so that its file opens go to this folder. The root is not
    // put back on return.
    qx::platform::SetFileSandboxRoot(firmwareFolder);
    // Both counts are taken before the Machine exists and compared after it is destroyed, so
    // whatever it allocates and releases in between cancels out.
    const auto poolBefore = qx::platform::OutstandingPool();
    const int threadsBefore = qx::platform::LiveSystemThreadCount();
    {
        qx::sim::Machine machine(std::string("qxsim-oid-") + model.name);
        if (machine.LoadDriver() != STATUS_SUCCESS) {
            report.problem = "the driver did not load";
            report.scriptFailed = true;
            // Nothing is on the air yet, so there is no radio to detach. The leak fields keep
            // their zeros, as the second counts are not reached.
            return report;
        }
        qx::sim::SimUsbDeviceOptions deviceOptions;
        deviceOptions.configImage = qx::sim::BuildBoardImage(model);
        qx::sim::HostAdapter& adapter = machine.AddAdapter(model, deviceOptions, registryText);
        qx::sim::SimLedPanel& leds = qx::sim::SimLedPanel::Attach(*adapter.device);
        // The radio is attached before initialise, so the device is already on the air while the
        // driver starts. The matching Detach is shared by the success and failure branches and
        // runs while the device still exists.
        const qx::sim::RadioId radio = air.Attach(*adapter.device, model.name, ATTACH_CHANNEL);
        report.initialized = machine.Initialize(adapter) == NDIS_STATUS_SUCCESS;
        if (report.initialized) {
            AdapterReport state;
            QXMPReportAdapter(machine.DriverObject(), adapter.ndis->Attributes().adapterContext, &state);
            // Initialise may have left the driver on another channel than ATTACH_CHANNEL, so the
            // radio is moved to the one the driver reports, and injection starts there too.
            air.Place(radio, state.Channel);
            std::vector<std::unique_ptr<qx::sim::ScriptedAp>> aps;
            for (const qx::sim::ScriptedApConfig& config : apConfigs)
                aps.push_back(std::make_unique<qx::sim::ScriptedAp>(air.Air(), config));
            air.StartInjecting(state.Channel);
            SleepMs(SETTLE_MS);
            qx::sim::OidClient client(adapter);
            // Taken after the settling time, so 0 ms in the results is the start of the first
            // step.
            const Ticks scriptStart = qx::platform::ClockNow();
            for (const OidStep& step : steps) {
                const size_t unexpectedBefore = client.UnexpectedCompletions();
                // The returned log is dropped: accesses made before this step, such as those of
                // initialise, must not be charged to it.
                adapter.device->TakeRegisterAccesses();
                OidStepResult result;
                switch (step.kind) {
                    case OidStepKind::Query: result = RunQuery(client, step, scriptStart); break;
                    case OidStepKind::Set: result = RunSet(client, step, scriptStart); break;
                    case OidStepKind::Reset: result = RunReset(client, step, scriptStart); break;
                    case OidStepKind::Wait: result = RunLocal(step, scriptStart); break;
                    case OidStepKind::ApOff:
                        result = RunLocal(step, scriptStart);
                        // Access points are numbered from 1, in the order of apConfigs. With two
                        // configured, number 3 fails the step and ends the script, but its result
                        // still reaches the sink.
                        if (step.ap > aps.size()) {
                            result.request.status = NDIS_STATUS_FAILURE;
                            report.problem = "line " + std::to_string(step.line) + ": no access point " +
                                             std::to_string(step.ap);
                        } else {
                            aps[step.ap - 1]->Stop();
                        }
                        break;
                }
                result.unexpected = client.UnexpectedCompletions() - unexpectedBefore;
                result.accesses = adapter.device->TakeRegisterAccesses();
                LARGE_INTEGER systemTime;
                KeQuerySystemTime(&systemTime);
                result.systemTime = systemTime.QuadPart;
                // The result is a local of this loop and its step pointer refers into the caller's
                // vector, so a sink that keeps results must copy them and keep that vector alive.
                sink(result);
                // An earlier problem, such as a missing access point, is kept rather than
                // overwritten.
                if (!result.request.completed && report.problem.empty())
                    report.problem = "line " + std::to_string(step.line) + ": the pended request never completed";
                if (!report.problem.empty()) {
                    report.scriptFailed = true;
                    break;
                }
            }
            // Read before the halt, so completions that arrive during it are not counted.
            report.unexpectedCompletions = client.UnexpectedCompletions();
            report.leds = LedCommands(leds);
            // The air goes quiet first, so that no scripted or injected frames are still being
            // sent while the adapter halts.
            for (auto& ap : aps) ap->Stop();
            air.StopInjecting();
            machine.Halt(adapter);
            adapter.ndis->ClearIndications();
        } else {
            report.problem = "initialise failed";
            report.scriptFailed = true;
        }
        air.Detach(radio);
    }
    // Threads may still be ending and DPCs still queued after the Machine is gone. Both are given
    // the chance to finish first, or what they hold would count as left over.
    qx::platform::WaitForSystemThreadCount(threadsBefore, 1000);
    qx::platform::FlushDpcs();
    const auto poolAfter = qx::platform::OutstandingPool();
    // Cast to signed before subtracting, so a run that ends with fewer bytes than it began with
    // gives a negative number instead of wrapping.
    report.leakedBytes = static_cast<int64_t>(poolAfter.bytes) - static_cast<int64_t>(poolBefore.bytes);
    report.threadsLeft = qx::platform::LiveSystemThreadCount() - threadsBefore;
    return report;
}

}  // namespace qxsim
