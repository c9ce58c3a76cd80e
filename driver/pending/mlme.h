// Placeholders of the MLME core, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/mlme_queue.h"

// Routine of the one-shot USB-switch timer (context: the adapter) that ends a USB speed
// switch. Placeholder: clears ADAPTER_FLAG_NIC_NOT_EXIST (not once the adapter is halting);
// the radio-on step (when the configured radio switch is on) arrives with the MLME core.
void CancelUSBSwitchExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                         PVOID systemSpecific3);

struct QXMPAdapter;

// Builders of the own VHT elements, called by InitVhtCtrl in this order on chips with VHT.
// Placeholders: the MIMO control field changes no state (as the real one); the element
// contents (capabilities, operation, extended BSS load) are not filled yet.
void InitVhtMimoCtrlField(QXMPAdapter* pAd);
void InitVhtCapIE(QXMPAdapter* pAd);
void InitVhtOpIE(QXMPAdapter* pAd);
void InitVhtExtBssLoadIE(QXMPAdapter* pAd);

// Sends an HT SM Power Save action frame to the peer of the WCID. Placeholder: sends nothing.
void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mimoPsMode);

// ---- The 100 ms tick and the services the command thread calls ----

// Routine of the adapter's periodic 100 ms QXMPTimer (context: the adapter), armed by
// initialise. Placeholder: only the part that feeds the command thread, with no MLME work of
// its own: it keeps PeriodicTickCount, PeriodicSecondCount and OneSecondCycleCount and posts
// INTCMD_RATE_ADAPT and INTCMD_P2P_PERIODIC every tick, INTCMD_RX_STALL_CHECK every 3rd,
// INTCMD_TXBF_SOUNDING every 5th, INTCMD_PERIODIC_EXEC every 10th and INTCMD_CHECK_HW_RADIO
// every 20th tick (not while the device is gone, halting or asleep); it wakes the reset thread
// after an MCU command timed out and the high-traffic thread every 3rd tick of a busy link.
// While halting, asleep, radio off, measuring or resetting the port it only counts; otherwise
// it runs the block-ack reorder time-out check every tick.
void MlmePeriodicExecTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                           PVOID systemSpecific3);
constexpr ULONG MLME_PERIODIC_TICK_MS = 100;
constexpr ULONG P2P_PERIODIC_ARGUMENT_LEN = 68;

// ---- Start-up and halt of the MLME core ----

// Number of MLME buffers start-up makes.
constexpr ULONG MLME_POOL_BUFFERS = 20;

// Creates the MLME state: the MLME queue, the buffer pool (MLME_POOL_BUFFERS buffers of
// MLME_BUFFER_SIZE), the jitter shift register's seed, the handler's running flag and its
// lock, the recipient sessions' locks, an empty ScanTab and BSS element store, and the
// timers initialise arms (media disconnect, the 100 ms tick) and the USB speed-switch timer.
// NDIS_STATUS_RESOURCES when a buffer cannot be had (nothing stays allocated then, the queue
// is reset). Placeholder: the state machines' initialisers (of later subsystems) are not
// run: every record stays zero, which dispatches every message as DropAction.
NDIS_STATUS MlmeInit(QXMPAdapter* pAd);
// Cancels the MLME timers (and the USB speed-switch timer), resets the MLME queue, sleeps
// 500 ms and releases the buffer pool. Passive level. Nothing happens without a successful
// MlmeInit. Placeholder: no link timers yet.
void MlmeHalt(QXMPAdapter* pAd);
// One-shot timer routine (context: the adapter) armed 100 ms after start: marks the media
// disconnected and indicates it.
void MediaDisconnectExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                         PVOID systemSpecific3);
constexpr ULONG MLME_HALT_SLEEP_US = 500000;
