/*
 * Builds two fully initialised station adapters that share one simulated air, and drives them as
 * an ad hoc pair. The constructor opens the capture, gives each device a radio on that air and
 * hands over its WAPI key. Form then joins both to an SSID, after which Pass can send frames
 * between them and Frames reads back what the air captured. A station whose initialise failed has
 * no context, which Form checks before it uses either.
 */
#include "tests/support/adhoc_pair_rig.h"

#include <cstring>
#include <filesystem>

#include "driver/include/shared_field.h"
#include "driver/security/security_settings.h"
#include "sim/air/device_air_beacons.h"
#include "sim/air/device_air_link.h"
#include "sim/air/device_air_receiver.h"
#include "sim/air/device_air_tuning.h"
#include "sim/air/pcap_file.h"
#include "sim/device/bulk_out_records.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/adhoc_scenario.h"
#include "tools/qxsim/wapi_key.h"

namespace adhoc_pair {

Rig::Rig(const Options& options)
    : air_(options.airSeed),
      capturePath_(options.capturePath.empty() ? qx::test::TempCapturePath("adhoc-pair-rig") : options.capturePath),
      temporaryCapture_(options.capturePath.empty()) {
    // Capture starts before either adapter exists, so frames sent during initialise are recorded
    // too.
    EXPECT_TRUE(air_.StartCapture(capturePath_));
    for (int i = 0; i < 2; ++i) {
        adapter_rig::Options rigOptions;
        rigOptions.registry = qxsim::SecurityRegistry(options.security) + "NetworkType = 0\n" + options.registry;
        rigOptions.device.configImage = qxsim::AdhocStationImage(adapter_rig::ModelOf(options.chips[i]), i);
        // Runs on the plugged device before the bring-up, so the radio is in place when initialise
        // starts. All four behaviours share one radio id.
        rigOptions.prepare = [this, i, channel = options.channel](qx::sim::SimUsbDevice& device) {
            const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(device.Model(), device.ProductId());
            const qx::sim::RadioId radio = air_.AddRadio("station-" + std::to_string(i), channel);
            device.AddBehaviour(std::make_unique<qx::sim::DeviceAirLink>(air_, radio, format));
            device.AddBehaviour(std::make_unique<qx::sim::DeviceAirReceiver>(device, air_, radio));
            device.AddBehaviour(std::make_unique<qx::sim::DeviceAirTuning>(device, air_, radio));
            device.AddBehaviour(std::make_unique<qx::sim::DeviceAirBeacons>(device, air_, radio));
        };
        adapters_[i] = std::make_unique<adapter_rig::AdapterRig>(options.chips[i], adapter_rig::Stage::FULLY_INITIALISED,
                                                                 rigOptions);
        // A failed station keeps a null media object and a zero address; the loop goes on, so the
        // other one is still built.
        if (Ad(i) == nullptr) continue;
        std::memcpy(addresses_[i].data(), Ad(i)->Chip.Cfg.CurrentAddress, addresses_[i].size());
        media_[i] = std::make_unique<qxsim::MediaIndications>(adapters_[i]->Ndis());
        if (!options.keys[i].empty())
            EXPECT_EQ(qxsim::SetWapiKey(adapters_[i]->Ndis(), options.keys[i]), NDIS_STATUS_SUCCESS)
                << "station " << i << ": the WAPI key was refused";
    }
}

Rig::~Rig() {
    // Each media object was made on its adapter's NDIS side, so it goes first.
    for (auto& m : media_) m.reset();
    for (auto& a : adapters_) a.reset();   // NDIS halts each adapter
    if (temporaryCapture_) std::filesystem::remove(capturePath_);
}

QXMPAdapter* Rig::Ad(int station) {
    return adapters_[station] && adapters_[station]->FailureStage() == 0 ? adapters_[station]->Ad() : nullptr;
}

bool Rig::Form(const std::string& ssid, int timeoutMs) {
    if (Ad(0) == nullptr || Ad(1) == nullptr) return false;
    // Station 0 goes first so that the network exists when station 1 looks for it. Each of the
    // three steps gets the full timeoutMs: the default 30000 allows 90 s in total.
    if (!qxsim::JoinAdhoc(adapters_[0]->Ndis(), Ad(0), ssid, timeoutMs) ||
        !qxsim::JoinAdhoc(adapters_[1]->Ndis(), Ad(1), ssid, timeoutMs))
        return false;
    return WaitUntil([&] { return Media(0).Connects() != 0 && Media(1).Connects() != 0; }, timeoutMs);
}

bool Rig::PortSecured(int station) { return Ad(station)->Security.Cfg.PortSecured.Read() == PORT_SECURED; }

MacTableEntry* Rig::PeerEntry(int station) { return MacTableLookup(Ad(station), Address(1 - station).data()); }

qxsim::ExchangeCounts Rig::Pass(int from, int to, const qxsim::ExchangePlan& plan) {
    qxsim::Address a, b;
    std::copy(Address(from).begin(), Address(from).end(), a.begin());
    std::copy(Address(to).begin(), Address(to).end(), b.begin());
    return qxsim::PassFrames(adapters_[from]->Ndis(), a, adapters_[to]->Ndis(), b, plan);
}

void Rig::Sleep(int ms) { NdisMSleep(static_cast<ULONG>(ms) * 1000); }

bool Rig::WaitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs) {
    // The condition is tested before the limit, so success after the last sleep still counts. With
    // timeoutMs 10 and stepMs 4 it is tested at 0, 4, 8 and 12, and only then fails; a timeout of
    // 0 tests once.
    for (int waited = 0; !done(); waited += stepMs) {
        if (waited >= timeoutMs) return false;
        Sleep(stepMs);
    }
    return true;
}

std::vector<scan_join::Rig::AirFrameSeen> Rig::Frames() {
    air_.FlushCapture();
    std::string error;
    const std::optional<qx::sim::PcapCapture> capture = qx::sim::ReadPcapFile(capturePath_, &error);
    EXPECT_TRUE(capture.has_value()) << error;
    if (!capture || capture->records.empty()) return {};
    const qx::sim::InjectorCapture frames = qx::sim::InjectorCaptureFrom(*capture);
    std::vector<scan_join::Rig::AirFrameSeen> out;
    // Offsets count from the first record: with that at 1000 us and an offset of 250 the frame is
    // stamped 1250 us, in ticks. An unknown channel becomes 0.
    for (const qx::sim::InjectorFrame& f : frames.frames)
        out.push_back({static_cast<qx::platform::Ticks>(capture->records[0].timeUs + f.offsetUs) * qx::platform::kTicksPerUs,
                       f.channel.value_or(0), f.bytes});
    return out;
}

}  // namespace adhoc_pair
