// The timers the MLME core creates at start-up, as one table in creation order, and the
// timer routines that belong to the MLME core itself.
//
// Every routine runs at dispatch level in the platform's timer context with the adapter as
// its function context; the three system arguments are ignored. They only change flags and
// counters, post internal commands (the command thread then works at passive level) or
// indicate status: none of them touches the device or blocks.
#pragma once

#include "driver/include/qxmp_timer.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// One timer of the table: where its record lives, its routine, and whether it is periodic.
struct MlmeTimerRow {
    QXMPTimer* (*Record)(QXMPAdapter* pAd);
    PNDIS_TIMER_FUNCTION Callback;
    UCHAR Periodic;
};
constexpr ULONG MLME_TIMER_COUNT = 19;
// In creation order; MlmeHalt cancels every one of them.
extern const MlmeTimerRow MLME_TIMER_TABLE[MLME_TIMER_COUNT];

constexpr ULONG MLME_PERIODIC_TICK_MS = 100;   // period of the tick, armed by initialise
constexpr ULONG FORCE_SLEEP_DELAY_MS = 20;     // wake-up to the next sleep attempt
constexpr USHORT FORCE_SLEEP_MAX_RETRIES = 10;

// The chip's timed sleep has ended: bulk-in transfers refilled up to the configured depth,
// ADAPTER_FLAG_ASLEEP cleared, the force-sleep timer armed for FORCE_SLEEP_DELAY_MS.
void AutoWakeupTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// Puts the chip back to sleep through the command thread (INTCMD_SLEEP_AUTO_WAKEUP) unless it
// already sleeps; gives up once the retry counter has reached FORCE_SLEEP_MAX_RETRIES.
void ForceSleepTimeOut(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// The deferred disconnect of a lost link (armed by LinkDown): clears the media-connected bit,
// marks the media disconnected and indicates it (with status complete).
void MediaDisconnectExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// After link up: the link-up calibration on E1F6-class chips; in soft-access-point mode the
// media is marked connected and indicated.
void LinkUpExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// The end of a USB speed switch: the device counts as present again and, when the radio is
// meant to be on, the command thread turns it on (INTCMD_RADIO_ON_OFF). Once halt has begun
// the device stays gone.
void CancelUSBSwitchExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                         PVOID systemSpecific3);
// The end of the USB 1.1 connect period: UsbV1ConnectFlag = 0.
void USBv1ConnectionTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                            PVOID systemSpecific3);
// The disconnect indication itself: OP_STATUS_MEDIA_CONNECTED cleared, MediaState
// disconnected, NDIS_STATUS_MEDIA_DISCONNECT with its completion. Any level.
void MlmeIndicateMediaDisconnect(QXMPAdapter* pAd);
// Stand-in the energy-detect monitor calls with its stop counter: always STATUS_UNSUCCESSFUL.
NTSTATUS MlmeNotSupported(QXMPAdapter* pAd, ULONG value);
