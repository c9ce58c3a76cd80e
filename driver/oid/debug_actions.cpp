// The map-dependent pseudo-address constants, the USB-port actions of the newer map, and what
// follows the plain write: the reset request and the debug-command address.
#include "driver/oid/debug_actions.h"

#include "driver/ap/ap_group_key.h"
#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/shared_field.h"
#include "driver/lifecycle/usb_speed_switch.h"
#include "driver/oid/debug_commands.h"
#include "driver/sta/upkeep/upkeep.h"

namespace {

constexpr USHORT USB_PORT_CMD_WAIT_CLEAR = 0x7878;
constexpr USHORT USB_PORT_SPEED_MODE_2 = 0x7881;
constexpr USHORT USB_PORT_SPEED_MODE_3 = 0x7882;

constexpr USHORT ADDRESS_RESET_REQUEST = 0xA7F0;   // also the test-mode commands
constexpr ULONG VALUE_RESET_REQUEST = 0xA1;
constexpr USHORT ADDRESS_ACTION_WORD = 0xA7F8;
constexpr USHORT ADDRESS_GROUP_REKEY = 0xA7FF;      // older map: time rekey every N periods
constexpr USHORT ADDRESS_NOTHING_FURTHER = 0xA8F0;
constexpr ULONG TEST_SWITCH_GROUP = 4;  // DebugCmdBase+4
constexpr ULONG ACK_POLICY_GROUP = 8;   // DebugCmdBase+8
constexpr ULONG SUB_COMMAND_GROUP = 0xC;   // DebugCmdBase+0xC
constexpr ULONG SUB_COMMAND_AUTO_SCAN_FIRST = 0xFF000000;
constexpr ULONG ADDRESS_EDCCA_HIGH = 0xA8F4;   // full address: the energy-detect monitor's thresholds
constexpr ULONG ADDRESS_EDCCA_LOW = 0xA8F8;

// Drops the upper 16 address bits, so 0x0001A7F0 matches the same case as 0xA7F0. Tests on this
// result are looser than those that compare access.Address itself.
USHORT Low16(const HwRegisterAccess& access) { return static_cast<USHORT>(access.Address & HW_REG_LOW16_MASK); }

}  // namespace

bool DebugNewMacMap(const QXMPAdapter* pAd) { return pAd->Chip.HwVersion.MacGen == MAC_GEN_NEW; }

ULONG DebugPseudoBase(const QXMPAdapter* pAd) {
    return DebugNewMacMap(pAd) ? PSEUDO_BASE_NEW_MAP : PSEUDO_BASE_OLD_MAP;
}

ULONG DebugCmdBase(const QXMPAdapter* pAd) {
    return DebugNewMacMap(pAd) ? DEBUG_CMD_BASE_NEW_MAP : DEBUG_CMD_BASE_OLD_MAP;
}

void DebugUsbPortActions(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    switch (Low16(access)) {
    case USB_PORT_CMD_WAIT_CLEAR:
        pAd->Usb.BulkOut.McuCmdPending.Write(static_cast<UCHAR>(0));
        break;
    case USB_PORT_SPEED_MODE_2:
        UsbSpeedSwitch(pAd, 2);
        break;
    case USB_PORT_SPEED_MODE_3:
        UsbSpeedSwitch(pAd, 3);
        break;
    default:
        break;
    }
}

// The order of the tests matters because some addresses overlap. On the newer map DebugCmdBase is
// 0xA7F0, the reset and test-mode address, so a poke there passes through DebugTestModeCommand and
// then also reaches DebugCommand at the end.
void DebugActionsAfterWrite(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    const USHORT low16 = Low16(access);
    if (low16 == ADDRESS_RESET_REQUEST && access.Value == VALUE_RESET_REQUEST)
        KeSetEvent(&pAd->Lifecycle.Threads.ResetEvent, 0, FALSE);
    if (low16 == ADDRESS_RESET_REQUEST) DebugTestModeCommand(pAd, access.Value);
    // On the newer map DebugCmdBase+8 is this same 0xA7F8, and the return below keeps it an action
    // word. On the older map the sum is 0x77F8, which passes this test and reaches
    // DebugAckPolicyAndEdca.
    if (low16 == ADDRESS_ACTION_WORD) {
        // The E1F6 class took this address as its calibration request already.
        if (!IS_E1F6_CLASS_CHIP(pAd)) DebugActionWord(pAd, access.Value);
        return;
    }
    if (low16 == ADDRESS_GROUP_REKEY && !DebugNewMacMap(pAd)) {
        ApWpaArmTimeRekey(pAd, access.Value);
        return;
    }
    if (low16 == ADDRESS_NOTHING_FURTHER) return;
    // From here on all 32 address bits must match, so 0x0001A8F4 leaves the threshold alone. The
    // branch stores the Value in the settings and writes no register itself.
    if (access.Address == ADDRESS_EDCCA_HIGH) {
        pAd->Chip.EepromSettings.EdccaHighThreshold = access.Value;
        return;
    }
    if (access.Address == ADDRESS_EDCCA_LOW) {
        pAd->Chip.EepromSettings.EdccaLowThreshold = access.Value;
        return;
    }
    // The four groups lie at 0xA7F0, 0xA7F4, 0xA7F8 and 0xA7FC on the newer map, and at 0x77F0,
    // 0x77F4, 0x77F8 and 0x77FC on the older one.
    if (access.Address == DebugCmdBase(pAd)) DebugCommand(pAd, access.Value);
    else if (access.Address == DebugCmdBase(pAd) + TEST_SWITCH_GROUP) DebugTestSwitches(pAd, access.Value);
    else if (access.Address == DebugCmdBase(pAd) + ACK_POLICY_GROUP) DebugAckPolicyAndEdca(pAd, access.Value);
    else if (access.Address == DebugCmdBase(pAd) + SUB_COMMAND_GROUP) {
        // The scan comes in addition to the sub-command: the record is passed on afterwards with
        // its Value unchanged, here with a low byte of 0.
        if (access.Value == SUB_COMMAND_AUTO_SCAN_FIRST) MlmeAutoScan(pAd);
        QXMPDebugSubCommand(pAd, &access);
    }
}
