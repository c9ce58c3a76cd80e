/*
 * Turns RF bank 0 register writes and MCU commands into a tuned channel for the simulated radio. A
 * hook first recognises a trigger, then recomputes the frequency from the register words held by
 * SimRfControl, maps it to a channel and passes that to SimRadioTuning. The divider words
 * therefore have to be in place before the trigger arrives, since they are read at that moment.
 * SimJx4xSynth also plays the firmware's own switch, which writes the words itself and reports
 * completion through an Ext1 status bit.
 */
#include "sim/device/synth_decoders.h"

#include "driver/include/byte_order.h"
#include "sim/air/air_phy.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_channel_switch.h"
#include "sim/device/vorn_mcu.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {

namespace {

constexpr uint64_t kHzPerMhz = 1'000'000;
constexpr uint64_t kChannelTolerance = 100'000;
constexpr uint8_t kSynthBank = 0;
// Width of the fraction K. With R = 1 and no output halving, one step of K is 40 MHz / 2^18, about
// 153 Hz; with 20 bits it is about 38 Hz.
constexpr int kJx4xFracBits = 18;
constexpr int kE1A4FracBits = 20;

// ---- E1B3/E1D9 bank 0 ----
constexpr uint8_t kR24 = 24, kR26 = 26, kR27 = 27, kR28 = 28, kR29 = 29, kR30 = 30;
constexpr uint8_t kR30SynthOn = 0x80;
constexpr uint8_t kR30HalfRate = 0x02;

// ---- E1A4 bank 0 ----
constexpr uint8_t kE1A4R4 = 4, kE1A4R17 = 17, kE1A4R18 = 18, kE1A4R19 = 19, kE1A4R20 = 20;
constexpr uint8_t kE1A4CalStart = 0x80;
constexpr uint8_t kE1A4HalfRate = 0x80;

// f = crystal / r x (n + k / 2^bits) / d, in Hz.
uint64_t SynthHz(uint64_t r, uint64_t n, uint64_t k, int bits, uint64_t d) {
    // Multiplying before dividing keeps the fraction. The largest N (9 bits) with an 18-bit
    // fraction gives a product near 2^53, which fits 64 bits. The result is rounded down to whole
    // Hz.
    const uint64_t ratio = (n << bits) + k;
    return SIM_SYNTH_CRYSTAL_HZ * ratio / (r * d << bits);
}

// A write command of the RF control register (MAC 0x500) that landed (the RF register file
// has already stored it): {bank, register, value}.
struct RfWrite {
    uint8_t bank;
    uint8_t reg;
    uint8_t value;
};
std::optional<RfWrite> LandedRfWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // The hook gets an offset and a length but no data, so the command is read back from the
    // register file below.
    if (!WroteUpperHalf(offset, length, SimRfControl::CONTROL)) return std::nullopt;
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (rf == nullptr) return std::nullopt;
    const SimRfLayout& layout = rf->Layout();
    const uint32_t command = device.ReadMac32(SimRfControl::CONTROL);
    if ((command & layout.writeBit) == 0) return std::nullopt;  // a read command
    return RfWrite{static_cast<uint8_t>((command >> layout.bankShift) & layout.bankMask),
                   static_cast<uint8_t>((command >> layout.registerShift) & layout.registerMask),
                   static_cast<uint8_t>(command)};
}

void Tune(SimUsbDevice& device, uint64_t hz) {
    if (std::optional<uint8_t> channel = ChannelOfFrequency(hz)) SimRadioTuning::Of(device).ChannelProgrammed(*channel);
}

}  // namespace

std::optional<uint8_t> ChannelOfFrequency(uint64_t hz) {
    // Rounds to the nearest whole MHz, then measures the distance to it: 2,411,999,969 Hz gives
    // 2412 with an error of 31 Hz and passes, while 2412.2 MHz is 200 kHz off and is refused. The
    // 0xFFFF check keeps the narrowing cast from wrapping to a false channel.
    const uint64_t mhz = (hz + kHzPerMhz / 2) / kHzPerMhz;
    const uint64_t centre = mhz * kHzPerMhz;
    const uint64_t error = hz > centre ? hz - centre : centre - hz;
    if (error > kChannelTolerance || mhz > 0xFFFF) return std::nullopt;
    const uint8_t channel = MhzToChannel(static_cast<uint16_t>(mhz));
    if (channel == 0) return std::nullopt;
    return channel;
}

// Example for 5180 MHz: R24 = 1 gives R = 2, R29 = 3 with R30 = 0x81 gives N = 259, and K = 0, so
// 40 MHz / 2 x 259 = 5180 MHz.
uint64_t Jx4xSynthHz(SimRfControl& rf) {
    const uint8_t r30 = rf.Register(kSynthBank, kR30);
    const uint64_t r = (rf.Register(kSynthBank, kR24) & 0x3) + 1;
    const uint64_t n = rf.Register(kSynthBank, kR29) | uint64_t(r30 & 1) << 8;
    const uint64_t k = rf.Register(kSynthBank, kR26) | uint64_t(rf.Register(kSynthBank, kR27)) << 8 |
                       uint64_t(rf.Register(kSynthBank, kR28) & 0x3) << 16;
    return SynthHz(r, n, k, kJx4xFracBits, (r30 & kR30HalfRate) ? 2 : 1);
}

// Example: R17 = 129 and R20 = 0x08 with R18 and R19 zero give K = 2^19, one half, so 40 MHz x
// 129.5 = 5180 MHz.
uint64_t E1A4SynthHz(SimRfControl& rf) {
    const uint8_t r20 = rf.Register(kSynthBank, kE1A4R20);
    const uint64_t n = rf.Register(kSynthBank, kE1A4R17);
    const uint64_t k = rf.Register(kSynthBank, kE1A4R18) | uint64_t(rf.Register(kSynthBank, kE1A4R19)) << 8 |
                       uint64_t(r20 & 0xF) << 16;
    return SynthHz(1, n, k, kE1A4FracBits, (r20 & kE1A4HalfRate) ? 2 : 1);
}

// ---- E1B3/E1D9 ----

void SimJx4xSynth::Attach(SimUsbDevice& device) {
    auto synth = std::make_unique<SimJx4xSynth>();
    // The raw pointer stays valid after the move because the device owns the behaviour. The MCU
    // behaviour has to be added before this call; without it, only the R30 restart can lock the
    // synthesiser.
    SimJx4xSynth* self = synth.get();
    device.AddBehaviour(std::move(synth));
    if (SimVornMcu* mcu = device.FindBehaviour<SimVornMcu>()) {
        mcu->OnCommand([self](SimUsbDevice& d, const McuCommandRecord& command) { self->OnMcuCommand(d, command); });
    }
}

void SimJx4xSynth::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const std::optional<RfWrite> write = LandedRfWrite(device, offset, length);
    if (!write || write->bank != kSynthBank || write->reg != kR30) return;
    // Locking needs a clear followed by a set: of the R30 writes 0x80, 0x00, 0x80, 0x80, just the
    // third locks. The decision is made under mutex_, and the tuning call follows once it is
    // released.
    bool restart = false;
    {
        qx::platform::MutexLock lock(mutex_);
        if ((write->value & kR30SynthOn) == 0) {
            restartPending_ = true;
        } else if (restartPending_) {
            restartPending_ = false;
            restart = true;
        }
    }
    if (restart) Lock(device);
}

void SimJx4xSynth::BeforeExt1Read(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, FW_STATUS_EXT1)) return;
    bool done = false;
    {
        qx::platform::MutexLock lock(mutex_);
        // Counting before the read is served lets the very read that ends the countdown see the
        // done bit.
        done = switchDone_.OnRead();
    }
    if (done) device.WriteExt1_32(FW_STATUS_EXT1, device.ReadExt1_32(FW_STATUS_EXT1) | SWITCH_DONE);
}

void SimJx4xSynth::SetSwitchDoneReads(int reads) {
    qx::platform::MutexLock lock(mutex_);
    switchDone_.SetReads(reads);
}

uint64_t SimJx4xSynth::FirmwareSwitches() {
    qx::platform::MutexLock lock(mutex_);
    return firmwareSwitches_;
}

void SimJx4xSynth::OnMcuCommand(SimUsbDevice& device, const McuCommandRecord& command) {
    // The size check comes first so that the calibration number, a little-endian word at the start
    // of the payload, is not read past its end.
    if (command.id == CMD_CALIBRATION && command.payload.size() >= 8 && GetLe32(command.payload.data()) == CAL_VCO) {
        Lock(device);
    } else if (command.id == VORN_CMD_SWITCH_CHANNEL && !command.payload.empty()) {
        FirmwareSwitch(device, command.payload[0]);
    }
}

// The firmware programs the synthesiser for the channel itself, locks it and reports the
// switch done after its settle time.
void SimJx4xSynth::FirmwareSwitch(SimUsbDevice& device, uint8_t channel) {
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    const uint16_t mhz = ChannelToMhz(channel);
    if (rf != nullptr && mhz != 0) {
        const bool band2G = channel <= LAST_2G_CHANNEL;
        // Both bands divide the channel frequency by 20 MHz: 2.4 GHz (R = 1, half rate) and
        // 5 GHz (R = 2, full rate).
        const uint64_t ratio = (uint64_t(mhz) << kJx4xFracBits) / 20;
        const uint64_t n = ratio >> kJx4xFracBits;
        const uint64_t k = ratio & ((1u << kJx4xFracBits) - 1);
        rf->SetRegister(kSynthBank, kR24, static_cast<uint8_t>((rf->Register(kSynthBank, kR24) & ~0x3) | (band2G ? 0 : 1)));
        rf->SetRegister(kSynthBank, kR26, static_cast<uint8_t>(k));
        rf->SetRegister(kSynthBank, kR27, static_cast<uint8_t>(k >> 8));
        rf->SetRegister(kSynthBank, kR28, static_cast<uint8_t>((rf->Register(kSynthBank, kR28) & ~0x3) | (k >> 16 & 0x3)));
        rf->SetRegister(kSynthBank, kR29, static_cast<uint8_t>(n));
        rf->SetRegister(kSynthBank, kR30,
                        static_cast<uint8_t>(kR30SynthOn | (band2G ? kR30HalfRate : 0) | (n >> 8 & 1)));
        Lock(device);
    }
    qx::platform::MutexLock lock(mutex_);
    ++firmwareSwitches_;
    // The switch is counted and its completion started even when the channel has no frequency and
    // nothing was tuned. If Start() returns true the done bit is set now, otherwise BeforeExt1Read
    // sets it later.
    if (switchDone_.Start()) device.WriteExt1_32(FW_STATUS_EXT1, device.ReadExt1_32(FW_STATUS_EXT1) | SWITCH_DONE);
}

void SimJx4xSynth::Lock(SimUsbDevice& device) {
    if (SimRfControl* rf = device.FindBehaviour<SimRfControl>()) Tune(device, Jx4xSynthHz(*rf));
}

// ---- E1A4 ----

void SimE1A4Synth::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const std::optional<RfWrite> write = LandedRfWrite(device, offset, length);
    if (!write || write->bank != kSynthBank || write->reg != kE1A4R4 || (write->value & kE1A4CalStart) == 0) return;
    vcoCalibrations_.fetch_add(1);
    if (SimRfControl* rf = device.FindBehaviour<SimRfControl>()) Tune(device, E1A4SynthHz(*rf));
}

}  // namespace qx::sim
