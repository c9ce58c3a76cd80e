// How a device's MAC sends one frame on the air: the first try at the TxWI's rate, each retry
// at the fallback rate of the try before it (sim/device/tx_fallback.h), and before each try
// the protection its rate class asks for in the MAC's protection registers:
//
//   CCK 0x1364, OFDM 0x1368, HT mixed 20/40 MHz 0x136C/0x1370, HT greenfield 20/40 MHz
//   0x1374/0x1378, VHT 20/40/80 MHz 0x13E0/0x13E4/0x13E8;
//   bits 16-17 (the protection control): 0 none, 1 RTS/CTS, 2 CTS-to-self (3 counts as none);
//   bits 0-15: the protection frames' rate, in the TxWI's PHY layout of the chip (word 0 bits
//   16-31); a rate the air does not know (0xFFFF) goes as OFDM 6 Mb/s.
#pragma once

#include <cstdint>

#include "sim/air/air.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/tx_fallback.h"

namespace qx::sim {

// The protection of a try at `phy` (AirTry::phy set to it).
AirTry ProtectedTry(const TxRateRegisters& registers, const TxDescriptorFormat& format, const AirPhy& phy);

// The tries of a frame first sent at `phy` with `retryLimit` retries, each planned when the
// air reaches it. The registers outlive the plan.
class MacTryPlan final : public AirTryPlan {
public:
    MacTryPlan(const TxRateRegisters& registers, const TxDescriptorFormat& format, const AirPhy& phy,
               uint8_t retryLimit)
        : registers_(registers), format_(format), rate_(phy), count_(retryLimit + 1u) {}
    size_t Count() const override { return count_; }
    AirTry At(size_t attempt) override;

private:
    const TxRateRegisters& registers_;
    const TxDescriptorFormat format_;
    AirPhy rate_;            // of the last try planned
    const size_t count_;
    size_t planned_ = 0;
    AirTry last_;
    bool chainEnded_ = false;  // the fallback chain ended at rate_: every later try is last_
};

}  // namespace qx::sim
