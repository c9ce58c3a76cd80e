/*
 * Takes one simulated station adapter through load, initialisation, linking, frame exchange,
 * disassociation and halt, and turns what was seen into one report with a pass-or-fail verdict.
 * RunConnect owns the machine, the access points and the observers; RunCycles runs inside it, does
 * the linking and the traffic, and fills the same ConnectReport. Whatever reads the adapter has to
 * finish before the halt, and pool and thread counts are compared only once the machine is gone.
 * The other public functions format report parts, build the default access point and list registry
 * names.
 */
#include "tools/qxsim/connect_scenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "driver/data/rx_drop.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/security_ie.h"
#include "driver/lifecycle/adapter_report.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"
#include "platform/kernel/wdm.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/led_panel.h"
#include "sim/host/host_supplicant.h"
#include "sim/host/machine.h"
#include "tools/qxsim/passphrase_pmk.h"
#include "tools/qxsim/wai_watch.h"
#include "tools/qxsim/wapi_key.h"
#include "tools/qxsim/xtal_option.h"

namespace qxsim {
namespace {

// The standard statistics record (200 bytes): from byte 8 twelve u64 counters in the
// standard's order.
constexpr uint32_t STATISTICS_RECORD_BYTES = 200;
// Byte offset of counter 0, not a count: counter i starts at 8 + 8 * i, so STAT_RETRY (3) is read
// from bytes 32 to 39.
constexpr size_t STATISTICS_COUNTERS = 8;
enum StatisticsCounter : size_t { STAT_FAILED = 2, STAT_RETRY = 3, STAT_MULTIPLE_RETRY = 4, STAT_ACK_FAILURE = 7,
                                  STAT_RECEIVED_FRAGMENTS = 9 };

// The time is taken before the request, so the counters are at least as new as `at`. A refused
// request or a record of another size gives nullopt, which also keeps the fixed offsets below
// within the record.
std::optional<WlanStatisticsReport> QueryStatistics(qx::platform::ndis::MiniportAdapter& ndis) {
    const double at = static_cast<double>(qx::platform::ClockNow()) / qx::platform::kTicksPerSecond;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    const auto record =
        QueryRequest(ndis, OID_802_11_STATISTICS, STATISTICS_RECORD_BYTES, STATISTICS_RECORD_BYTES, &status);
    if (!record || record->size() != STATISTICS_RECORD_BYTES) return std::nullopt;
    auto counter = [&](size_t index) {
        uint64_t value = 0;
        // The counters are little-endian: bytes 34 12 followed by six zeros give 0x1234. The cast
        // to 64 bits comes before the shift, which reaches 56.
        for (size_t b = 0; b < 8; ++b) value |= uint64_t((*record)[STATISTICS_COUNTERS + 8 * index + b]) << (8 * b);
        return value;
    };
    WlanStatisticsReport r;
    r.at = at;
    r.failed = counter(STAT_FAILED);
    r.retry = counter(STAT_RETRY);
    r.multipleRetry = counter(STAT_MULTIPLE_RETRY);
    r.ackFailure = counter(STAT_ACK_FAILURE);
    r.receivedFragments = counter(STAT_RECEIVED_FRAGMENTS);
    return r;
}

constexpr int64_t SETTLE_MS = 200;   // after start-up, before the first request
constexpr uint8_t DEFAULT_CHANNEL = 6;
constexpr int64_t INJECT_POLL_MS = 10;     // while a capture of a few passes still plays
constexpr int64_t INJECT_SETTLE_MS = 100;  // then, for its last frames to reach the host
constexpr uint64_t AP_SEED_BASE = 1;   // seed 0 keeps the access point's earlier default

double Seconds(qx::platform::Ticks ticks) { return static_cast<double>(ticks) / qx::platform::kTicksPerSecond; }

// Sums one cycle into the run's total, except allBack, which is replaced. RunCycles stops after
// the first cycle whose frames were not all back, so the last value also holds for the cycles
// before it.
void Add(ExchangeCounts& sum, const ExchangeCounts& c) {
    sum.sent += c.sent;
    sum.received += c.received;
    sum.lost += c.lost;
    sum.duplicated += c.duplicated;
    sum.reordered += c.reordered;
    sum.corrupted += c.corrupted;
    sum.bytes += c.bytes;
    sum.foreign += c.foreign;
    sum.allBack = c.allBack;
}

// Durations in seconds of the pairwise and the group key exchange with `own`. Each access point is
// asked in turn and a value is written only when that exchange was seen, so those without one
// leave the result alone. Collect comes first, before the watch is asked for phases.
KeyPhases KeyPhasesOf(const std::vector<std::unique_ptr<qx::sim::ScriptedAp>>& aps, const Address& own,
                      WaiWatch& wai) {
    KeyPhases phases;
    wai.Collect();
    for (const auto& ap : aps) {
        const WaiPhases w = wai.PhasesOf(ap->Config().bssid, own);
        if (w.unicast >= 0) phases.fourWay = w.unicast;
        if (w.multicast >= 0) phases.group = w.multicast;
        const qx::sim::HandshakeRecord h = ap->Handshake(own);
        // Both ends must be recorded and in order, otherwise the phase keeps its earlier value.
        // Message 1 at 2.000 s and message 4 at 2.015 s give 0.015.
        if (h.msg1 >= 0 && h.msg4 >= h.msg1) phases.fourWay = Seconds(h.msg4 - h.msg1);
        if (h.group1 >= 0 && h.group2 >= h.group1) phases.group = Seconds(h.group2 - h.group1);
    }
    return phases;
}

// Bytes between the 802.11 header and the elements: capability and listen interval; a
// reassociation request adds the current AP's address.
constexpr size_t ASSOC_REQ_FIXED_BYTES = 4, REASSOC_REQ_FIXED_BYTES = 10;

// The RSN element (WPA2) or the WPA vendor element (WPA) among the elements, whole; empty
// when absent.
std::vector<uint8_t> SecurityElement(const uint8_t* ies, size_t length, bool rsn) {
    // The first test makes the length byte readable, the second makes the whole element fit, so a
    // truncated element ends the walk. Each step is at least two bytes, so an element of length
    // zero cannot stall it; one of length 5 moves `at` by 7.
    for (size_t at = 0; at + 2 <= length && at + 2 + ies[at + 1] <= length; at += 2 + ies[at + 1]) {
        const uint8_t id = ies[at], size = ies[at + 1];
        // Other vendor elements share this id, so the OUI and type decide. The size test comes
        // first, to keep the comparison inside the element.
        const bool wpa = id == EID_VENDOR_SPECIFIC && size >= sizeof(WPA_OUI_TYPE) &&
                         std::equal(std::begin(WPA_OUI_TYPE), std::end(WPA_OUI_TYPE), ies + at + 2);
        // The copy includes the id and length bytes, so an element of size 20 gives 22 bytes.
        if (rsn ? id == EID_RSN : wpa) return {ies + at, ies + at + 2 + size};
    }
    return {};
}

// The element the station's last (re)association request carried, as the access point heard it.
std::vector<uint8_t> RequestElement(qx::sim::ScriptedAp& ap, const Address& own, bool rsn) {
    // An empty or short frame, as before any association request was heard, falls to the length
    // checks below and gives an empty element.
    const std::vector<uint8_t> frame = ap.Station(own).associationRequest;
    if (frame.size() < HDR_LEN_3ADDR) return {};
    // Frame control is sent low byte first. Its subtype decides how many fixed bytes to skip;
    // taking a reassociation request for an association request would start the element walk 6
    // bytes early, inside the current AP's address.
    const uint16_t fc = static_cast<uint16_t>(frame[HDR_FRAME_CONTROL] | frame[HDR_FRAME_CONTROL + 1] << 8);
    const size_t fixed = FrameSubtypeOf(fc) == SUBTYPE_REASSOC_REQ ? REASSOC_REQ_FIXED_BYTES : ASSOC_REQ_FIXED_BYTES;
    if (frame.size() < HDR_LEN_3ADDR + fixed) return {};
    return SecurityElement(frame.data() + HDR_LEN_3ADDR + fixed, frame.size() - HDR_LEN_3ADDR - fixed, rsn);
}

// The host supplicant of one connection to `ap`; null when the passphrase gives no PMK.
std::unique_ptr<qx::sim::HostSupplicant> MakeHostSupplicant(qx::platform::ndis::MiniportAdapter& ndis,
                                                            qx::sim::ScriptedAp& ap, const Address& own,
                                                            const ConnectOptions& options) {
    const std::optional<Pmk> pmk = PmkFromPassphrase(options.passphrase, options.ssid);
    if (!pmk) return nullptr;
    qx::sim::SupplicantConfig config;
    // One condition sets both: WPA with TKIP gets neither RSN nor CCMP, every other security gets
    // both. The same flag later selects which element is looked up in the request and in the
    // beacon.
    config.rsn = config.ccmp = options.security != LinkSecurity::WpaTkip;
    config.pmk = *pmk;
    config.aa = ap.Config().bssid;
    std::copy(own.begin(), own.end(), config.spa.begin());
    const bool rsn = config.rsn;
    // Evaluated when the supplicant asks, because this cycle's association request does not exist
    // yet when the supplicant is made. `own` and `rsn` are copied, but `ap` is held by reference
    // and must outlive the supplicant.
    config.ownElementSource = [&ap, own, rsn] { return RequestElement(ap, own, rsn); };
    // The beacon's elements follow the header and its fixed fields. A beacon with nothing after
    // them leaves apElement as it was, and the length test keeps the subtraction from wrapping.
    const std::vector<uint8_t> beacon = ap.BeaconFrame(0);
    if (beacon.size() > HDR_LEN_3ADDR + BEACON_FIXED_BYTES)
        config.apElement = SecurityElement(beacon.data() + HDR_LEN_3ADDR + BEACON_FIXED_BYTES,
                                           beacon.size() - HDR_LEN_3ADDR - BEACON_FIXED_BYTES, rsn);
    return std::make_unique<qx::sim::HostSupplicant>(ndis, config);
}

// The access point of the SSID (the first one listed when none has it).
qx::sim::ScriptedAp& ApOf(const std::vector<std::unique_ptr<qx::sim::ScriptedAp>>& aps, const std::string& ssid) {
    for (const auto& ap : aps)
        if (ap->Config().ssid == ssid) return *ap;
    // Needs a list that is not empty. RunConnect makes sure of it by adding a default access point
    // when the options name none.
    return *aps.front();
}

// Appends, so the report collects the keys of all cycles. It has to run before the cycle's
// supplicant is released, since the outcomes are read from it.
void RecordAddKeys(const qx::sim::HostSupplicant& os, ConnectReport& report) {
    for (const qx::sim::AddKeyOutcome& k : os.AddKeys())
        report.addKeys.push_back({k.key.pairwise, k.key.index, static_cast<uint32_t>(k.status), k.pended, k.completions});
    report.strayCompletions += os.StrayCompletions();
}

// The station's radio and the air it is on; `linked` runs once, when the first cycle's link
// is secured (up, without keys), and `holdEnd` at the end of each cycle's linked time.
struct StationRadio {
    qx::sim::Air& air;
    qx::sim::RadioId radio;
    std::function<void()> linked;
    std::function<void()> holdEnd;
};

// The SNR profile of the options from `start` on the clock.
qx::sim::SnrProfile ProfileFrom(const std::vector<qx::sim::SnrPoint>& points, qx::platform::Ticks start) {
    // Option times count from zero; adding `start` puts them on the clock, so a point at 0 takes
    // effect at `start`. An empty list gives an empty profile.
    std::vector<qx::sim::SnrPoint> shifted = points;
    for (qx::sim::SnrPoint& p : shifted) p.time += start;
    return qx::sim::SnrProfile(std::move(shifted));
}

// --antenna-profile: the gains of the station's antennas towards the access point, from now on.
void SetAntennaGains(qx::sim::SimUsbDevice& device, qx::sim::ScriptedAp& ap,
                     const std::vector<qx::sim::SimAntennaGainPoint>& points) {
    qx::sim::SimRxAntennas* antennas = qx::sim::SimRxAntennas::Of(device);
    // A device without this antenna model is left unchanged, and the profile then has no effect.
    if (antennas == nullptr) return;
    std::vector<qx::sim::SimAntennaGainPoint> shifted = points;
    const qx::platform::Ticks now = qx::platform::ClockNow();
    for (qx::sim::SimAntennaGainPoint& p : shifted) p.time += now;
    antennas->SetGains(ap.Radio(), shifted);
}

// One adapter's cycles on an initialised adapter; false when a link or disconnect failed.
bool RunCycles(QXMPAdapter* pAd, qx::platform::ndis::MiniportAdapter& ndis, const Address& own,
               const std::vector<std::unique_ptr<qx::sim::ScriptedAp>>& aps, const ConnectOptions& options,
               WaiWatch& wai, const StationRadio& station, ConnectReport& report) {
    // Created before the connection settings and kept through all cycles, so the connect and
    // disconnect totals at the end cover the whole run.
    MediaIndications media(ndis);
    bool ok = SetConnectionSettings(ndis, options.security, true);
    if (!ok) {
        report.connected = false;
        return false;
    }
    if (options.security == LinkSecurity::Wep) {
        // Text that yields no WEP key makes `ok` false before any request is sent. Open links and
        // those keyed by the host supplicant take none of these branches and keep the `ok` of the
        // connection settings.
        const std::optional<std::vector<uint8_t>> key = WepKeyFromText(options.key);
        ok = key && SetWepKey(ndis, *key, 0);
    } else if (IsWpaPersonal(options.security) && !options.hostSupplicant) {
        // Here the driver does the key exchange itself, so it needs the PMK before it connects.
        // With a host supplicant the PMK goes to that instead, in MakeHostSupplicant.
        const std::optional<Pmk> pmk = PmkFromPassphrase(options.passphrase, options.ssid);
        ok = pmk && SetPmk(ndis, *pmk) == NDIS_STATUS_SUCCESS;
    } else if (options.security == LinkSecurity::WapiPsk) {
        ok = SetWapiKey(ndis, options.passphrase) == NDIS_STATUS_SUCCESS;
    }
    // Holds the result of the key setup for now; a cycle that fails to link clears it later. No
    // cycle runs when the setup failed.
    report.connected = ok;
    const bool hostKeys = options.hostSupplicant && IsWpaPersonal(options.security);
    for (uint32_t cycle = 0; ok && cycle < options.cycles; ++cycle) {
        // A new supplicant for each cycle, made before ConnectSsid because the access point can
        // start the key exchange as soon as the station is associated.
        std::unique_ptr<qx::sim::HostSupplicant> os;
        if (hostKeys) {
            os = MakeHostSupplicant(ndis, ApOf(aps, options.ssid), own, options);
            if (!os) {
                report.connected = ok = false;
                break;
            }
        }
        LinkPhases phases = ConnectSsid(ndis, pAd, media, options.ssid, options.linkTimeoutMs);
        // The access point's own times for first hearing the station and for its association
        // sharpen the phases measured from the host side. Only an access point that holds the
        // station as associated is used.
        for (const auto& ap : aps) {
            const qx::sim::ApStation s = ap->Station(own);
            if (s.state == qx::sim::ApStationState::Associated)
                RefinePhases(phases, s.firstHeard, s.associationHeard, media.LastConnect());
        }
        if (cycle == 0) report.phases = phases;
        if (!phases.connected) {
            report.connected = ok = false;
            break;
        }
        if (HasDriverKeyExchange(options.security)) {
            // With a host supplicant, this call also does the work: it runs the supplicant until
            // the group key, the last one of the exchange, is installed. Otherwise the driver does
            // the exchange and only its port state is awaited.
            const bool secured = os ? os->RunUntil([&] { return os->GroupKeyInstalled(); }, options.linkTimeoutMs)
                                    : WaitPortSecured(pAd, options.linkTimeoutMs);
            // Secured means secured in every cycle so far. The first cycle sets the value and
            // later ones can only clear it: true, false gives false.
            report.secured = (cycle == 0 || report.secured) && secured;
            if (cycle == 0) report.keyPhases = KeyPhasesOf(aps, own, wai);
            // The link itself is up, so it is still taken down before leaving. Key outcomes are
            // saved before the supplicant goes, and the result of the disassociation is not needed
            // because `ok` is already false.
            if (!secured) {
                ok = false;
                if (os) RecordAddKeys(*os, report);
                os.reset();
                Disassociate(ndis, media, options.disconnectTimeoutMs);
                break;
            }
        }
        if (cycle == 0 && station.linked) station.linked();
        // The common origin of this cycle's SNR profile, data time and linked time, taken after
        // the keys are in place so that the key exchange counts in none of them.
        const qx::platform::Ticks dataStart = qx::platform::ClockNow();
        const qx::sim::SnrProfile profile = ProfileFrom(options.snrProfile, dataStart);
        qx::sim::ScriptedAp& ap = ApOf(aps, options.ssid);
        if (!options.snrProfile.empty()) station.air.SetSnrProfile(station.radio, ap.Radio(), profile);
        // Rates are sampled in the first cycle only, and only when the driver's table has an entry
        // for the access point; otherwise report.rates is not filled.
        std::unique_ptr<RateWatch> watch;
        if (options.reportRates && cycle == 0) {
            MacTableEntry* entry = MacTableLookup(pAd, ap.Config().bssid.data());
            if (entry != nullptr) watch = std::make_unique<RateWatch>(pAd, entry, station.air, station.radio, profile);
        }
        ExchangeListening listening;
        listening.foreign = &report.otherFrames;
        // ExchangeFrames calls this after the exchange while it is still listening. The data time
        // is taken on entry, so the hold that follows does not lengthen it.
        listening.afterwards = [&] {
            if (cycle == 0) report.data = Seconds(qx::platform::ClockNow() - dataStart);
            if (options.exchange.perSecond != 0 || options.exchange.forMs != 0) {
                // Paced or timed traffic fills the linked time: only what is left of it follows.
                const int64_t spentMs = (qx::platform::ClockNow() - dataStart) / (qx::platform::kTicksPerSecond / 1000);
                // With seconds = 2 and 1500 ms spent, 500 ms remain. An exchange that took 3000 ms
                // would give -1000, which the maximum turns into no wait.
                SleepMs(std::max<int64_t>(0, static_cast<int64_t>(options.seconds * 1000) - spentMs));
            } else {
                SleepMs(static_cast<int64_t>(options.seconds * 1000));
            }
            if (station.holdEnd) station.holdEnd();
        };
        // The receiver listens through the linked time, so a repeat of an exchange frame then
        // counts as duplicated and any other frame is kept.
        const ExchangeCounts counts = ExchangeFrames(ndis, own, options.exchange, listening);
        Add(report.counts, counts);
        ok = counts.allBack;
        if (watch) {
            // Sampling ends before the samples are taken, and before the link is taken down.
            watch->Stop();
            report.rates = watch->Samples();
        }
        // An empty profile takes this cycle's one off the radio pair, so the disassociation and
        // the next connection do not run under it. The next cycle sets its own, counted from its
        // own start.
        if (!options.snrProfile.empty()) station.air.SetSnrProfile(station.radio, ap.Radio(), {});
        // Asked while the station is still linked, and only in the first cycle, so the counters do
        // not include later cycles.
        if (cycle == 0) report.statistics = QueryStatistics(ndis);
        if (os) {
            // A group rekey during the link is the host's to answer; then it lets go.
            os->Service();
            RecordAddKeys(*os, report);
            os.reset();
        }
        // Disassociate stands on the left so that it also runs when the exchange failed; with `ok`
        // first, the short circuit would skip it and leave the station linked.
        ok = Disassociate(ndis, media, options.disconnectTimeoutMs) && ok;
    }
    report.mediaConnect = media.Connects();
    // Repeated disconnects count in the reported number and also fail the run below: one
    // disconnect and one repeat are reported as 2.
    report.mediaDisconnect = media.Disconnects() + media.RepeatedDisconnects();
    report.wapiSecuredEvents = media.WapiPortSecuredEvents();
    for (const auto& ap : aps) {
        const qx::sim::ScriptedApCounts c = ap->Counts();
        report.apRejected += c.undecryptable + c.replaysDropped + c.michaelFailures;
    }
    return ok && media.RepeatedDisconnects() == 0 && media.MalformedWapiEvents() == 0;
}

// Frames the host got that are neither the exchange's nor EAPOL.
size_t StrayFrames(const std::vector<HostFrame>& frames) {
    constexpr uint16_t ETHERTYPE_EAPOL = 0x888E;
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](const HostFrame& f) {
        // A frame too short for an Ethernet header counts as stray, and that test guards the two
        // reads. The EtherType is big-endian at bytes 12 and 13, so 88 8E is EAPOL.
        return f.bytes.size() < 14 || (f.bytes[12] << 8 | f.bytes[13]) != ETHERTYPE_EAPOL;
    }));
}

// Every ADD_KEY succeeded and was completed once when pended, never when answered at once.
bool AddKeysCompletedOnce(const ConnectReport& report) {
    // A pended key needs exactly one completion, and one answered at once needs none: pended with
    // 0 or 2 fails, and so does not pended with 1. Completions that belong to no key fail the
    // check as well.
    for (const AddKeyReport& k : report.addKeys)
        if (k.status != NDIS_STATUS_SUCCESS || k.completions != (k.pended ? 1u : 0u)) return false;
    return report.strayCompletions == 0;
}

}  // namespace

// One JSON object with the causes in enum order, zero counts included, so the set of keys is the
// same for each run. Cause names are inserted as they are and must need no escaping.
std::string RxDroppedJson(const std::array<uint64_t, RX_DROP_CAUSES>& dropped) {
    std::string out = "{";
    for (size_t cause = 0; cause < RX_DROP_CAUSES; ++cause)
        out += (cause == 0 ? "\"" : ",\"") + std::string(RxDropCauseName(static_cast<RxDropCause>(cause))) +
               "\":" + std::to_string(dropped[cause]);
    return out + "}";
}

// The same counts for a reader, as name and number separated by commas, again with the zeros.
std::string RxDroppedText(const std::array<uint64_t, RX_DROP_CAUSES>& dropped) {
    std::string out;
    for (size_t cause = 0; cause < RX_DROP_CAUSES; ++cause)
        out += (cause == 0 ? "" : ", ") + std::string(RxDropCauseName(static_cast<RxDropCause>(cause))) + " " +
               std::to_string(dropped[cause]);
    return out;
}

// A JSON array with time in seconds, packet size and bytes for each frame; no frames give [].
// Bytes become two lower-case digits, high half first, so 0x0A is written 0a.
std::string HostFramesJson(const std::vector<HostFrame>& frames) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    for (size_t i = 0; i < frames.size(); ++i) {
        // Holds only the part of bounded length before the bytes. The bytes are appended to the
        // string, because a frame's hex would not fit here.
        char head[64];
        std::snprintf(head, sizeof(head), "%s{\"t\":%.6f,\"size\":%u,\"hex\":\"", i == 0 ? "" : ",",
                      Seconds(frames[i].time), frames[i].packetSize);
        out += head;
        for (uint8_t b : frames[i].bytes) {
            out += HEX[b >> 4];
            out += HEX[b & 0xF];
        }
        out += "\"}";
    }
    return out + "]";
}

// An access point that matches what the station will ask for: same SSID, security and secret. A
// new LinkSecurity value needs a case here, or its access point keeps the default security.
qx::sim::ScriptedApConfig DefaultConnectAp(const ConnectOptions& options) {
    qx::sim::ScriptedApConfig ap;
    ap.ssid = options.ssid;
    ap.channel = DEFAULT_CHANNEL;
    ap.seed = AP_SEED_BASE + options.seed;
    switch (options.security) {
    case LinkSecurity::Open:
        break;
    case LinkSecurity::Wep:
        ap.security = qx::sim::ApSecurity::Wep;
        // The WEP key text travels in the passphrase field. The station gets its key from the same
        // option, so both ends agree.
        ap.passphrase = options.key;
        break;
    case LinkSecurity::WpaTkip:
        ap.security = qx::sim::ApSecurity::WpaTkip;
        ap.passphrase = options.passphrase;
        break;
    case LinkSecurity::Wpa2Ccmp:
        ap.security = qx::sim::ApSecurity::Wpa2Ccmp;
        ap.passphrase = options.passphrase;
        break;
    case LinkSecurity::Wpa2CcmpPmf:
        // The access point offers and requires protection: a station without it is refused.
        ap.security = qx::sim::ApSecurity::Wpa2Ccmp;
        ap.passphrase = options.passphrase;
        ap.pmfCapable = ap.pmfRequired = true;
        break;
    case LinkSecurity::WapiPsk:
        ap.security = qx::sim::ApSecurity::WapiPsk;
        ap.passphrase = options.passphrase;
        break;
    }
    return ap;
}

// The registry names a connect run may set: a fixed list, then those from each security's registry
// text that are not in it yet. A new security has to be added to the loop for its names to appear.
std::vector<std::string> ConnectRegistryKeys() {
    std::vector<std::string> keys = {"LinkSpeedStatus", "DynamicVGAEnable", "SSID",    "Channel",
                                     "NetworkType",     "WEPKeyUse",        "WEPKey1", "WEPKey2",
                                     "WEPKey3",         "WEPKey4"};
    for (LinkSecurity security : {LinkSecurity::Open, LinkSecurity::Wep, LinkSecurity::WpaTkip,
                                  LinkSecurity::Wpa2Ccmp, LinkSecurity::Wpa2CcmpPmf, LinkSecurity::WapiPsk}) {
        for (const std::string& name : RegistryNames(SecurityRegistry(security)))
            if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
    }
    return keys;
}

ConnectReport RunConnect(const qx::sim::ChipModel& model, const ConnectOptions& options,
                         const std::string& firmwareFolder, AirSession& air) {
    ConnectReport report;
    report.chip = model.name;
    report.security = LinkSecurityName(options.security);
    qx::platform::SetFileSandboxRoot(firmwareFolder);
    // The baselines are taken before the machine exists, so whatever driver and adapter leave
    // behind shows up as a difference at the end. The air outlives this run, so its frame counter
    // needs a baseline too.
    const auto wallStart = std::chrono::steady_clock::now();
    const auto poolBefore = qx::platform::OutstandingPool();
    const int threadsBefore = qx::platform::LiveSystemThreadCount();
    const qx::platform::Ticks start = qx::platform::ClockNow();
    const uint64_t airBefore = air.Counts().frames;
    bool ok = false;
    {
        // The machine lives in this inner block so that it is destroyed before the pool and the
        // threads are counted again below.
        qx::sim::Machine machine(std::string("qxsim-connect-") + model.name);
        if (machine.LoadDriver() != STATUS_SUCCESS) {
            report.failed = true;
            return report;
        }
        qx::sim::SimUsbDeviceOptions deviceOptions;
        deviceOptions.configImage = qx::sim::BuildBoardImage(model);
        if (options.txPowerCompOff) qx::sim::SwitchOffTxPowerCompensation(*deviceOptions.configImage);
        // The registry text is built up line by line and must be complete before AddAdapter takes
        // it. It is used once more further down for the E1F6 power settings.
        std::string registry = SecurityRegistry(options.security);
        if (options.linkSpeedMode) registry += "LinkSpeedStatus = " + std::to_string(*options.linkSpeedMode) + "\n";
        registry += "DynamicVGAEnable = 1\n";   // the receive gain follows the link, as installed
        if (options.powerSaveMode) registry += "PSMControl = 1\n";
        ApplyAdapterOptions(options.adapter, deviceOptions, registry);
        registry += "CalCtrl = 1\n";            // the internal transmit ALC allowed where the board has it
        qx::sim::HostAdapter& adapter = machine.AddAdapter(model, deviceOptions, registry);
        ApplyAdapterDeviceOptions(options.adapter, *adapter.device);
        if (options.usbPcap) adapter.device->AddTransferTap(options.usbPcap);
        qx::sim::SimLedPanel& leds = qx::sim::SimLedPanel::Attach(*adapter.device);
        const qx::sim::RadioId radio = air.Attach(*adapter.device, model.name, 1);
        ClearPowerTableOpens();
        report.initialized = machine.Initialize(adapter) == NDIS_STATUS_SUCCESS;
        if (report.initialized) {
            // The driver's own adapter structure, which the code below reads and writes directly.
            // It is used only up to the halt.
            auto* pAd = static_cast<QXMPAdapter*>(adapter.ndis->Attributes().adapterContext);
            report.powerTable = ReadPowerTableReport(
                pAd, model, PowerTableConfigOf(model, options.adapter.registryText, *deviceOptions.configImage));
            if (options.powerSaveMode) {
                // The power-save settings of both power sources, as the power profile would hold
                // them (nothing in the driver fills them yet).
                pAd->Lifecycle.State.PsModeAc = *options.powerSaveMode;
                pAd->Lifecycle.State.PsModeBattery = *options.powerSaveMode;
            }
            AdapterReport state;
            QXMPReportAdapter(machine.DriverObject(), pAd, &state);
            // The radio goes to the channel the driver reports after initialisation, so the air
            // and the driver start out agreeing.
            air.Place(radio, static_cast<uint8_t>(state.Channel));
            Address own;
            std::copy(std::begin(state.CurrentAddress), std::end(state.CurrentAddress), own.begin());
            std::vector<std::unique_ptr<qx::sim::ScriptedAp>> aps;
            for (const qx::sim::ScriptedApConfig& c :
                 options.aps.empty() ? std::vector<qx::sim::ScriptedApConfig>{DefaultConnectAp(options)} : options.aps)
                aps.push_back(std::make_unique<qx::sim::ScriptedAp>(air.Air(), c));
            WaiWatch wai(air.Air(), aps.front()->Config().channel);
            // The capture plays on the channel of the network the station joins.
            const uint8_t injectChannel = ApOf(aps, options.ssid).Config().channel;
            // The injected count belongs to the shared air session, so only the difference from
            // here is this run's.
            const uint64_t injectedBefore = air.InjectedCount();
            // Without a start time the capture plays from now on, through the connection as well.
            // With one it waits for `linked`, and the seconds are then handed over as ticks at
            // that moment.
            if (!options.injectAt) air.StartInjecting(injectChannel, options.injectPasses);
            const auto linked = [&] {
                if (!options.antennaProfile.empty())
                    SetAntennaGains(*adapter.device, ApOf(aps, options.ssid), options.antennaProfile);
                if (options.injectAt)
                    air.StartInjecting(injectChannel, options.injectPasses,
                                       static_cast<qx::platform::Ticks>(*options.injectAt * qx::platform::kTicksPerSecond));
            };
            // A capture of a few passes plays to its end while the link is up, its last frames
            // given the time to reach the host.
            const auto holdEnd = [&] {
                // Without an unfinished capture there is no extra wait, so the settling time is
                // spent only when frames were still playing.
                if (!air.InjectionUnfinished()) return;
                while (air.InjectionUnfinished()) SleepMs(INJECT_POLL_MS);
                SleepMs(INJECT_SETTLE_MS);
            };
            SleepMs(SETTLE_MS);
            const bool perCurve = !options.snrProfile.empty();
            // Loss by SNR is switched on only for a profile, and off again after the cycles
            // because the air is shared with whatever runs next.
            if (perCurve) air.Air().UsePerCurve(true);
            std::optional<ResetFault> fault;
            if (options.resetAt) fault.emplace(pAd, *adapter.device, *options.resetAt);
            // Held by pointer so that it can be destroyed at a chosen point before the halt; a
            // plain local would live until the end of the block.
            auto receiver = std::make_unique<ReceiverTimeline>(*adapter.device, pAd, options.interferers);
            if (model.group == qx::sim::ChipGroup::E1F6)
                receiver->UsePowerTarget(E1F6PowerTarget(*deviceOptions.configImage, E1F6PowerSettingsOf(registry), {}));
            if (model.group == qx::sim::ChipGroup::JX4X) receiver->UseJx4xPowerTarget(Jx4xPowerTarget(*deviceOptions.configImage));
            ok = RunCycles(pAd, *adapter.ndis, own, aps, options, wai, StationRadio{air.Air(), radio, linked, holdEnd}, report);
            if (fault) {
                // Disarmed first, so the fault can no longer fire while its outcome is being read.
                fault->Disarm();
                report.fault = ResetFaultReport{*options.resetAt, fault->Fired(), fault->DeviceCommandsSince()};
            }
            report.timeline = receiver->Seconds();
            report.board = receiver->Board(*deviceOptions.configImage);
            report.leds = LedCommands(leds);
            receiver.reset();   // before the halt frees the adapter it reads
            // Pool state and drop counters are read from the adapter itself, so they have to be
            // collected before the halt. The receiver's results were taken above for the same
            // reason.
            report.mlmePool = CountMlmePool(pAd);
            if (perCurve) air.Air().UsePerCurve(false);
            air.StopInjecting();
            report.framesInjected = air.InjectedCount() - injectedBefore;
            for (size_t cause = 0; cause < RX_DROP_CAUSES; ++cause)
                report.rxDropped[cause] = RxDropCount(pAd, static_cast<RxDropCause>(cause));
            // The access points fall silent before the adapter halts, and they are still alive at
            // this point.
            for (auto& ap : aps) ap->Stop();
            machine.Halt(adapter);
            adapter.ndis->ClearIndications();
        }
        // Also reached when initialisation failed. The frames missed by the radio are read before
        // it is detached, and it is detached before the machine with its device is destroyed.
        report.airFrames = air.Counts().frames - airBefore;
        report.lostReceiverOff = air.Air().MissedWhileOff(radio);
        air.Detach(radio);
    }
    // Threads and deferred calls still finishing get their chance to end before the pool is
    // measured, so memory they are about to free is not counted as a leak.
    qx::platform::WaitForSystemThreadCount(threadsBefore, 1000);
    qx::platform::FlushDpcs();
    report.virtualSeconds = Seconds(qx::platform::ClockNow() - start);
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto poolAfter = qx::platform::OutstandingPool();
    // Both sides become signed before the subtraction: 100 bytes before and 60 after give -40
    // instead of a huge number. A negative result fails the run too.
    report.leakedBytes = static_cast<int64_t>(poolAfter.bytes) - static_cast<int64_t>(poolBefore.bytes);
    report.threadsLeft = qx::platform::LiveSystemThreadCount() - threadsBefore;
    report.txBytes = report.counts.sent * options.exchange.size;

    // With loss on the air, lost and repeated frames are expected, so the loss, duplicate and WAPI
    // rejection checks below are skipped. Corrupted frames fail the run either way.
    const bool lossInjected = options.loss > 0 || !options.snrProfile.empty();
    // Widened before multiplying; 10 frames over 3 cycles give 30. Compared only for exchanges
    // counted in frames, since a timed one has no fixed number.
    const uint64_t expected = uint64_t(options.exchange.frames) * options.cycles;
    report.xtalUnsettled = options.adapter.xtalPpm && !XtalTrimSettled(report.timeline);
    // One failing condition is enough. The secured check applies only to securities with a driver
    // key exchange; WAPI instead needs at least one secured event per cycle, so 3 cycles with 2
    // events fail.
    report.failed = !ok || !report.initialized || !report.connected || report.xtalUnsettled ||
                    (HasDriverKeyExchange(options.security) && !report.secured) ||
                    (options.security == LinkSecurity::WapiPsk && report.wapiSecuredEvents < options.cycles) ||
                    report.leakedBytes != 0 || !AddKeysCompletedOnce(report) ||
                    report.threadsLeft != 0 || report.counts.corrupted != 0 ||
                    (report.fault && !report.fault->Recovered()) || !report.mlmePool.Balanced() ||
                    // Without a capture on the air the host gets nothing but the exchange's frames
                    // (and, for its own supplicant, EAPOL).
                    (!air.HasCapture() && StrayFrames(report.otherFrames) != 0) ||
                    (options.exchange.forMs == 0 && report.counts.sent != expected) ||
                    // A frame that came while the station's receiver was off (its own calibration)
                    // is the station's loss, not the air's.
                    (!lossInjected && (report.counts.lost > report.lostReceiverOff || report.counts.duplicated != 0)) ||
                    // The WPI MIC of every station frame is checked by the access point. (Under PMF the
                    // protected deauthentication that follows the disassociation finds the AP's keys gone,
                    // so rejections fail only WAPI runs.)
                    (!lossInjected && options.security == LinkSecurity::WapiPsk && report.apRejected != 0);
    return report;
}

}  // namespace qxsim
