// Debug commands of the debug-command address. Each test is independent: one Value may match
// a low-byte command and the fixed-rate bits at once.
#include "driver/oid/debug_commands.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/chip_id.h"
#include "driver/data/dequeue.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/usb_transfer.h"
#include "driver/include/usb_vendor_requests.h"
#include "driver/oid/debug_actions.h"
#include "driver/pending/p2p.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/efuse.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"

namespace {

// One mailbox command: the command word, then the kick value.
struct MailboxCommand {
    UCHAR LowByte;
    ULONG Command;
    ULONG Kick;
    bool WithArgument;  // bits 8-23 of Value are added to the command word
};
// The sleep row must stay first, because CMD_SLEEP_AUTO_WAKEUP takes its command and kick from
// index 0. Rows with an argument need 16 zero low bits in Command, so that adding the argument
// cannot carry into the command part.
constexpr MailboxCommand MAILBOX_COMMANDS[] = {
    {0x34, 0x01114001, 0x30, false},  // sleep
    {0x35, 0x01220000, 0x31, false},  // wake up
    {0x36, 0x01440000, 0x50, true},   // LED status
    {0x37, 0x01550000, 0x51, true},   // signal LED
};
constexpr UCHAR CMD_MAILBOX_CLEAR_STATUS = 0x38;
constexpr UCHAR CMD_MAILBOX_RESET = 0x39;
constexpr ULONG MAILBOX_RESET_COMMAND = 0x01334001;
constexpr ULONG MAILBOX_RESET_KICK = 0x32;
constexpr ULONG MAILBOX_STATUS_CLEAR = 0xFFFFFFFF;
constexpr UCHAR CMD_SLEEP_AUTO_WAKEUP = 0x40;
constexpr ULONG AUTO_WAKEUP_LEAD_TIME = 0x0A;
constexpr UCHAR CMD_PS_POLL = 0x44;
constexpr UCHAR CMD_NULL_FRAME = 0x45;
constexpr UCHAR CMD_BULKIN_RESTART = 0x48;
constexpr UCHAR CMD_BULKIN_RECOVERY = 0x99;

// Exact value 7: trace the eFuse block map (the physical words past the data blocks).
constexpr ULONG CMD_EFUSE_MAP_TRACE = 7;
constexpr USHORT EFUSE_WORD_BYTES = 2;

// Exact values: the transmit-path (8 / 9) and receive-path (0xE / 0xF) trace switches on / off.
constexpr ULONG CMD_TX_TRACE_ON = 0x08;
constexpr ULONG CMD_TX_TRACE_OFF = 0x09;
constexpr ULONG CMD_RX_TRACE_ON = 0x0E;
constexpr ULONG CMD_RX_TRACE_OFF = 0x0F;

// Exact values: the RSSI report correction off / on at level 5.
constexpr ULONG CMD_RSSI_CORRECTION_OFF = 0x0A;
constexpr ULONG CMD_RSSI_CORRECTION_ON = 0x0B;
// Made up of the RssiReportCorrection fields: level 5 shifted left by 4 is 0x50, and the enable
// bit 0x0001 makes it 0x51.
constexpr USHORT RSSI_CORRECTION_ON_WORD = 0x51;
// Low bytes 0x50 / 0x51: the MCU's power-saving command, with the matching MAC 0x228 bits.
constexpr UCHAR CMD_MCU_POWER_SAVE_0 = 0x50;
constexpr UCHAR CMD_MCU_POWER_SAVE_1 = 0x51;
constexpr UCHAR MCU_CMD_POWER_SAVE = 0x73;
constexpr USHORT MAC_PS_CONTROL = 0x0228;
// Bits 3 and 11. Mode 0 leaves bit 3 set and bit 11 clear; mode 1 clears both.
constexpr ULONG PS_CONTROL_FIELD = 0x00000808;
constexpr ULONG PS_CONTROL_MODE_0 = 0x00000008;
// Exact values 0x94 / 0x95: the MCU's 0x91 command with argument 3 or 0x0C.
constexpr ULONG CMD_MCU_91_ARG_3 = 0x94;
constexpr ULONG CMD_MCU_91_ARG_C = 0x95;
constexpr UCHAR MCU_CMD_91 = 0x91;
constexpr UCHAR CMD_BULKOUT_RECOVERY = 0x97;
// Low bytes 0x60 to 0x6F: Wi-Fi Direct test commands.
constexpr UCHAR CMD_P2P_TEST_FIRST = 0x60;
constexpr UCHAR CMD_P2P_TEST_LAST = 0x6F;
// Exact values 0x92 / 0x93: the frequency calibration off / on.
constexpr ULONG CMD_FREQ_CAL_OFF = 0x92;
constexpr ULONG CMD_FREQ_CAL_ON = 0x93;
// Low bytes 0x52 / 0x53: bits 11-12 of the NIC configuration word after the antenna word.
constexpr UCHAR CMD_NIC_CONFIG_FIELD_0 = 0x52;
constexpr UCHAR CMD_NIC_CONFIG_FIELD_1 = 0x53;
constexpr USHORT NIC_CONFIG_TEST_FIELD = 0x1800;
constexpr USHORT NIC_CONFIG_TEST_FIELD_1 = 0x0800;

constexpr ULONG BULK_IN_PIPE_INDEX = 0;
constexpr ULONG PORT_CONNECTED_BIT = 0x2;
constexpr ULONG BULKIN_RESTART_REFUSED = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_RADIO_OFF |
                                         ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST;

void WriteMac(QXMPAdapter* pAd, USHORT offset, ULONG value) { QXUSBWriteMACRegister(pAd, offset, value); }

void Mailbox(QXMPAdapter* pAd, ULONG command, ULONG kick) {
    WriteMac(pAd, DEBUG_MAILBOX_COMMAND, command);
    WriteMac(pAd, DEBUG_MAILBOX_KICK, kick);
}

bool Gone(QXMPAdapter* pAd) { return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST); }

// Drains the pending transfers, resets the pipe and posts new receives. ADAPTER_FLAG_BULKIN_RESET
// is set before the first step and cleared only after a successful pipe reset, so it stays set
// when the device is gone or the reset fails.
void BulkInRecovery(QXMPAdapter* pAd) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
    ULONG sent = 0;
    // Pending transfers are counted afresh before each request, so the loop stops as soon as none
    // is left. It also ends when the device is gone, the limit is reached or a request fails.
    while (QXUSBPendingBulkIns(pAd) > 0 && !Gone(pAd)) {
        // Tested before the count goes up, so exactly 16 requests can go out. Reaching the limit
        // does not give up the recovery: the pipe reset below is still tried.
        if (sent == DEBUG_BULKIN_DRAIN_REQUESTS) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "bulk-in recovery: %u transfers still pending after %u requests",
                     QXUSBPendingBulkIns(pAd), sent);
            break;
        }
        ++sent;
        const NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                                    VENDOR_REQUEST_HW_ACCESS, 0, 0, nullptr, 0);
        if (!NT_SUCCESS(status)) break;
    }
    if (Gone(pAd)) return;
    if (NT_SUCCESS(QXUSB_ResetPipe(pAd, BULK_IN_PIPE_INDEX))) {
        QXMPClearFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
        // The reset flag is already cleared at this point, so a refused restart leaves the pipe
        // usable but posts no receives.
        if (QXMPTestFlag(pAd, BULKIN_RESTART_REFUSED)) return;
        // Refills the queue to its full depth, one call per receive.
        for (ULONG n = 0; n < pAd->Usb.BulkIn.BulkInQueueDepth; ++n) QXUSBBulkReceive(pAd);
        return;
    }
    // The pipe reset failed, so the port is asked whether the device is still attached. The
    // adapter is marked as gone only if the query succeeds and shows no connection; a failed query
    // proves nothing and changes no flag.
    ULONG portStatus = 0;
    if (NT_SUCCESS(QXUSB_GetPortStatus(pAd, &portStatus)) && (portStatus & PORT_CONNECTED_BIT) == 0)
        QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
}

// The newer chips recover their bulk-out pipes elsewhere.
bool SkipsBulkOutRecovery(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9 || chip == CHIP_ID_E1A4 || IS_E1F6_CLASS_CHIP(pAd);
}

// Queued and pending transmits are cleared away before the pipes are reset, and sending resumes
// only once ADAPTER_FLAG_BULKOUT_RESET is cleared again.
void BulkOutRecovery(QXMPAdapter* pAd) {
    if (SkipsBulkOutRecovery(pAd)) return;
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    QXMPCleanUpTxQueues(pAd);
    QXUSBCancelPendingBulkOutIRP(pAd);
    QXUSBCleanUpDataBulkOutQueue(pAd);
    // Starts as a failure so that a loop without a single reset, because the device is gone or
    // there is no pipe beyond index 0, does not count as success. The reset flag then stays set.
    NTSTATUS last = STATUS_UNSUCCESSFUL;
    // Starts at 1 because index 0 is the bulk-in pipe, which BulkInRecovery handles.
    for (ULONG pipe = 1; pipe < pAd->Usb.Device.NumberOfPipes; ++pipe)
        if (!Gone(pAd)) last = QXUSB_ResetPipe(pAd, pipe);
    if (!NT_SUCCESS(last)) return;
    QXMPClearFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    // Packets may have been queued since the clean-up, so each access class that holds some is
    // dequeued before the single kick that follows.
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
        if (pAd->Data.AcQueue[ac].Queue.Number.Read() > 0) QXMPDeQueuePacket(pAd, ac);
    QXUSBKickBulkOut(pAd);
}

bool TracesEfuseMap(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_C5A1 || chip == CHIP_ID_C5A3 || chip == CHIP_ID_C8D3 || chip == CHIP_ID_C6B8 ||
           chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC || chip == CHIP_ID_C8F1 || chip == CHIP_ID_D6BC;
}

void TraceEfuseMap(QXMPAdapter* pAd) {
    if (pAd->Chip.EepromSettings.EfuseModeFlag == 0 || !TracesEfuseMap(pAd)) return;
    const EfuseLayout& layout = pAd->Usb.Efuse;
    // EfuseMapEnd is exclusive. If the data ended at 0x2D0 and the map at 0x2D6, the words at
    // 0x2D0, 0x2D2 and 0x2D4 would be traced.
    for (USHORT offset = layout.EfuseDataSize; offset < layout.EfuseMapEnd; offset += EFUSE_WORD_BYTES) {
        USHORT word = 0;
        EFusePhysicalRead(pAd, offset, EFUSE_WORD_BYTES, &word);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "eFuse 0x%03x = 0x%04x", offset, word);
    }
}

// Looks at bits 0-7 to choose the command; some commands take an argument from the bits above. The
// mailbox table is searched first and a match ends the function, so a switch case with a low byte
// from that table would never run.
void LowByteCommand(QXMPAdapter* pAd, ULONG value) {
    const UCHAR low = static_cast<UCHAR>(value);
    for (const MailboxCommand& cmd : MAILBOX_COMMANDS) {
        if (cmd.LowByte != low) continue;
        // Value 0x00123436 selects the row 0x36 with argument 0x1234, so the command word becomes
        // 0x01441234.
        Mailbox(pAd, cmd.Command + (cmd.WithArgument ? (value >> 8) & 0xFFFF : 0), cmd.Kick);
        return;
    }
    switch (low) {
    case CMD_MAILBOX_CLEAR_STATUS: {
        const ULONG status = AsicMacRead(pAd, DEBUG_MAILBOX_STATUS);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "mailbox status 0x%08x cid 0x%08x", status,
                 AsicMacRead(pAd, DEBUG_MAILBOX_CID));
        // All ones is the cleared state, so the write is skipped when the status already reads
        // that way. The reset command below clears it without this test.
        if (status != MAILBOX_STATUS_CLEAR) WriteMac(pAd, DEBUG_MAILBOX_STATUS, MAILBOX_STATUS_CLEAR);
        break;
    }
    case CMD_MAILBOX_RESET: {
        const ULONG status = AsicMacRead(pAd, DEBUG_MAILBOX_STATUS);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "mailbox status 0x%08x cid 0x%08x", status,
                 AsicMacRead(pAd, DEBUG_MAILBOX_CID));
        WriteMac(pAd, DEBUG_MAILBOX_STATUS, MAILBOX_STATUS_CLEAR);
        Mailbox(pAd, MAILBOX_RESET_COMMAND, MAILBOX_RESET_KICK);
        break;
    }
    case CMD_SLEEP_AUTO_WAKEUP: {
        // Value 0x0540 means sleep for 5 beacons, and the register field receives 4, one less than
        // the count. With a count of 0 the device is sent to sleep without arming the wake-up,
        // which also keeps the subtraction from wrapping.
        const ULONG beacons = (value >> 8) & 0xFF;
        Mailbox(pAd, MAILBOX_COMMANDS[0].Command, MAILBOX_COMMANDS[0].Kick);
        if (beacons > 0)
            WriteMac(pAd, DEBUG_AUTO_WAKEUP,
                     AUTO_WAKEUP_ENABLE | ((beacons - 1) & AUTO_WAKEUP_BEACONS_MASK) << AUTO_WAKEUP_BEACONS_SHIFT |
                         AUTO_WAKEUP_LEAD_TIME);
        break;
    }
    case CMD_PS_POLL:
        // The flag names the frame to send and has to be set before the kick, so that the kick
        // finds it.
        QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_PSPOLL);
        QXUSBKickBulkOut(pAd);
        break;
    case CMD_NULL_FRAME:
        QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
        QXUSBKickBulkOut(pAd);
        break;
    case CMD_MCU_POWER_SAVE_0:
        AsicSendCommandToMcu(pAd, MCU_CMD_POWER_SAVE, MCU_TOKEN_NONE, 0, 0);
        // Only bits 3 and 11 are replaced; the rest of the register is written back as read.
        WriteMac(pAd, MAC_PS_CONTROL, (AsicMacRead(pAd, MAC_PS_CONTROL) & ~PS_CONTROL_FIELD) | PS_CONTROL_MODE_0);
        break;
    case CMD_MCU_POWER_SAVE_1:
        AsicSendCommandToMcu(pAd, MCU_CMD_POWER_SAVE, MCU_TOKEN_NONE, 1, 0);
        WriteMac(pAd, MAC_PS_CONTROL, AsicMacRead(pAd, MAC_PS_CONTROL) & ~PS_CONTROL_FIELD);
        break;
    case CMD_NIC_CONFIG_FIELD_0:
    case CMD_NIC_CONFIG_FIELD_1: {
        const USHORT field = low == CMD_NIC_CONFIG_FIELD_1 ? NIC_CONFIG_TEST_FIELD_1 : 0;
        ChipEepromSettings& ee = pAd->Chip.EepromSettings;
        // Both copies of the word get the same field so that they agree on it. A NicConfig1 of
        // 0x1A34 becomes 0x0A34 with low byte 0x53 and 0x0234 with 0x52. Only these settings in
        // memory change.
        ee.NicConfig1 = static_cast<USHORT>((ee.NicConfig1 & ~NIC_CONFIG_TEST_FIELD) | field);
        ee.NicConfig1Clean = static_cast<USHORT>((ee.NicConfig1Clean & ~NIC_CONFIG_TEST_FIELD) | field);
        break;
    }
    case CMD_BULKIN_RESTART:
        // Takes back the mark that the device is gone before a receive is posted. One receive is
        // posted here, unlike in BulkInRecovery, which fills the whole queue.
        QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
        QXUSBBulkReceive(pAd);
        break;
    default:
        break;
    }
}

}  // namespace

// Exact commands compare all 32 bits while low-byte commands ignore the upper 24. So 0x00000108
// does not switch the transmit trace, but 0x00000138 still clears the mailbox status.
void DebugCommand(QXMPAdapter* pAd, ULONG value) {
    if (value == CMD_EFUSE_MAP_TRACE) TraceEfuseMap(pAd);
    if (value == CMD_TX_TRACE_ON || value == CMD_TX_TRACE_OFF)
        pAd->Data.Cfg.TxPathTrace.Write(value == CMD_TX_TRACE_ON ? 1 : 0);
    if (value == CMD_RX_TRACE_ON || value == CMD_RX_TRACE_OFF)
        pAd->Data.Cfg.RxPathTrace.Write(value == CMD_RX_TRACE_ON ? 1 : 0);
    if (value == CMD_RSSI_CORRECTION_OFF) pAd->Oid.RssiReportCorrection = 0;
    if (value == CMD_RSSI_CORRECTION_ON) pAd->Oid.RssiReportCorrection = RSSI_CORRECTION_ON_WORD;
    LowByteCommand(pAd, value);
    // Placed after the low-byte commands, which therefore run even when fixed-rate bits are set.
    // The return skips everything below, so the Wi-Fi Direct tests, the frequency calibration, the
    // 0x91 command and both recoveries need a Value without these bits.
    if (value & DEBUG_FIXED_RATE_BITS) {
        DebugFixedRate(pAd, value);
        return;
    }
    const UCHAR lowByte = static_cast<UCHAR>(value);
    if (lowByte >= CMD_P2P_TEST_FIRST && lowByte <= CMD_P2P_TEST_LAST) {
        // The handler expects a whole access record, so one is rebuilt from the address that leads
        // to this function on the current map and the unchanged Value.
        const HwRegisterAccess record{HW_REG_MAC, DebugCmdBase(pAd), value};
        P2pHwRegTestCmd(pAd, &record);
    }
    if (value == CMD_FREQ_CAL_OFF) pAd->Radio.Cfg.FreqCalSwitch = 0;
    if (value == CMD_FREQ_CAL_ON) pAd->Radio.Cfg.FreqCalSwitch = 1;
    if (value == CMD_MCU_91_ARG_3) AsicSendCommandToMcu(pAd, MCU_CMD_91, MCU_TOKEN_NONE, 3, 1);
    if (value == CMD_MCU_91_ARG_C) AsicSendCommandToMcu(pAd, MCU_CMD_91, MCU_TOKEN_NONE, 0x0C, 1);
    // The recoveries match on the low byte and come last. They may block on USB requests, and no
    // later step depends on their outcome.
    if (lowByte == CMD_BULKIN_RECOVERY)
        BulkInRecovery(pAd);
    else if (lowByte == CMD_BULKOUT_RECOVERY)
        BulkOutRecovery(pAd);
}
