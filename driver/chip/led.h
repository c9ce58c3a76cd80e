// LED control: every part of the driver reports an LED state (LedState 0-20) and this turns
// it into hardware actions by chip group and LED mode (LedMode bits 0-6 of the EEPROM):
//   - older chips in LED mode 0: the LED configuration and GPIO registers (GpioLedEnable 1);
//   - older chips in any other mode: the legacy MCU mailbox (0x50 status, 0x55 WPS pattern,
//     0x51 signal strength);
//   - E1xx chips: a pattern from LedPatternTable sent with the Vorn MCU's LED command.
// Everything here does register or MCU transfers and runs at passive level; callers that may
// not block post INTCMD_SET_LED with the one-byte state instead.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// LedState values.
constexpr UCHAR LED_NO_LINK = 0;
constexpr UCHAR LED_LINK_UP = 1;
constexpr UCHAR LED_RADIO_OFF = 2;
constexpr UCHAR LED_RADIO_ON = 3;
constexpr UCHAR LED_HALT = 4;
constexpr UCHAR LED_WPS_START = 5;
constexpr UCHAR LED_SCANNING = 6;
constexpr UCHAR LED_STARTED = 7;
constexpr UCHAR LED_WPS_PROGRESS = 8;
constexpr UCHAR LED_WPS_ERROR = 9;
constexpr UCHAR LED_WPS_OVERLAP = 10;
constexpr UCHAR LED_WPS_SUCCESS = 11;
constexpr UCHAR LED_NORMAL = 12;
constexpr UCHAR LED_WPS_SUCCESS_SECURED = 13;
constexpr UCHAR LED_CONNECTED_OPEN = 14;
constexpr UCHAR LED_CONNECTED_SECURED = 15;
constexpr UCHAR LED_OID_0 = 16;
constexpr UCHAR LED_OID_1 = 17;
constexpr UCHAR LED_OID_2 = 18;
constexpr UCHAR LED_CONNECTING = 19;
constexpr UCHAR LED_CONNECTED_OPEN_WEP = 20;
constexpr ULONG LED_STATE_VALUES = 21;

// LED modes (LedMode bits 0-6) with a meaning of their own.
constexpr UCHAR LED_MODE_BITS = 0x7F;
constexpr UCHAR LED_MODE_SIGNAL_FLAG = 0x80;   // sent with the signal-strength command
constexpr UCHAR LED_MODE_GPIO = 0;             // older chips: LEDs driven by GPIO
constexpr UCHAR LED_MODE_CONNECT_2 = 2;        // connection attempt and result LEDs
constexpr UCHAR LED_MODE_SCAN_6 = 6;
constexpr UCHAR LED_MODE_CONNECT_9 = 9;
constexpr UCHAR LED_MODE_OID = 10;             // LED set by OID_QX_LED
constexpr UCHAR LED_MODE_DUAL_14 = 14;         // E1C7 / product E100: a second LED by band
constexpr UCHAR LED_MODE_15 = 15;
constexpr UCHAR LED_MODE_SIGNAL = 0x40;        // signal-strength LED
constexpr LONG LED_SIGNAL_OFF_DBM = -100;     // signal level that turns the signal LED off
constexpr ULONG LED_MODE_COUNT = 17;           // rows of LedPatternTable

// E1xx LED patterns; LED_PATTERN_NONE sends nothing. Pattern 1 is the off pattern every
// state change first sends to all four LEDs.
constexpr ULONG LED_PATTERN_NONE = 0xFF;
constexpr ULONG LED_PATTERN_OFF = 1;
constexpr ULONG LED_COUNT_E1XX = 4;
extern const ULONG LedPatternTable[LED_MODE_COUNT][LED_STATE_VALUES];

// LED registers of the GPIO path.

// Legacy mailbox LED commands (token 0xFF).
constexpr UCHAR LED_STATUS_LINK_2G = 0x60;
constexpr UCHAR LED_STATUS_LINK_5G = 0xA0;

// Waits.
constexpr ULONG LED_SECOND_LED_DELAY_US = 600000;
constexpr ULONG WPS_LED_ERROR_MS = 120000;     // LED mode 15
constexpr ULONG WPS_LED_OVERLAP_MS = 10000;    // LED mode 15
constexpr ULONG WPS_LED_SUCCESS_MS = 300000;
constexpr ULONG WPS_LED_SKIP_TURN_OFF_MS = 2500;

// The EEPROM's LED mode without the signal-strength flag.
UCHAR LedModeOf(const QXMPAdapter* pAd);

// Applies a LedState. Passive level; callers ignore the outcome.
void QXMPSetLED(QXMPAdapter* pAd, UCHAR state);
// Posts INTCMD_SET_LED with the state, for the command thread to apply (any level).
void PostLedState(QXMPAdapter* pAd, UCHAR state);
// The E1xx path and the GPIO path of the older chips.
void QXMPSetLEDbyStatusJx4x(QXMPAdapter* pAd, UCHAR state);
void QXMPSetLEDbyGpio(QXMPAdapter* pAd, UCHAR state);
// MAC 0x102C: bit 30 clear, bits 16-21 = 1, bits 28-29 = mode (0-3), bits 24-27 clear.
void AsicSetLedCfgMode(QXMPAdapter* pAd, ULONG mode);
// MAC 0x0228: bit 12 and bits 16-31 cleared, bit 4 = on.
void AsicSetGpioLedPin(QXMPAdapter* pAd, ULONG on);
// The signal-strength LED from an RSSI in dBm (LED mode 0x40 only; nothing while the RF is
// powered down; nothing when the level did not change).
void QXMPSetSignalLED(QXMPAdapter* pAd, LONG rssi);
// Signal level of an RSSI: 0, 1, 3, 7, 15 or 31.
UCHAR LedSignalLevel(LONG rssi);
// The LED of a connection attempt and of its outcome (LED modes 2 and 9).
void LEDConnectionStart(QXMPAdapter* pAd);
void LEDConnectionCompletion(QXMPAdapter* pAd, UCHAR success);
