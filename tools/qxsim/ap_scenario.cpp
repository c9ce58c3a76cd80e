/*
 * Runs one simulated access point on the virtual clock and reports how it fared. RunAp starts the
 * adapter, has SetUp turn it into an access point through OID set requests, joins the driver and
 * scripted stations one after another, runs the script and any capture, then passes numbered
 * frames and tallies who received them. The steps share one ApReport, filled as the run goes, and
 * Judge reads it last to name the first thing that went wrong. Teardown order matters: the
 * stations go before the access point, and leaks and threads are counted after the machines are
 * gone.
 */
#include "tools/qxsim/ap_scenario.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <memory>

#include "driver/data/rx_drop.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/lifecycle/adapter_report.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"
#include "platform/kernel/wdm.h"
#include "sim/host/machine.h"
#include "sim/host/oid_client.h"
#include "sim/host/oid_names.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_station.h"
#include "tools/qxsim/adapter_tuning.h"
#include "tools/qxsim/adhoc_scenario.h"
#include "tools/qxsim/ap_scenario_data.h"
#include "tools/qxsim/ap_scenario_rate.h"
#include "tools/qxsim/channel_plan.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/oid_session.h"
#include "tools/qxsim/passphrase_pmk.h"
#include "tools/qxsim/receiver_timeline.h"

namespace qxsim {
namespace {

using qx::platform::Ticks;
using qx::sim::AirAddress;

constexpr int64_t SETTLE_MS = 200;            // after start-up, and after the mode switch
// WaitFor's polling step: a condition can be noticed up to 10 ms of virtual time late. Association
// times are unaffected where they come from the recorded connect time instead of the end of the
// wait.
constexpr int64_t STEP_MS = 10;
// At a beacon period of 100 TU (102.4 ms) this leaves room for about 19 beacons. Running out of it
// is not an error on the spot; Judge reports it later if the beacon count is still 0.
constexpr int FIRST_BEACON_MS = 2000;
constexpr size_t FRAME_LENGTH = 600;          // bytes of each numbered MSDU: three fragments at frag=256
constexpr int64_t HOST_RETURN_MS = 1000;      // the host's packets have this long to come back
// Driver stations' boards end their address in 0x11, 0x12, ...: apart from the access point's.
constexpr uint32_t DRIVER_STATION_NUMBERS = 0x10;
constexpr uint32_t POWER_MODE_MAX_PSP = 1;    // a driver station's power save: the deepest

// The access point's set requests (the set-class values: taken on every system generation).
constexpr uint32_t OP_MODE_AP = 1;
constexpr uint32_t AUTH_MODE_OPEN = 0;
// Chosen for WEP so that stations using either authentication method can join the same network.
constexpr uint32_t AUTH_MODE_AUTO_SWITCH = 2;  // open system or shared key, as the station asks
constexpr uint32_t ENCRYPTION_WEP_ENABLED = 0;
constexpr uint32_t ENCRYPTION_DISABLED = 1;
// Bit 31 of the key index word marks the key used for sending; the zero low bits make it key 0.
constexpr uint32_t WEP_TRANSMIT_KEY = 0x80000000;
constexpr uint32_t BEACON_PERIOD_TU = 100;
// Wireless modes: B/G/N, A/N, and A/N/AC; the HT request's formats and automatic rates.
constexpr uint32_t MODE_BGN = 9, MODE_AN = 8, MODE_VHT = 11;
constexpr uint8_t HT_FORMAT_MIXED = 0, HT_FORMAT_VHT = 4;
constexpr uint8_t EXT_ABOVE = 1, EXT_BELOW = 3;
constexpr uint8_t MCS_AUTO = 33, MCS_AUTO_VHT = 77;
constexpr size_t HT_REQUEST_LEN = 12;
constexpr size_t AP_CONFIG_LEN = 32;
constexpr size_t AP_CONFIG_HIDE_SSID = 12;
// A 32-bit length followed by room for 32 SSID bytes.
constexpr size_t SSID_RECORD_LEN = 36;
constexpr size_t CONFIGURATION_LEN = 32;
// The access point's event-log query: the count, four reserved bytes, then 16-byte records
// (system time, address, code); the whole log is 4104 bytes.
constexpr uint32_t EVENT_LOG_LEN = 4104;
constexpr size_t EVENT_RECORD_LEN = 16;
// The whole log therefore has room for (4104 - 8) / 16 = 256 records.
constexpr size_t EVENT_RECORDS_AT = 8;
constexpr int64_t INJECT_POLL_MS = 10;
constexpr int64_t INJECT_SETTLE_MS = 200;     // after the capture's last frame
constexpr int64_t MISBEHAVIOUR_SETTLE_MS = 200;  // after the misbehaving stations' frames
constexpr uint16_t REASON_MIC_FAILURE = 14;
constexpr uint16_t AP_EVENT_CODE_MIC_FAILURE = 4;   // the event log's code (ApEventName)
// The first frame control byte of a management frame (type 0) of subtype 12: 12 << 4 = 0xC0.
constexpr uint8_t FC_DEAUTHENTICATION = 0xC0;

double Seconds(Ticks ticks) { return static_cast<double>(ticks) / qx::platform::kTicksPerSecond; }

// Reads six bytes from `a`, so the pointer must have that many behind it. The buffer is exactly 17
// characters and the terminator.
std::string AddressText(const uint8_t* a) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// Writes in place and does not grow the vector: `out` must already hold at least at + 4 bytes. The
// byte order is explicit, so 0x80000000 becomes 00 00 00 80 on any host.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> U32(uint32_t v) {
    std::vector<uint8_t> out(4);
    PutLe32(out, 0, v);
    return out;
}

// The frequency in kHz of a channel (the configuration record's DSConfig).
uint32_t ChannelKhz(uint8_t channel) {
    // Channel 14 lies off the 5 MHz grid of the others (the grid would give 2477000), so it is
    // tested first. Otherwise channel 6 gives 2437000 and channel 36 gives 5180000.
    if (channel == 14) return 2484000;
    if (channel <= 13) return 2407000 + 5000u * channel;
    return 5000000 + 5000u * channel;
}

// Waits on the virtual clock until `done` holds, at most `timeoutMs`; `each` runs every step.
template <typename Done, typename Each>
bool WaitFor(Done done, int timeoutMs, Each each) {
    // The deadline is fixed once. In each round `each` runs before `done`, so a condition that
    // depends on drained frames sees the newest ones, and `done` is still asked at the deadline
    // before the wait gives up. A zero timeout thus tests once, and a `done` that is always false
    // makes this a plain timed wait that keeps draining.
    const Ticks end = qx::platform::ClockNow() + timeoutMs * qx::platform::kTicksPerMs;
    for (;;) {
        each();
        if (done()) return true;
        if (qx::platform::ClockNow() >= end) return false;
        SleepMs(STEP_MS);
    }
}

// What a listener on the access point's channel hears of it: beacons and group data FromDS.
class ApListener {
public:
    ApListener(qx::sim::Air& air, uint8_t channel, const AirAddress& bssid)
        : air_(air), radio_(air.AddRadio("ap-listener", channel)), bssid_(bssid) {
        // A coarse filter that keeps the queue small; the sender is checked later in Drain. The
        // mask 0x0C picks the frame type, so plain data (0x08) and QoS data (0x88) both pass, and
        // bit 0 of byte 4 is the group bit of the receiver address. The length test makes sure
        // that address is complete before it is read.
        air_.FilterHeard(radio_, [](const std::vector<uint8_t>& f) {
            return !f.empty() && (f[0] == 0x80 || f[0] == FC_DEAUTHENTICATION ||
                                  ((f[0] & 0x0C) == 0x08 && f.size() >= 10 && (f[4] & 0x01) != 0));
        });
    }
    // The radio is not removed but tuned away from the access point's channel. This uses air_,
    // held by reference, so the Air must outlive the listener.
    ~ApListener() { air_.Tune(radio_, 0); }
    // The counters move only when this runs. Waits therefore pass it as their repeated step, and
    // the counts are read after a last call.
    void Drain() {
        for (const qx::sim::HeardFrame& h : air_.TakeHeard(radio_)) {
            const std::vector<uint8_t>& f = h.frame.bytes;
            // 24 bytes is the shortest header of the frames wanted, and offset 10 is the
            // transmitter address. Requiring the BSSID there keeps the beacons and group frames of
            // neighbouring access points out of the counts.
            if (f.size() < 24 || !std::equal(bssid_.begin(), bssid_.end(), f.begin() + 10)) continue;
            if (f[0] == 0x80) ++beacons_;
            else if (f[0] == FC_DEAUTHENTICATION)
                micDeauthentications_ += f.size() >= 26 && (f[24] | f[25] << 8) == REASON_MIC_FAILURE ? 1 : 0;
            else if ((f[1] & 0x02) != 0) {
                ++groupData_;
                // A protected one names its key id in the IV (TKIP) or CCMP header, byte 3.
                const size_t header = 24 + ((f[0] & 0x80) != 0 ? 2 : 0);
                // The key id is the top two bits of that byte: 0x60 >> 6 = 1. A QoS header is two
                // bytes longer, so the byte sits at offset 29 there and at 27 in plain data. The
                // length test skips frames that end before it.
                if ((f[1] & 0x40) != 0 && f.size() > header + 3) groupKeyId_ = static_cast<uint8_t>(f[header + 3] >> 6);
            }
        }
    }
    uint64_t Beacons() const { return beacons_; }
    uint64_t GroupData() const { return groupData_; }
    uint64_t MicDeauthentications() const { return micDeauthentications_; }
    std::optional<uint8_t> GroupKeyId() const { return groupKeyId_; }

private:
    qx::sim::Air& air_;
    qx::sim::RadioId radio_;
    AirAddress bssid_;
    // Totals since construction; the last one takes in only deauthentications whose reason is a
    // MIC failure.
    uint64_t beacons_ = 0, groupData_ = 0, micDeauthentications_ = 0;
    std::optional<uint8_t> groupKeyId_;   // of the last protected group frame
};

// Makes one set request and turns its outcome into a report row. A refusal does not stop the
// caller: the row keeps the status, and Judge fails the run on the first row that is incomplete or
// not a success.
ApRequestReport Request(qx::sim::OidClient& client, const std::string& what, uint32_t oid, std::vector<uint8_t> data) {
    const qx::sim::OidResult r = client.Set(oid, std::move(data));
    return {what, oid, static_cast<uint32_t>(r.status), r.completed};
}

// The set-up a configuration utility makes: the mode switch, then the access point's requests.
void SetUp(qx::sim::OidClient& client, const ApOptions& o, ApReport& report) {
    report.setup.push_back(Request(client, "OID_QX_OP_MODE", OID_QX_OP_MODE_SET, U32(OP_MODE_AP)));
    SleepMs(SETTLE_MS);
    const bool wep = o.security == LinkSecurity::Wep;
    // A WPA profile brings its own pair of values. Without one, WEP gives authentication 2 with
    // encryption 0, and an open network gives 0 with 1.
    const uint32_t authMode = o.wpa ? o.wpa->authenticationMode : wep ? AUTH_MODE_AUTO_SWITCH : AUTH_MODE_OPEN;
    const uint32_t encryption = o.wpa ? o.wpa->encryptionStatus : wep ? ENCRYPTION_WEP_ENABLED : ENCRYPTION_DISABLED;
    report.setup.push_back(Request(client, "OID_802_11_AUTHENTICATION_MODE", OID_802_11_AUTHENTICATION_MODE | OID_QX_SET_FLAG,
                                   U32(authMode)));
    report.setup.push_back(Request(client, "OID_802_11_ENCRYPTION_STATUS", OID_802_11_ENCRYPTION_STATUS | OID_QX_SET_FLAG,
                                   U32(encryption)));
    if (o.wpa) {
        // The PMK of the passphrase on the SSID, as a configuration utility hands it over; the
        // record is cleared once sent.
        const std::optional<Pmk> pmk = PmkFromPassphrase(o.passphrase, o.ssid);
        // The failure becomes a row with `completed` false, so Judge names it. Returning here
        // leaves out the configuration and SSID requests, and no network is asked for without its
        // key.
        if (!pmk) {
            report.setup.push_back({"the PMK of the passphrase", OID_802_11_ADD_KEY,
                                    static_cast<uint32_t>(NDIS_STATUS_INVALID_DATA), false});
            return;
        }
        std::vector<uint8_t> record = ApPmkRecord(*pmk);
        report.setup.push_back(Request(client, "OID_802_11_ADD_KEY", OID_802_11_ADD_KEY | OID_QX_SET_FLAG, record));
        std::fill(record.begin(), record.end(), 0);
        if (o.rekey) report.setup.push_back(Request(client, "OID_QX_AP_REKEY", OID_QX_AP_REKEY, ApRekeyRecord(*o.rekey)));
    }
    if (wep) {
        // The result is used without a test, so on a WEP network o.key must be text that
        // WepKeyFromText accepts.
        const std::vector<uint8_t> key = *WepKeyFromText(o.key);
        // Three 32-bit words and then the key: the record's whole length, the key index with its
        // transmit flag, and the key's length. A 13-byte key makes a record of 25 bytes.
        std::vector<uint8_t> record(12 + key.size());
        PutLe32(record, 0, static_cast<uint32_t>(record.size()));
        PutLe32(record, 4, WEP_TRANSMIT_KEY);
        PutLe32(record, 8, static_cast<uint32_t>(key.size()));
        std::copy(key.begin(), key.end(), record.begin() + 12);
        report.setup.push_back(Request(client, "OID_802_11_ADD_WEP", OID_802_11_ADD_WEP | OID_QX_SET_FLAG, record));
    }
    // The record opens with its own length; the words not written here, such as the ATIM window at
    // offset 8, stay zero. Channel 36 puts 5180000 at offset 12.
    std::vector<uint8_t> configuration(CONFIGURATION_LEN, 0);
    PutLe32(configuration, 0, CONFIGURATION_LEN);
    PutLe32(configuration, 4, BEACON_PERIOD_TU);
    PutLe32(configuration, 12, ChannelKhz(o.channel));
    report.setup.push_back(Request(client, "OID_802_11_CONFIGURATION", OID_802_11_CONFIGURATION | OID_QX_SET_FLAG,
                                   configuration));
    // At 20 MHz nothing is requested here: that width comes from the registry text of ApRegistry,
    // read at start-up. The wider ones need both the wireless mode and the HT request, and the two
    // must carry the same mode value.
    if (o.bandwidthMhz > 20) {
        const std::optional<ChannelPlan> plan = PlanChannel(o.channel, o.bandwidthMhz, nullptr);
        const bool vht = o.bandwidthMhz == 80;
        const uint32_t mode = vht ? MODE_VHT : IsChannel5Ghz(o.channel) ? MODE_AN : MODE_BGN;
        report.setup.push_back(Request(client, "OID_QX_PHY_MODE", OID_QX_PHY_MODE_SET, U32(mode)));
        std::vector<uint8_t> ht(HT_REQUEST_LEN, 0);
        PutLe32(ht, 0, mode);
        ht[5] = vht ? HT_FORMAT_VHT : HT_FORMAT_MIXED;
        // The second 20 MHz channel lies on the side of the plan's centre. Channel 40 with its
        // centre at 38 extends below, and channel 36 with the same centre extends above. Without a
        // plan, or with one that stays at 20 MHz, the answer is above.
        ht[6] = plan && plan->bandwidth != PLAN_BW_20 && plan->centre < o.channel ? EXT_BELOW : EXT_ABOVE;
        ht[7] = vht ? MCS_AUTO_VHT : MCS_AUTO;
        ht[8] = vht ? PLAN_BW_80 : PLAN_BW_40;
        ht[10] = 1;   // short guard interval
        report.setup.push_back(Request(client, "OID_QX_HT_PHY_MODE", OID_QX_HT_PHY_MODE, ht));
    }
    if (o.hidden) {
        // The record as the access point holds it, its hidden-SSID word changed: the other
        // settings (idle timeout, slot time, protection) stay as they are.
        const qx::sim::OidResult held = client.Query(OID_QX_AP_CONFIG_QUERY, AP_CONFIG_LEN);
        // A failed query or an answer of another length is not patched, since the offset of the
        // hidden-SSID word would mean nothing in it; a zeroed record of the right length is sent
        // in its place.
        std::vector<uint8_t> apConfig = held.status == NDIS_STATUS_SUCCESS && held.answer.size() == AP_CONFIG_LEN
                                            ? held.answer
                                            : std::vector<uint8_t>(AP_CONFIG_LEN, 0);
        PutLe32(apConfig, AP_CONFIG_HIDE_SSID, 1);
        report.setup.push_back(Request(client, "OID_QX_AP_CONFIG", OID_QX_AP_CONFIG, apConfig));
    }
    // Sent last, once security, channel and width have been requested. The SSID can have at most
    // 32 bytes, the room left after the length word; "lab" is stored as length 3, its three bytes
    // and zeros.
    std::vector<uint8_t> ssid(SSID_RECORD_LEN, 0);
    PutLe32(ssid, 0, static_cast<uint32_t>(o.ssid.size()));
    std::copy(o.ssid.begin(), o.ssid.end(), ssid.begin() + 4);
    report.setup.push_back(Request(client, "OID_802_11_SSID", OID_802_11_SSID | OID_QX_SET_FLAG, ssid));
}

// One station run by a driver on a machine of its own. `adapter` points into what `machine` owns
// and stays null until the adapter is added. Teardown relies on that: a non-null adapter means a
// radio was attached and has to be detached, even if the station never initialised.
struct DriverStation {
    std::unique_ptr<qx::sim::Machine> machine;
    qx::sim::HostAdapter* adapter = nullptr;
    qx::sim::RadioId radio = 0;
    // The driver's own context, available once Initialize has succeeded.
    QXMPAdapter* pAd = nullptr;
    std::unique_ptr<MediaIndications> media;
    std::unique_ptr<HostDataLink> link;   // its host's frames, while the data runs
    AirAddress address{};
};

// A driver station of `model` (its board's address ends in 0x11 + number), joined to the SSID.
void JoinDriverStation(const qx::sim::ChipModel& model, uint32_t number, bool powerSave, const StaOption& option,
                       const ApOptions& o, AirSession& air, DriverStation& s, ApStationReport& report) {
    // Works through the start-up in order and returns at the first failure, with `joined` still
    // false and, for the later steps, the phase naming what was refused. The caller keeps the row
    // in either case, and its teardown copes with a station left half built.
    report.kind = model.name;
    s.machine = std::make_unique<qx::sim::Machine>("qxsim-ap-sta-" + std::string(model.name) + "-" + std::to_string(number));
    if (s.machine->LoadDriver() != STATUS_SUCCESS) return;
    qx::sim::SimUsbDeviceOptions deviceOptions;
    deviceOptions.configImage = AdhocStationImage(model, DRIVER_STATION_NUMBERS + number);
    std::string registry = SecurityRegistry(o.security);
    std::optional<StationCipher> cipher;
    if (o.wpa) {
        cipher = ChooseStationCipher(o.wpa->security, option.pairwise, option.protocol, nullptr);
        if (!cipher) return;   // refused with the options
        const DriverStationSecurity sec = DriverStationSecurityOf(*cipher);
        // On a WPA network this replaces the text from SecurityRegistry instead of adding to it,
        // so the driver starts with the authentication and encryption of the chosen cipher.
        registry = "AuthenType = " + std::to_string(sec.authenticationMode) + "\nEncryption = " +
                   std::to_string(sec.encryptionStatus) + "\n";
        report.akm = AkmName(*cipher);
        report.pairwise = PairwiseName(*cipher);
    }
    s.adapter = &s.machine->AddAdapter(model, deviceOptions, registry);
    // Attached before Initialize, so a failed start-up still leaves a radio behind; RunAp detaches
    // it because the adapter is set by then.
    s.radio = air.Attach(*s.adapter->device, std::string(model.name) + "-sta-" + std::to_string(number), o.channel);
    if (s.machine->Initialize(*s.adapter) != NDIS_STATUS_SUCCESS) {
        report.phase = "initialise failed";
        return;
    }
    s.pAd = static_cast<QXMPAdapter*>(s.adapter->ndis->Attributes().adapterContext);
    AdapterReport state;
    QXMPReportAdapter(s.machine->DriverObject(), s.pAd, &state);
    report.address = AddressText(state.CurrentAddress);
    std::copy(std::begin(state.CurrentAddress), std::end(state.CurrentAddress), s.address.begin());
    // Has to exist before the SSID request below, because the join is recognised by the connect
    // indication it records.
    s.media = std::make_unique<MediaIndications>(*s.adapter->ndis);
    SleepMs(SETTLE_MS);
    if (o.security == LinkSecurity::Wep && !SetWepKey(*s.adapter->ndis, *WepKeyFromText(o.key), 0)) {
        report.phase = "WEP key refused";
        return;
    }
    // The PMK goes in before the SSID request, since the key handshake that follows association
    // needs it.
    if (cipher) {
        const std::optional<Pmk> pmk = PmkFromPassphrase(o.passphrase, o.ssid);
        if (!pmk || SetPmk(*s.adapter->ndis, *pmk) != NDIS_STATUS_SUCCESS) {
            report.phase = "PMK refused";
            return;
        }
    }
    // Taken after the settling time and the key requests, so the reported time covers just the
    // join. A start at 3.00 s and a connect at 3.45 s give 0.45.
    const Ticks start = qx::platform::ClockNow();
    if (RequestSsid(*s.adapter->ndis, o.ssid) != NDIS_STATUS_SUCCESS) {
        report.phase = "SSID request refused";
        return;
    }
    const bool joined = WaitFor([&] { return s.media->Connects() != 0; }, o.joinTimeoutMs, [] {});
    report.phase = joined ? "associated" : "not associated";
    report.joined = joined;
    if (joined) report.associated = Seconds(s.media->LastConnect() - start);
    report.powerSave = powerSave;
    // Asked for only once connected. A refusal changes the phase but not `joined`: the station
    // still takes part in the data and Judge counts it as admitted, while report.associated, which
    // goes by the phase, leaves it out.
    if (joined && powerSave && SetU32Request(*s.adapter->ndis, OID_802_11_POWER_MODE_SET, POWER_MODE_MAX_PSP) !=
                                   NDIS_STATUS_SUCCESS)
        report.phase = "power save refused";
}

void ReadEventLog(qx::sim::OidClient& client, ApReport& report) {
    const qx::sim::OidResult r = client.Query(OID_QX_AP_EVENT_LOG, EVENT_LOG_LEN);
    if (r.status != NDIS_STATUS_SUCCESS || r.answer.size() < EVENT_RECORDS_AT) return;
    const std::vector<uint8_t>& a = r.answer;
    const uint32_t count = static_cast<uint32_t>(a[0] | a[1] << 8 | a[2] << 16 | static_cast<uint32_t>(a[3]) << 24);
    // Bounded by the count and by the bytes that really came. An answer of 40 bytes yields two
    // records even if its count says five, since the third would end at byte 56.
    for (uint32_t i = 0; i < count && EVENT_RECORDS_AT + (i + 1) * EVENT_RECORD_LEN <= a.size(); ++i) {
        const uint8_t* e = a.data() + EVENT_RECORDS_AT + i * EVENT_RECORD_LEN;
        // Within a record the address starts at byte 8 and the code is the little-endian pair at
        // bytes 14 and 15.
        report.events.push_back({static_cast<uint16_t>(e[14] | e[15] << 8), AddressText(e + 8)});
    }
}

// Replays the user's OID steps on the client that made the set-up. The results go to
// report.script, which Judge does not read, so a refused step does not by itself fail the run.
void RunScript(qx::sim::OidClient& client, const std::vector<OidStep>& steps, ApReport& report) {
    for (const OidStep& step : steps) {
        qx::sim::OidResult r;
        switch (step.kind) {
        case OidStepKind::Query:
            // A query with a value sends that value as its buffer. Without one it sends zeros of
            // the requested length, or of the default length when none was given.
            r = client.Query(step.oid, step.value.empty() ? std::vector<uint8_t>(step.length.value_or(OID_DEFAULT_QUERY_LENGTH))
                                                          : step.value);
            break;
        case OidStepKind::Set: r = client.Set(step.oid, step.value); break;
        case OidStepKind::Reset:
            // Reset hands back just a status, so the step is marked completed by hand; a default
            // result might otherwise read as unfinished.
            r.status = client.Reset();
            r.completed = true;
            break;
        case OidStepKind::Wait:
        case OidStepKind::ApOff:
            // Both kinds only let virtual time pass here, and `continue` skips the report row
            // because there is no status to show.
            SleepMs(static_cast<int64_t>(step.waitMs));
            continue;
        }
        report.script.push_back({step.text, step.oid, static_cast<uint32_t>(r.status), r.completed});
    }
}

// Which stations came up: the first AP_MAX_STATIONS associated, any later one refused.
std::string Judge(const ApReport& r, size_t stationsAsked) {
    // The checks run from cause to consequence, and the first hit is returned. A failed start-up
    // or set-up request is thus named instead of the missing beacons, joins or frames that follow
    // from it. An empty string means the run passed.
    if (!r.initialized) return "the access point's adapter did not initialise";
    for (const ApRequestReport& q : r.setup)
        if (!q.completed || q.status != static_cast<uint32_t>(NDIS_STATUS_SUCCESS))
            return "set-up request " + q.what + " answered 0x" + [&] {
                char t[9];
                std::snprintf(t, sizeof(t), "%08x", q.status);
                return std::string(t);
            }();
    if (r.beacons == 0) return "no beacon heard from the access point";
    size_t admissible = 0;   // stations with the network's key, in join order
    for (const ApStationReport& s : r.stations) {
        const bool in = s.joined;
        // These stations are expected to stay out, so joining is their failure. They are skipped
        // without raising `admissible`: a wrong-key station between two good ones does not use up
        // one of the AP_MAX_STATIONS places.
        if (s.wrongKey || s.joinStopsShort) {
            if (in) return "station " + s.address + (s.wrongKey ? " joined with a wrong WEP key" : " associated unasked");
            continue;
        }
        // `admissible` is the number of eligible stations before this one. Below the limit a
        // station must be in, and from the limit on it must be out.
        if (admissible < AP_MAX_STATIONS && !in) return "station " + s.address + " did not associate (" + s.phase + ")";
        if (admissible >= AP_MAX_STATIONS && in)
            return "station " + s.address + " was admitted past " + std::to_string(AP_MAX_STATIONS);
        ++admissible;
    }
    if (r.stations.size() != stationsAsked) return "stations missing from the report";
    // Frames are judged once the access point carries data; twice or to the wrong receiver never.
    // A frame a station missed with its receiver off is its own loss, not the access point's.
    uint64_t lost = r.host.lost, duplicated = r.host.duplicated, misdelivered = r.host.misdelivered, receiverOff = 0;
    for (const ApStationReport& s : r.stations) {
        lost += s.lost;
        duplicated += s.duplicated;
        misdelivered += s.misdelivered;
        receiverOff += s.lostReceiverOff;
    }
    if (misdelivered != 0) return std::to_string(misdelivered) + " frames reached a receiver they were not sent to";
    if (duplicated != 0) return std::to_string(duplicated) + " frames received twice";
    // With 5 frames lost and 3 of them missed by a switched-off receiver, the message says 2.
    // Comparing before subtracting keeps the unsigned difference from wrapping. Without any data
    // path, losses are not held against the run.
    if (r.dataPath && lost > receiverOff) return std::to_string(lost - receiverOff) + " frames lost";
    // The difference is signed and any non-zero value fails, so ending with fewer bytes
    // outstanding than at the start is reported too.
    if (r.leakedBytes != 0) return "leaked " + std::to_string(r.leakedBytes) + " bytes";
    if (r.threadsLeft != 0) return std::to_string(r.threadsLeft) + " threads left";
    return "";
}

// The registry of the access point's adapter: --bw 20 is the 20 MHz switch of start-up.
std::string ApRegistry(const ApOptions& o) {
    // Starts as an open network whatever was asked for, because SetUp makes the real security
    // settings by request after the mode switch.
    std::string registry = SecurityRegistry(LinkSecurity::Open);
    if (o.bandwidthMhz == 20) registry += "FixAPBW20 = 1\n";
    return registry;
}

// Why the chip cannot run the access point on the channel and width asked (empty: it can).
// Start-up gives 80 MHz only on the Jx4x and E1F6-class chips.
std::string WidthRefusal(const qx::sim::ChipModel& model, const ApOptions& o) {
    if (o.bandwidthMhz == 80 && model.group != qx::sim::ChipGroup::JX4X && model.group != qx::sim::ChipGroup::E1F6)
        return "--bw 80: " + std::string(model.name) + " stops at 40 MHz as an access point";
    return "";
}

// Asked of the initialised adapter: a 5 GHz channel needs the chip's 5 GHz band (start-up
// would fall back to its first channel).
std::string ChannelRefusal(const QXMPAdapter* pAd, const qx::sim::ChipModel& model, const ApOptions& o) {
    // Planned at 20 MHz because the question here is only whether the channel can be tuned;
    // WidthRefusal deals with the width.
    const std::optional<ChannelPlan> plan = PlanChannel(o.channel, 20, nullptr);
    const std::string why = plan ? TuningRefusal(pAd, *plan) : "no such channel";
    return why.empty() ? "" : "--channel " + std::to_string(o.channel) + ": " + why + " (" + model.name + ")";
}

// Copies the driver's live receive counters. They belong to the adapter's context, so this has to
// run before the access point is halted.
ApRxTally TallyApRx(const QXMPAdapter* pAd) {
    const ApRxDataCounters& c = pAd->Ap.Rx.Data;
    ApRxTally t;
    t.indicated = pAd->Data.IndicatedFrameCount.Read();
    t.relayed = c.Relayed.Read();
    t.eapol = c.EapolToAuthenticator.Read();
    t.notToDs = c.NotToDs.Read();
    t.classErrors = c.ClassErrors.Read();
    t.shortFrames = c.ShortFrames.Read();
    t.shortSubframes = c.ShortSubframes.Read();
    t.privacyFiltered = c.PrivacyFiltered.Read();
    t.noWdsLink = c.NoWdsLink.Read();
    for (size_t cause = 0; cause < RX_DROP_CAUSES; ++cause)
        t.dropped[cause] = RxDropCount(pAd, static_cast<RxDropCause>(cause));
    return t;
}

}  // namespace

const char* ApEventName(uint16_t code) {
    // Indexed by the event code, so the order is fixed: 4 must stay MIC_FAILURE to agree with
    // AP_EVENT_CODE_MIC_FAILURE. Code 5 and above give "?".
    static const char* const NAMES[] = {"START", "ASSOC", "DISASSOC", "AGEOUT", "MIC_FAILURE"};
    return code < std::size(NAMES) ? NAMES[code] : "?";
}

ApReport RunAp(const qx::sim::ChipModel& model, const ApOptions& o, const std::string& firmwareFolder, AirSession& air) {
    ApReport report;
    report.chip = model.name;
    report.security = o.wpa ? o.wpa->name : LinkSecurityName(o.security);
    qx::platform::SetFileSandboxRoot(firmwareFolder);
    const auto wallStart = std::chrono::steady_clock::now();
    // This and the thread count are baselines, taken before any machine exists and compared after
    // the block below has destroyed them. Whatever the run leaves behind shows up as the
    // difference.
    const auto poolBefore = qx::platform::OutstandingPool();
    const int threadsBefore = qx::platform::LiveSystemThreadCount();
    const Ticks start = qx::platform::ClockNow();
    // The stations asked for, in join order: by default a driver station of the chip and a
    // scripted one.
    std::vector<StaOption> asked = o.stations;
    if (asked.empty()) {
        StaOption driver;
        driver.chip = &model;
        asked.push_back(driver);
        asked.emplace_back();
    }
    // One option can stand for several stations, so the counts are added up. The sum sizes
    // `drivers`, and Judge checks it against the rows reported.
    size_t stationsAsked = 0;
    for (const StaOption& s : asked) stationsAsked += s.count;
    {
        // Declared inside this block so that its destructor has run before pool and threads are
        // compared with their baselines.
        qx::sim::Machine machine("qxsim-ap-" + std::string(model.name));
        qx::sim::SimUsbDeviceOptions deviceOptions;
        deviceOptions.configImage = qx::sim::BuildBoardImage(model);
        qx::sim::HostAdapter* adapter = nullptr;
        qx::sim::RadioId radio = 0;
        report.problem = WidthRefusal(model, o);
        // When the width is refused or the driver does not load, `adapter` stays null and
        // `initialized` false. The later steps test for both.
        if (report.problem.empty() && machine.LoadDriver() == STATUS_SUCCESS) {
            adapter = &machine.AddAdapter(model, deviceOptions, ApRegistry(o));
            // Tapped before Initialize, so the capture also holds the start-up transfers.
            if (o.usbPcap) adapter->device->AddTransferTap(o.usbPcap);
            radio = air.Attach(*adapter->device, std::string(model.name) + "-ap", o.channel);
            report.initialized = machine.Initialize(*adapter) == NDIS_STATUS_SUCCESS;
        }
        // The scripted stations share one index i across this vector, scriptedData, scriptedRow,
        // dataStations and, later, the first entries of `receivers` and tally.stations. Adding to
        // one of them without the others would credit results to the wrong station.
        std::vector<std::unique_ptr<qx::sim::ScriptedStation>> scripted;
        std::vector<StaOption> scriptedData;   // each scripted station's option (its data keys)
        std::vector<size_t> scriptedRow;   // each scripted station's row in report.stations
        // Sized for every station asked for, before it is known how many are driver stations.
        // Slots not used keep a null adapter, which the loops over `drivers` test for.
        std::vector<DriverStation> drivers(stationsAsked);
        // The hosts' links outlive the data: the halts give back the packets the drivers kept.
        std::unique_ptr<HostDataLink> hostLink;
        std::vector<size_t> driverRow;     // each driver station's row in report.stations
        QXMPAdapter* pAd =
            report.initialized ? static_cast<QXMPAdapter*>(adapter->ndis->Attributes().adapterContext) : nullptr;
        if (pAd != nullptr) report.problem = ChannelRefusal(pAd, model, o);
        if (report.initialized && report.problem.empty()) {
            AdapterReport state;
            QXMPReportAdapter(machine.DriverObject(), pAd, &state);
            AirAddress bssid;
            std::copy(std::begin(state.CurrentAddress), std::end(state.CurrentAddress), bssid.begin());
            report.bssid = AddressText(bssid.data());
            air.Place(radio, o.channel);
            // Listening starts before SetUp, so the first beacon cannot be missed.
            ApListener listener(air.Air(), o.channel, bssid);
            qx::sim::OidClient client(*adapter);
            SleepMs(SETTLE_MS);
            ReceiverTimeline receiver(*adapter->device, pAd, {});
            SetUp(client, o, report);
            // --ap's neighbours beacon (and serve their own stations) on the same air.
            std::vector<std::unique_ptr<qx::sim::ScriptedAp>> neighbours;
            for (const qx::sim::ScriptedApConfig& n : o.neighbours)
                neighbours.push_back(std::make_unique<qx::sim::ScriptedAp>(air.Air(), n));
            WaitFor([&] { return listener.Beacons() != 0; }, FIRST_BEACON_MS, [&] { listener.Drain(); });
            uint32_t driverNumber = 0, scriptedNumber = 0;
            // Stations join strictly one at a time: each has settled or run out of time before the
            // next starts. Judge depends on this order when it decides who should have been
            // admitted.
            for (const StaOption& s : asked) {
                for (uint32_t k = 0; k < s.count; ++k) {
                    ApStationReport row;
                    if (s.chip != nullptr) {
                        JoinDriverStation(*s.chip, driverNumber, s.scripted.powerSave, s, o, air, drivers[driverNumber], row);
                        // Taken before the push_back at the end of the loop body, so the current
                        // size is the index this station's row is about to get.
                        driverRow.push_back(report.stations.size());
                        ++driverNumber;
                    } else {
                        qx::sim::ScriptedStationConfig c = s.scripted;
                        c.address = ScriptedStationAddress(scriptedNumber);
                        c.ssid = o.ssid;
                        c.bssid = bssid;   // a hidden SSID is not in the beacons
                        c.channel = o.channel;
                        // Seeds 1, 2, 3 and so on differ between stations yet are the same in
                        // every run, which keeps a run repeatable.
                        c.seed = scriptedNumber + 1;
                        // The option may name a key of its own, which is how a station with a
                        // wrong key is set up; without one it uses the network's.
                        if (o.security == LinkSecurity::Wep) c.wepKey = *WepKeyFromText(s.key.value_or(o.key));
                        if (o.wpa) {
                            const std::optional<StationCipher> cipher =
                                ChooseStationCipher(o.wpa->security, s.pairwise, s.protocol, nullptr);
                            c.passphrase = o.passphrase;
                            c.rsn = cipher && cipher->rsn;
                            c.ccmp = cipher && cipher->ccmp;
                            if (cipher) {
                                row.akm = AkmName(*cipher);
                                row.pairwise = PairwiseName(*cipher);
                            }
                        }
                        if (s.misbehave) row.misbehave = qx::sim::StationMisbehaviourName(*s.misbehave);
                        else if (c.badMicMessage2s != 0) row.misbehave = "bad-mic-msg2";
                        auto station = std::make_unique<qx::sim::ScriptedStation>(air.Air(), c);
                        station->Join();
                        // A refusal or failure also counts as settled, so a station that is turned
                        // away does not hold the run up until the join timeout.
                        const auto settled = [&] {
                            const qx::sim::StationStatus st = station->Status();
                            const qx::sim::StationPhase p = st.phase;
                            // On a WPA network a join is over once the group key is in place.
                            if (p == qx::sim::StationPhase::Associated && o.wpa && c.join == qx::sim::StationJoin::Associate)
                                return st.groupKeys != 0;
                            return p == qx::sim::StationPhase::Associated || p == qx::sim::StationPhase::Refused ||
                                   p == qx::sim::StationPhase::Failed || p == qx::sim::StationPhase::Authenticated ||
                                   p == qx::sim::StationPhase::Found;
                        };
                        WaitFor(settled, o.joinTimeoutMs, [&] { listener.Drain(); });
                        row.joined = station->Status().phase == qx::sim::StationPhase::Associated;
                        row.joinStopsShort = c.join != qx::sim::StationJoin::Associate;
                        row.kind = "scripted";
                        row.address = AddressText(c.address.data());
                        row.powerSave = c.powerSave;
                        // Compares the parsed keys, not their text: a station key spelt
                        // differently but giving the same bytes is not a wrong one.
                        row.wrongKey = s.key && WepKeyFromText(*s.key) != WepKeyFromText(o.key);
                        scripted.push_back(std::move(station));
                        scriptedData.push_back(s);
                        scriptedRow.push_back(report.stations.size());
                        ++scriptedNumber;
                    }
                    report.stations.push_back(row);
                }
            }
            // Misbehaviour on command, once every station joined: the access point must change nothing.
            for (size_t i = 0; i < scripted.size(); ++i)
                if (scriptedData[i].misbehave)
                    report.stations[scriptedRow[i]].misbehaved = scripted[i]->Misbehave(*scriptedData[i].misbehave);
            // Only when some station misbehaved does the run wait the full settling time, draining
            // the listener so that deauthentications sent in answer are counted.
            if (std::any_of(scriptedData.begin(), scriptedData.end(), [](const StaOption& s) { return s.misbehave.has_value(); }))
                WaitFor([] { return false; }, MISBEHAVIOUR_SETTLE_MS, [&] { listener.Drain(); });
            RunScript(client, o.script, report);
            // The host listens from here on: what an injected capture brings it counts.
            hostLink = std::make_unique<HostDataLink>(*adapter->ndis, bssid);
            if (air.HasCapture()) {
                // The capture once, after the script; its answers settle before the frames.
                const uint64_t injectedBefore = air.InjectedCount();
                air.StartInjecting(o.channel, 1);
                while (air.InjectionUnfinished()) {
                    SleepMs(INJECT_POLL_MS);
                    listener.Drain();
                }
                SleepMs(INJECT_SETTLE_MS);
                air.StopInjecting();
                report.framesInjected = air.InjectedCount() - injectedBefore;
            }
            std::vector<qx::sim::RadioId> stationRadios;
            for (const auto& station : scripted) stationRadios.push_back(station->Radio());
            for (const DriverStation& d : drivers)
                if (d.adapter != nullptr) stationRadios.push_back(d.radio);
            if (!o.snrProfile.empty()) {
                std::vector<qx::sim::SnrPoint> shifted = o.snrProfile;
                // The profile's times count from the start of the data, and the Air wants them on
                // the virtual clock. A point at time 0 takes effect now.
                for (qx::sim::SnrPoint& p : shifted) p.time += qx::platform::ClockNow();
                for (qx::sim::RadioId r : stationRadios) air.Air().SetSnrProfile(radio, r, qx::sim::SnrProfile(shifted));
                air.Air().UsePerCurve(true);
            }
            ApRateWatches rateWatches(pAd, air.Air(), radio, o.snrProfile, report.stations);
            HostDataLink& host = *hostLink;
            std::vector<DataStation> dataStations;
            for (size_t i = 0; i < scripted.size(); ++i)
                dataStations.push_back({scripted[i].get(), scriptedData[i].amsdu, scriptedData[i].leave});
            std::vector<DriverDataStation> driverData;   // the joined driver stations
            std::vector<size_t> driverDataRow;           // each one's index in `drivers`
            // Driver stations that did not join get no link, so two index steps lead back to the
            // report. If the second of three failed, driverDataRow is {0, 2}: data station 1 is
            // drivers[2], and its row is driverRow[2].
            for (size_t i = 0; i < driverRow.size(); ++i) {
                if (!report.stations[driverRow[i]].joined) continue;
                drivers[i].link = std::make_unique<HostDataLink>(*drivers[i].adapter->ndis, drivers[i].address);
                driverData.push_back({drivers[i].link.get(), drivers[i].address});
                driverDataRow.push_back(i);
            }
            // A baseline, so that frames missed during start-up and joining do not excuse losses
            // in the data phase.
            std::vector<uint64_t> missedWhileOff;   // each driver station's, before the data
            for (const DriverStation& d : drivers)
                missedWhileOff.push_back(d.adapter != nullptr ? air.Air().MissedWhileOff(d.radio) : 0);
            const DataSent sent = PassApData(dataStations, driverData, host, bssid, o.frames, o.pps, FRAME_LENGTH,
                                             [&] { listener.Drain(); });
            report.groupHeld = sent.groupHeld;
            // After the last frame the run goes on for the time asked, so late deliveries and
            // beacons still count; 0.5 seconds gives 500 ms.
            WaitFor([] { return false; }, static_cast<int>(o.seconds * 1000), [&] { listener.Drain(); });
            listener.Drain();
            rateWatches.Finish(report.stations);
            // The Air outlives this run, so the curve and the profiles are taken back. The rate
            // watches finish first, while both still apply.
            if (!o.snrProfile.empty()) {
                air.Air().UsePerCurve(false);
                for (qx::sim::RadioId r : stationRadios) air.Air().SetSnrProfile(radio, r, {});
            }
            report.timeline = receiver.Seconds();
            report.board = receiver.Board(*deviceOptions.configImage);
            report.beacons = listener.Beacons();
            report.groupReleased = listener.GroupData();
            report.countermeasures = listener.MicDeauthentications();
            ReadEventLog(client, report);
            for (const ApEventReport& e : report.events) report.micFailures += e.code == AP_EVENT_CODE_MIC_FAILURE ? 1 : 0;
            report.groupKeyIndex = listener.GroupKeyId();
            host.AwaitAllBack(HOST_RETURN_MS);
            // Scripted stations come first and joined driver stations after them. The tally keeps
            // this order, which is why driver results are read at scripted.size() + k below.
            std::vector<DataReceiver> receivers;
            for (const auto& station : scripted)
                receivers.push_back({station->Config().address, station->Receipts(), station->Counts().duplicated,
                                     station->Status().phase == qx::sim::StationPhase::Associated});
            for (size_t k = 0; k < driverData.size(); ++k) {
                DriverStation& d = drivers[driverDataRow[k]];
                d.link->AwaitAllBack(HOST_RETURN_MS);
                DataReceiver r = d.link->Received();
                // A driver station counts as present if its last connect is not older than its
                // last disconnect, so one that dropped and came back is still present.
                r.present = d.media->LastDisconnect() <= d.media->LastConnect();
                receivers.push_back(std::move(r));
            }
            const DataTally tally = TallyApData(sent.flows, receivers, host.Received());
            for (size_t k = 0; k < driverData.size(); ++k) {
                ApStationReport& row = report.stations[driverRow[driverDataRow[k]]];
                const DataTallyRow& t = tally.stations[scripted.size() + k];
                row.relayed = t.relayed;
                row.lost = t.lost;
                row.duplicated = t.duplicated;
                row.misdelivered = t.misdelivered;
                const size_t d = driverDataRow[k];
                // The receiver can miss frames that are not part of the data, so the excuse is
                // capped at what the tally misses. With 2 frames missed there and 7 by the radio
                // since the baseline, 2 are excused.
                row.lostReceiverOff =
                    std::min(t.missed, air.Air().MissedWhileOff(drivers[d].radio) - missedWhileOff[d]);
                row.txFrames = sent.driverSent[k];
                row.rxFrames = receivers[scripted.size() + k].receipts.size();
            }
            report.host = tally.host;
            report.rx = TallyApRx(pAd);
            // True as soon as one frame got through in any direction. Judge holds losses against
            // the run only then.
            report.dataPath = tally.host.delivered + tally.host.received != 0 ||
                              std::any_of(tally.stations.begin(), tally.stations.end(),
                                          [](const DataTallyRow& t) { return t.relayed != 0; });
            report.hostRefused = host.Refused();
            report.hostOther = host.Others();
            report.hostUnsent = sent.hostUnsent;
            for (size_t i = 0; i < scripted.size(); ++i) {
                ApStationReport& row = report.stations[scriptedRow[i]];
                const qx::sim::StationStatus st = scripted[i]->Status();
                const qx::sim::ScriptedStationCounts counts = scripted[i]->Counts();
                row.phase = qx::sim::StationPhaseName(st.phase);
                if (st.phase == qx::sim::StationPhase::Associated) row.aid = st.aid;
                if (st.phase == qx::sim::StationPhase::Dropped) row.reason = st.reason;
                // 0xFFFF stands for no status. The association status is preferred because that
                // exchange comes after authentication; with neither present, row.status is left as
                // it was.
                if (st.assocStatus != 0xFFFF) row.status = st.assocStatus;
                else if (st.authStatus != 0xFFFF) row.status = st.authStatus;
                row.found = st.found;
                row.authenticated = st.authenticated;
                row.associated = st.associated;
                row.txFrames = counts.txFrames;
                row.rxFrames = counts.rxFrames;
                row.macLost = counts.lost;
                row.psPolls = counts.psPolls;
                row.relayed = tally.stations[i].relayed;
                row.lost = tally.stations[i].lost;
                row.duplicated = tally.stations[i].duplicated;
                row.misdelivered = tally.stations[i].misdelivered;
                row.unasked = counts.unasked;
                row.moreData = counts.moreData;
                row.eosp = counts.eosp;
                row.groupUnannounced = counts.groupUnannounced;
                row.undecryptable = counts.undecryptable;
                row.held = sent.held[i];
                row.keys = st.secured;
                row.group = st.grouped;
                row.groupKeys = st.groupKeys;
                row.replays = counts.replays;
                row.michaelFailures = counts.michaelFailures;
                // The first group key comes with the join, so a station that received 3 saw 2
                // rekeys. The test keeps 0 - 1 from wrapping, and the report keeps the highest
                // figure of any station.
                if (st.groupKeys > 1) report.rekeys = std::max(report.rekeys, st.groupKeys - 1);
                if (row.powerSave)
                    for (const qx::sim::StationReceipt& receipt : receivers[i].receipts)
                        if (receipt.number < o.frames) ++row.released;
            }
            // A driver station that lost its link after joining (media disconnect) ends dropped.
            for (size_t i = 0; i < driverRow.size(); ++i) {
                ApStationReport& row = report.stations[driverRow[i]];
                if (row.joined && drivers[i].media && drivers[i].media->LastDisconnect() > drivers[i].media->LastConnect())
                    row.phase = "dropped";
            }
            // Has to follow the loop above, which turns the phase of stations that lost their link
            // into "dropped"; they would be counted as associated otherwise.
            for (ApStationReport& row : report.stations) report.associated += row.phase == "associated" ? 1 : 0;
            for (const auto& n : neighbours) report.neighbourBeacons += n->Counts().beacons;
        }
        // The scripted stations leave the air first, before the driver stations and then the
        // access point are halted.
        scripted.clear();
        for (DriverStation& s : drivers) {
            s.media.reset();
            // Halting is for adapters that initialised, while the detach below is for any that
            // were attached, including those whose start-up failed.
            if (s.adapter != nullptr && s.adapter->initialized) s.machine->Halt(*s.adapter);
            s.link.reset();
            if (s.adapter != nullptr) air.Detach(s.radio);
        }
        if (adapter != nullptr && adapter->initialized) machine.Halt(*adapter);
        hostLink.reset();
        // Detached while the machine still exists, since the device behind this radio belongs to
        // it and goes at the end of the block.
        if (adapter != nullptr) air.Detach(radio);
    }
    // Threads that are still ending get up to a second, and queued DPCs are run, before the pool
    // and thread counts are read. Work merely in progress would otherwise look like a leak.
    qx::platform::WaitForSystemThreadCount(threadsBefore, 1000);
    qx::platform::FlushDpcs();
    report.virtualSeconds = Seconds(qx::platform::ClockNow() - start);
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Each side is made signed before the subtraction, so a total below the baseline comes out
    // negative instead of as a huge number.
    report.leakedBytes =
        static_cast<int64_t>(qx::platform::OutstandingPool().bytes) - static_cast<int64_t>(poolBefore.bytes);
    report.threadsLeft = qx::platform::LiveSystemThreadCount() - threadsBefore;
    // A refusal of the width or channel is kept, because Judge would otherwise blame the start-up
    // that was skipped on purpose. It runs this late because it also reads the leak and thread
    // figures set just above.
    if (report.problem.empty()) report.problem = Judge(report, stationsAsked);
    return report;
}

}  // namespace qxsim
