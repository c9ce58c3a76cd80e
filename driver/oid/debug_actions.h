// The debug port of the register poke: MAC addresses at and above the pseudo base (and a few
// on the newer MAC map below it) run test and diagnostic actions chosen by the address and
// the Value of the HwRegisterAccess. Evaluated inside QXUSBSetHardWareRegister at three
// points of its MAC path; everything runs in the command thread at PASSIVE_LEVEL and reports
// nothing back (the requester already has success).
#pragma once

#include "driver/include/hw_register_access.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The map-dependent addresses: below the pseudo base (all 32 bits) a poke is a plain write.
constexpr ULONG PSEUDO_BASE_NEW_MAP = 0xA770;
constexpr ULONG PSEUDO_BASE_OLD_MAP = 0x7770;
constexpr ULONG DEBUG_CMD_BASE_NEW_MAP = 0xA7F0;
constexpr ULONG DEBUG_CMD_BASE_OLD_MAP = 0x77F0;

// Bulk-in recovery (debug command 0x99): vendor requests 0x0C sent while bulk-in transfers
// are pending, at most this many.
constexpr ULONG DEBUG_BULKIN_DRAIN_REQUESTS = 16;

bool DebugNewMacMap(const QXMPAdapter* pAd);
ULONG DebugPseudoBase(const QXMPAdapter* pAd);
ULONG DebugCmdBase(const QXMPAdapter* pAd);

// (A), newer MAC map, before anything is written: the USB-port actions of the low-16
// addresses 0x7878 to 0x7882 (none ends the request).
void DebugUsbPortActions(QXMPAdapter* pAd, const HwRegisterAccess& access);
// (A), newer MAC map, for a MAC-register poke: the pseudo addresses evaluated before the plain
// write. TRUE when the request ends there (no plain write).
BOOLEAN DebugNewMapActions(QXMPAdapter* pAd, const HwRegisterAccess& access);
// (B), E1F6 class: the calibration request of low-16 address 0xA7F8. It is only that: the
// same Value is not also taken as the action word of the older chips' 0xA7F8 (whose bits
// would stop the access point or reset the port).
bool DebugIsE1F6CalibrationRequest(const QXMPAdapter* pAd, const HwRegisterAccess& access);
void DebugE1F6Calibration(QXMPAdapter* pAd, const HwRegisterAccess& access);
// (C), after the plain write of an address not below the pseudo base.
void DebugActionsAfterWrite(QXMPAdapter* pAd, const HwRegisterAccess& access);
// (C), low-16 0xA7F8 outside the E1F6 class: each set bit of the action word runs its action
// (access point stop / start, beacon and sync, port reset, queue clean-up, radio on / off with
// the connection status, 20 MHz only).
void DebugActionWord(QXMPAdapter* pAd, ULONG value);
// (C), low-16 0xA7F0 while the adapter is in test mode: burst access, manual calibration,
// TxWI PHY override and dequeue trace switches chosen by the exact Value.
void DebugTestModeCommand(QXMPAdapter* pAd, ULONG value);
// (C), DebugCmdBase+4: the periodic and BBP-tuning test switches, and reverse-direction grant
// or the hard-transmit test with their MAC 0x1350 bits.
void DebugTestSwitches(QXMPAdapter* pAd, ULONG value);
// (C), DebugCmdBase+8: the QoS Ack Policy of each access class and the EDCA test record.
void DebugAckPolicyAndEdca(QXMPAdapter* pAd, ULONG value);
// (C), DebugCmdBase+0xC: the HT and 20/40 coexistence test commands, chosen by the low byte of
// the Value (the record's other fields are not read).
void QXMPDebugSubCommand(QXMPAdapter* pAd, const HwRegisterAccess* access);
