// The legacy MCU mailbox of the older chips: commands to their small firmware through a
// mailbox word in MAC register space and the host command register, and the wait for a
// command's completion token. The E1xx chips take their commands through the Vorn MCU
// interface (driver/usb/mcu.h) instead. Passive level: every access is a synchronous
// register request.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Registers (MAC space, 32-bit little-endian words).

constexpr ULONG MAILBOX_OWNER_SHIFT = 24;
constexpr ULONG MAILBOX_OWNER_MASK = 0xFF000000;
constexpr ULONG MAILBOX_OWNER_POSTED = 0x01000000;
constexpr ULONG MAILBOX_TOKEN_SHIFT = 16;
constexpr ULONG MAILBOX_ARG1_SHIFT = 8;
constexpr UCHAR MCU_CHANNEL_ACK_DONE = 0x78;      // 0x7070 low byte once command 0x68 is through
constexpr ULONG MCU_DONE_REG_CLEAR = 0xFFFFFFFF;
constexpr UCHAR MCU_DONE_STATUS_SUCCESS = 1;

// Tokens.
constexpr UCHAR MCU_TOKEN_ANY = 0xFF;             // most senders; not awaited
constexpr UCHAR MCU_TOKEN_WAKEUP = 3;             // radio on waits for its wake-up command
constexpr UCHAR MCU_TOKEN_START = 0;

// Bounds and waits.
constexpr ULONG MAILBOX_POLL_BUDGET = 100;        // owner wait and handshake share it
constexpr ULONG MAILBOX_POLL_US = 2;
constexpr ULONG HOST_CMD_RETRY_SLEEP_US = 10;
constexpr ULONG MCU_WAKEUP_SETTLE_US = 2000;
constexpr ULONG MCU_FREQ_OFFSET_SETTLE_US = 200;
constexpr ULONG MCU_DONE_TOKEN_POLLS = 200;
constexpr ULONG MCU_DONE_TOKEN_POLL_US = 100;

// Command codes sent through the mailbox.
enum McuMailboxCmd : UCHAR {
    MCU_MB_SLEEP = 0x30,
    MCU_MB_WAKEUP = 0x31,
    MCU_MB_MODE_SETUP = 0x36,
    MCU_MB_LED_STATUS = 0x50,
    MCU_MB_LED_SIGNAL = 0x51,
    MCU_MB_LED_WORD1 = 0x52,
    MCU_MB_LED_WORD2 = 0x53,
    MCU_MB_LED_WORD3 = 0x54,
    MCU_MB_LED_WPS = 0x55,
    MCU_MB_CARRIER_DETECT_STEP = 0x62,
    MCU_MB_CARRIER_DETECT_MODE = 0x63,
    MCU_MB_CHANNEL_SWITCH = 0x68,
    MCU_MB_START = 0x72,
    MCU_MB_RX_ANTENNA = 0x73,
    MCU_MB_FREQ_OFFSET = 0x74,
    MCU_MB_BBP_KICK = 0x80,
    MCU_MB_TRAFFIC_LEVEL = 0x90,
    MCU_MB_DIAGNOSTICS = 0x91,
};

// Posts one command. TRUE when posted (for 0x68: and acknowledged), and at once on E1xx
// chips without touching the device; FALSE when the mailbox stayed owned or the 0x68
// handshake ran out of the shared budget of 100 reads.
BOOLEAN AsicSendCommandToMcu(QXMPAdapter* pAd, UCHAR command, UCHAR token, UCHAR arg0, UCHAR arg1);
// Waits (200 reads, 100 us apart) for the token in one lane of the completion register;
// TRUE when it appeared with status 1 in the same lane. Clears both completion registers
// on every outcome.
BOOLEAN AsicWaitMcuCmdDone(QXMPAdapter* pAd, UCHAR token);
