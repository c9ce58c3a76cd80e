#include "tests/support/connect_rig.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

namespace connect_rig {

std::string RegistryOf(const Options& options) { return qxsim::SecurityRegistry(options.security) + options.registry; }

Rig::Rig(const Options& options) {
    scan_join::RigOptions base;
    base.chip = options.chip;
    base.registry = RegistryOf(options);
    base.capturePath = options.capturePath;
    base_ = std::make_unique<scan_join::Rig>(base);
    if (Ad() == nullptr) return;
    media_ = std::make_unique<qxsim::MediaIndications>(base_->Adapter().Ndis());
    if (!options.wepKey.empty()) {
        const std::optional<std::vector<uint8_t>> key = qxsim::WepKeyFromText(options.wepKey);
        EXPECT_TRUE(key && qxsim::SetWepKey(Ad(), *key, 0)) << "the WEP key was refused";
    }
}

Rig::~Rig() {
    media_.reset();
    base_.reset();
}

qxsim::LinkPhases Rig::Connect(const std::string& ssid, int timeoutMs) {
    return qxsim::ConnectSsid(Ad(), *media_, ssid, timeoutMs);
}

bool Rig::Disassociate(int timeoutMs) { return qxsim::Disassociate(Ad(), *media_, timeoutMs); }

qxsim::ExchangeCounts Rig::Exchange(const qxsim::ExchangeSpec& spec) {
    qxsim::Address own;
    std::copy(StationAddress().begin(), StationAddress().end(), own.begin());
    return qxsim::ExchangeFrames(base_->Adapter().Ndis(), own, spec);
}

bool Rig::Linked() { return (ReadShared(Ad()->Mlme.OpStatusFlags) & OP_STATUS_INFRA_ON) != 0; }

}  // namespace connect_rig
