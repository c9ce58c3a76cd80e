/*
 * Finds the rate for the next try of a failed frame by indexing the fallback registers with the
 * rate of the failed one. TxRateRegisters takes a snapshot of the register range, and FallbackPhy
 * picks a field from it and decodes it by the frame's mode. A caller planning several tries can
 * reuse one snapshot, so that all of them follow the same register values.
 */
#include "sim/device/tx_fallback.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint8_t LEGACY_CCK_LAST = 3;
constexpr uint8_t LEGACY_OFDM_FIRST = 8;
constexpr uint32_t WIDE_HT_FIELD_MASK = 0x1F;
constexpr uint8_t VHT_HIGH_MCS_NIBBLE = 4;  // 0x1360 nibbles 4 and 5: VHT MCS 8 and 9

uint8_t Nibble(uint32_t word, unsigned index) { return static_cast<uint8_t>((word >> (4 * index)) & 0xF); }

// The 4-bit code of HT MCS 0-15 (or a VHT index of that form).
uint8_t NarrowHtCode(const TxRateRegisters& device, uint8_t index) {
    return Nibble(device.Word(index < 8 ? MAC_REG_HT_FBK_CFG0 : MAC_REG_HT_FBK_CFG1), index % 8);
}

// A legacy code as a rate; nothing for codes 4-7.
std::optional<AirPhy> LegacyOfCode(uint8_t code, const AirPhy& from) {
    // Starts from a fresh AirPhy and carries over just the preamble, so no other field of the
    // failed rate leaks into the legacy one.
    AirPhy phy;
    phy.shortPreamble = from.shortPreamble;
    if (code <= LEGACY_CCK_LAST) {
        phy.mode = AirMode::CCK;
        phy.mcs = code;
        return phy;
    }
    if (code >= LEGACY_OFDM_FIRST) {
        phy.mode = AirMode::OFDM;
        phy.mcs = static_cast<uint8_t>(code - LEGACY_OFDM_FIRST);
        return phy;
    }
    return std::nullopt;
}

}  // namespace

TxRateRegisters::TxRateRegisters(SimUsbDevice& device) {
    const std::vector<uint8_t> bytes = device.ReadMacBytes(FIRST, END - FIRST);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

uint32_t TxRateRegisters::Word(uint16_t offset) const {
    // Keeps the four-byte read inside bytes_; an offset outside the range reads as 0.
    if (offset < FIRST || offset > END - 4) return 0;
    return GetLe32(&bytes_[offset - FIRST]);
}

AirPhy FallbackPhy(SimUsbDevice& device, const AirPhy& phy) { return FallbackPhy(TxRateRegisters(device), phy); }

AirPhy FallbackPhy(const TxRateRegisters& device, const AirPhy& phy) {
    AirPhy next = phy;
    switch (phy.mode) {
        case AirMode::CCK:
        case AirMode::OFDM: {
            const size_t rates = phy.mode == AirMode::CCK ? 4 : 8;
            // CCK must stop at four rates, because nibbles 4 and 5 of the same word belong to VHT
            // MCS 8 and 9.
            if (phy.mcs >= rates) return phy;
            const uint16_t reg = phy.mode == AirMode::CCK ? MAC_REG_LG_FBK_CFG1 : MAC_REG_LG_FBK_CFG0;
            return LegacyOfCode(Nibble(device.Word(reg), phy.mcs), phy).value_or(phy);
        }
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD:
            // MCS 24 and above, MCS 32 among them, match neither branch and keep their rate.
            if (phy.mcs < 16) {
                next.mcs = NarrowHtCode(device, phy.mcs);
            } else if (phy.mcs < 24) {
                // MCS 21 uses byte (21 - 16) % 4 = 1 of the second register, bits 8-12.
                const uint16_t reg = phy.mcs < 20 ? MAC_REG_HT_FBK_3SS_CFG0 : MAC_REG_HT_FBK_3SS_CFG1;
                next.mcs = static_cast<uint8_t>((device.Word(reg) >> (8 * ((phy.mcs - 16) % 4))) & WIDE_HT_FIELD_MASK);
            }
            return next;
        case AirMode::VHT:
            if (phy.streams < 1 || phy.streams > 2) return phy;
            if (phy.mcs <= 7) {
                // MCS 3 on two streams is index 11, nibble 3 of the second word. A 7 there falls
                // to MCS 7 on one stream, a 10 to MCS 2 on two.
                const uint8_t index = NarrowHtCode(device, static_cast<uint8_t>(phy.mcs + 8 * (phy.streams - 1)));
                next.mcs = index % 8;
                next.streams = static_cast<uint8_t>(index / 8 + 1);
            } else if (phy.mcs <= 9) {
                const uint8_t mcs = Nibble(device.Word(MAC_REG_LG_FBK_CFG1), VHT_HIGH_MCS_NIBBLE + phy.mcs - 8);
                // Codes 10-15 name no VHT MCS, so the rate stays.
                if (mcs <= 9) next.mcs = mcs;
            }
            return next;
    }
    return phy;
}

}  // namespace qx::sim
