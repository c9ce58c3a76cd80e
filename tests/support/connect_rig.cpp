/*
 * Takes a station through scan, connect, traffic and disassociation by issuing NDIS requests on
 * the base rig's adapter, then reading the outcome from driver state or media indications. The
 * constructor builds the base rig, then the indication counter on its adapter, and last hands over
 * the keys, so they are in place before a connect. If initialise fails it stops after the base
 * rig: the counter stays null, so Ad() has to be checked before connecting.
 */
#include "tests/support/connect_rig.h"

#include <cstring>

#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/sta/connect/cntl_state.h"
#include "sim/device/eeprom_images.h"
#include "tools/qxsim/wapi_key.h"

namespace connect_rig {

namespace {
constexpr int SCAN_START_WAIT_MS = 500;  // a scan the driver takes starts well within this
}  // namespace

std::string RegistryOf(const Options& options) { return qxsim::SecurityRegistry(options.security) + options.registry; }

Rig::Rig(const Options& options) {
    scan_join::RigOptions base;
    base.chip = options.chip;
    base.registry = RegistryOf(options);
    base.capturePath = options.capturePath;
    // A board's image: the adapter has a unicast address of its own (a blank EEPROM gives none).
    base.device.configImage = qx::sim::BuildBoardImage(adapter_rig::ModelOf(options.chip));
    base_ = std::make_unique<scan_join::Rig>(base);
    if (Ad() == nullptr) return;
    media_ = std::make_unique<qxsim::MediaIndications>(base_->Adapter().Ndis());
    if (!options.wepKey.empty()) {
        const std::optional<std::vector<uint8_t>> key = qxsim::WepKeyFromText(options.wepKey);
        // Text that yields no key ends the test at `key`, so the empty optional is not
        // dereferenced.
        EXPECT_TRUE(key && qxsim::SetWepKey(base_->Adapter().Ndis(), *key, 0)) << "the WEP key was refused";
    }
    if (!options.wapiKey.empty())
        EXPECT_EQ(qxsim::SetWapiKey(base_->Adapter().Ndis(), options.wapiKey), NDIS_STATUS_SUCCESS)
            << "the WAPI key was refused";
}

Rig::~Rig() {
    // The counter was built on the base rig's NDIS adapter, so it goes first.
    media_.reset();
    base_.reset();
}

qx::sim::ScriptedAp& Rig::AddAp(const qx::sim::ScriptedApConfig& config) {
    // Connect looks only through this list; an access point added through Base() does not refine
    // its phases.
    aps_.push_back(&base_->AddAp(config));
    return *aps_.back();
}

qxsim::LinkPhases Rig::Connect(const std::string& ssid, int timeoutMs) {
    qxsim::LinkPhases phases = qxsim::ConnectSsid(base_->Adapter().Ndis(), Ad(), *media_, ssid, timeoutMs);
    for (qx::sim::ScriptedAp* ap : aps_) {
        const qx::sim::ApStation s = ap->Station(StationAddress());
        if (s.state == qx::sim::ApStationState::Associated)
            qxsim::RefinePhases(phases, s.firstHeard, s.associationHeard, media_->LastConnect());
    }
    return phases;
}

bool Rig::RequestSsid(const std::string& ssid, int scanTimeoutMs) {
    qx::platform::ndis::MiniportAdapter& ndis = base_->Adapter().Ndis();
    // Without this wait, the idle state from before the scan would pass for its end. The result is
    // ignored: if the machine stays idle for 500 ms, the next wait succeeds and the SSID request
    // still goes out.
    if (qxsim::RequestListScan(ndis) != NDIS_STATUS_SUCCESS) return false;
    // The machines' restart goes first: the scan starts a little later.
    base_->WaitUntil([&] { return CntlStateOf(Ad()) != CNTL_IDLE; }, SCAN_START_WAIT_MS);
    if (!base_->WaitUntil([&] { return CntlStateOf(Ad()) == CNTL_IDLE; }, scanTimeoutMs)) return false;
    return qxsim::RequestSsid(ndis, ssid) == NDIS_STATUS_SUCCESS;
}

bool Rig::Disassociate(int timeoutMs) { return qxsim::Disassociate(base_->Adapter().Ndis(), *media_, timeoutMs); }

qxsim::ExchangeCounts Rig::Exchange(const qxsim::ExchangePlan& plan) {
    qxsim::Address own;
    std::copy(StationAddress().begin(), StationAddress().end(), own.begin());
    return qxsim::ExchangeFrames(base_->Adapter().Ndis(), own, plan);
}

bool Rig::Linked() { return (Ad()->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

}  // namespace connect_rig
