// Halt's device steps on the older chips, as the simulated device receives them: the
// transmit pins parked, the RF bit of the park, the MCU's RF-halt command with the register
// it read, the radio switched off, and the RF powered down afterwards. The E1xx chips take
// none of these steps besides the radio off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "sim/device/chip_registers.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/lifecycle_support.h"

using lifecycle_test::Rig;
using lifecycle_test::Sandbox;

namespace {

enum class Kind : uint8_t { TX_PIN, RF, MAILBOX };

struct Event {
    Kind kind;
    uint32_t a;  // TX_PIN: value; RF: register; MAILBOX: command
    uint32_t b;  // RF: value; MAILBOX: token << 16 | arg0 << 8 | arg1
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    static const char* names[] = {"MAC 0x1328", "RF", "mailbox"};
    char text[64];
    std::snprintf(text, sizeof(text), "{%s 0x%X 0x%X}", names[int(e.kind)], e.a, e.b);
    return os << text;
}

Event TxPin(uint32_t value) { return {Kind::TX_PIN, value, 0}; }
Event Rf(uint8_t reg, uint8_t value) { return {Kind::RF, reg, value}; }
Event Mailbox(uint8_t command, uint8_t token, uint8_t arg0, uint8_t arg1) {
    return {Kind::MAILBOX, command, uint32_t(token) << 16 | uint32_t(arg0) << 8 | arg1};
}

// Records the writes of MAC 0x1328, the RF write commands carried out and the mailbox
// commands, in the order the device took them.
class HaltRecorder final : public qx::sim::DeviceBehaviour {
public:
    explicit HaltRecorder(const qx::sim::ChipModel& model) : rf_(qx::sim::RfLayoutOf(model)) {}

    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        if (qx::sim::WroteUpperHalf(offset, length, 0x1328)) Add(TxPin(device.ReadMac32(0x1328)));
        if (rf_ != nullptr && qx::sim::WroteUpperHalf(offset, length, 0x0500)) {
            const uint32_t v = device.ReadMac32(0x0500);
            if (v & rf_->writeBit) Add(Rf(uint8_t((v >> rf_->registerShift) & rf_->registerMask), uint8_t(v)));
        }
        if (offset <= 0x0404 && uint32_t(offset) + length > 0x0404) {
            const uint32_t word = device.ReadMac32(0x7010);
            Add(Mailbox(uint8_t(device.ReadMac32(0x0404)), uint8_t(word >> 16), uint8_t(word), uint8_t(word >> 8)));
        }
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void Add(const Event& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }
    const qx::sim::SimRfLayout* rf_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

constexpr uint8_t kRf6 = 0x1F;         // RF registers as the chip holds them at halt
constexpr uint8_t kRf18 = 0xFF;
constexpr uint8_t kRfReadBack = 0x5A;  // RF 17 or 23, sent with the RF-halt command
const Event kSleep = Mailbox(0x30, 0xFF, 0xFF, 0x02);  // the radio off's power command

}  // namespace

TEST(LifecycleHaltDevice, OlderChipsParkPinsAndRfAroundTheRadioOffInOrder) {
    enum class Mode { PLAIN, FIRMWARE, EFUSE };  // bits 0-1 of the device-mode word = 2, or the eFuse flag
    struct Case {
        const char* chip;
        Mode mode;
        std::vector<Event> beforeRadioOff;  // steps 5-7
        size_t afterRadioOff;               // step 9: RF 6 powered down, and on C6B8 RF 23 cleared
    };
    const Case cases[] = {
        {"C5A1", Mode::FIRMWARE, {TxPin(0x00050000), Rf(6, 0x5F), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 1},
        {"C5A3", Mode::FIRMWARE, {TxPin(0x000D0000), Rf(6, 0x5F), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 1},
        {"C8D3", Mode::EFUSE, {TxPin(0x00010000), Rf(6, 0x5F), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 1},
        {"C6B8", Mode::PLAIN, {TxPin(0x00050000), Rf(6, 0x5F), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 2},
        {"D4BC", Mode::EFUSE, {TxPin(0x00010000), Rf(18, 0xBF), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 0},
        {"D4B8", Mode::PLAIN, {TxPin(0x00050000), Rf(18, 0xBF), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 0},
        {"C8F1", Mode::FIRMWARE, {TxPin(0x000D0000), Rf(6, 0x5F), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 0},
        {"C3D1", Mode::PLAIN, {Rf(6, 0x5F), Mailbox(0x74, 0xFF, 0, kRfReadBack)}, 0},
    };
    Sandbox sandbox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig(c.chip);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.Fw.DeviceModeWord = c.mode == Mode::FIRMWARE ? 2 : 0;
        pAd->Chip.EepromSettings.EfuseModeFlag = c.mode == Mode::EFUSE ? 1 : 0;
        auto* rf = rig.Device().FindBehaviour<qx::sim::SimRfControl>();
        ASSERT_NE(nullptr, rf);
        rf->SetRegister(0, 6, kRf6);
        rf->SetRegister(0, 18, kRf18);
        const bool d4 = c.chip == std::string("C8F1") || c.chip == std::string("D4B8") || c.chip == std::string("D4BC");
        rf->SetRegister(0, d4 ? 17 : 23, kRfReadBack);
        auto recorder = std::make_unique<HaltRecorder>(rig.Device().Model());
        HaltRecorder& rec = *recorder;
        rig.Device().AddBehaviour(std::move(recorder));

        rig.Halt();

        const std::vector<Event> events = rec.Events();
        // Steps 5-7 come first of all the events recorded here (the LED steps before them send
        // only LED commands).
        const auto first = std::find_if(events.begin(), events.end(), [](const Event& e) {
            return e.kind != Kind::MAILBOX || e.a == 0x74;
        });
        ASSERT_GE(size_t(events.end() - first), c.beforeRadioOff.size());
        EXPECT_EQ(c.beforeRadioOff, std::vector<Event>(first, first + c.beforeRadioOff.size()));

        // Step 8, the radio off, ends with its power command; step 9 follows it, and nothing
        // reaches the device afterwards.
        const auto sleep = std::find(first, events.end(), kSleep);
        ASSERT_NE(events.end(), sleep) << "the radio went off";
        EXPECT_EQ(1, std::count(events.begin(), events.end(), kSleep)) << "once: the later radio off is skipped";
        const std::vector<Event> after(sleep + 1, events.end());
        ASSERT_EQ(c.afterRadioOff, after.size());
        if (!after.empty()) {
            // RF 6 as the radio off left it, bit 6 cleared and bit 5 set.
            uint8_t rf6Before = kRf6;
            for (auto it = first; it != sleep; ++it)
                if (it->kind == Kind::RF && it->a == 6) rf6Before = uint8_t(it->b);
            EXPECT_EQ(Rf(6, uint8_t((rf6Before & ~0x40) | 0x20)), after[0]);
            if (after.size() > 1) EXPECT_EQ(Rf(23, 0), after[1]);
        }
    }
}

TEST(LifecycleHaltDevice, E1xxChipsSkipThePinAndRfSteps) {
    Sandbox sandbox;
    for (const char* chip : {"E1B3", "E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        Rig rig(chip);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        rig.Ad()->Chip.Fw.DeviceModeWord = 2;
        auto recorder = std::make_unique<HaltRecorder>(rig.Device().Model());
        HaltRecorder& rec = *recorder;
        rig.Device().AddBehaviour(std::move(recorder));
        rig.Halt();
        EXPECT_TRUE(rec.Events().empty()) << rec.Events().front();
    }
}
