// The legacy MCU mailbox: one command at a time through the mailbox word, guarded only by
// its owner byte, and the completion-token wait of radio on.
#include "driver/usb/mailbox.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

namespace {

// Posts commands to the MCU of the older chips and collects their completion. A post waits for the
// owner byte to read zero, writes the token and arguments into the mailbox word, and only then
// writes the command code to the host command register, so the arguments are in place first. A
// caller that needs the result posts with its own token and then waits for that token, whose byte
// position also selects its status byte.
constexpr ULONG LANES = 4;

// Lane 0 is the lowest byte: lane 2 of 0xFF03FFFF is 0x03.
UCHAR Lane(ULONG word, ULONG lane) { return UCHAR(word >> (8 * lane)); }

}  // namespace

BOOLEAN AsicSendCommandToMcu(QXMPAdapter* pAd, UCHAR command, UCHAR token, UCHAR arg0, UCHAR arg1) {
    // Success is reported although nothing is sent, so callers need no chip test of their own.
    if (IS_E1XX_CHIP(pAd)) return TRUE;  // these chips take commands through the Vorn MCU

    // The owner wait and the 0x68 handshake share one budget of reads.
    ULONG reads = 0;
    bool free = false;
    while (reads < MAILBOX_POLL_BUDGET) {
        ULONG mailbox = MAILBOX_OWNER_MASK;  // a failed read counts as owned
        QXUSBReadMACRegister(pAd, MAC_REG_MCU_MAILBOX, &mailbox);
        ++reads;
        if ((mailbox & MAILBOX_OWNER_MASK) == 0) {
            free = true;
            break;
        }
        QXMPusecDelay(MAILBOX_POLL_US);
    }
    if (!free) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "mailbox owned: command 0x%02x not posted", command);
        return FALSE;
    }

    // Example: token 3, arg1 0x02 and arg0 0x01 give 0x01030201. The nonzero top byte makes the
    // next post wait until it reads zero again.
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_MAILBOX,
                          MAILBOX_OWNER_POSTED | ULONG(token) << MAILBOX_TOKEN_SHIFT |
                              ULONG(arg1) << MAILBOX_ARG1_SHIFT | arg0);
    // Only this write is retried, once. NdisMSleep requires passive level.
    if (!NT_SUCCESS(QXUSBWriteMACRegister(pAd, MAC_REG_HOST_CMD, command))) {
        NdisMSleep(HOST_CMD_RETRY_SLEEP_US);
        QXUSBWriteMACRegister(pAd, MAC_REG_HOST_CMD, command);
    }

    switch (command) {
    case MCU_MB_WAKEUP:
        QXMPusecDelay(MCU_WAKEUP_SETTLE_US);
        return TRUE;
    case MCU_MB_FREQ_OFFSET:
        QXMPusecDelay(MCU_FREQ_OFFSET_SETTLE_US);
        return TRUE;
    case MCU_MB_CHANNEL_SWITCH:
        // Only the reads left by the owner wait remain: 30 used there leave 70 here. If the
        // mailbox came free on the 100th read, this loop does not run and FALSE is returned
        // although the command was posted.
        while (reads < MAILBOX_POLL_BUDGET) {
            ULONG ack = 0;
            QXUSBReadMACRegister(pAd, MAC_REG_MCU_CHANNEL_ACK, &ack);
            ++reads;
            if (UCHAR(ack) == MCU_CHANNEL_ACK_DONE) return TRUE;
            QXMPusecDelay(MAILBOX_POLL_US);
        }
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "channel-switch handshake not acknowledged");
        return FALSE;
    default:
        return TRUE;
    }
}

BOOLEAN AsicWaitMcuCmdDone(QXMPAdapter* pAd, UCHAR token) {
    LONG lane = -1;
    for (ULONG poll = 0; poll < MCU_DONE_TOKEN_POLLS && lane < 0; ++poll) {
        // A failed read leaves every lane at 0xFF, the value of a cleared lane, so an awaited
        // token must not be 0xFF.
        ULONG tokens = MCU_DONE_REG_CLEAR;
        QXUSBReadMACRegister(pAd, MAC_REG_MCU_DONE_TOKENS, &tokens);
        for (ULONG i = 0; i < LANES; ++i) {
            if (Lane(tokens, i) == token) {
                lane = LONG(i);
                break;
            }
        }
        if (lane < 0) QXMPusecDelay(MCU_DONE_TOKEN_POLL_US);
    }
    // Read once, after the polling, and also when no token was found. The preset makes a failed
    // read count as no success, because only status 1 is accepted.
    ULONG status = MCU_DONE_REG_CLEAR;
    QXUSBReadMACRegister(pAd, MAC_REG_MCU_DONE_STATUS, &status);
    const BOOLEAN done = lane >= 0 && Lane(status, ULONG(lane)) == MCU_DONE_STATUS_SUCCESS ? TRUE : FALSE;

    // One wait consumes every completion reported so far.
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_DONE_STATUS, MCU_DONE_REG_CLEAR);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_DONE_TOKENS, MCU_DONE_REG_CLEAR);
    if (!done) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "MCU token 0x%02x: %s", token, lane < 0 ? "not reported" : "failed");
    return done;
}
