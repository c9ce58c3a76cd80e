/*
 * Plans the rate and protection of each try of a frame from the MAC's rate registers. MacTryPlan
 * walks the fallback chain one step per try and passes each rate to ProtectedTry, which finds the
 * rate class's protection word and decodes it. Planning is lazy and keeps only the newest try, so
 * attempts have to be asked for in ascending order.
 */
#include "sim/air/device_air_tries.h"

#include "sim/air/device_air_link.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr int TXWI_PHY_SHIFT = 16;  // the rate field sits where TxWI word 0 has its PHY fields
constexpr uint16_t PROTECT_REG_STRIDE = 4;
constexpr uint32_t PROTECT_FIRST_E1XX_WORD = PROTECT_VHT20;

// The protection word of a rate class.
ProtectionWordIndex ProtectionWordOf(const AirPhy& phy) {
    const bool wide = phy.bandwidthMhz >= 40;
    switch (phy.mode) {
        case AirMode::CCK: return PROTECT_CCK;
        case AirMode::OFDM: return PROTECT_OFDM;
        case AirMode::HT_MIXED: return wide ? PROTECT_MM40 : PROTECT_MM20;
        case AirMode::HT_GREENFIELD: return wide ? PROTECT_GF40 : PROTECT_GF20;
        case AirMode::VHT: return phy.bandwidthMhz >= 80 ? PROTECT_VHT80 : wide ? PROTECT_VHT40 : PROTECT_VHT20;
    }
    return PROTECT_CCK;
}

// The words lie in two register blocks, so the VHT ones count from their own base: VHT 40 MHz is
// one word past 0x13E0, at 0x13E4.
uint16_t ProtectionRegister(ProtectionWordIndex word) {
    if (word < PROTECT_FIRST_E1XX_WORD) return static_cast<uint16_t>(MAC_REG_PROTECT_FIRST + PROTECT_REG_STRIDE * word);
    return static_cast<uint16_t>(MAC_REG_PROTECT_E1XX + PROTECT_REG_STRIDE * (word - PROTECT_FIRST_E1XX_WORD));
}

bool SamePhy(const AirPhy& a, const AirPhy& b) {
    return a.mode == b.mode && a.mcs == b.mcs && a.streams == b.streams && a.bandwidthMhz == b.bandwidthMhz &&
           a.shortGi == b.shortGi && a.shortPreamble == b.shortPreamble;
}

}  // namespace

AirTry ProtectedTry(const TxRateRegisters& registers, const TxDescriptorFormat& format, const AirPhy& phy) {
    AirTry attempt{phy, AirProtection::NONE, {}};
    const uint32_t word = registers.Word(ProtectionRegister(ProtectionWordOf(phy)));
    switch ((word & PROTECT_CTRL_MASK) >> PROTECT_CTRL_SHIFT) {
        case PROTECT_CTRL_RTS_CTS: attempt.protection = AirProtection::RTS_CTS; break;
        case PROTECT_CTRL_CTS_SELF: attempt.protection = AirProtection::CTS_TO_SELF; break;
        default: return attempt;
    }
    // Moving bits 0-15 up to 16-31 lets the TxWI decoder read the protection rate; the control
    // bits are masked off first.
    attempt.protectionPhy = PhyOfTxWiWord0(format, (word & PROTECT_RATE_MASK) << TXWI_PHY_SHIFT);
    if (!DataRate100Kbps(attempt.protectionPhy)) attempt.protectionPhy = AirPhy{AirMode::OFDM, 0};
    return attempt;
}

// Plans forward until the asked attempt is covered: At(2) on a new plan runs the loop three times,
// for the first rate and two fallback steps. An earlier attempt asked for afterwards gets the
// newest try, not its own.
AirTry MacTryPlan::At(size_t attempt) {
    while (planned_ <= attempt) {
        if (planned_ == 0) {
            last_ = ProtectedTry(registers_, format_, rate_);
        } else if (!chainEnded_) {
            const AirPhy next = FallbackPhy(registers_, rate_);
            // A fallback that returns the same rate marks the chain's end; from then on last_ is
            // repeated without reading the registers again.
            if (SamePhy(next, rate_)) {
                chainEnded_ = true;
            } else {
                rate_ = next;
                last_ = ProtectedTry(registers_, format_, rate_);
            }
        }
        ++planned_;
    }
    return last_;
}

}  // namespace qx::sim
