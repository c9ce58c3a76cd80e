/*
 * Runs a simulated station through scans and joins against scripted access points, in virtual
 * time. The constructor starts the air's capture, then has the adapter rig attach the radio
 * behaviours to the simulated device. Requests go in through NDIS, and their progress is followed
 * by polling the connect-control state that the driver's own thread changes. Outcomes are read
 * back from the driver's scan table or from the capture file. One request must end before the next
 * is posted, so the connect calls wait for idle first.
 */
#include "tests/support/scan_join_rig.h"

#include <atomic>
#include <cstring>
#include <filesystem>

#include "driver/core/mlme_queue.h"
#include "driver/include/oid_codes.h"
#include "driver/sta/connect/cntl_state.h"
#include "platform/kernel/clock.h"
#include "sim/air/device_air_beacons.h"
#include "sim/air/device_air_link.h"
#include "sim/air/device_air_tuning.h"
#include "sim/air/pcap_file.h"
#include "sim/device/bulk_out_records.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/station_link.h"

namespace scan_join {
namespace {

constexpr int REQUEST_TAKEN_MS = 100;

}  // namespace

Rig::Rig(const RigOptions& options)
    : air_(options.airSeed),
      capturePath_(options.capturePath.empty() ? qx::test::TempCapturePath("scan-join-rig") : options.capturePath),
      temporaryCapture_(options.capturePath.empty()) {
    EXPECT_TRUE(air_.StartCapture(capturePath_));
    adapter_rig::Options rigOptions;
    rigOptions.registry = options.registry;
    rigOptions.device = options.device;
    // The raw pointers are taken before each move because the device then owns the behaviours;
    // they are valid only while rig_ lives.
    rigOptions.prepare = [this](qx::sim::SimUsbDevice& device) {
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(device.Model(), device.ProductId());
        station_ = air_.AddRadio("station", 1);
        device.AddBehaviour(std::make_unique<qx::sim::DeviceAirLink>(air_, station_, format));
        auto receiver = std::make_unique<qx::sim::DeviceAirReceiver>(device, air_, station_);
        receiver_ = receiver.get();
        device.AddBehaviour(std::move(receiver));
        device.AddBehaviour(std::make_unique<qx::sim::DeviceAirTuning>(device, air_, station_));
        auto beacons = std::make_unique<qx::sim::DeviceAirBeacons>(device, air_, station_);
        beacons_ = beacons.get();
        device.AddBehaviour(std::move(beacons));
    };
    rig_ = std::make_unique<adapter_rig::AdapterRig>(options.chip, adapter_rig::Stage::FULLY_INITIALISED, rigOptions);
    // After a failed initialise address_ stays all zero and Ad() may be null, so a test must check
    // Ad() before using the state or scan calls.
    if (rig_->FailureStage() != 0 || Ad() == nullptr) return;
    std::memcpy(address_.data(), Ad()->Chip.Cfg.CurrentAddress, address_.size());
}

// The adapter halts while the access points still exist. Left to member order, aps_, declared
// last, would be destroyed before rig_.
Rig::~Rig() {
    for (auto& ap : aps_) ap->Stop();
    rig_.reset();  // NDIS halts the adapter
    aps_.clear();
    if (temporaryCapture_) std::filesystem::remove(capturePath_);
}

// The returned reference survives later calls: when the vector grows, only the owning pointers
// move.
qx::sim::ScriptedAp& Rig::AddAp(const qx::sim::ScriptedApConfig& config) {
    aps_.push_back(std::make_unique<qx::sim::ScriptedAp>(air_, config));
    return *aps_.back();
}

void Rig::Sleep(int ms) { NdisMSleep(static_cast<ULONG>(ms) * 1000); }

// The condition is tested before the first sleep and once more after the last. With timeoutMs 100
// and stepMs 30 the tests fall at 0, 30, 60, 90 and 120 ms, so the wait can overrun by less than
// one step. stepMs must be positive, or the timeout is never reached.
bool Rig::WaitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs) {
    for (int waited = 0; !done(); waited += stepMs) {
        if (waited >= timeoutMs) return false;
        Sleep(stepMs);
    }
    return true;
}

ULONG Rig::CntlState() { return CntlStateOf(Ad()); }

ULONG Rig::SyncState() {
    return Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Read();
}

bool Rig::WaitRequest(ULONG until, int timeoutMs) {
    // Connect control leaves CNTL_IDLE once the MLME thread reaches the request (after the
    // restart message, which retunes the radio); a request it drops leaves it idle.
    if (!WaitUntil([&] { return CntlState() != CNTL_IDLE; }, REQUEST_TAKEN_MS)) return false;
    // Falling back to idle ends the wait early, and the second comparison turns that into false
    // unless idle was the state asked for. A state held for less than the 1 ms step can be missed.
    return WaitUntil([&] { return CntlState() == until || CntlState() == CNTL_IDLE; }, timeoutMs) &&
           CntlState() == until;
}

ScanRun Rig::ListScan(int timeoutMs) {
    ScanRun run;
    if (qxsim::RequestListScan(Adapter().Ndis()) != NDIS_STATUS_SUCCESS) return run;
    // A restart of the state machines goes first (it may tune the channel back), so the scan
    // starts when connect control takes the request; a scan lasts far longer than a poll.
    constexpr ULONG START_POLL_US = 50;
    // 200 ms, or at most 4000 polls of 50 us.
    constexpr ULONG START_WAIT_US = 200000;
    for (ULONG waited = 0; CntlState() != CNTL_WAIT_OID_LIST_SCAN; waited += START_POLL_US) {
        if (waited >= START_WAIT_US) return run;
        NdisMSleep(START_POLL_US);
    }
    // The time the poll first sees the scan state, up to one poll after it was entered.
    run.start = qx::platform::ClockNow();
    if (!WaitUntil([&] { return CntlState() != CNTL_WAIT_OID_LIST_SCAN; }, timeoutMs)) return run;
    run.end = qx::platform::ClockNow();
    // Leaving the scan for a state other than idle sets end but does not count as completed.
    run.completed = CntlState() == CNTL_IDLE;
    return run;
}

// The station posts an automatic list scan when a connect attempt runs out of candidates; a
// request waits for it to end, as a request sent while connect control is busy is dropped.
bool Rig::WaitUntilIdle(int timeoutMs) {
    return WaitUntil(
        [&] { return CntlState() == CNTL_IDLE && !QXMPTestFlag(Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS); }, timeoutMs);
}

// The timeout applies to each wait separately, so with 60000 ms the call can take about 120 s.
bool Rig::ConnectSsid(const std::string& ssid, ULONG until, int timeoutMs) {
    if (!WaitUntilIdle(timeoutMs)) return false;
    if (qxsim::RequestSsid(Adapter().Ndis(), ssid) != NDIS_STATUS_SUCCESS) return false;
    return WaitRequest(until, timeoutMs);
}

bool Rig::ConnectBssid(const qx::sim::AirAddress& bssid, ULONG until, int timeoutMs) {
    if (!WaitUntilIdle(timeoutMs)) return false;
    if (qxsim::SetRequest(Adapter().Ndis(), OID_802_11_BSSID, {bssid.begin(), bssid.end()}) != NDIS_STATUS_SUCCESS)
        return false;
    return WaitRequest(until, timeoutMs);
}

std::vector<BssEntry> Rig::ScanEntries() {
    const BssTable& tab = Ad()->Mlme.ScanTab;
    // The count is loaded once, atomically, and clamped below so that the copy stays inside the
    // array.
    const ULONG count = std::atomic_ref<const ULONG>(tab.BssNr.Read()).load();
    return std::vector<BssEntry>(tab.Entry, tab.Entry + std::min<ULONG>(count, MAX_LEN_OF_BSS_TABLE));
}

std::optional<BssEntry> Rig::Find(const qx::sim::AirAddress& bssid) {
    for (const BssEntry& e : ScanEntries())
        if (std::memcmp(e.Bssid, bssid.data(), bssid.size()) == 0) return e;
    return std::nullopt;
}

std::vector<Rig::AirFrameSeen> Rig::CapturedFrames() {
    air_.FlushCapture();
    std::string error;
    const std::optional<qx::sim::PcapCapture> capture = qx::sim::ReadPcapFile(capturePath_, &error);
    EXPECT_TRUE(capture.has_value()) << error;
    if (!capture || capture->records.empty()) return {};
    const qx::sim::InjectorCapture frames = qx::sim::InjectorCaptureFrom(*capture);
    std::vector<AirFrameSeen> out;
    // Offsets count from the first record: one at 5000 us and an offset of 250 give 5250 us,
    // converted to ticks. A frame without a channel gets 0.
    for (const qx::sim::InjectorFrame& f : frames.frames)
        out.push_back({static_cast<qx::platform::Ticks>(capture->records[0].timeUs + f.offsetUs) * qx::platform::kTicksPerUs,
                       f.channel.value_or(0), f.bytes});
    return out;
}

std::vector<Rig::AirFrameSeen> Rig::ProbeRequests() {
    std::vector<AirFrameSeen> out;
    // 0x40 is the first frame-control byte of a probe request, and the transmitter address fills
    // bytes 10 to 15, hence the minimum of 16.
    for (AirFrameSeen& f : CapturedFrames())
        if (f.bytes.size() >= 16 && f.bytes[0] == 0x40 && std::equal(address_.begin(), address_.end(), f.bytes.begin() + 10))
            out.push_back(std::move(f));
    return out;
}

}  // namespace scan_join
