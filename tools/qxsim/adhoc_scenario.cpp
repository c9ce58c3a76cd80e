/*
 * Brings up simulated station adapters on one air, joins them into an ad hoc network, passes
 * frames between each ordered pair and turns what was seen into a pass or fail report. RunAdhoc
 * drives it: BringUp fills one Station per adapter, JoinAdhoc runs station by station, RunLinked
 * waits for peers and keys and fills the pair reports, and Judge reads the finished report. The
 * waits run on the virtual clock through WaitFor. Pool and thread counts are taken before the
 * first machine exists and compared after the last is gone, so teardown has to come before the
 * measuring.
 */
#include "tools/qxsim/adhoc_scenario.h"

#include <chrono>
#include <memory>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/lifecycle/adapter_report.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"
#include "platform/kernel/wdm.h"
#include "sim/host/machine.h"
#include "tools/qxsim/wapi_key.h"

namespace qxsim {
namespace {

constexpr int64_t SETTLE_MS = 200;          // after start-up, before the first request
// How often WaitFor polls, in virtual milliseconds: a timeout of 60000 allows about 6000 tests of
// the condition.
constexpr int64_t STEP_MS = 10;
constexpr uint16_t ADDRESS_TAIL_WORD = 0x08;   // EEPROM word of address bytes 4 and 5
constexpr const char* ADHOC_REGISTRY = "NetworkType = 0\n";

double Seconds(qx::platform::Ticks ticks) { return static_cast<double>(ticks) / qx::platform::kTicksPerSecond; }

// `adapter` stays null and `media` empty until BringUp reaches them, which is how the teardown in
// RunAdhoc tells how far a station got. Members are destroyed in reverse order, so `media`, built
// on the adapter's ndis, goes before `machine`.
struct Station {
    std::unique_ptr<qx::sim::Machine> machine;
    qx::sim::HostAdapter* adapter = nullptr;
    qx::sim::RadioId radio = 0;
    uint8_t channel = 0;             // the configured channel, where an ad hoc start goes
    QXMPAdapter* pAd = nullptr;
    std::unique_ptr<MediaIndications> media;
};

bool LinkedAdhoc(QXMPAdapter* pAd) {
    const ULONG flags = pAd->Mlme.OpStatusFlags.Read();
    return (flags & OP_STATUS_ADHOC_ON) != 0;
}

// Waits on the virtual clock until `done` holds, at most `timeoutMs`.
template <typename Done>
bool WaitFor(Done done, int timeoutMs) {
    // The condition is tested before the clock, so it gets one test even with a timeout of 0, and
    // another after the last sleep.
    const qx::platform::Ticks end = qx::platform::ClockNow() + timeoutMs * qx::platform::kTicksPerMs;
    while (!done()) {
        if (qx::platform::ClockNow() >= end) return false;
        SleepMs(STEP_MS);
    }
    return true;
}

// Returns false at the first step that fails and leaves `s` partly filled; the caller tears down
// whatever is there. The radio is attached before Initialize, so the device is already on the air
// when the driver starts.
bool BringUp(const qx::sim::ChipModel& model, uint32_t number, const AdhocOptions& options, AirSession& air,
             Station& s, AdhocStationReport& report) {
    s.machine = std::make_unique<qx::sim::Machine>("qxsim-adhoc-" + std::string(model.name) + "-" + std::to_string(number));
    if (s.machine->LoadDriver() != STATUS_SUCCESS) return false;
    qx::sim::SimUsbDeviceOptions deviceOptions;
    deviceOptions.configImage = AdhocStationImage(model, number);
    s.adapter = &s.machine->AddAdapter(model, deviceOptions, SecurityRegistry(options.security) + ADHOC_REGISTRY);
    s.radio = air.Attach(*s.adapter->device, std::string(model.name) + "-" + std::to_string(number), options.channel);
    report.initialized = s.machine->Initialize(*s.adapter) == NDIS_STATUS_SUCCESS;
    if (!report.initialized) return false;
    s.pAd = static_cast<QXMPAdapter*>(s.adapter->ndis->Attributes().adapterContext);
    AdapterReport state;
    QXMPReportAdapter(s.machine->DriverObject(), s.pAd, &state);
    s.channel = static_cast<uint8_t>(state.Channel);
    // The driver's configured channel may differ from the one the radio was attached on. Place
    // moves the radio there unless the chip has already completed a switch of its own.
    air.Place(s.radio, s.channel);
    std::copy(std::begin(state.CurrentAddress), std::end(state.CurrentAddress), report.address.begin());
    s.media = std::make_unique<MediaIndications>(*s.adapter->ndis);
    // A WEP key that does not parse fails the bring-up here, before any request is made with it.
    // With open security the last return is simply true.
    if (options.security == LinkSecurity::Wep) {
        const std::optional<std::vector<uint8_t>> key = WepKeyFromText(options.key);
        return key && SetWepKey(*s.adapter->ndis, *key, 0);
    }
    return options.security != LinkSecurity::WapiPsk || SetWapiKey(*s.adapter->ndis, options.passphrase) == NDIS_STATUS_SUCCESS;
}

// Folds the unicast frames of one direction into one parity. The first frame sets it, an equal one
// keeps it, and a differing one makes it Mixed, which no later frame can undo: pn[0] of 2, 4, 6
// gives Even, and 2, 3, 4 gives Mixed. No matching frame gives None.
PnParity ParityOf(const std::vector<WpiFrameSeen>& frames, const Address& from, const Address& to) {
    PnParity parity = PnParity::None;
    for (const WpiFrameSeen& f : frames) {
        if (f.group || f.from != from || f.to != to) continue;
        const PnParity p = (f.pn[0] & 1) ? PnParity::Odd : PnParity::Even;
        parity = parity == PnParity::None || parity == p ? p : PnParity::Mixed;
    }
    return parity;
}

// None and Mixed are opposite to nothing, so a direction without unicast WPI frames fails this
// test too.
bool Opposite(PnParity a, PnParity b) {
    return (a == PnParity::Even && b == PnParity::Odd) || (a == PnParity::Odd && b == PnParity::Even);
}

// Every station has learned every other one: an ad hoc station learns a peer from the peer's
// beacon and refuses unicast frames to one it has not heard yet (or whose WCID its command
// thread has still to program), and the stations take turns to beacon, so a station that has
// just joined is known to the others a few beacons later.
bool AllPeersKnown(std::vector<Station>& stations, const AdhocReport& report) {
    for (size_t i = 0; i < stations.size(); ++i)
        for (size_t j = 0; j < stations.size(); ++j)
            if (i != j && !MacTablePeerReady(stations[i].pAd, report.stations[j].address.data())) return false;
    return true;
}

// Every pair's exchanges were seen both ways and every station's port is secured.
bool AllSecured(std::vector<Station>& stations, const AdhocReport& report, WaiWatch& watch) {
    // Collect comes first so that PhasesOf judges by what the air has carried up to this poll.
    watch.Collect();
    for (size_t i = 0; i < stations.size(); ++i) {
        if (stations[i].pAd->Security.Cfg.PortSecured.Read() != PORT_SECURED) return false;
        for (size_t j = 0; j < stations.size(); ++j)
            if (i != j && watch.PhasesOf(report.stations[i].address, report.stations[j].address).multicast < 0)
                return false;
    }
    return true;
}

// Fills the station and pair reports of a network that has formed. Pairs are appended sender by
// sender: three stations give 0-1, 0-2, 1-0, 1-2, 2-0, 2-1.
void RunLinked(std::vector<Station>& stations, const AdhocOptions& options, WaiWatch& watch, AdhocReport& report) {
    const bool wapi = options.security == LinkSecurity::WapiPsk;
    for (size_t i = 0; i < stations.size(); ++i)
        report.stations[i].linked = WaitFor([&] { return stations[i].media->Connects() != 0; }, options.linkTimeoutMs);
    // The results of this wait and the next are dropped: after a timeout the frames are still
    // sent, and Judge decides from the recorded counts and phases.
    WaitFor([&] { return AllPeersKnown(stations, report); }, options.linkTimeoutMs);
    if (wapi) WaitFor([&] { return AllSecured(stations, report, watch); }, options.linkTimeoutMs);
    for (size_t i = 0; i < stations.size(); ++i) {
        report.stations[i].secured = stations[i].pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED;
        for (size_t j = 0; j < stations.size(); ++j) {
            if (i == j) continue;
            AdhocPairReport pair;
            pair.from = static_cast<uint32_t>(i);
            pair.to = static_cast<uint32_t>(j);
            pair.phases = watch.PhasesOf(report.stations[i].address, report.stations[j].address);
            pair.counts = PassFrames(*stations[i].adapter->ndis, report.stations[i].address, *stations[j].adapter->ndis,
                                     report.stations[j].address, options.exchange);
            watch.Collect();
            report.pairs.push_back(pair);
        }
    }
    // The parities are worked out only after this linked time, so WPI frames sent during it count
    // as well.
    SleepMs(static_cast<int64_t>(options.seconds * 1000));
    watch.Collect();
    for (AdhocPairReport& pair : report.pairs)
        pair.unicastPn = ParityOf(watch.WpiFrames(), report.stations[pair.from].address, report.stations[pair.to].address);
}

bool Judge(const AdhocOptions& options, const AdhocReport& report) {
    const bool wapi = options.security == LinkSecurity::WapiPsk;
    // A run that stopped before RunLinked has no pairs, and the count catches it: 3 stations must
    // give 3 * 2 = 6.
    bool ok = report.leakedBytes == 0 && report.threadsLeft == 0 && report.pairs.size() == options.stations * (options.stations - 1);
    for (const AdhocStationReport& s : report.stations) {
        ok = ok && s.initialized && s.linked && s.malformedWapiEvents == 0;
        if (wapi) ok = ok && s.secured && s.wapiSecuredEvents != 0;
    }
    for (const AdhocPairReport& p : report.pairs) {
        ok = ok && p.counts.sent == options.exchange.frames && p.counts.received == options.exchange.frames &&
             p.counts.duplicated == 0 && p.counts.corrupted == 0;
        if (!wapi) continue;
        ok = ok && p.phases.unicast >= 0 && p.phases.multicast >= 0;
        // Finds the report of the opposite direction. With zero frames asked for there may be no
        // packet numbers to compare, so the parity rule applies only when frames were sent.
        for (const AdhocPairReport& back : report.pairs)
            if (back.from == p.to && back.to == p.from && options.exchange.frames != 0)
                ok = ok && Opposite(p.unicastPn, back.unicastPn);
    }
    return ok;
}

}  // namespace

qx::sim::ConfigImage AdhocStationImage(const qx::sim::ChipModel& model, uint32_t number) {
    qx::sim::ConfigImage image = qx::sim::BuildBoardImage(model);
    const uint16_t word = qx::sim::ImageWord(image, ADDRESS_TAIL_WORD);
    // The low byte of the word, address byte 4, is kept and the high byte, address byte 5, is
    // replaced: number 1 turns 0x3412 into 0x0212. The plus 1 keeps station 0 from getting a last
    // byte of 0.
    qx::sim::SetImageWord(image, ADDRESS_TAIL_WORD, static_cast<uint16_t>((word & 0x00FF) | (number + 1) << 8));
    return image;
}

// An empty SSID is refused without a request. The link flag is polled on the virtual clock, so
// false can mean a refused request or a timeout.
bool JoinAdhoc(qx::platform::ndis::MiniportAdapter& ndis, QXMPAdapter* pAd, const std::string& ssid, int timeoutMs) {
    if (ssid.empty() || RequestSsid(ndis, ssid) != NDIS_STATUS_SUCCESS) return false;
    return WaitFor([&] { return LinkedAdhoc(pAd); }, timeoutMs);
}

const char* PnParityName(PnParity parity) {
    switch (parity) {
    case PnParity::None: return "none";
    case PnParity::Even: return "even";
    case PnParity::Odd: return "odd";
    case PnParity::Mixed: return "mixed";
    }
    return "?";
}

AdhocReport RunAdhoc(const qx::sim::ChipModel& model, const AdhocOptions& options, const std::string& firmwareFolder,
                     AirSession& air) {
    AdhocReport report;
    report.chip = model.name;
    report.security = LinkSecurityName(options.security);
    report.stations.resize(options.stations);
    qx::platform::SetFileSandboxRoot(firmwareFolder);
    const auto wallStart = std::chrono::steady_clock::now();
    // These baselines must precede the first machine, or its own allocations and threads would be
    // missing from the differences below.
    const auto poolBefore = qx::platform::OutstandingPool();
    const int threadsBefore = qx::platform::LiveSystemThreadCount();
    const qx::platform::Ticks start = qx::platform::ClockNow();
    {
        std::vector<Station> stations(options.stations);
        bool up = true;
        // Stops at the first failure. The stations after it keep a null adapter, which the
        // teardown skips.
        for (uint32_t i = 0; up && i < options.stations; ++i)
            up = BringUp(model, i, options, air, stations[i], report.stations[i]);
        if (up) {
            // The first station starts the network on its own channel: the listener waits there.
            WaiWatch watch(air.Air(), stations[0].channel);
            SleepMs(SETTLE_MS);
            // The first starts the network; the others find and join it, one after another.
            bool joined = true;
            // One join must finish before the next begins, so that the next station's scan can
            // find the network instead of starting a second one. After a failure the short circuit
            // skips the remaining joins.
            for (Station& s : stations) joined = joined && JoinAdhoc(*s.adapter->ndis, s.pAd, options.ssid, options.linkTimeoutMs);
            if (joined) RunLinked(stations, options, watch, report);
        }
        // Runs after a failed bring-up or join as well. The event counts are read before `media`
        // is dropped, `media` goes before the adapter is halted, and Detach runs while the device
        // still exists because it calls into behaviours the device owns.
        for (size_t i = 0; i < stations.size(); ++i) {
            Station& s = stations[i];
            if (s.media) {
                report.stations[i].mediaConnect = s.media->Connects();
                report.stations[i].wapiSecuredEvents = s.media->WapiPortSecuredEvents();
                report.stations[i].malformedWapiEvents = s.media->MalformedWapiEvents();
                s.media.reset();
            }
            if (s.adapter != nullptr && s.adapter->initialized) s.machine->Halt(*s.adapter);
            if (s.adapter != nullptr) air.Detach(s.radio);
        }
    }
    // By now the block has destroyed the machines. Ending threads get up to 1000 to leave and
    // pending DPCs are run, so that work still in progress is not counted as left behind.
    qx::platform::WaitForSystemThreadCount(threadsBefore, 1000);
    qx::platform::FlushDpcs();
    report.virtualSeconds = Seconds(qx::platform::ClockNow() - start);
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Both sides are made signed before subtracting, so a pool smaller than at the start gives a
    // negative number instead of wrapping.
    report.leakedBytes =
        static_cast<int64_t>(qx::platform::OutstandingPool().bytes) - static_cast<int64_t>(poolBefore.bytes);
    report.threadsLeft = qx::platform::LiveSystemThreadCount() - threadsBefore;
    // Has to come last, since Judge reads leakedBytes and threadsLeft.
    report.failed = !Judge(options, report);
    return report;
}

}  // namespace qxsim
