// EDCCA set-up at link up: the five 11n chips get their energy-detect registers, the E1xx
// chips other than E1A4 go to the newer chips' set-up, every chip with EDCCA on has the
// monitor's counts reset and CF-ACK switched off (MAC 0x1350 bit 12) unless it is E1B3/E1D9
// from revision 3 or the E1F6 class from revision 0x22. With EDCCA off nothing is touched.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/radio/edcca_setup.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;
using asic_test::Bbp;
using asic_test::Kind;
using asic_test::Mac;

namespace {

constexpr uint32_t BACKOFF_START = 0x00000010;   // MAC 0x110C
constexpr uint32_t TXOP_START = 0x00000001;      // MAC 0x1340
constexpr uint32_t LINK_CFG_START = 0x00001003;  // MAC 0x1350, CF-ACK (bit 12) on
constexpr uint8_t R87_START = 0x4F;
constexpr uint8_t R150_START = 0xFF;

size_t MacReads(AsicRig& rig, uint16_t reg) {
    size_t n = 0;
    for (const qx::sim::ControlLogEntry& e : rig.Device().ControlLog())
        if (e.setup.In() && e.setup.request == 0x07 && e.setup.index == reg) ++n;
    return n;
}

void Prime(AsicRig& rig, ULONG edcca, ULONG versionId) {
    rig->Chip.AsicVersionId = versionId;
    rig->TxPower.Cfg.EdccaEnable = edcca;
    rig->Mlme.StaPeriodic.Edcca.BusyCount = 5;
    rig->Mlme.StaPeriodic.Edcca.QuietCount = 7;
    rig.Device().WriteMac32(0x110C, BACKOFF_START);
    rig.Device().WriteMac32(0x1340, TXOP_START);
    rig.Device().WriteMac32(0x1350, LINK_CFG_START);
    if (qx::sim::SimBbpRegisters* bbp = rig.BbpRegisters()) {
        bbp->SetRegister(87, R87_START);
        bbp->SetRegister(150, R150_START);
        bbp->SetRegister(151, R150_START);
    }
    rig.Writes().Clear();
    rig.Device().ClearControlLog();
}

}  // namespace

// The five 11n chips, register by register.
TEST(EdccaSetup, ElevenNChipsProgramTheirEnergyDetect) {
    struct Case {
        const char* chip;
        ULONG versionId;
        uint8_t r61;
        uint8_t r87;          // from 0x4F
        int r123;             // -1: not written
        bool r150r151Cleared; // E1A4: bit 7 of both cleared
    };
    const Case cases[] = {
        {"D6BC", 0xD6BC0211, 0x20, 0xC8, -1, false},
        {"E1A4", 0xE1A40001, 0x03, 0xC8, -1, true},
        {"D4B8", 0xD4B80502, 0x05, 0xCF, 3, false},
        {"D4BC", 0xD4BC0211, 0x05, 0xCF, 3, false},
        {"C8F1", 0xC8F10211, 0x05, 0xCF, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        AsicRig rig(c.chip);
        Prime(rig, 1, c.versionId);
        SetEDCCA(rig.Ad());
        qx::sim::SimBbpRegisters& bbp = *rig.BbpRegisters();
        EXPECT_EQ(c.r61, bbp.Register(61));
        EXPECT_EQ(c.r87, bbp.Register(87));
        const std::vector<asic_test::Write> bbpWrites = rig.Writes().Of(Kind::BBP);
        const size_t r123Writes = std::count(bbpWrites.begin(), bbpWrites.end(), Bbp(123, 3));
        EXPECT_EQ(c.r123 < 0 ? 0u : 1u, r123Writes);
        EXPECT_EQ(c.r150r151Cleared ? 0x7F : R150_START, bbp.Register(150));
        EXPECT_EQ(c.r150r151Cleared ? 0x7F : R150_START, bbp.Register(151));
        EXPECT_EQ(std::vector<uint32_t>{BACKOFF_START | 0x5}, rig.Writes().MacValues(0x110C));
        EXPECT_EQ(std::vector<uint32_t>{TXOP_START | 0x100080}, rig.Writes().MacValues(0x1340));
        for (uint16_t counter : {0x1130, 0x1134, 0x1140}) EXPECT_EQ(1u, MacReads(rig, counter)) << counter;
        EXPECT_EQ(std::vector<uint32_t>{LINK_CFG_START & ~0x1000u}, rig.Writes().MacValues(0x1350));
        EXPECT_EQ(0u, rig->Mlme.StaPeriodic.Edcca.BusyCount);
        EXPECT_EQ(0u, rig->Mlme.StaPeriodic.Edcca.QuietCount);
        EXPECT_EQ(0, rig->TxPower.EdccaSettleCount);   // not the newer chips' set-up
    }
}

// The other chips: the newer chips' set-up or nothing, then the counts and CF-ACK by revision.
TEST(EdccaSetup, OtherChipsGetTheCountsAndCfAckByRevision) {
    struct Case {
        const char* chip;
        ULONG versionId;
        bool newerSetUp;   // handed to the E1xx chips' set-up (it holds the gain tuning 3 runs)
        bool cfAckOff;
    };
    const Case cases[] = {
        {"C6B8", 0xC6B80211, false, true},  {"C5A1", 0xC5A10200, false, true},
        {"E1D9", 0xE1D90002, true, true},   {"E1D9", 0xE1D90003, true, false},
        {"E1B3", 0xE1B30002, true, true},   {"E1B3", 0xE1B30004, true, false},
        {"E1F6", 0xE1F60021, true, true},   {"E1F6", 0xE1F60022, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " 0x" << std::hex << c.versionId);
        AsicRig rig(c.chip);
        Prime(rig, 1, c.versionId);
        rig->TxPower.EdccaSettleCount = 0;
        SetEDCCA(rig.Ad());
        EXPECT_EQ(c.newerSetUp ? 3 : 0, rig->TxPower.EdccaSettleCount);
        // The newer chips' set-up enables the energy detect in 0x110C; nothing else does here.
        EXPECT_EQ(c.newerSetUp, !rig.Writes().MacValues(0x110C).empty());
        EXPECT_TRUE(rig.Writes().Of(Kind::BBP).empty());
        EXPECT_EQ(c.cfAckOff ? std::vector<uint32_t>{LINK_CFG_START & ~0x1000u} : std::vector<uint32_t>{},
                  rig.Writes().MacValues(0x1350));
        EXPECT_EQ(0u, rig->Mlme.StaPeriodic.Edcca.BusyCount);
        EXPECT_EQ(0u, rig->Mlme.StaPeriodic.Edcca.QuietCount);
    }
}

TEST(EdccaSetup, OffTouchesNothing) {
    for (const char* chip : {"D4BC", "E1A4", "E1F6", "C5A1"}) {
        SCOPED_TRACE(chip);
        AsicRig rig(chip);
        Prime(rig, 0, rig->Chip.AsicVersionId);
        SetEDCCA(rig.Ad());
        EXPECT_TRUE(rig.Writes().All().empty());
        EXPECT_TRUE(rig.Device().ControlLog().empty());
        EXPECT_EQ(5u, rig->Mlme.StaPeriodic.Edcca.BusyCount);
        EXPECT_EQ(7u, rig->Mlme.StaPeriodic.Edcca.QuietCount);
    }
}
