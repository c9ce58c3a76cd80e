// Rig of the D4B8/D4BC, D6BC and C8F1 channel programming tests: an adapter on a simulated
// chip as the ASIC rig leaves it, its RF and BBP registers preset to one known byte (so that
// every read-modify-write shows which bits it kept), and the device's tuning record.
#pragma once

#include <vector>

#include "driver/radio/channel_families.h"
#include "driver/radio/rf_family_tables.h"
#include "sim/device/radio_tuning.h"
#include "tests/support/chip_asic_support.h"

namespace rf_family_test {

using asic_test::Bbp;
using asic_test::Kind;
using asic_test::Mac;
using asic_test::Rf;
using asic_test::Write;

constexpr uint8_t RF_PRESET = 0x5A;    // bits 1, 3, 4, 6 set; bit 7 clear
constexpr uint8_t BBP_PRESET = 0xA5;
constexpr uint8_t RF_REGISTERS = 64;   // the 6-bit RF register field of these chips

class RfFamilyRig {
public:
    explicit RfFamilyRig(const char* model, const qx::sim::SimUsbDeviceOptions& options = {}) : rig_(model, options) {
        for (uint8_t reg = 0; reg < RF_REGISTERS; ++reg) rig_.RfRegisters()->SetRegister(0, reg, RF_PRESET);
        for (int id = 0; id < 256; ++id) rig_.BbpRegisters()->SetRegister(uint8_t(id), BBP_PRESET);
        rig_.Writes().Clear();
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    asic_test::AsicRig& Asic() { return rig_; }
    qx::sim::SimUsbDevice& Device() { return rig_.Device(); }
    qx::sim::SimTuning Tuning() { return qx::sim::SimRadioTuning::Of(rig_.Device()).Current(); }
    uint64_t SwitchCount() { return qx::sim::SimRadioTuning::Of(rig_.Device()).SwitchCount(); }
    std::vector<Write> RfWrites() { return rig_.Writes().Of(Kind::RF); }
    std::vector<Write> BbpWrites() { return rig_.Writes().Of(Kind::BBP); }
    // RF, BBP and MAC writes in order, without the mailbox writes every BBP access of these
    // chips makes (0x7010, 0x0404).
    std::vector<Write> RadioWrites() {
        std::vector<Write> out;
        for (const Write& w : rig_.Writes().All())
            if (!(w.kind == Kind::MAC && (w.reg == MAC_REG_MCU_MAILBOX || w.reg == MAC_REG_HOST_CMD))) out.push_back(w);
        return out;
    }
    uint8_t RfRegister(uint8_t reg) { return rig_.RfRegisters()->Register(0, reg); }
    void SetRfRegister(uint8_t reg, uint8_t value) { rig_.RfRegisters()->SetRegister(0, reg, value); }
    void ClearWrites() { rig_.Writes().Clear(); }
    // The device's MAC bytes [offset, offset + n).
    std::vector<uint8_t> MacBytes(uint16_t offset, uint32_t n) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t word = rig_.Device().ReadMac32(uint16_t(offset + i));
            for (uint32_t b = 0; b < 4 && i + b < n; ++b) out.push_back(uint8_t(word >> (8 * b)));
        }
        return out;
    }

private:
    asic_test::AsicRig rig_;
};

// The writes of `all` to the given registers only, in order.
inline std::vector<Write> OnlyRegisters(const std::vector<Write>& all, std::initializer_list<uint16_t> regs) {
    std::vector<Write> out;
    for (const Write& w : all) {
        for (uint16_t reg : regs)
            if (w.reg == reg) out.push_back(w);
    }
    return out;
}

inline const RfFreqEntry& RowOf(const RfFreqEntry* table, ULONG rows, UCHAR channel) {
    const RfFreqEntry* row = FindRfFreqEntry(table, rows, channel);
    EXPECT_NE(nullptr, row) << "channel " << int(channel);
    static const RfFreqEntry none{};
    return row != nullptr ? *row : none;
}

}  // namespace rf_family_test
