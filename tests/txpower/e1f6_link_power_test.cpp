// E1F6-class transmit power of a link: the chains' initial power with their power-offset
// fields and its deferral, and the eight per-rate power registers, as the device holds them.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/e1f6_channel_group.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/radio_settings.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/txpower/e1f6_link_power.h"
#include "tests/support/chip_eeprom_support.h"

using namespace chip_eeprom_test;

namespace {

// Both chains share this register, so 0x1A1E reads as 30 (0x1E) on chain 0 and 26 (0x1A) on chain
// 1.
constexpr uint16_t REG_GAIN = 0x13B0;
// 0x13B4 holds the offset field of chain 0 and 0x13A8 that of chain 1, each in bits 0-5.
constexpr uint16_t REG_OFFSET0 = 0x13B4;
constexpr uint16_t REG_OFFSET1 = 0x13A8;
constexpr uint16_t PER_RATE_REGS[8] = {0x1314, 0x1318, 0x131C, 0x1320, 0x1324, 0x13D4, 0x13D8, 0x13DC};

// One link up and what it must leave in the device. A chain's base is its target plus the
// bandwidth correction less the reduction for the percentage; the sub-group correction then goes
// on top for the gain field, which is held to 47: 45 + 6 = 51 is written as 0x2F.
struct GainCase {
    const char* name;
    UCHAR channel, bandwidth;
    UCHAR target0, target1;   // of the channel's band (and group)
    CHAR delta0, delta1;      // of the channel's sub-group
    CHAR bwDelta;             // the 40 MHz (or 80 MHz) correction of the band
    ULONG percent;
    uint32_t gain;            // MAC 0x13B0 bits 0-5 and 8-13
    // Chosen by the base before the sub-group correction: below 24 gives 0, 24 to 27 gives 0x3C,
    // 28 and up 0x38. On channel 100 both bases are 26, so both fields are 0x3C although the gains
    // written are 30 and 22.
    uint32_t offset0, offset1;
    // One chain with a base under 20 defers both: each gain field then starts at 24 plus its
    // sub-group correction. Bases 19 and 30 with corrections -3 and 2 are written as 21 and 26
    // (0x1A15).
    bool deferred;
    // The powers put aside by a deferral, sub-group correction included: 19 - 3 = 16 and 30 + 2 =
    // 32. Rows without a deferral leave them 0, and they are not compared there.
    CHAR saved0, saved1;
};

// The order matters: LaterLinkUpRestartsTheDeferral takes row 7 by its index, so new rows belong
// at the end.
const std::vector<GainCase> kGains = {
    {"bases 20 and 20", 36, 0, 20, 20, 0, 0, 0, TX_POWER_PERCENT_AUTO, 0x1414, 0, 0, false, 0, 0},
    {"percent 100: no reduction", 6, 0, 30, 26, 0, 0, 0, 100, 0x1A1E, 0x38, 0x3C, false, 0, 0},
    {"percent 50: six steps less", 6, 0, 40, 40, 0, 0, 0, 50, 0x2222, 0x38, 0x38, false, 0, 0},
    {"percent 70: two less", 149, 0, 30, 30, 0, 0, 0, 70, 0x1C1C, 0x38, 0x38, false, 0, 0},
    {"percent 20: twelve less", 149, 0, 40, 40, 0, 0, 0, 20, 0x1C1C, 0x38, 0x38, false, 0, 0},
    {"percent 12: eighteen less", 149, 0, 40, 40, 0, 0, 0, 12, 0x1616, 0, 0, false, 0, 0},
    {"percent 5: 24 less, to 0 and deferred", 6, 0, 20, 20, 0, 0, 0, 5, 0x1818, 0, 0, true, 0, 0},
    {"bases 19 and 30: deferred", 36, 0, 19, 30, 0, 0, 0, TX_POWER_PERCENT_AUTO, 0x1818, 0, 0x38, true, 19, 30},
    {"deferred with corrections", 157, 0, 19, 30, -3, 2, 0, TX_POWER_PERCENT_AUTO, 0x1A15, 0, 0x38, true, 16, 32},
    {"offset steps at 24 and 28", 1, 0, 24, 27, 0, 0, 0, TX_POWER_PERCENT_AUTO, 0x1B18, 0x3C, 0x3C, false, 0, 0},
    {"offset below 24 and at 28", 1, 0, 23, 28, 0, 0, 0, TX_POWER_PERCENT_AUTO, 0x1C17, 0, 0x38, false, 0, 0},
    {"correction counts in the base", 100, 0, 26, 26, 4, -4, 0, TX_POWER_PERCENT_AUTO, 0x161E, 0x3C, 0x3C, false, 0, 0},
    {"2.4 GHz 40 MHz correction", 6, 1, 30, 30, 0, 0, 6, TX_POWER_PERCENT_AUTO, 0x2424, 0x38, 0x38, false, 0, 0},
    {"2.4 GHz code 2: none", 6, 2, 30, 30, 0, 0, 6, TX_POWER_PERCENT_AUTO, 0x1E1E, 0x38, 0x38, false, 0, 0},
    {"5 GHz 80 MHz correction", 42, 2, 30, 30, 0, 0, -4, TX_POWER_PERCENT_AUTO, 0x1A1A, 0x3C, 0x3C, false, 0, 0},
    {"held to 47", 40, 1, 45, 45, 0, 0, 6, TX_POWER_PERCENT_AUTO, 0x2F2F, 0x38, 0x38, false, 0, 0},
};

// E1F6 adapter whose block holds the case's targets and corrections.
std::unique_ptr<usbdev::DeviceAdapter> GainAdapter(const GainCase& c) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    // A reference into the adapter's own block, so the values set here go out with the returned
    // adapter.
    E1F6CalBlock& cal = *(*ad)->Lifecycle.E1F6Cal;
    const UCHAR targets[2] = {c.target0, c.target1};
    const CHAR deltas[2] = {c.delta0, c.delta1};
    const int sub = GetChannelSubGroupE1F6(c.channel);
    for (int p = 0; p < 2; ++p) {
        if (c.channel <= 14) {
            cal.PathTargetPower2G[p] = targets[p];
            cal.SubGroupDelta2G[p][sub] = deltas[p];
            // The wrong neighbour's 9 would shift the gain by nine steps if the look-up took
            // another sub-group. There are three on 2.4 GHz, so the index wraps from 2 to 0.
            cal.SubGroupDelta2G[p][(sub + 1) % 3] = 9;   // another sub-group's
        } else {
            const int g = GetChannelGroupE1F6(c.channel);
            cal.PathTargetPower5G[p][g] = targets[p];
            cal.SubGroupDelta5G[p][g][sub] = deltas[p];
            // Each 5 GHz group has two sub-groups, 0 and 1, so 1 - sub is the other one.
            cal.SubGroupDelta5G[p][g][1 - sub] = 9;
        }
    }
    // On 2.4 GHz the correction goes into the 40 MHz field whatever the bandwidth code. The row
    // with code 2 therefore has a 6 there that must not be used: its gain stays 30 (0x1E).
    if (c.channel <= 14) cal.Bw40Delta2G = c.bwDelta;
    else if (c.bandwidth == 1) cal.Bw40Delta5G = c.bwDelta;
    else cal.Bw80Delta5G = c.bwDelta;
    (*ad)->Radio.Cfg.TxPowerPercentageInEffect = c.percent;
    return ad;
}

}  // namespace

TEST(E1F6LinkPower, InitialPowerAndOffsets) {
    for (const GainCase& c : kGains) {
        auto ad = GainAdapter(c);
        qx::sim::SimUsbDevice& device = ad->device();
        device.WriteMac32(REG_GAIN, 0xFFFFC0C0);   // the other bits are kept
        device.WriteMac32(REG_OFFSET0, 0xABCDEF00);
        // The offset field starts as all ones here, unlike the other two registers, so a write
        // that merely ORs its value in would fail. Bits 6-7 must survive, hence the 0xC0 in the
        // expected value.
        device.WriteMac32(REG_OFFSET1, 0x123456FF);
        AsicAdjustTxPwrGainE1F6(ad->get(), c.channel, c.bandwidth);
        EXPECT_EQ(0xFFFFC0C0u | c.gain, device.ReadMac32(REG_GAIN)) << c.name;
        EXPECT_EQ(0xABCDEF00u | c.offset0, device.ReadMac32(REG_OFFSET0)) << c.name;
        EXPECT_EQ(0x123456C0u | c.offset1, device.ReadMac32(REG_OFFSET1)) << c.name;
        const PeriodicWorkBlock& w = (*ad)->Cmd.Periodic;
        EXPECT_EQ(c.deferred ? 1 : 0, w.TxGainRestorePending.Read()) << c.name;
        if (!c.deferred) continue;
        // The deferral starts counting from 0.
        EXPECT_EQ(0, w.TxGainRestoreCount.Read()) << c.name;
        EXPECT_EQ(c.saved0, w.TxGainSaved0.Read()) << c.name;
        EXPECT_EQ(c.saved1, w.TxGainSaved1.Read()) << c.name;
    }
}

// A later link up starts the count again with its own values.
TEST(E1F6LinkPower, LaterLinkUpRestartsTheDeferral) {
    // A copy, so the shared table stays as it is.
    GainCase c = kGains[7];   // bases 19 and 30
    auto ad = GainAdapter(c);
    AsicAdjustTxPwrGainE1F6(ad->get(), c.channel, c.bandwidth);
    PeriodicWorkBlock& w = (*ad)->Cmd.Periodic;
    // Stands for a deferral already under way; the second call has to put the count back to 0.
    w.TxGainRestoreCount.Write(3);
    (*ad)->Lifecycle.E1F6Cal->PathTargetPower5G[0][1] = 12;
    AsicAdjustTxPwrGainE1F6(ad->get(), c.channel, c.bandwidth);
    EXPECT_EQ(1, w.TxGainRestorePending.Read());
    EXPECT_EQ(0, w.TxGainRestoreCount.Read());
    // The second call saves the new target of channel 36's group, 12, and not the 19 of the first
    // link up.
    EXPECT_EQ(12, w.TxGainSaved0.Read());
}

namespace {

// A table of 31 entries made by a function, and the eight registers it must give for a channel,
// limit mode and rate table.
struct PerRateCase {
    const char* name;
    int (*value)(int entry);
    UCHAR channel;
    // With Falling, HT entry 7 is 8 and VHT entry 22 is -7. Mode 0 writes the 8 into byte 2 of
    // 0x1318, mode 5 the smaller -7 (0x39).
    UCHAR limitMode;
    const UCHAR* rateTable;
    // In the mode 0 rows on 2.4 GHz the flag counts when no rate table is given: 0x13D4 then takes
    // entries 29 and 30 (0x32, 0x31). With the HT table it takes 27 and 28 (0x34, 0x33) in spite
    // of the flag.
    bool vhtClient;     // ClientFlags bit 15 of the access point's entry
    uint32_t regs[8];   // 0x1314 ... 0x13DC from 0
};

// All 31 values differ in their low six bits, so a byte tells which entry it came from: 0x30 is
// -16, entry 0, and 0x01 is entry 17, the first 5 GHz OFDM one.
int Rising(int e) { return e - 16; }    // -16 ... 14
// The reverse slope makes the VHT entries smaller than the HT ones, which is what tells a minimum
// of the two from a plain HT value.
int Falling(int e) { return 15 - e; }   // 15 ... -15

// Worked from the register map: each byte the low six bits of the entry named.
const std::vector<PerRateCase> kPerRate = {
    {"5 GHz, mode 0", Rising, 36, 0, nullptr, false,
     {0x02013130, 0x38370403, 0x3D3C3A39, 0x38373F3E, 0x00003A39, 0x0C3B0B05, 0x0C0B0000, 0x0C0B003B}},
    {"2.4 GHz, mode 5: the smaller of HT and VHT", Falling, 6, 5, nullptr, false,
     {0x0C0D0E0F, 0x38390A0B, 0x38393637, 0x38393637, 0x00003637, 0x31353209, 0x31320035, 0x31320035}},
    {"2.4 GHz, mode 0, 2.4 GHz VHT table", Falling, 6, 0, RateTableAgs2GVht1S20, false,
     {0x0C0D0E0F, 0x07080A0B, 0x02030506, 0x07080001, 0x00000506, 0x31043209, 0x3132003F, 0x31320004}},
    {"2.4 GHz, mode 0, another table", Falling, 6, 0, RateTableAgsHt1S, true,
     {0x0C0D0E0F, 0x07080A0B, 0x02030506, 0x07080001, 0x00000506, 0x33043409, 0x3334003F, 0x31320004}},
    {"2.4 GHz, mode 0, fixed rate to a VHT peer", Falling, 6, 0, nullptr, true,
     {0x0C0D0E0F, 0x07080A0B, 0x02030506, 0x07080001, 0x00000506, 0x31043209, 0x3132003F, 0x31320004}},
    {"5 GHz, mode 3, fixed rate to a VHT peer", Falling, 149, 3, nullptr, true,
     {0x3D3E0E0F, 0x38393B3C, 0x38393637, 0x38393637, 0x00003637, 0x3335343A, 0x33340035, 0x33340035}},
};

}  // namespace

TEST(E1F6LinkPower, PerRateRegisters) {
    for (const PerRateCase& c : kPerRate) {
        auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
        E1F6CalBlock& cal = *(*ad)->Lifecycle.E1F6Cal;
        for (int e = 0; e < 31; ++e) cal.DefaultRatePower.Value[e] = CHAR(c.value(e));
        // The register writer reads through this pointer, and writes nothing while it is null.
        cal.ActiveRatePower = &cal.DefaultRatePower;
        (*ad)->TxPower.Cfg.TxPowerLimitMode = c.limitMode;
        (*ad)->Ap.MacTab.Content[STATION_AP_WCID].ClientFlags.Write(c.vhtClient ? CLIENT_FLAG_VHT_24G : 0);
        // Starting from 0 lets whole registers be compared; bytes that are not written, such as
        // bytes 2-3 of 0x1324, stay 0.
        for (uint16_t reg : PER_RATE_REGS) ad->device().WriteMac32(reg, 0);
        AsicAdjustTxPowerE1F6(ad->get(), c.channel, c.rateTable);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(c.regs[i], ad->device().ReadMac32(PER_RATE_REGS[i])) << c.name << ", 0x" << std::hex << PER_RATE_REGS[i];
    }
}

// Fields outside bits 0-5 of each byte, and the bytes not written, keep their bits.
TEST(E1F6LinkPower, PerRateWritesKeepTheOtherBits) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    E1F6CalBlock& cal = *(*ad)->Lifecycle.E1F6Cal;
    cal.DefaultRatePower.Value[9] = -3;
    cal.DefaultRatePower.Value[10] = 31;
    cal.ActiveRatePower = &cal.DefaultRatePower;
    // All ones show which bits a write leaves alone, where the test above starts from 0.
    for (uint16_t reg : PER_RATE_REGS) ad->device().WriteMac32(reg, 0xFFFFFFFF);
    AsicAdjustTxPowerE1F6(ad->get(), 36, nullptr);
    EXPECT_EQ(0xFFFFDFFDu, ad->device().ReadMac32(0x1324)) << "-3 as 0x3D, +31 as 0x1F, bytes 2-3 untouched";
    // Byte 1 is not written and stays 0xFF; the other three take entries of 0 and keep their bits
    // 6-7, 0xC0.
    EXPECT_EQ(0xC0C0FFC0u, ad->device().ReadMac32(0x13D8));
}

// The EEPROM's values reach -63..63: a field holds them within -32..31 instead of their low
// six bits (-40 would read +24 on the chip, +40 -24).
TEST(E1F6LinkPower, ValuesBeyondSixBitsAreHeld) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    E1F6CalBlock& cal = *(*ad)->Lifecycle.E1F6Cal;
    cal.DefaultRatePower.Value[0] = -40;
    cal.DefaultRatePower.Value[1] = 40;
    cal.DefaultRatePower.Value[2] = -32;
    cal.DefaultRatePower.Value[3] = 31;
    cal.ActiveRatePower = &cal.DefaultRatePower;
    // A 2.4 GHz channel is needed, because there bytes 2-3 of 0x1314 come from entries 2 and 3; on
    // 5 GHz they come from 17 and 18.
    AsicAdjustTxPowerE1F6(ad->get(), 1, nullptr);
    // From byte 0 up: -40 held to -32 (0x20), 40 held to 31 (0x1F), then -32 and 31 unchanged.
    EXPECT_EQ(0x1F201F20u, ad->device().ReadMac32(0x1314));
}

// Without the EEPROM's values no per-rate register is touched; the initial power still is.
TEST(E1F6LinkPower, NoPerRateTableWritesNoPerRateRegister) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    (*ad)->Lifecycle.E1F6Cal->ActiveRatePower = nullptr;
    (*ad)->Radio.Cfg.TxPowerPercentageInEffect = TX_POWER_PERCENT_AUTO;
    (*ad)->Lifecycle.E1F6Cal->PathTargetPower5G[0][1] = 22;
    (*ad)->Lifecycle.E1F6Cal->PathTargetPower5G[1][1] = 22;
    for (uint16_t reg : PER_RATE_REGS) ad->device().WriteMac32(reg, 0x5A5A5A5A);
    AsicAdjustTxPwrGainE1F6(ad->get(), 36, 0);
    AsicAdjustTxPowerE1F6(ad->get(), 36, nullptr);
    for (uint16_t reg : PER_RATE_REGS) EXPECT_EQ(0x5A5A5A5Au, ad->device().ReadMac32(reg)) << std::hex << reg;
    // 22 is 0x16 on both chains, high enough not to be deferred. The mask leaves out the bits this
    // test has not set beforehand.
    EXPECT_EQ(0x1616u, ad->device().ReadMac32(REG_GAIN) & 0x3F3F);
}
