// Test switches of the debug port: the test-mode commands of low-16 address 0xA7F0 (only while
// the configuration put the adapter in test mode) and the test switches of DebugCmdBase+4
// (older MAC map; on the newer map that address ended before the plain write).
#include "driver/oid/debug_actions.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_block.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

// Test-mode commands (exact Values).
constexpr ULONG TEST_BURST_WRITE = 0x77;
constexpr ULONG TEST_BURST_READ = 0x88;
constexpr ULONG TEST_MANUAL_CAL_ON = 0x12;
constexpr ULONG TEST_MANUAL_CAL_OFF = 0x13;
constexpr ULONG TEST_R_CALIBRATION = 0x18;
constexpr ULONG TEST_TXWI_PHY_FROM_REGISTER = 0x0A;
constexpr ULONG TEST_TXWI_PHY_ADJUST_UP = 0x0B;
constexpr ULONG TEST_TXWI_PHY_ADJUST_DOWN = 0x0C;
constexpr ULONG TEST_DEQUEUE_TRACE = 0x22;

constexpr ULONG BURST_TEST_ADDRESS = 0x418000;
constexpr ULONG BURST_READ_OPERAND = 1;
constexpr USHORT MAC_TXWI_PHY_TEST = 0xA780;

// DebugCmdBase+4: low bytes of the two test switches.
constexpr UCHAR SWITCH_PERIODIC_ON = 0x31;
constexpr UCHAR SWITCH_PERIODIC_OFF = 0x32;
constexpr UCHAR SWITCH_BBP_TUNING_ON = 0x33;
constexpr UCHAR SWITCH_BBP_TUNING_OFF = 0x34;
// Exact Values choosing reverse-direction grant or the hard-transmit test.
constexpr ULONG GRANT_TEST = 0x11;
constexpr ULONG HARD_TX_TEST = 0x21;
constexpr ULONG PLAIN_TEST = 0x01;
constexpr USHORT MAC_TX_TEST_CONTROL = 0x1350;
constexpr ULONG TX_TEST_GRANT_BIT = 1u << 11;
constexpr ULONG TX_TEST_HARD_TX_BIT = 1u << 10;

}  // namespace

// Matches the whole 32-bit value, so 0x10A is not taken for 0x0A; an unlisted value changes
// nothing.
void DebugTestModeCommand(QXMPAdapter* pAd, ULONG value) {
    if (pAd->Sta.Cfg.ChipTestMode == 0) return;
    TxTestOverrides& test = pAd->Data.TxDesc.Test;
    switch (value) {
    case TEST_BURST_WRITE:
        // The post-increment passes the current value and stores the next: with 5 stored, this
        // burst gets 5 and the following command 6, so consecutive bursts differ.
        BurstWrite(pAd, BURST_TEST_ADDRESS, pAd->NewGen.Cfg.BurstTestValue++);
        break;
    case TEST_BURST_READ:
        BurstRead(pAd, BURST_TEST_ADDRESS, BURST_READ_OPERAND);
        break;
    case TEST_MANUAL_CAL_ON:
        pAd->NewGen.Cfg.ManualCalibrationEnable = 1;
        break;
    case TEST_MANUAL_CAL_OFF:
        pAd->NewGen.Cfg.ManualCalibrationEnable = 0;
        break;
    case TEST_R_CALIBRATION:
        // The flag stays set after the calibration; TEST_MANUAL_CAL_OFF is the command here that
        // clears it.
        pAd->NewGen.Cfg.ManualCalibrationEnable = 1;
        PerformRCalibrationE1F6(pAd);
        break;
    case TEST_TXWI_PHY_FROM_REGISTER:
        // The override word is loaded before the flag that marks it as on.
        QXUSBReadMACRegister(pAd, MAC_TXWI_PHY_TEST, &test.TxWIPhyWord);
        test.TxWIPhyOn = 1;
        break;
    case TEST_TXWI_PHY_ADJUST_UP:
        ++test.TxWIPhyAdjust;
        break;
    case TEST_TXWI_PHY_ADJUST_DOWN:
        --test.TxWIPhyAdjust;
        break;
    case TEST_DEQUEUE_TRACE:
        test.DequeueTrace = 1;
        break;
    default:
        break;
    }
}

// Decodes the value twice, first by its low byte and then as a whole, so one write can act in both
// switches. 0x31 turns the periodic switch on and then reaches the default of the second switch,
// which turns the grant off.
void DebugTestSwitches(QXMPAdapter* pAd, ULONG value) {
    // The cast drops the upper 24 bits: 0x131 selects SWITCH_PERIODIC_ON just as 0x31 does.
    switch (static_cast<UCHAR>(value)) {
    case SWITCH_PERIODIC_ON:
        pAd->Mlme.Cfg.PeriodicTestSwitch = 1;
        break;
    case SWITCH_PERIODIC_OFF:
        pAd->Mlme.Cfg.PeriodicTestSwitch = 0;
        break;
    case SWITCH_BBP_TUNING_ON:
        pAd->Radio.Cfg.BbpTuningTestSwitch = 1;
        break;
    case SWITCH_BBP_TUNING_OFF:
        pAd->Radio.Cfg.BbpTuningTestSwitch = 0;
        break;
    default:
        break;
    }
    // Runs for every value, so the grant bit (0x800) ends up set only when GRANT_TEST sets it
    // again below.
    AsicMacUpdate(pAd, MAC_TX_TEST_CONTROL, ~TX_TEST_GRANT_BIT, 0);
    // SetHtVht reads this same field: while it is 1, the next HT/VHT request advertises the
    // reverse-direction responder bit in the adapter's own element.
    UCHAR& grant = pAd->Mlme.Cfg.RdgSwitch;
    UCHAR& hardTx = pAd->Data.TxDesc.Test.HardTxTest;
    switch (value) {
    case GRANT_TEST:
        // The three exact test values each drop the piggyback status; other values leave it as it
        // was.
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_PIGGYBACK_IN_USE);
        grant = 1;
        hardTx = 0;
        AsicMacUpdate(pAd, MAC_TX_TEST_CONTROL, ~0u, TX_TEST_GRANT_BIT);
        break;
    case HARD_TX_TEST:
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_PIGGYBACK_IN_USE);
        // Grant and hard transmit exclude each other, so each case sets its own switch and zeroes
        // the other.
        hardTx = 1;
        grant = 0;
        AsicMacUpdate(pAd, MAC_TX_TEST_CONTROL, ~0u, TX_TEST_HARD_TX_BIT);
        break;
    case PLAIN_TEST:
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_PIGGYBACK_IN_USE);
        grant = 0;
        hardTx = 0;
        break;
    default:
        // The hard-transmit switch keeps its state here: 0x33 sent after 0x21 leaves it at 1, and
        // PLAIN_TEST or GRANT_TEST clears it.
        grant = 0;
        break;
    }
}
