#include "tests/support/oid_front_input.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_remap_table.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "sim/host/machine.h"
#include "tests/support/connect_rig.h"

namespace oid_front {
namespace {

using qx::platform::kTicksPerSecond;

// Longest wait for one pended request (virtual time): the slowest the driver pends (a scan
// before a join, a speed switch) ends well inside it.
constexpr qx::platform::Ticks REQUEST_WAIT_LIMIT = 20 * kTicksPerSecond;
constexpr ULONG SUPPORTED_LIST_LENGTH = 8192;
// Requests a station takes before it is made anew: the host keeps every finished request.
constexpr uint32_t STATION_REQUEST_BUDGET = 5000;
// The pause after each input (virtual time): the threads its requests woke run, and the
// clock moves on to the driver's timers, as they would between a utility's requests. Without
// it the caller holds the run token from input to input and those threads never run.
constexpr LONGLONG PAUSE_BETWEEN_INPUTS = 50 * 10000;  // 100 ns units

qx::sim::ScriptedApConfig AccessPoint() {
    qx::sim::ScriptedApConfig c;
    c.ssid = "qx-oid-fuzz";
    c.channel = 6;
    c.bssid = {0x02, 0x0F, 0x00, 0x00, 0x00, 0x01};
    return c;
}

// A station of one chip associated with an open access point, kept from input to input.
class Station {
public:
    explicit Station(const char* chip) : rig_({.chip = chip, .capturePath = "/dev/null"}) {
        if (rig_.Ad() == nullptr) std::abort();
        rig_.AddAp(AccessPoint());
        if (!rig_.Connect(AccessPoint().ssid).connected) std::abort();
        client_ = &rig_.Base().Adapter().host->Oids();
        client_->SetWaitLimit(REQUEST_WAIT_LIMIT);
        LearnKnownCodes();
    }

    bool Linked() { return rig_.Linked(); }
    qx::sim::OidClient& Client() { return *client_; }

    NDIS_OID KnownCode(uint32_t pick) const { return known_[pick % known_.size()]; }
    bool Spent() const { return requests_ >= STATION_REQUEST_BUDGET; }
    void Count(uint32_t requests) { requests_ += requests; }

private:
    // The codes the driver lists as supported, then every vendor value it folds.
    void LearnKnownCodes() {
        const qx::sim::OidResult list = client_->Query(OID_GEN_SUPPORTED_LIST, SUPPORTED_LIST_LENGTH);
        if (list.status != NDIS_STATUS_SUCCESS) std::abort();
        for (size_t at = 0; at + 4 <= list.answer.size(); at += 4)
            known_.push_back(list.answer[at] | list.answer[at + 1] << 8 | list.answer[at + 2] << 16 |
                             static_cast<NDIS_OID>(list.answer[at + 3]) << 24);
        const auto remap = OidRemapTable();
        known_.insert(known_.end(), remap.begin(), remap.end());
    }

    connect_rig::Rig rig_;
    qx::sim::OidClient* client_ = nullptr;
    std::vector<NDIS_OID> known_;
    uint32_t requests_ = 0;
};

// Never destroyed at exit: the exit handlers run outside the scheduler the stations' threads
// and the air's need to stop; ReleaseOidFrontStations ends them in an orderly way.
std::array<std::unique_ptr<Station>, 4>& Stations() {
    static auto* stations = new std::array<std::unique_ptr<Station>, 4>();
    return *stations;
}

// Exit handlers run in the reverse order of their registration and of the construction of
// the statics they meet: registered once the first station of a chip exists, the release
// ends that chip's stations, access points and threads before the platform objects they use.
void ReleaseAtExit(size_t chip) {
    static std::array<bool, 4> registered{};
    if (registered[chip]) return;
    registered[chip] = true;
    if (std::atexit(ReleaseOidFrontStations) != 0) std::abort();
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

OidFrontResult RunOidFrontInput(const uint8_t* data, size_t size) {
    OidFrontResult result;
    if (size == 0) return result;
    const size_t chip = data[0] & 0x03;
    result.Chip = OID_FRONT_CHIPS[chip];
    std::unique_ptr<Station>& station = Stations()[chip];
    if (station && (!station->Linked() || station->Spent())) station.reset();
    if (!station) {
        station = std::make_unique<Station>(result.Chip);
        ReleaseAtExit(chip);
    }

    qx::sim::OidClient& client = station->Client();
    const size_t unexpectedBefore = client.UnexpectedCompletions();
    size_t at = 1;
    while (at + OID_FRONT_RECORD_HEADER <= size && result.Requests < OID_FRONT_MAX_REQUESTS) {
        const uint8_t flags = data[at];
        const uint32_t code = Le32(data + at + 1);
        const size_t length = data[at + 5] | data[at + 6] << 8;
        at += OID_FRONT_RECORD_HEADER;
        const size_t carried = RecordCarries(flags) ? std::min(length, size - at) : 0;
        std::vector<uint8_t> bytes(data + at, data + at + carried);
        at += carried;

        const NDIS_OID oid = (flags & OID_FRONT_KNOWN_CODE) ? station->KnownCode(code) : code;
        qx::sim::OidResult r;
        if (flags & OID_FRONT_SET) {
            r = client.Set(oid, std::move(bytes));
        } else {
            bytes.resize(length);
            r = client.Query(oid, std::move(bytes));
        }
        ++result.Requests;
        if (r.pended) ++result.Pended;
        if (!r.completed) {
            result.AllCompleted = false;
            break;
        }
    }
    station->Count(result.Requests);
    LARGE_INTEGER pause;
    pause.QuadPart = -PAUSE_BETWEEN_INPUTS;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    result.UnexpectedCompletions = client.UnexpectedCompletions() - unexpectedBefore;
    return result;
}

void ReleaseOidFrontStations() {
    for (auto& station : Stations()) station.reset();
}

}  // namespace oid_front
