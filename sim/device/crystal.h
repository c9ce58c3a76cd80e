// The crystal of a simulated chip. The crystal is `ErrorPpm` off its nominal frequency at the
// board's factory trim code (the code the default board's EEPROM gives the host); each trim
// code above it lowers the frequency by TRIM_STEP_PPM, each one below raises it. The applied
// trim is read where the chip keeps it:
//   older chips: RF R23 (C5A1, C5A3, C6B8, C8D3) or R17 (D4B8, D4BC, D6BC, C8F1), low seven
//     bits; mailbox command 0x74 writes its first argument there;
//   E1B3/E1D9: RF bank 0 R22;  E1A4: RF bank 0 R12;
//   E1F6 class: MAC 0x114 bits 8-15; the crystal code the host loads into Ext1 0x114 bits 8-14
//     goes there too.
// A received frame reports the sender's carrier less the local one, in the chip's units by
// mode (CCK or not): older chips 3 kHz / 0.6 kHz, E1A4 1 kHz / 0.2 kHz, the other E1xx chips
// 1 kHz / 0.1 kHz, rounded, held to -127..127 (-128 means no report). One trim step moves a
// report by less than the narrowest stop band the driver's calibration uses (10 kHz).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimCrystal final : public DeviceBehaviour {
public:
    static constexpr double TRIM_STEP_PPM = 1.5;

    explicit SimCrystal(const ChipModel& model);

    // Held to CARRIER_PPM_LIMIT either way.
    void SetErrorPpm(double ppm);
    double ErrorPpm();
    // Whether the chip has a trim; the trim code in effect (the factory code without one) and
    // the board's factory code.
    bool HasTrim() const { return home_ != TrimHome::NONE; }
    int TrimCode(SimUsbDevice& device);
    int FactoryCode() const { return factoryCode_; }
    // The local carrier's offset (ppm) with the applied trim.
    double LocalPpm(SimUsbDevice& device);
    // The report of a frame whose sender's carrier is `senderPpm` off, on `channel`.
    int8_t Report(SimUsbDevice& device, double senderPpm, uint8_t channel, bool cck);

    // The last report of a beacon of the BSS the MAC is set to (none yet: nothing).
    void NoteBssBeaconReport(int8_t report);
    std::optional<int8_t> LastBssBeaconReport();

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void AfterExt1Write(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    enum class TrimHome : uint8_t { NONE, RF, RF_BANK0, MAC_E1F6 };
    TrimHome home_ = TrimHome::NONE;
    uint8_t trimRegister_ = 0;
    int factoryCode_ = 0;
    double cckKhz_ = 1;
    double ofdmKhz_ = 0.1;

    qx::platform::Mutex mutex_;
    double errorPpm_ = 0;
    std::optional<int8_t> lastBssReport_;
};

}  // namespace qx::sim
